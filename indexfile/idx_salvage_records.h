// Salvage by whole records. The leaf entries read from a damaged file are gathered per record (key
// number, key value, record position) before any is added to the new file: a record goes into the new
// file only when its pieces 0..m are all there and exactly piece m is marked last; every other record
// goes, with all the pieces found, into the side file, and the caller is told why. Of two different
// copies of one piece, one on a page in use (below the next never-used page) and one past it (a page
// left over from before a change), the one in use is taken; of two past it, the one on a page the
// damaged tree still reaches, else the first one found. Two different copies on pages in use contest the
// place: the one that fits the record's other pieces (it continues the order of the entries around it,
// and a piece before the last has a piece after it) is kept and the other set aside; when that cannot
// be told, the record is set aside and every copy of that place is kept in the side file as a claim
// (kIdxSalvageClaimKey): neither is the record's piece there, and none is lost. A piece set aside whose
// place in the side file is held already becomes a claim too. Either way the caller is told.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "idx_file.h"

// The key number of the record-number interface's records, which the damaged header counts.
constexpr int kIdxNumberedKey = 58;

class IdxRecordAssembly {
public:
    // Gathers one leaf entry (file order of `source`); `live` when its page is reached from a root,
    // `used` when it lies below the next never-used page, `fits` when it fits its place on its page
    // (idx_salvage_leaves.h). False when the entry's key cannot be read.
    bool Add(IdxFile* source, const std::uint8_t* entry, bool live, bool used, bool fits,
             IdxSalvageSummary* summary);
    // Adds every complete record to `target` and the pieces of every other one to the side file,
    // which `openSide` creates the first time it is needed. 0 or the first failure.
    template <typename OpenSide>
    IdxStatus Place(IdxFile* source, IdxFile* target, OpenSide openSide, IdxSalvageCutSink sink,
                    void* context, IdxSalvageSummary* summary);

private:
    struct Copy {
        std::vector<std::uint8_t> entry;  // file order of the source
        bool fits;
    };
    struct Piece {
        std::vector<std::uint8_t> entry;  // file order of the source
        bool live;
        bool used;
        bool fits;
        std::vector<Copy> rivals;  // different copies on pages in use, settled when the record is placed
    };
    using RecordKey = std::tuple<int, std::string, std::uint32_t>;
    using Pieces = std::map<int, Piece>;
    std::map<RecordKey, Pieces> records_;

    // Why the record cannot be placed whole, or nothing when it can (its last piece number in *last).
    static const char* Incomplete(const Pieces& pieces, int* last);
    // Settles the contested places of a record: where exactly one copy fits, it becomes the piece and
    // the others go to *outcasts. The number of places contested; *undecided when one could not be
    // settled (its rivals are then left as they are).
    static int Settle(Pieces* pieces, std::vector<std::vector<std::uint8_t>>* outcasts, bool* undecided);
    static IdxStatus AddAll(IdxFile* to, IdxFile* source, const Pieces& pieces, int upTo);

    // The side file's part. Each counts what it keeps in the summary (piecesSetAside, claimsKept).
    // One entry at its place, or as a claim when another holds the place there.
    IdxStatus SetAside(IdxFile* side, IdxFile* source, const std::vector<std::uint8_t>& entry,
                       IdxSalvageSummary* summary);
    // The pieces numbered from `from` on (all: -1), each at its place; the copies of a place still
    // contested, the piece held and its rivals, all as claims.
    IdxStatus SetAsideAll(IdxFile* side, IdxFile* source, const Pieces& pieces, int from,
                          IdxSalvageSummary* summary);
    IdxStatus SetAsideEach(IdxFile* side, IdxFile* source,
                           const std::vector<std::vector<std::uint8_t>>& entries, IdxSalvageSummary* summary);
    IdxStatus Claim(IdxFile* side, IdxFile* source, const std::vector<std::uint8_t>& entry,
                    IdxSalvageSummary* summary);
    // Where the claims kept since `before` (the claim count then) are: "(key 56 ..., record positions
    // a to b)"; nothing when none were. HeldSaid: the same as the end of a line that is about another
    // cause.
    std::string ClaimsSaid(std::uint32_t before) const;
    std::string HeldSaid(std::uint32_t before) const;

    std::uint32_t claims_ = 0;  // claims kept in the side file, numbered from 1
};

// Defined here so the caller's way of making the side file stays the caller's.
template <typename OpenSide>
IdxStatus IdxRecordAssembly::Place(IdxFile* source, IdxFile* target, OpenSide openSide,
                                   IdxSalvageCutSink sink, void* context, IdxSalvageSummary* summary) {
    IdxStatus result = IDX_OK;
    const auto keep = [&result](IdxStatus st) {
        if (st != IDX_OK && result == IDX_OK) result = st;
    };
    for (auto& record : records_) {
        const RecordKey& key = record.first;  // named, not bound: the lambda below captures it
        Pieces& pieces = record.second;
        const auto tell = [&](const std::string& why) {
            if (sink != nullptr)
                sink(context, static_cast<std::uint32_t>(std::get<0>(key)), std::get<2>(key), why.c_str());
        };
        const std::uint32_t claimsBefore = claims_;
        std::vector<std::vector<std::uint8_t>> outcasts;
        bool undecided = false;
        const int contested = Settle(&pieces, &outcasts, &undecided);
        if (undecided) {
            // Which copy is the record's cannot be told: none of them goes into the new file, and none
            // is dropped.
            ++summary->recordsSetAside;
            if (std::get<0>(key) == kIdxNumberedKey) ++summary->numberedSetAside;
            IdxFile* side = openSide();
            if (side == nullptr) return IDX_ERR_SALVAGE_OPEN_TARGET;
            keep(SetAsideAll(side, source, pieces, -1, summary));
            keep(SetAsideEach(side, source, outcasts, summary));
            tell(
                "two different pieces claim one place in it and which one is its own cannot be told: set"
                " aside, with every claimant of that place kept in the side file as a claim " +
                ClaimsSaid(claimsBefore));
            continue;
        }
        if (contested != 0) {
            IdxFile* side = openSide();
            if (side == nullptr) return IDX_ERR_SALVAGE_OPEN_TARGET;
            keep(SetAsideEach(side, source, outcasts, summary));
            tell(
                "two different pieces claim one place in it: the one that fits its other pieces is kept,"
                " the other set aside" +
                HeldSaid(claimsBefore));
        }
        int last = -1;
        const char* why = Incomplete(pieces, &last);
        if (why == nullptr) {
            const IdxStatus st = AddAll(target, source, pieces, last);
            keep(st);
            if (st == IDX_OK) {
                ++summary->recordsRecovered;
                if (std::get<0>(key) == kIdxNumberedKey) ++summary->numberedRecovered;
                summary->entriesRecovered += static_cast<std::uint32_t>(last + 1);
            }
            if (static_cast<int>(pieces.size()) > last + 1) {
                // Pieces beyond the last one belong to an older copy of the record: set aside too.
                IdxFile* side = openSide();
                if (side == nullptr) return IDX_ERR_SALVAGE_OPEN_TARGET;
                const std::uint32_t before = claims_;
                keep(SetAsideAll(side, source, pieces, last + 1, summary));
                tell("pieces beyond its last piece (an older copy) set aside" + HeldSaid(before));
            }
            continue;
        }
        ++summary->recordsSetAside;
        if (std::get<0>(key) == kIdxNumberedKey) ++summary->numberedSetAside;
        IdxFile* side = openSide();
        if (side == nullptr) return IDX_ERR_SALVAGE_OPEN_TARGET;
        const std::uint32_t before = claims_;
        keep(SetAsideAll(side, source, pieces, -1, summary));
        tell(why + HeldSaid(before));
    }
    return result;
}
