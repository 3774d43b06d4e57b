// A walk along the leaves that meets a damaged sibling chain must say so (-30), not end as if the
// records had run out: a caller that loads every record would otherwise lose the rest silently.
// Each case damages the leaf chain of a 300-record file in the file's bytes, then walks it forward
// (first, next, ...) and backward (last, previous, ...).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "idx_test_support.h"
#include "tree_checker_fixture.h"

namespace {

using treecheck::kIntKey;
using treecheck::kTestKeys;

constexpr std::int32_t kRecords = 300;
constexpr std::size_t kRecordSize = 100;

enum class Damage { kMiddleLeafZeroed, kSiblingCycle, kWrongLeftLink, kLeafOfAnotherLevel };

struct DamageCase {
    const char* name;
    Damage damage;
};

std::string CaseName(const ::testing::TestParamInfo<DamageCase>& info) {
    return info.param.name;
}

// Node header fields inside a page image (little-endian file).
constexpr std::size_t kRight = 4, kLeft = 8, kLevel = 12;

std::size_t PageAt(std::int32_t page) {
    return 1024 + 1024 * static_cast<std::size_t>(page);
}

class DamagedSiblings : public ::testing::TestWithParam<DamageCase> {
protected:
    void SetUp() override {
        path_ = dir_.File("d.tbx");
        treecheck::ZeroBlock(&f_);
        ASSERT_EQ(IdxCreateFile(&f_, path_.c_str(), 'E', 1, kTestKeys), IDX_OK);
        for (std::int32_t key = 0; key < kRecords; ++key) {
            auto data = treecheck::RecordBytes(static_cast<std::uint32_t>(key), kRecordSize);
            ASSERT_EQ(IdxAddKey(&f_, kIntKey, &key, 1, data.data(), kRecordSize), IDX_OK);
        }
        ASSERT_EQ(IdxClose(&f_), IDX_OK);
        image_ = idxtest::ReadFileBytes(path_);
        root_ = static_cast<std::int32_t>(idxtest::Get32(image_, 12, false));
        // The leaves from left to right: down the leftmost children, then along the right links.
        std::int32_t page = root_;
        while (static_cast<std::int16_t>(idxtest::Get16(image_, PageAt(page) + kLevel, false)) > 0)
            page = static_cast<std::int32_t>(idxtest::Get32(image_, PageAt(page), false));
        while (page != -1 && leaves_.size() < 1000) {
            leaves_.push_back(page);
            page = static_cast<std::int32_t>(idxtest::Get32(image_, PageAt(page) + kRight, false));
        }
        ASSERT_GE(leaves_.size(), 8u);
    }
    void TearDown() override {
        if (IdxCheckOpen(&f_) == 'O') IdxClose(&f_);
    }

    void SetLink(std::int32_t page, std::size_t field, std::int32_t value) {
        idxtest::Put32(image_, PageAt(page) + field, static_cast<std::uint32_t>(value), false);
    }

    // Damages the chain around the middle leaf; returns the page the damage is on.
    std::int32_t Apply(Damage damage) {
        const std::size_t m = leaves_.size() / 2;
        const std::int32_t middle = leaves_[m];
        switch (damage) {
            case Damage::kMiddleLeafZeroed:
                std::fill(image_.begin() + static_cast<std::ptrdiff_t>(PageAt(middle)),
                          image_.begin() + static_cast<std::ptrdiff_t>(PageAt(middle) + 1024), 0);
                break;
            case Damage::kSiblingCycle:
                SetLink(middle, kRight, leaves_[m - 2]);
                break;
            case Damage::kWrongLeftLink:
                SetLink(middle, kLeft, leaves_[m + 2]);
                break;
            case Damage::kLeafOfAnotherLevel:
                SetLink(middle, kRight, root_);
                break;
        }
        return middle;
    }

    idxtest::TempDir dir_;
    std::string path_;
    std::vector<std::uint8_t> image_;
    std::int32_t root_ = -1;
    std::vector<std::int32_t> leaves_;
    IdxFile f_;
    std::uint8_t buf_[kRecordSize];
};

TEST_P(DamagedSiblings, EveryWalkEndsWithTheDamageStatus) {
    const std::int32_t damaged = Apply(GetParam().damage);
    ASSERT_TRUE(idxtest::WriteFileBytes(path_, image_));
    treecheck::ZeroBlock(&f_);
    ASSERT_EQ(IdxOpenWithKeys(&f_, path_.c_str(), 'E', 2, kTestKeys), IDX_OK);

    int forward = 0;
    IdxStatus st = IdxFirstKey(&f_, kIntKey, buf_, sizeof buf_);
    for (; st == IDX_OK && forward <= kRecords; st = IdxNextKey(&f_, kIntKey, buf_, sizeof buf_)) ++forward;
    EXPECT_EQ(st, IDX_ERR_DAMAGED_NODE) << "forward walk ended after " << forward << " records";
    EXPECT_LT(forward, kRecords);
    EXPECT_EQ(f_.status, IDX_ERR_DAMAGED_NODE);
    EXPECT_GE(f_.damagedPage, 0);
    if (GetParam().damage == Damage::kMiddleLeafZeroed) {
        EXPECT_EQ(f_.damagedPage, damaged);
    }

    int backward = 0;
    st = IdxLastKey(&f_, kIntKey, buf_, sizeof buf_);
    for (; st == IDX_OK && backward <= kRecords; st = IdxPrevKey(&f_, kIntKey, buf_, sizeof buf_)) ++backward;
    EXPECT_EQ(st, IDX_ERR_DAMAGED_NODE) << "backward walk ended after " << backward << " records";
    EXPECT_LT(backward, kRecords);
    EXPECT_EQ(f_.status, IDX_ERR_DAMAGED_NODE);

    // The callback walk from the first record reports the same.
    ASSERT_EQ(IdxFirstKey(&f_, kIntKey, buf_, sizeof buf_), IDX_OK);
    auto count = [](IdxFile*, std::uint32_t, std::uint8_t*, std::int32_t) { return 1; };
    EXPECT_EQ(IdxWalkKey(&f_, kIntKey, buf_, sizeof buf_, count), IDX_ERR_DAMAGED_NODE);
}

INSTANTIATE_TEST_SUITE_P(Chains, DamagedSiblings,
                         ::testing::Values(DamageCase{"MiddleLeafZeroed", Damage::kMiddleLeafZeroed},
                                           DamageCase{"SiblingCycle", Damage::kSiblingCycle},
                                           DamageCase{"WrongLeftLink", Damage::kWrongLeftLink},
                                           DamageCase{"LeafOfAnotherLevel", Damage::kLeafOfAnotherLevel}),
                         CaseName);

// An undamaged file of the same shape walks all its records both ways and ends with the normal -1.
TEST(DamagedSiblingsControl, ASoundChainEndsWithNoMoreRecords) {
    idxtest::TempDir dir;
    const std::string path = dir.File("s.tbx");
    IdxFile f;
    treecheck::ZeroBlock(&f);
    ASSERT_EQ(IdxCreateFile(&f, path.c_str(), 'E', 1, kTestKeys), IDX_OK);
    for (std::int32_t key = 0; key < kRecords; ++key) {
        auto data = treecheck::RecordBytes(static_cast<std::uint32_t>(key), kRecordSize);
        ASSERT_EQ(IdxAddKey(&f, kIntKey, &key, 1, data.data(), kRecordSize), IDX_OK);
    }
    std::uint8_t buf[kRecordSize];
    int n = 0;
    IdxStatus st = IdxFirstKey(&f, kIntKey, buf, sizeof buf);
    for (; st == IDX_OK; st = IdxNextKey(&f, kIntKey, buf, sizeof buf)) ++n;
    EXPECT_EQ(st, IDX_ERR_NOT_FOUND);
    EXPECT_EQ(n, kRecords);
    n = 0;
    st = IdxLastKey(&f, kIntKey, buf, sizeof buf);
    for (; st == IDX_OK; st = IdxPrevKey(&f, kIntKey, buf, sizeof buf)) ++n;
    EXPECT_EQ(st, IDX_ERR_NOT_FOUND);
    EXPECT_EQ(n, kRecords);
    EXPECT_EQ(IdxClose(&f), IDX_OK);
}

}  // namespace
