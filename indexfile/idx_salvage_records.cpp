#include "idx_salvage_records.h"

#include "idx_layout.h"
#include "idx_maintenance.h"

bool IdxRecordAssembly::Add(IdxFile* source, const std::uint8_t* entry, bool live, bool used, bool fits,
                            IdxSalvageSummary* summary) {
    IdxOrderedEntry e;
    if (!IdxOrderTake(source, entry, &e)) return false;
    RecordKey key{e.keyNumber, std::string(e.key, e.key + e.keySize), e.position};
    Pieces& pieces = records_[key];
    const int number = e.tag & 0x7F;
    std::vector<std::uint8_t> bytes(entry, entry + entry[0] + 1);
    auto found = pieces.find(number);
    if (found == pieces.end()) {
        pieces.emplace(number, Piece{std::move(bytes), live, used, fits, {}});
        return true;
    }
    Piece& held = found->second;
    if (held.entry == bytes) {
        ++summary->duplicatesSkipped;
        if (used && !held.used) held.used = true, held.fits = fits;
        held.live = held.live || live;
        return true;
    }
    if (used && held.used) {
        held.rivals.push_back(Copy{std::move(bytes), fits});
        return true;
    }
    // One copy past the pages in use is older than the one in use; of two past them, the tree's wins.
    ++summary->duplicatesSkipped;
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
            return fits && (followed || (entry[kIdxEntryTag] & kIdxLastPieceBit) != 0);
        };
        int fitting = fitsRecord(piece.entry, piece.fits) ? 1 : 0;
        int kept = -1;  // rival index of the one that fits, -1 the piece held
        for (std::size_t r = 0; r < piece.rivals.size(); ++r)
            if (fitsRecord(piece.rivals[r].entry, piece.rivals[r].fits)) {
                ++fitting;
                kept = static_cast<int>(r);
            }
        if (fitting != 1) {
            *undecided = true;
            continue;
        }
        if (kept >= 0) std::swap(piece.entry, piece.rivals[static_cast<std::size_t>(kept)].entry);
        for (Copy& rival : piece.rivals) outcasts->push_back(std::move(rival.entry));
        piece.rivals.clear();
        piece.fits = true;
    }
    return contested;
}

std::uint32_t IdxRecordAssembly::RivalCount(const Pieces& pieces) {
    std::uint32_t n = 0;
    for (const auto& [number, piece] : pieces) n += static_cast<std::uint32_t>(piece.rivals.size());
    return n;
}

const char* IdxRecordAssembly::Incomplete(const Pieces& pieces, int* last) {
    int expected = 0;
    for (const auto& [number, piece] : pieces) {
        if (number != expected)
            return expected == 0 ? "its first piece is missing" : "a piece in the middle is missing";
        if ((piece.entry[kIdxEntryTag] & kIdxLastPieceBit) != 0) {
            *last = number;
            return nullptr;
        }
        ++expected;
    }
    return "its last piece is missing";
}

IdxStatus IdxRecordAssembly::AddEntries(IdxFile* to, IdxFile* source,
                                        const std::vector<std::vector<std::uint8_t>>& entries,
                                        std::uint32_t* refused) {
    for (const std::vector<std::uint8_t>& entry : entries) {
        const IdxStatus st = IdxInsertRawEntry(to, source, entry.data());
        if (st == 1) ++*refused;
        if (st != IDX_OK && st != 1) return st;
    }
    return IDX_OK;
}

IdxStatus IdxRecordAssembly::AddAll(IdxFile* to, IdxFile* source, const Pieces& pieces, int upTo) {
    for (const auto& [number, piece] : pieces) {
        if (upTo >= 0 && number > upTo) break;
        const IdxStatus st = IdxInsertRawEntry(to, source, piece.entry.data());
        if (st != IDX_OK && st != 1) return st;
    }
    return IDX_OK;
}
