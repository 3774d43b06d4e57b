// Salvage by whole records. The leaf entries read from a damaged file are gathered per record (key
// number, key value, record position) before any is added to the new file: a record goes into the new
// file only when its pieces 0..m are all there and exactly piece m is marked last; every other record
// goes, with all the pieces found, into the side file, and the caller is told why. Of two different
// copies of one piece (a page left over from before a change), the one on a page the damaged file's
// own tree still reaches is taken, else the first one found.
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
    // Gathers one leaf entry (file order of `source`); `live` when its page is reached from a root.
    // False when the entry's key cannot be read.
    bool Add(IdxFile* source, const std::uint8_t* entry, bool live, IdxSalvageSummary* summary);
    // Adds every complete record to `target` and the pieces of every other one to the side file,
    // which `openSide` creates the first time it is needed. 0 or the first failure.
    template <typename OpenSide>
    IdxStatus Place(IdxFile* source, IdxFile* target, OpenSide openSide, IdxSalvageCutSink sink,
                    void* context, IdxSalvageSummary* summary);

private:
    struct Piece {
        std::vector<std::uint8_t> entry;  // file order of the source
        bool live;
    };
    using RecordKey = std::tuple<int, std::string, std::uint32_t>;
    std::map<RecordKey, std::map<int, Piece>> records_;

    // Why the record cannot be placed whole, or nothing when it can (its last piece number in *last).
    static const char* Incomplete(const std::map<int, Piece>& pieces, int* last);
    static IdxStatus AddAll(IdxFile* to, IdxFile* source, const std::map<int, Piece>& pieces, int upTo);
};

// Defined here so the caller's way of making the side file stays the caller's.
template <typename OpenSide>
IdxStatus IdxRecordAssembly::Place(IdxFile* source, IdxFile* target, OpenSide openSide,
                                   IdxSalvageCutSink sink, void* context, IdxSalvageSummary* summary) {
    IdxStatus result = IDX_OK;
    for (const auto& [key, pieces] : records_) {
        int last = -1;
        const char* why = Incomplete(pieces, &last);
        if (why == nullptr) {
            const IdxStatus st = AddAll(target, source, pieces, last);
            if (st != IDX_OK && result == IDX_OK) result = st;
            if (st == IDX_OK) {
                ++summary->recordsRecovered;
                if (std::get<0>(key) == kIdxNumberedKey) ++summary->numberedRecovered;
                summary->entriesRecovered += static_cast<std::uint32_t>(last + 1);
            }
            if (static_cast<int>(pieces.size()) > last + 1) {
                // Pieces beyond the last one belong to an older copy of the record: set aside too.
                summary->piecesSetAside += static_cast<std::uint32_t>(pieces.size()) - (last + 1);
                if (sink != nullptr)
                    sink(context, static_cast<std::uint32_t>(std::get<0>(key)), std::get<2>(key),
                         "pieces beyond its last piece (an older copy) set aside");
                IdxFile* side = openSide();
                if (side == nullptr) return IDX_ERR_SALVAGE_OPEN_TARGET;
                std::map<int, Piece> beyond(pieces.upper_bound(last), pieces.end());
                const IdxStatus aside = AddAll(side, source, beyond, -1);
                if (aside != IDX_OK && result == IDX_OK) result = aside;
            }
            continue;
        }
        ++summary->recordsSetAside;
        if (std::get<0>(key) == kIdxNumberedKey) ++summary->numberedSetAside;
        summary->piecesSetAside += static_cast<std::uint32_t>(pieces.size());
        if (sink != nullptr)
            sink(context, static_cast<std::uint32_t>(std::get<0>(key)), std::get<2>(key), why);
        IdxFile* side = openSide();
        if (side == nullptr) return IDX_ERR_SALVAGE_OPEN_TARGET;
        const IdxStatus st = AddAll(side, source, pieces, -1);
        if (st != IDX_OK && result == IDX_OK) result = st;
    }
    return result;
}
