// Record positions by id and by live index (see record_index.h).
#include "record_index.h"

namespace hhs::pdb {
namespace {

// Keeps three views of one record list, all keyed by list position: a hash from unique id to
// position, a live flag per position and a Fenwick tree over those flags, plus the live count.
// Rebuild fills them from a database. Appended and Remarked must follow each append or
// deleted-mark change so the views stay in step. LiveBefore and PositionOfLiveIndex answer rank
// queries in O(log n), and TakeUniqueId reads the hash to find a free id.
constexpr std::uint8_t kDeleted = 0x80;

std::size_t LowBit(std::size_t i) {
    // Two's complement isolates the lowest set bit: 12 gives 4, 0 gives 0.
    return i & (~i + 1);
}

}  // namespace

void RecordIndex::Clear() {
    positions_.clear();
    live_.clear();
    tree_.clear();
    liveCount_ = 0;
}

void RecordIndex::Rebuild(const Database& db) {
    Clear();
    const std::size_t n = db.records.size();
    positions_.reserve(n);
    live_.resize(n);
    tree_.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const Record& r = db.records[i];
        // When an id repeats, emplace keeps the first position.
        positions_.emplace(r.uniqueId, static_cast<std::uint32_t>(i));
        live_[i] = !(r.attributes & kDeleted);
        liveCount_ += live_[i];
        tree_[i] += live_[i];
        // Each node passes its finished sum to its parent once, at 1-based i+1+lowbit(i+1): i=2
        // (position 3) adds into tree_[3].
        const std::size_t parent = (i + 1) + LowBit(i + 1);  // linear-time build
        if (parent <= n) tree_[parent - 1] += tree_[i];
    }
}

std::ptrdiff_t RecordIndex::PositionOfId(std::uint32_t id) const {
    auto it = positions_.find(id);
    return it == positions_.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
}

std::size_t RecordIndex::LiveBefore(std::size_t position) const {
    std::size_t sum = 0;
    // Clamps the position to the list size, then drops the low bit each step: position 6 sums
    // tree_[5] (5..6) and tree_[3] (1..4).
    for (std::size_t i = position < tree_.size() ? position : tree_.size(); i > 0; i -= LowBit(i))
        sum += tree_[i - 1];
    return sum;
}

std::ptrdiff_t RecordIndex::PositionOfLiveIndex(std::size_t index) const {
    // This guard guarantees the descent stops just before a live record.
    if (index >= liveCount_) return -1;
    // Descends the tree to the last position whose prefix holds at most `index` live records.
    std::size_t position = 0, remaining = index;
    std::size_t step = 1;
    while (step * 2 <= tree_.size()) step *= 2;
    for (; step > 0; step /= 2) {
        // For marks live, deleted, live (tree 1,1,1), index 1: step 2 takes position 2 with
        // remaining 0; step 1 refuses tree_[2]=1. The result is 2, the third record.
        if (position + step <= tree_.size() && tree_[position + step - 1] <= remaining) {
            position += step;
            remaining -= tree_[position - 1];
        }
    }
    return static_cast<std::ptrdiff_t>(position);  // the next position is that record
}

void RecordIndex::Appended(const Record& record) {
    const std::size_t i = tree_.size() + 1;  // 1-based position of the new record
    const bool live = !(record.attributes & kDeleted);
    positions_.emplace(record.uniqueId, static_cast<std::uint32_t>(i - 1));
    live_.push_back(live);
    liveCount_ += live;
    // Its node covers (i - lowbit(i), i]: the new mark and the sums of the nodes below it.
    std::uint32_t node = live;
    // For i=4, it adds tree_[2] and tree_[1], which cover positions 3 and 1..2.
    for (std::size_t child = 1; child < LowBit(i); child *= 2) node += tree_[i - child - 1];
    tree_.push_back(node);
}

void RecordIndex::Remarked(std::size_t position, std::uint8_t attributes) {
    const bool live = !(attributes & kDeleted);
    // An unchanged mark returns early, so the count and the tree move only on a real flip.
    if (position >= live_.size() || live_[position] == live) return;
    live_[position] = live;
    if (live) {
        ++liveCount_;
    } else {
        --liveCount_;
    }
    Add(position, live ? 1 : -1);
}

std::uint32_t TakeUniqueId(Database& db, const RecordIndex& index) {
    std::uint32_t candidate = db.uniqueIdSeed & kMaxUniqueId;
    // Tries at most kMaxUniqueId ids, wrapping to 1 and skipping 0. It yields 0 only when all are
    // in the hash.
    for (std::uint32_t tries = 0; tries < kMaxUniqueId; ++tries) {
        if (candidate == 0) candidate = 1;
        if (!index.positions_.count(candidate)) {
            db.uniqueIdSeed = candidate == kMaxUniqueId ? 1 : candidate + 1;
            return candidate;
        }
        candidate = candidate == kMaxUniqueId ? 1 : candidate + 1;
    }
    return 0;
}

void RecordIndex::Add(std::size_t position, int delta) {
    for (std::size_t i = position + 1; i <= tree_.size(); i += LowBit(i))
        tree_[i - 1] = static_cast<std::uint32_t>(static_cast<int>(tree_[i - 1]) + delta);
}

}  // namespace hhs::pdb
