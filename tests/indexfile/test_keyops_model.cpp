// Model-based test of the key operations: random adds, updates, stores, deletes, finds, steps and
// walks over three key numbers of different types, checked against a std::map, with record sizes from
// 0 bytes to the 128-piece maximum, on a little-endian and a byte-reversed file, in write modes 3 and
// 4, with the structural checker after every batch and reopens on the way.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "idx_bracket.h"
#include "idx_byteorder.h"
#include "idx_keyops.h"
#include "idx_open.h"
#include "idx_test_support.h"
#include "tree_checker.h"
#include "tree_checker_fixture.h"

namespace {

using treecheck::kBytesKey;
using treecheck::kIntKey;
using treecheck::kTestKeys;
using treecheck::kTextKey;

// Orders by key number first, then number, text and position, so all entries of one key number
// form one contiguous run in the map. The lower_bound calls and the "it->first.k != m.k" checks at
// the ends of a run depend on this order.
struct ModelKey {
    std::uint32_t k;
    std::int32_t number;  // key 1
    std::string text;     // keys 2 and 5
    // Position is part of the ordering, so one key value stored at several positions gives several
    // model entries, ordered by position.
    std::uint32_t position;
    bool operator<(const ModelKey& o) const {
        return std::tie(k, number, text, position) < std::tie(o.k, o.number, o.text, o.position);
    }
};

using Model = std::map<ModelKey, std::vector<std::uint8_t>>;

// byteOrder 1 is named LittleEndian and 2 ByteReversed in the instantiation names; writeMode is 3
// or 4, and only 4 brackets batches with IdxBeginWrite/IdxEndWrite.
struct Param {
    int byteOrder;
    int writeMode;
};

class KeyOpsModel : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        treecheck::ZeroBlock(&f_);
        path_ = dir_.File("model.tbx");
        ASSERT_EQ(IdxCreateFile(&f_, path_.c_str(), 'E', GetParam().byteOrder, kTestKeys), IDX_OK);
        ASSERT_EQ(IdxSetWriteMode(&f_, GetParam().writeMode), IDX_OK);
    }
    // Closes only when IdxCheckOpen reports 'O'. A fatal failure during the reopen in the test
    // body can leave the file closed after IdxClose, and it must not be closed again.
    void TearDown() override {
        if (IdxCheckOpen(&f_) == 'O') {
            EXPECT_EQ(IdxClose(&f_), IDX_OK);
        }
    }

    // The key value bytes of a model key, in machine order, as callers hand them over.
    std::vector<std::uint8_t> KeyBytes(const ModelKey& m) {
        // An int key is the four raw bytes of the int32 in machine order. A text key is the string
        // plus its terminating zero.
        if (m.k == kIntKey) {
            std::vector<std::uint8_t> v(4);
            std::memcpy(v.data(), &m.number, 4);
            return v;
        }
        if (m.k == kTextKey)
            return std::vector<std::uint8_t>(m.text.c_str(), m.text.c_str() + m.text.size() + 1);
        return treecheck::BytesKey(m.text);
    }
    // The size is 4 for an int key and otherwise the text length plus one. A 10-character text
    // gives 11.
    static int KeySize(std::uint32_t k, const ModelKey& m) {
        return k == kIntKey ? 4 : static_cast<int>(m.text.size()) + 1;
    }
    // The record limit is 128 pieces of (244 minus key size) bytes. An int key gives 128*240 =
    // 30720, and a 39-character text gives 128*204 = 26112. Both are below the 32768-byte buffer,
    // so a maximal record is always read whole.
    static std::int32_t MaxLength(const ModelKey& m) { return 128 * (244 - KeySize(m.k, m)); }

    ModelKey RandomKey() {
        ModelKey m{};
        std::uint32_t pick = rng_() % 3;
        m.k = pick == 0 ? kIntKey : (pick == 1 ? kTextKey : kBytesKey);
        m.number = static_cast<std::int32_t>(rng_() % 60) - 20;
        if (m.k != kIntKey) m.text = treecheck::TextKey(rng_() % 40);
        if (m.k == kIntKey) m.text.clear();
        if (m.k != kIntKey) m.number = 0;
        m.position = rng_() % 6;
        return m;
    }
    // About 10% of lengths are empty, 70% are under 300, and 17% are under 2000. r of 97 or 98
    // (2%) gives a random length up to the maximum, and r of 99 (1%) gives exactly the maximum.
    std::int32_t RandomLength(const ModelKey& m) {
        std::uint32_t r = rng_() % 100;
        if (r < 10) return 0;
        if (r < 80) return static_cast<std::int32_t>(rng_() % 300);
        if (r < 97) return static_cast<std::int32_t>(rng_() % 2000);
        return r == 99 ? MaxLength(m) : static_cast<std::int32_t>(rng_() % (MaxLength(m) + 1));
    }

    // Checks the record reached against the model entry.
    void ExpectRecord(const ModelKey& m, const std::vector<std::uint8_t>& data, std::int32_t bufferLength,
                      const char* op) {
        // fullLength must be the whole record size. length is what fit, so a 100-byte buffer and a
        // 300-byte record give 100.
        SCOPED_TRACE(op);
        EXPECT_EQ(f_.recordPosition, m.position);
        EXPECT_EQ(f_.fullLength, static_cast<std::int32_t>(data.size()));
        std::int32_t stored = std::min<std::int32_t>(bufferLength, static_cast<std::int32_t>(data.size()));
        EXPECT_EQ(f_.length, stored);
        ASSERT_EQ(f_.recordData, buffer_.data());
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + stored, buffer_.begin()));
        // The call key value designates the key of the record reached.
        std::vector<std::uint8_t> want = KeyBytes(m);
        std::vector<std::uint8_t> got(static_cast<const std::uint8_t*>(f_.keyValue),
                                      static_cast<const std::uint8_t*>(f_.keyValue) + want.size());
        // For an int key the returned key bytes are reversed before comparing when keyOrder is not
        // 1. Text and byte keys are compared unchanged.
        if (f_.keyOrder != 1 && m.k == kIntKey) std::reverse(got.begin(), got.end());
        EXPECT_EQ(got, want);
    }

    Model::iterator LowerBound(const ModelKey& m) { return model_.lower_bound(m); }

    // The expected status comes from lower_bound, the first model entry not below m. Say int key 5
    // exists at positions 2 and 4. A find of 5 at position 3 lands on position 4 and gives
    // IDX_FOUND_OTHER_POSITION. A find of 5 at position 7 lands on the next greater key and gives
    // IDX_FOUND_GREATER. Finding nothing within the same key number gives IDX_ERR_NOT_FOUND.
    void FindAndWalk(const ModelKey& m) {
        std::vector<std::uint8_t> key = KeyBytes(m);
        std::vector<std::uint8_t> keyBefore = key;
        // One call in four uses a short random buffer of 0..499 bytes, to check truncated reads.
        std::int32_t bufLen = rng_() % 4 == 0 ? static_cast<std::int32_t>(rng_() % 500) : 32768;
        IdxStatus st = IdxFindKey(&f_, m.k, key.data(), m.position, buffer_.data(), bufLen);
        EXPECT_EQ(key, keyBefore) << "the caller's key value was changed";
        auto it = LowerBound(m);
        if (it == model_.end() || it->first.k != m.k) {
            ASSERT_EQ(st, IDX_ERR_NOT_FOUND);
            EXPECT_EQ(f_.recordPosition, 0u);
            return;
        }
        IdxStatus expected = (it->first.number == m.number && it->first.text == m.text)
                                 ? (it->first.position == m.position ? IDX_OK : IDX_FOUND_OTHER_POSITION)
                                 : IDX_FOUND_GREATER;
        ASSERT_EQ(st, expected);
        ExpectRecord(it->first, it->second, bufLen, "find");
        // Walk a few steps forward or backward from there.
        bool forward = rng_() % 2 == 0;
        int steps = static_cast<int>(rng_() % 6);
        for (int i = 0; i < steps; ++i) {
            if (forward) {
                ++it;
                st = IdxNextKey(&f_, m.k, buffer_.data(), 32768);
                if (it == model_.end() || it->first.k != m.k) {
                    ASSERT_EQ(st, IDX_ERR_NOT_FOUND);
                    return;
                }
            } else {
                st = IdxPrevKey(&f_, m.k, buffer_.data(), 32768);
                if (it == model_.begin() || std::prev(it)->first.k != m.k) {
                    ASSERT_EQ(st, IDX_ERR_NOT_FOUND);
                    return;
                }
                --it;
            }
            ASSERT_EQ(st, IDX_OK);
            ExpectRecord(it->first, it->second, 32768, forward ? "next" : "prev");
        }
        // Step reads the record under the cursor again.
        ASSERT_EQ(IdxStepKey(&f_, m.k, buffer_.data(), 32768), IDX_OK);
        ExpectRecord(it->first, it->second, 32768, "step");
        // Sometimes change the record under the cursor.
        std::uint32_t r = rng_() % 10;
        if (r == 0) {
            ASSERT_EQ(IdxDeleteCurrent(&f_, m.k), IDX_OK);
            auto next = model_.erase(it);
            EXPECT_EQ(IdxStepKey(&f_, m.k, buffer_.data(), 32768), IDX_ERR_NOT_FOUND);
            st = IdxNextKey(&f_, m.k, buffer_.data(), 32768);
            if (next == model_.end() || next->first.k != m.k) {
                EXPECT_EQ(st, IDX_ERR_NOT_FOUND);
            } else {
                ASSERT_EQ(st, IDX_OK);
                ExpectRecord(next->first, next->second, 32768, "next after delete current");
            }
        } else if (r == 1) {
            // In another 10% of calls the current record is rewritten with a new random length,
            // which can change its piece count.
            auto data = treecheck::RecordBytes(rng_(), static_cast<std::size_t>(RandomLength(it->first)));
            ASSERT_EQ(IdxUpdateCurrent(&f_, m.k, data.data(), static_cast<std::int32_t>(data.size())),
                      IDX_OK);
            it->second = data;
        }
    }

    // ModelKey{k, INT32_MIN, "", 0} sorts before every entry of key number k, so lower_bound finds
    // its first entry. The same bound for k+1 finds the first entry past k, whose predecessor is
    // the last entry of k. Prev from the first and Next from the last must both report not found.
    void FirstLast(std::uint32_t k) {
        auto first = model_.lower_bound(ModelKey{k, INT32_MIN, "", 0});
        IdxStatus st = IdxFirstKey(&f_, k, buffer_.data(), 32768);
        if (first == model_.end() || first->first.k != k) {
            EXPECT_EQ(st, IDX_ERR_NOT_FOUND);
        } else {
            ASSERT_EQ(st, IDX_OK);
            ExpectRecord(first->first, first->second, 32768, "first");
            EXPECT_EQ(IdxPrevKey(&f_, k, buffer_.data(), 32768), IDX_ERR_NOT_FOUND);
        }
        auto after = model_.lower_bound(ModelKey{k + 1, INT32_MIN, "", 0});
        st = IdxLastKey(&f_, k, buffer_.data(), 32768);
        if (after == model_.begin() || std::prev(after)->first.k != k) {
            EXPECT_EQ(st, IDX_ERR_NOT_FOUND);
        } else {
            ASSERT_EQ(st, IDX_OK);
            ExpectRecord(std::prev(after)->first, std::prev(after)->second, 32768, "last");
            EXPECT_EQ(IdxNextKey(&f_, k, buffer_.data(), 32768), IDX_ERR_NOT_FOUND);
        }
    }

    // exists is taken before the call. Add expects IDX_ERR_NOT_FOUND on an existing key and leaves
    // the model alone. Update succeeds only on an existing key. Store always succeeds, inserting
    // or replacing. Delete erases, which is a no-op in the model when the key is absent.
    void Change(const ModelKey& m) {
        std::vector<std::uint8_t> key = KeyBytes(m);
        auto data = treecheck::RecordBytes(rng_(), static_cast<std::size_t>(RandomLength(m)));
        const auto len = static_cast<std::int32_t>(data.size());
        const bool exists = model_.count(m) != 0;
        switch (rng_() % 5) {
            case 0:
            case 1:
                ASSERT_EQ(IdxAddKey(&f_, m.k, key.data(), m.position, data.data(), len),
                          exists ? IDX_ERR_NOT_FOUND : IDX_OK);
                if (!exists) model_[m] = data;
                break;
            case 2:
                ASSERT_EQ(IdxUpdateKey(&f_, m.k, key.data(), m.position, data.data(), len),
                          exists ? IDX_OK : IDX_ERR_NOT_FOUND);
                if (exists) model_[m] = data;
                break;
            case 3:
                ASSERT_EQ(IdxStoreKey(&f_, m.k, key.data(), m.position, data.data(), len), IDX_OK);
                model_[m] = data;
                break;
            default:
                ASSERT_EQ(IdxDeleteKey(&f_, m.k, key.data(), m.position),
                          exists ? IDX_OK : IDX_ERR_NOT_FOUND);
                model_.erase(m);
                break;
        }
        EXPECT_EQ(key, KeyBytes(m)) << "the caller's key value was changed";
    }

    // Besides the checker's verdict, the per-key record counts must equal the model's. An absent
    // key number counts as 0 through map default insertion.
    void CheckStructure() {
        treecheck::Report report = treecheck::CheckTrees(&f_);
        ASSERT_TRUE(report.ok) << report.problem;
        std::map<int, std::uint64_t> records;
        for (const auto& [mk, data] : model_) records[static_cast<int>(mk.k)] += 1;
        for (int k : {1, 2, 5}) EXPECT_EQ(report.records[k], records[k]) << "key " << k;
    }

    idxtest::TempDir dir_;
    std::string path_;
    IdxFile f_;
    Model model_;
    // A fixed seed makes every run perform the same operation sequence, so a failure can be
    // repeated.
    std::mt19937 rng_{20240607};
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(32768);
};

// Each batch of 60 operations is 60% changes, 30% find-and-walk and 10% first/last. In mode 4 only
// even batches are wrapped in an outer write bracket, so both bracketed and unbracketed changes
// are exercised.
TEST_P(KeyOpsModel, MatchesAMapThroughRandomOperations) {
    const int batches = treecheck::Scaled(60);
    for (int batch = 0; batch < batches; ++batch) {
        SCOPED_TRACE("batch " + std::to_string(batch));
        const bool outer = GetParam().writeMode == 4 && batch % 2 == 0;
        if (outer) {
            ASSERT_EQ(IdxBeginWrite(&f_), IDX_OK);
        }
        for (int op = 0; op < 60; ++op) {
            ModelKey m = RandomKey();
            std::uint32_t r = rng_() % 10;
            if (r < 6)
                Change(m);
            else if (r < 9)
                FindAndWalk(m);
            else
                FirstLast(m.k);
            // ASSERT in a helper returns only from the helper, so the test body must check for a
            // fatal failure itself.
            if (HasFatalFailure()) return;
        }
        if (outer) {
            ASSERT_EQ(IdxEndWrite(&f_), IDX_OK);
        }
        CheckStructure();
        if (HasFatalFailure()) return;
        // After batches 9, 19, 29 and so on, the file is closed and reopened from disk. The write
        // mode is set again, and the structure is checked on the reopened file.
        if (batch % 10 == 9) {
            ASSERT_EQ(IdxClose(&f_), IDX_OK);
            treecheck::ZeroBlock(&f_);
            ASSERT_EQ(IdxOpenWithKeys(&f_, path_.c_str(), 'E', 2, kTestKeys), IDX_OK);
            ASSERT_EQ(IdxSetWriteMode(&f_, GetParam().writeMode), IDX_OK);
            CheckStructure();
        }
    }
    // The final tree height, record count and page count are recorded as test properties for the
    // report.
    RecordProperty("height", static_cast<int>(f_.height));
    RecordProperty("records", static_cast<int>(model_.size()));
    RecordProperty("pages", static_cast<int>(f_.pageCount));
    // A full ordered walk of every key number matches the model.
    for (std::uint32_t k : {kIntKey, kTextKey, kBytesKey}) {
        auto it = model_.lower_bound(ModelKey{k, INT32_MIN, "", 0});
        IdxStatus st = IdxFirstKey(&f_, k, buffer_.data(), 32768);
        while (it != model_.end() && it->first.k == k) {
            ASSERT_EQ(st, IDX_OK);
            ExpectRecord(it->first, it->second, 32768, "full walk");
            ++it;
            st = IdxNextKey(&f_, k, buffer_.data(), 32768);
        }
        EXPECT_EQ(st, IDX_ERR_NOT_FOUND);
    }
}

// This gives four instances, such as LittleEndianMode4 and ByteReversedMode3.
INSTANTIATE_TEST_SUITE_P(Files, KeyOpsModel,
                         ::testing::Values(Param{1, 4}, Param{2, 4}, Param{1, 3}, Param{2, 3}),
                         [](const auto& info) {
                             return std::string(info.param.byteOrder == 1 ? "LittleEndian" : "ByteReversed") +
                                    "Mode" + std::to_string(info.param.writeMode);
                         });

}  // namespace
