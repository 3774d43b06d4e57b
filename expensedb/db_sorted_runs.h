// CDbSortedRuns: values kept sorted by a comparison, in runs of at most kRunSize values, with the
// last value of every run in one array beside them. Finding a place reads that array and one run:
// a few cache lines, where a search tree of 100,000 nodes reads a node in another place for every
// one of its seventeen levels. Inserting moves at most one run's values (a full run splits in two).
//
// Positions name a value until the next insertion or erasure anywhere.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory_resource>
#include <utility>
#include <vector>

template <class T, class Less>
class CDbSortedRuns {
public:
    static constexpr std::size_t kRunSize = 64;

    struct Position {
        std::size_t run = 0;
        std::size_t offset = 0;
    };

    CDbSortedRuns(Less less, std::pmr::memory_resource* pool) : m_less(less), m_runs(pool), m_lasts(pool) {}

    std::size_t Size() const { return m_size; }
    void Clear() {
        m_runs.clear();
        m_lasts.clear();
        m_size = 0;
    }

    // The position of the first value that is not below `key` (`less` takes a value and a key
    // both ways round); the end position when every value is below it.
    template <class Key>
    Position LowerBound(const Key& key) const {
        auto run = std::lower_bound(m_lasts.begin(), m_lasts.end(), key,
                                    [this](const T& last, const Key& k) { return m_less(last, k); });
        if (run == m_lasts.end()) return End();
        const std::size_t index = static_cast<std::size_t>(run - m_lasts.begin());
        const auto& values = m_runs[index];
        auto at = std::lower_bound(values.begin(), values.end(), key,
                                   [this](const T& value, const Key& k) { return m_less(value, k); });
        return Position{index, static_cast<std::size_t>(at - values.begin())};
    }

    bool IsEnd(const Position& pos) const { return pos.run >= m_runs.size(); }
    // The value at a position that is not the end.
    const T& At(const Position& pos) const { return m_runs[pos.run][pos.offset]; }
    // The value just before the position; nullptr at the first.
    const T* Before(const Position& pos) const {
        if (pos.offset > 0) return &m_runs[pos.run][pos.offset - 1];
        if (pos.run == 0) return nullptr;
        return &m_runs[pos.run - 1].back();
    }

    // Inserts the value at the position (as LowerBound of the value gives it).
    void InsertAt(Position pos, const T& value) {
        if (m_runs.empty()) {
            m_runs.emplace_back();
            m_runs.back().reserve(kRunSize);
            m_runs.back().push_back(value);
            m_lasts.push_back(value);
            ++m_size;
            return;
        }
        if (IsEnd(pos)) pos = Position{m_runs.size() - 1, m_runs.back().size()};
        auto& values = m_runs[pos.run];
        values.insert(values.begin() + static_cast<std::ptrdiff_t>(pos.offset), value);
        m_lasts[pos.run] = values.back();
        ++m_size;
        if (values.size() > kRunSize) Split(pos.run);
    }

    void EraseAt(const Position& pos) {
        auto& values = m_runs[pos.run];
        values.erase(values.begin() + static_cast<std::ptrdiff_t>(pos.offset));
        --m_size;
        if (values.empty()) {
            m_runs.erase(m_runs.begin() + static_cast<std::ptrdiff_t>(pos.run));
            m_lasts.erase(m_lasts.begin() + static_cast<std::ptrdiff_t>(pos.run));
        } else {
            m_lasts[pos.run] = values.back();
        }
    }

private:
    Position End() const { return Position{m_runs.size(), 0}; }

    void Split(std::size_t run) {
        auto& full = m_runs[run];
        std::pmr::vector<T> upper(full.begin() + static_cast<std::ptrdiff_t>(full.size() / 2), full.end(),
                                  m_runs.get_allocator());
        upper.reserve(kRunSize + 1);
        full.resize(full.size() / 2);
        m_lasts[run] = full.back();
        m_lasts.insert(m_lasts.begin() + static_cast<std::ptrdiff_t>(run + 1), upper.back());
        m_runs.insert(m_runs.begin() + static_cast<std::ptrdiff_t>(run + 1), std::move(upper));
    }

    Less m_less;
    std::pmr::vector<std::pmr::vector<T>> m_runs;
    std::pmr::vector<T> m_lasts;  // the last value of each run
    std::size_t m_size = 0;
};
