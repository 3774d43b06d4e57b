// The sorted runs of a list index against a plain sorted vector: after inserts at the places
// LowerBound gives and erasures, in orders that fill runs from either end, split them, empty them
// and leave many equal keys, every value stands where the vector has it, with the same value
// before it, and LowerBound of any key answers what the vector answers.
#include "db_sorted_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory_resource>
#include <ostream>
#include <random>
#include <vector>

#include "readable_test_name.h"

namespace {

struct Value {
    int key;
    int serial;  // makes every value unique, as the rank does in the index
    bool operator==(const Value&) const = default;
    bool operator<(const Value& other) const {
        return key != other.key ? key < other.key : serial < other.serial;
    }
};

void PrintTo(const Value& v, std::ostream* out) {
    *out << v.key << "#" << v.serial;
}

struct ValueLess {
    bool operator()(const Value& a, const Value& b) const { return a < b; }
    // A bare key stands in front of every value with that key.
    bool operator()(const Value& a, int key) const { return a.key < key; }
};

using Runs = CDbSortedRuns<Value, ValueLess>;

struct RunsCase {
    const char* what;
    int inserts;
    int keys;        // keys drawn from 0 .. keys - 1; -1: ascending, -2: descending
    int eraseEvery;  // 0: no erasures
    int eraseBurst;  // values erased at each erasure
};

void PrintTo(const RunsCase& c, std::ostream* out) {
    *out << c.what;
}

const RunsCase kRunsCases[] = {
    {"random keys, no erasures", 2000, 1000000, 0, 0},
    {"few keys, many equal values", 1500, 7, 0, 0},
    {"ascending keys fill the last run", 700, -1, 0, 0},
    {"descending keys fill the first run", 700, -2, 0, 0},
    {"random keys with erasures in between", 3000, 500, 3, 1},
    {"bursts of erasures empty whole runs", 2000, 50, 40, 90},
};

class SortedRunsTest : public testing::TestWithParam<RunsCase> {};

void ExpectSame(const Runs& runs, const std::vector<Value>& expected) {
    ASSERT_EQ(runs.Size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Runs::Position pos = runs.LowerBound(expected[i]);
        ASSERT_FALSE(runs.IsEnd(pos)) << "value " << i;
        ASSERT_EQ(runs.At(pos), expected[i]) << "value " << i;
        const Value* before = runs.Before(pos);
        if (i == 0) {
            EXPECT_EQ(before, nullptr);
        } else {
            ASSERT_NE(before, nullptr) << "value " << i;
            EXPECT_EQ(*before, expected[i - 1]) << "value " << i;
        }
    }
}

TEST_P(SortedRunsTest, EveryValueStandsWhereASortedVectorHasIt) {
    const RunsCase& c = GetParam();
    std::pmr::unsynchronized_pool_resource pool;
    Runs runs(ValueLess{}, &pool);
    std::vector<Value> expected;
    std::mt19937 random(5);
    for (int i = 0; i < c.inserts; ++i) {
        const int key = c.keys == -1   ? i
                        : c.keys == -2 ? c.inserts - i
                                       : static_cast<int>(random() % static_cast<unsigned>(c.keys));
        // New values go in front of their equals half of the time, behind them otherwise.
        const Value value{key, random() % 2 == 0 ? -i : i};
        runs.InsertAt(runs.LowerBound(value), value);
        expected.insert(std::lower_bound(expected.begin(), expected.end(), value), value);
        if (c.eraseEvery > 0 && i % c.eraseEvery == c.eraseEvery - 1) {
            for (int n = 0; n < c.eraseBurst && !expected.empty(); ++n) {
                const std::size_t at = random() % expected.size();
                const Runs::Position pos = runs.LowerBound(expected[at]);
                ASSERT_FALSE(runs.IsEnd(pos));
                ASSERT_EQ(runs.At(pos), expected[at]);
                runs.EraseAt(pos);
                expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at));
            }
        }
    }
    ExpectSame(runs, expected);
    const int highest = c.keys < 0 ? c.inserts + 1 : c.keys;
    for (int key = -1; key <= highest; key += std::max(1, highest / 97)) {
        const auto want = std::lower_bound(expected.begin(), expected.end(), key,
                                           [](const Value& v, int k) { return v.key < k; });
        const Runs::Position pos = runs.LowerBound(key);
        if (want == expected.end()) {
            EXPECT_TRUE(runs.IsEnd(pos)) << "key " << key;
        } else {
            ASSERT_FALSE(runs.IsEnd(pos)) << "key " << key;
            EXPECT_EQ(runs.At(pos), *want) << "key " << key;
        }
    }
    runs.Clear();
    EXPECT_EQ(runs.Size(), 0u);
    EXPECT_TRUE(runs.IsEnd(runs.LowerBound(0)));
}

INSTANTIATE_TEST_SUITE_P(Table, SortedRunsTest, testing::ValuesIn(kRunsCases),
                         [](const testing::TestParamInfo<RunsCase>& info) {
                             return testsupport::ReadableTestName(info.param.what);
                         });

}  // namespace
