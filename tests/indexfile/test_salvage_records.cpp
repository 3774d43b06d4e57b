// Salvage by whole records: every record whose leaf pages are intact comes back whole under its own
// key type; what cannot be placed whole goes to the side file with its reason, and the summary says
// so. Cases: a leaf holding pieces of multi-piece records destroyed, the header's signature damaged,
// stale copies of leaves left beyond the used pages (older versions of live records), a leaf in use
// written over with a copy of another.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "idx_cache.h"
#include "idx_keyops.h"
#include "idx_layout.h"
#include "idx_maintenance.h"
#include "idx_open.h"
#include "idx_test_support.h"
#include "tree_checker.h"
#include "tree_checker_fixture.h"

namespace {

using treecheck::kBytesKey;
using treecheck::kIntKey;
using treecheck::kTestKeys;
using treecheck::kTextKey;
using Bytes = std::vector<std::uint8_t>;
using Records = std::map<std::pair<int, std::string>, Bytes>;  // (key number, key bytes) -> record

constexpr std::size_t kPage = 1024;

Records ReadAll(IdxFile* f) {
    return treecheck::ReadTestKeyRecords(f);
}

struct SetAside {
    std::uint32_t keyNumber, position;
    std::string reason;
};

void Collect(void* context, std::uint32_t keyNumber, std::uint32_t position, const char* reason) {
    static_cast<std::vector<SetAside>*>(context)->push_back({keyNumber, position, reason});
}

class SalvageRecords : public ::testing::Test {
protected:
    void SetUp() override {
        treecheck::ZeroBlock(&f_);
        path_ = dir_.File("damaged.tbx");
        target_ = dir_.File("new.tbx");
        side_ = target_ + ".cut";
    }
    void TearDown() override {
        if (IdxCheckOpen(&f_) == 'O') IdxClose(&f_);
    }
    // Records of all three key types; the int-key ones run over three pieces (600 bytes).
    void MakeFile() {
        ASSERT_EQ(IdxCreateFile(&f_, path_.c_str(), 'E', 1, kTestKeys), IDX_OK);
        for (std::int32_t i = 0; i < 120; ++i) {
            Bytes data = treecheck::RecordBytes(static_cast<std::uint32_t>(i), 600);
            ASSERT_EQ(IdxAddKey(&f_, kIntKey, &i, 1, data.data(), 600), IDX_OK);
            const std::string text = treecheck::TextKey(static_cast<std::uint32_t>(i + 1));
            Bytes small = treecheck::RecordBytes(static_cast<std::uint32_t>(i + 500), 60);
            ASSERT_EQ(IdxAddKey(&f_, kTextKey, text.c_str(), 1, small.data(), 60), IDX_OK);
            Bytes bytes = treecheck::BytesKey(text);
            ASSERT_EQ(IdxAddKey(&f_, kBytesKey, bytes.data(), 1, small.data(), 40), IDX_OK);
        }
        original_ = ReadAll(&f_);
        ASSERT_EQ(IdxClose(&f_), IDX_OK);
    }
    // The leaf pages each record's pieces lie on, read from the file as it is now.
    std::map<std::pair<int, std::string>, std::set<std::int32_t>> LeavesOfRecords() {
        std::map<std::pair<int, std::string>, std::set<std::int32_t>> out;
        IdxFile f;
        treecheck::ZeroBlock(&f);
        EXPECT_EQ(IdxOpenFile(&f, path_.c_str(), 'E', 1), IDX_OK);
        std::uint8_t node[kIdxPageSize];
        for (std::int32_t n = 0; static_cast<std::uint32_t>(n) < f.nextUnusedPage; ++n) {
            if (IdxReadPageUnchecked(&f, n, node) != IDX_OK || IdxNodeLevel(node) != 0) continue;
            int offset = kIdxNodeHeaderSize;
            for (int i = 0; i < IdxNodeEntryCount(node); ++i) {
                IdxOrderedEntry e;
                EXPECT_TRUE(IdxOrderTake(&f, node + offset, &e));
                const auto size = static_cast<std::size_t>(e.keySize);
                const std::size_t shown = e.keyNumber == static_cast<int>(kTextKey)
                                              ? strnlen(reinterpret_cast<const char*>(e.key), size)
                                              : size;
                out[{e.keyNumber, std::string(e.key, e.key + shown)}].insert(n);
                offset += node[offset] + 1;
            }
        }
        IdxClose(&f);
        return out;
    }
    IdxStatus Salvage() {
        summary_ = {};
        return IdxSalvageToNewFiles(path_.c_str(), target_.c_str(), side_.c_str(), nullptr, &summary_,
                                    Collect, &setAside_);
    }
    Records Salvaged(const std::string& path) {
        IdxFile f;
        treecheck::ZeroBlock(&f);
        EXPECT_EQ(IdxOpenWithKeys(&f, path.c_str(), 'E', 1, kTestKeys), IDX_OK);
        EXPECT_EQ(IdxVerify(&f), IDX_OK) << f.verify.findingCode << " at page " << f.verify.findingPage;
        Records out = ReadAll(&f);
        IdxClose(&f);
        return out;
    }
    idxtest::TempDir dir_;
    std::string path_, target_, side_;
    IdxFile f_;
    Records original_;
    IdxSalvageSummary summary_{};
    std::vector<SetAside> setAside_;
};

TEST_F(SalvageRecords, EveryRecordOnIntactLeavesComesBackWhole) {
    MakeFile();
    const auto leaves = LeavesOfRecords();
    // A leaf holding a piece of a record that also lies on another leaf.
    std::int32_t victim = -1;
    for (const auto& [record, pages] : leaves)
        if (record.first == static_cast<int>(kIntKey) && pages.size() > 1) victim = *pages.rbegin();
    ASSERT_GE(victim, 0);
    Bytes image = idxtest::ReadFileBytes(path_);
    for (std::size_t i = 0; i < kPage; ++i)
        image[kPage + kPage * static_cast<std::size_t>(victim) + i] = 0xEE;
    ASSERT_TRUE(idxtest::WriteFileBytes(path_, image));

    // The destroyed page is named as a leaf by its neighbours: a damaged leaf, whose records are lost.
    EXPECT_EQ(Salvage(), IDX_ERR_DAMAGED_NODE);
    Records expected, lost;
    for (const auto& [record, bytes] : original_)
        (leaves.at(record).count(victim) != 0 ? lost : expected)[record] = bytes;
    ASSERT_FALSE(lost.empty());
    EXPECT_TRUE(Salvaged(target_) == expected) << "every record off the damaged leaf, whole";
    EXPECT_EQ(summary_.recordsRecovered, expected.size());
    EXPECT_EQ(summary_.damagedPages, 1u);
    EXPECT_EQ(summary_.unknownPages, 0u);
    // Records that kept some pieces on other leaves are set aside with their reason, never dropped.
    EXPECT_GT(summary_.recordsSetAside, 0u);
    EXPECT_EQ(setAside_.size(), summary_.recordsSetAside);
    for (const SetAside& s : setAside_) {
        EXPECT_EQ(s.keyNumber, kIntKey);
        EXPECT_NE(s.reason.find("missing"), std::string::npos) << s.reason;
    }
    IdxFile side;
    treecheck::ZeroBlock(&side);
    ASSERT_EQ(IdxOpenWithKeys(&side, side_.c_str(), 'E', 1, kTestKeys), IDX_OK);
    const treecheck::Report report = treecheck::CheckTrees(&side);
    IdxClose(&side);
    EXPECT_TRUE(report.ok) << report.problem;
    EXPECT_EQ(report.entries.count(kIntKey) ? report.entries.at(kIntKey) : 0u, summary_.piecesSetAside);
}

TEST_F(SalvageRecords, DamagedSignatureKeepsTheKeyTypes) {
    MakeFile();
    Bytes image = idxtest::ReadFileBytes(path_);
    image[0] ^= 0x5A;   // change counter
    image[23] ^= 0x5A;  // high byte of the signature word 'L'
    ASSERT_TRUE(idxtest::WriteFileBytes(path_, image));
    ASSERT_EQ(Salvage(), IDX_OK);
    EXPECT_EQ(summary_.headerGuessed, 1u);
    EXPECT_EQ(summary_.damagedPages, 0u);
    EXPECT_EQ(summary_.recordsSetAside, 0u);
    EXPECT_TRUE(Salvaged(target_) == original_) << "every record under its own key type";
}

// Older copies of leaves beyond the used pages (as a change undone after its pages reached the file
// leaves them): the live records win, nothing complete is set aside, the older pieces that do not
// belong to the live record are kept aside.
TEST_F(SalvageRecords, StaleLeafCopiesDoNotBreakLiveRecords) {
    MakeFile();
    const Bytes before = idxtest::ReadFileBytes(path_);
    // Replace every int-key record by a shorter one (two pieces instead of three).
    ASSERT_EQ(IdxOpenWithKeys(&f_, path_.c_str(), 'E', 2, kTestKeys), IDX_OK);
    Records current = original_;
    for (std::int32_t i = 0; i < 120; ++i) {
        Bytes data = treecheck::RecordBytes(static_cast<std::uint32_t>(i) + 9000u, 300);
        ASSERT_EQ(IdxUpdateKey(&f_, kIntKey, &i, 1, data.data(), 300), IDX_OK);
        current[{static_cast<int>(kIntKey), std::string(reinterpret_cast<const char*>(&i), 4)}] = data;
    }
    ASSERT_EQ(IdxClose(&f_), IDX_OK);
    // The old leaves appended after the file's end.
    Bytes image = idxtest::ReadFileBytes(path_);
    image.insert(image.end(), before.begin() + kPage, before.end());
    ASSERT_TRUE(idxtest::WriteFileBytes(path_, image));
    ASSERT_EQ(Salvage(), IDX_OK);
    EXPECT_TRUE(Salvaged(target_) == current) << "the live version of every record";
    EXPECT_EQ(summary_.recordsRecovered, current.size());
    EXPECT_GT(summary_.duplicatesSkipped, 0u);
}

// A leaf in use written over with a copy of another (a misdirected write) lost what it held: both
// salvages count it as a damaged page and say so in their status, though every entry they read is sound.
TEST_F(SalvageRecords, ALeafWrittenOverWithACopyOfAnotherIsADamagedPage) {
    MakeFile();
    Bytes image = idxtest::ReadFileBytes(path_);
    std::vector<std::size_t> leaves;
    for (std::size_t at = 2 * kPage; at + kPage <= image.size(); at += kPage)
        if (idxtest::Get16(image, at + kIdxNodeLevel, false) == 0 &&
            idxtest::Get16(image, at + kIdxNodeCount, false) > 0)
            leaves.push_back(at);
    ASSERT_GE(leaves.size(), 3u);
    std::copy(image.begin() + static_cast<std::ptrdiff_t>(leaves[0]),
              image.begin() + static_cast<std::ptrdiff_t>(leaves[0] + kPage),
              image.begin() + static_cast<std::ptrdiff_t>(leaves[2]));
    ASSERT_TRUE(idxtest::WriteFileBytes(path_, image));

    EXPECT_EQ(Salvage(), IDX_ERR_DAMAGED_NODE);
    EXPECT_EQ(summary_.copiedPages, 1u);
    EXPECT_EQ(summary_.damagedPages, 1u);
    EXPECT_LT(Salvaged(target_).size(), original_.size());

    const std::string entryByEntry = dir_.File("entries.tbx");
    IdxSalvageSummary summary{};
    EXPECT_EQ(IdxSalvageToNewFileWithSummary(path_.c_str(), entryByEntry.c_str(), nullptr, &summary),
              IDX_ERR_DAMAGED_NODE);
    EXPECT_EQ(summary.copiedPages, 1u);
    EXPECT_EQ(summary.damagedPages, 1u);
}

}  // namespace
