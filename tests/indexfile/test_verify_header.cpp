// Verify and the header's key-to-tree map: lookups of a key go to the tree the map names, so a map
// entry naming a tree the header does not hold, or a tree other than the one holding the key's
// entries, makes every lookup of that key fail, and verify must not call the file sound. Each case
// changes one byte of the map in a file whose keys live in separate trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "idx_layout.h"
#include "idx_test_support.h"
#include "readable_test_name.h"
#include "tree_checker_fixture.h"

namespace {

using treecheck::kBytesKey;
using treecheck::kIntKey;
using treecheck::kTestKeys;

constexpr std::uint32_t kIntTree = 3;    // the tree of the int key's records
constexpr std::uint32_t kBytesTree = 5;  // the tree of the bytes key's records
constexpr int kRecords = 160;

struct MapCase {
    const char* what;
    std::uint8_t mapTo;  // the int key's map entry after the change
    IdxStatus code;      // the finding
    bool inHeader;       // found in the header (page -1), else at a leaf of the int key's tree
};

const MapCase kMapCases[] = {
    {"a key mapped to a tree with no root", 14, IDX_FINDING_HEADER, true},
    {"a key mapped to another key's tree", kBytesTree, IDX_FINDING_ENTRY, false},
    {"a key mapped to tree 0 while its entries are in another", 0, IDX_FINDING_ENTRY, false},
};

class VerifyKeyMap : public ::testing::TestWithParam<MapCase> {
protected:
    void SetUp() override {
        treecheck::ZeroBlock(&f_);
        path_ = dir_.File("mapped.tbx");
        ASSERT_EQ(IdxCreateFile(&f_, path_.c_str(), 'E', 1, kTestKeys), IDX_OK);
        ASSERT_EQ(IdxAssignTree(&f_, kIntKey, kIntTree), IDX_OK);
        ASSERT_EQ(IdxAssignTree(&f_, kBytesKey, kBytesTree), IDX_OK);
        for (std::int32_t i = 0; i < kRecords; ++i) {
            const auto data = treecheck::RecordBytes(static_cast<std::uint32_t>(i), 300);
            ASSERT_EQ(IdxAddKey(&f_, kIntKey, &i, 1, data.data(), 300), IDX_OK);
            const auto bytes = treecheck::BytesKey(treecheck::TextKey(static_cast<std::uint32_t>(i + 1)));
            ASSERT_EQ(IdxAddKey(&f_, kBytesKey, bytes.data(), 1, data.data(), 100), IDX_OK);
        }
        ASSERT_EQ(IdxVerify(&f_), IDX_OK);
        ASSERT_EQ(IdxClose(&f_), IDX_OK);
    }
    void TearDown() override {
        if (IdxCheckOpen(&f_) == 'O') IdxClose(&f_);
    }
    idxtest::TempDir dir_;
    std::string path_;
    IdxFile f_;
};

TEST_P(VerifyKeyMap, AMapEntryThatFailsEveryLookupIsAFinding) {
    const MapCase c = GetParam();
    auto image = idxtest::ReadFileBytes(path_);
    image[kIdxHdrTreeMap + kIntKey - 1] = c.mapTo;
    ASSERT_TRUE(idxtest::WriteFileBytes(path_, image));

    ASSERT_EQ(IdxOpenForMaintenance(&f_, path_.c_str(), 1), IDX_OK);
    const std::int32_t key = kRecords / 2;
    EXPECT_NE(IdxFindKey(&f_, kIntKey, &key, 1, nullptr, 0), IDX_OK) << "the fixture shows the fault";
    EXPECT_EQ(IdxVerify(&f_), IDX_ERR_NOT_FOUND);
    EXPECT_EQ(f_.verify.findingCode, c.code);
    if (c.inHeader)
        EXPECT_EQ(f_.verify.findingPage, -1);
    else
        EXPECT_GE(f_.verify.findingPage, 0);
}

INSTANTIATE_TEST_SUITE_P(OneByte, VerifyKeyMap, ::testing::ValuesIn(kMapCases),
                         testsupport::NameFromField<&MapCase::what>());

}  // namespace
