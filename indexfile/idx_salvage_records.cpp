#include "idx_salvage_records.h"

#include "idx_layout.h"
#include "idx_maintenance.h"

bool IdxRecordAssembly::Add(IdxFile* source, const std::uint8_t* entry, bool live,
                            IdxSalvageSummary* summary) {
    IdxOrderedEntry e;
    if (!IdxOrderTake(source, entry, &e)) return false;
    RecordKey key{e.keyNumber, std::string(e.key, e.key + e.keySize), e.position};
    std::map<int, Piece>& pieces = records_[key];
    const int number = e.tag & 0x7F;
    std::vector<std::uint8_t> bytes(entry, entry + entry[0] + 1);
    auto found = pieces.find(number);
    if (found == pieces.end()) {
        pieces.emplace(number, Piece{std::move(bytes), live});
        return true;
    }
    ++summary->duplicatesSkipped;
    if (found->second.entry != bytes && live && !found->second.live)
        found->second = Piece{std::move(bytes), live};
    return true;
}

const char* IdxRecordAssembly::Incomplete(const std::map<int, Piece>& pieces, int* last) {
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

IdxStatus IdxRecordAssembly::AddAll(IdxFile* to, IdxFile* source, const std::map<int, Piece>& pieces,
                                    int upTo) {
    for (const auto& [number, piece] : pieces) {
        if (upTo >= 0 && number > upTo) break;
        const IdxStatus st = IdxInsertRawEntry(to, source, piece.entry.data());
        if (st != IDX_OK && st != 1) return st;
    }
    return IDX_OK;
}
