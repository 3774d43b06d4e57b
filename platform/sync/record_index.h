// Where the records of a database are, kept beside its record list so that the sync calls find a
// record by unique id, by index among the records not marked deleted, and the index of a record,
// without walking the list: a hash of the ids and a Fenwick tree of the "not deleted" marks
// (O(log n) per step, n = records; 16 steps at the format's 65535 records).
#pragma once
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "pdb_format.h"

namespace hhs::pdb {

class RecordIndex {
public:
    RecordIndex() = default;
    explicit RecordIndex(const Database& db) { Rebuild(db); }

    // Indexes every record of `db` (after a change of the list as a whole: parse, purge).
    void Rebuild(const Database& db);
    void Clear();

    // Position of record `id` in the list, or -1.
    std::ptrdiff_t PositionOfId(std::uint32_t id) const;
    // Position of the record at `index` among those not marked deleted, or -1.
    std::ptrdiff_t PositionOfLiveIndex(std::size_t index) const;
    // Records not marked deleted before `position`.
    std::size_t LiveBefore(std::size_t position) const;
    std::size_t LiveCount() const { return liveCount_; }

    // `record` was added at the end of the list.
    void Appended(const Record& record);
    // The record at `position` now has `attributes` (its deleted mark may have changed).
    void Remarked(std::size_t position, std::uint8_t attributes);

private:
    friend std::uint32_t TakeUniqueId(Database& db, const RecordIndex& index);
    void Add(std::size_t position, int delta);

    std::unordered_map<std::uint32_t, std::uint32_t> positions_;
    std::vector<bool> live_;
    std::vector<std::uint32_t> tree_;  // tree_[i - 1]: live marks of positions (i - lowbit(i), i]
    std::size_t liveCount_ = 0;
};

// The next free unique id of `db` (from its seed, skipping ids in use, never 0); advances the seed.
// Returns 0 when all 2^24 - 1 ids are taken. `index` is the index of `db`.
std::uint32_t TakeUniqueId(Database& db, const RecordIndex& index);

}  // namespace hhs::pdb
