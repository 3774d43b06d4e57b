/*
 * Leaf entries are gathered per record and per piece number, then each record is placed. Add keeps
 * one copy per piece and collects differing copies from pages in use as rivals. Place, in the
 * header, runs Settle to choose among rivals, Incomplete to check pieces 0..m, AddAll for the new
 * file and the SetAside family for the side file. Claims share the counter claims_, so ClaimsSaid
 * and HeldSaid report ranges from a count taken before a record was handled.
 */
#include "idx_salvage_records.h"

#include <cstring>

#include "idx_byteorder.h"
#include "idx_keyops.h"
#include "idx_keys.h"
#include "idx_layout.h"
#include "idx_maintenance.h"

bool IdxRecordAssembly::Add(IdxFile* source, const std::uint8_t* entry, bool live, bool used, bool fits,
                            IdxSalvageSummary* summary) {
    IdxOrderedEntry e;
    // An unreadable key leaves records_ untouched and returns false.
    if (!IdxOrderTake(source, entry, &e)) return false;
    RecordKey key{e.keyNumber, std::string(e.key, e.key + e.keySize), e.position};
    // A record seen for the first time gets an empty piece map here.
    Pieces& pieces = records_[key];
    const int number = e.tag & 0x7F;
    // The copy spans entry[0] + 1 bytes: a first byte of 20 copies 21 bytes.
    std::vector<std::uint8_t> bytes(entry, entry + entry[0] + 1);
    auto found = pieces.find(number);
    if (found == pieces.end()) {
        pieces.emplace(number, Piece{std::move(bytes), live, used, fits, {}});
        return true;
    }
    Piece& held = found->second;
    // An identical copy only counts as a duplicate; it can raise the held piece to used (taking
    // this page's fit) or to live, never lower either.
    if (held.entry == bytes) {
        ++summary->duplicatesSkipped;
        if (used && !held.used) held.used = true, held.fits = fits;
        held.live = held.live || live;
        return true;
    }
    // Differing copies that are both on pages in use are kept side by side for Settle, and no
    // duplicate is counted.
    if (used && held.used) {
        held.rivals.push_back(Copy{std::move(bytes), fits});
        return true;
    }
    // One copy past the pages in use is older than the one in use; of two past them, the tree's wins.
    ++summary->duplicatesSkipped;
    // The new copy replaces the held one when it is in use and the held one is not, or when
    // neither is in use and only the new one is live; otherwise the first found stays.
    if ((used && !held.used) || (!used && !held.used && live && !held.live))
        held = Piece{std::move(bytes), live, used, fits, {}};
    return true;
}

int IdxRecordAssembly::Settle(Pieces* pieces, std::vector<std::vector<std::uint8_t>>* outcasts,
                              bool* undecided) {
    int contested = 0;
    for (auto& [number, piece] : *pieces) {
        if (piece.rivals.empty()) continue;
        ++contested;
        // A piece before the last must have a piece after it.
        const bool followed = pieces->count(number + 1) != 0;
        const auto fitsRecord = [followed](const std::vector<std::uint8_t>& entry, bool fits) {
            // A copy fits only when its page said so and it either has a following piece or
            // carries the last-piece bit: with pieces {0,1,2}, piece 2 fits only if marked last.
            return fits && (followed || (entry[kIdxEntryTag] & kIdxLastPieceBit) != 0);
        };
        int fitting = fitsRecord(piece.entry, piece.fits) ? 1 : 0;
        int kept = -1;  // rival index of the one that fits, -1 the piece held
        for (std::size_t r = 0; r < piece.rivals.size(); ++r)
            if (fitsRecord(piece.rivals[r].entry, piece.rivals[r].fits)) {
                ++fitting;
                kept = static_cast<int>(r);
            }
        // If the held piece and one rival both fit, fitting is 2 and the place stays undecided.
        if (fitting != 1) {
            *undecided = true;
            continue;
        }
        // The fitting rival's bytes become the piece, and the old piece takes the rival's slot, so
        // the loop below sends the loser to outcasts.
        if (kept >= 0) std::swap(piece.entry, piece.rivals[static_cast<std::size_t>(kept)].entry);
        for (Copy& rival : piece.rivals) outcasts->push_back(std::move(rival.entry));
        piece.rivals.clear();
        // With no rivals left, SetAsideAll later stores this place as a plain piece rather than as
        // claims.
        piece.fits = true;
    }
    return contested;
}

const char* IdxRecordAssembly::Incomplete(const Pieces& pieces, int* last) {
    int expected = 0;
    for (const auto& [number, piece] : pieces) {
        // Numbers must run 0, 1, 2, ... from the start of the map: for {0,2}, the gap is found at
        // 2 with expected 1, so a middle piece is missing.
        if (number != expected)
            return expected == 0 ? "its first piece is missing" : "a piece in the middle is missing";
        // The first piece with the last-piece bit ends the record; pieces numbered above it are
        // left for Place to set aside.
        if ((piece.entry[kIdxEntryTag] & kIdxLastPieceBit) != 0) {
            *last = number;
            return nullptr;
        }
        ++expected;
    }
    return "its last piece is missing";
}

IdxStatus IdxRecordAssembly::AddAll(IdxFile* to, IdxFile* source, const Pieces& pieces, int upTo) {
    for (const auto& [number, piece] : pieces) {
        // upTo stops the loop after the last piece; -1 adds every piece.
        if (upTo >= 0 && number > upTo) break;
        const IdxStatus st = IdxInsertRawEntry(to, source, piece.entry.data());
        // Status 1 does not stop the loop; SetAside treats the same status as the place being held
        // already.
        if (st != IDX_OK && st != 1) return st;
    }
    return IDX_OK;
}

IdxStatus IdxRecordAssembly::SetAside(IdxFile* side, IdxFile* source, const std::vector<std::uint8_t>& entry,
                                      IdxSalvageSummary* summary) {
    const IdxStatus st = IdxInsertRawEntry(side, source, entry.data());
    if (st == 1) return Claim(side, source, entry, summary);  // the place is another's there
    if (st == IDX_OK) ++summary->piecesSetAside;
    return st;
}

IdxStatus IdxRecordAssembly::SetAsideAll(IdxFile* side, IdxFile* source, const Pieces& pieces, int from,
                                         IdxSalvageSummary* summary) {
    // lower_bound starts at the first piece numbered `from` or higher; -1 starts at the beginning.
    for (auto it = from < 0 ? pieces.begin() : pieces.lower_bound(from); it != pieces.end(); ++it) {
        const Piece& piece = it->second;
        if (piece.rivals.empty()) {
            const IdxStatus st = SetAside(side, source, piece.entry, summary);
            if (st != IDX_OK) return st;
            continue;
        }
        // A place that is still contested stores its held piece and then each rival as claims,
        // stopping at the first failure.
        IdxStatus st = Claim(side, source, piece.entry, summary);
        for (std::size_t r = 0; st == IDX_OK && r < piece.rivals.size(); ++r)
            st = Claim(side, source, piece.rivals[r].entry, summary);
        if (st != IDX_OK) return st;
    }
    return IDX_OK;
}

IdxStatus IdxRecordAssembly::SetAsideEach(IdxFile* side, IdxFile* source,
                                          const std::vector<std::vector<std::uint8_t>>& entries,
                                          IdxSalvageSummary* summary) {
    for (const std::vector<std::uint8_t>& entry : entries) {
        const IdxStatus st = SetAside(side, source, entry, summary);
        if (st != IDX_OK) return st;
    }
    return IDX_OK;
}

IdxStatus IdxRecordAssembly::Claim(IdxFile* side, IdxFile* source, const std::vector<std::uint8_t>& entry,
                                   IdxSalvageSummary* summary) {
    IdxOrderedEntry e;
    if (!IdxOrderTake(source, entry.data(), &e)) return IDX_ERR_DAMAGED_NODE;
    // The entry as the side file would hold it: key value and record position in its byte order.
    std::vector<std::uint8_t> claim = entry;
    const std::uint8_t order = IdxFileOrder(side);
    const auto k = static_cast<std::uint32_t>(e.keyNumber);
    std::memcpy(claim.data() + kIdxEntryKey, e.key, static_cast<std::size_t>(e.keySize));
    // The key bytes go from machine order into the side file's order only when the two differ.
    if (order != kIdxMachineOrder)
        IdxConvertKey(side, k, claim.data() + kIdxEntryKey, IdxKeyTypeOf(side, k), kIdxMachineOrder, order);
    IdxStoreU32(claim.data() + kIdxEntryPosition, e.position, order);
    // A side file salvaged from an earlier one may hold claims of that one: the next number free.
    std::uint32_t number = claims_ + 1;
    // With claims_ at 0 and claims 1 and 2 already in the side file, the probe settles on 3.
    while (IdxFindKey(side, kIdxSalvageClaimKey, kIdxSalvageClaimText, number, nullptr, 0) == IDX_OK)
        ++number;
    const IdxStatus st = IdxAddKey(side, kIdxSalvageClaimKey, kIdxSalvageClaimText, number, claim.data(),
                                   static_cast<std::int32_t>(claim.size()));
    if (st != IDX_OK) return st;
    // claims_ keeps the last number used, so the next claim starts after it and ClaimsSaid can
    // report the range.
    claims_ = number;
    ++summary->claimsKept;
    ++summary->piecesSetAside;
    return IDX_OK;
}

std::string IdxRecordAssembly::ClaimsSaid(std::uint32_t before) const {
    if (claims_ == before) return {};
    const std::string where =
        "(key " + std::to_string(kIdxSalvageClaimKey) + " \"" + kIdxSalvageClaimText + "\", record position";
    // One claim reads "record position 5)"; several read "record positions 4 to 6)".
    if (claims_ == before + 1) return where + " " + std::to_string(claims_) + ")";
    return where + "s " + std::to_string(before + 1) + " to " + std::to_string(claims_) + ")";
}

std::string IdxRecordAssembly::HeldSaid(std::uint32_t before) const {
    if (claims_ == before) return {};
    // Empty when no claims were kept, so the line about the other cause is left as it is.
    return "; pieces whose place the side file holds already are kept there as claims " + ClaimsSaid(before);
}
