// A change (a replace or an add) that fails under a disk that stops reading or writing part way:
// for every k, every read (or write) of the data file from the k-th on fails while the change runs.
// Afterwards the block either still serves a sound tree with the old record (the change was put
// back), or it refuses every call as an interrupted update until it is closed, and the file it
// leaves is refused by the next open. Cache sizes 0, 1 and 10 move the failures between the cache's
// write-backs, the undo's image reads and the change's own reads and writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "faulty_file_system.h"
#include "idx_cache.h"
#include "idx_test_support.h"
#include "page_account.h"
#include "tree_checker.h"
#include "tree_checker_fixture.h"

namespace {

using treecheck::kIntKey;
using treecheck::kTestKeys;

enum class Change { kReplace, kAdd };

struct ProbeCase {
    Change change;
    hhs::FaultOp failing;
    int cacheBlocks;
};

std::string CaseName(const ::testing::TestParamInfo<ProbeCase>& info) {
    const ProbeCase& c = info.param;
    return std::string(c.change == Change::kReplace ? "Replace" : "Add") +
           (c.failing == hhs::FaultOp::kRead ? "UnderFailingReads" : "UnderFailingWrites") + "Cache" +
           std::to_string(c.cacheBlocks);
}

constexpr std::int32_t kRecords = 40;  // 3 records of 300 bytes per leaf: more leaves than cache blocks
constexpr std::int32_t kOldSize = 300;
constexpr std::int32_t kNewSize = 6000;  // 25 pieces over several leaves, with splits
constexpr std::int32_t kChangedKey = 17;
constexpr std::int32_t kAddedKey = 1000;

class ChangeFaults : public ::testing::TestWithParam<ProbeCase> {
protected:
    void SetUp() override { ASSERT_EQ(IdxInitCache(GetParam().cacheBlocks), IDX_OK); }
    void TearDown() override {
        if (IdxCheckOpen(&f_) == 'O') IdxClose(&f_);
        IdxInitCache(kIdxDefaultCacheBlocks);
    }

    IdxStatus Open(const std::string& path) {
        treecheck::ZeroBlock(&f_);
        IdxStatus st = IdxOpenWithKeys(&f_, path.c_str(), 'E', 2, kTestKeys);
        if (st == IDX_OK) st = IdxSetWriteMode(&f_, 4);
        return st;
    }

    // A file of kRecords records of kOldSize bytes under keys 0.., written once (write mode 0: no
    // flush per record) and copied for every run.
    void MakeFile(const std::string& path) {
        if (base_.empty()) {
            base_ = dir_.File("base.tbx");
            treecheck::ZeroBlock(&f_);
            ASSERT_EQ(IdxCreateFile(&f_, base_.c_str(), 'E', 1, kTestKeys), IDX_OK);
            for (std::int32_t key = 0; key < kRecords; ++key) {
                auto data = treecheck::RecordBytes(static_cast<std::uint32_t>(key), kOldSize);
                ASSERT_EQ(IdxAddKey(&f_, kIntKey, &key, 1, data.data(), kOldSize), IDX_OK);
            }
            ASSERT_EQ(IdxClose(&f_), IDX_OK);
        }
        std::filesystem::copy_file(base_, path, std::filesystem::copy_options::overwrite_existing);
    }

    IdxStatus RunChange() {
        const auto data = treecheck::RecordBytes(99, kNewSize);
        if (GetParam().change == Change::kReplace) {
            std::int32_t key = kChangedKey;
            return IdxUpdateKey(&f_, kIntKey, &key, 1, data.data(), kNewSize);
        }
        std::int32_t key = kAddedKey;
        return IdxAddKey(&f_, kIntKey, &key, 1, data.data(), kNewSize);
    }

    // What is wrong with the open block (empty: nothing): the tree must be sound, every page in one
    // place (none lost by the failed change), and hold the old records, with the changed one as it
    // was before the change or as the change made it.
    std::string ProblemOfState(bool changed) {
        treecheck::Report report = treecheck::CheckTrees(&f_);
        if (!report.ok) return "tree: " + report.problem;
        const treecheck::PageAccount pages = treecheck::AccountPages(&f_);
        if (!pages.ok) return "pages: " + pages.problem;
        const bool added = changed && GetParam().change == Change::kAdd;
        const std::uint64_t records = kRecords + (added ? 1 : 0);
        if (report.records[kIntKey] != records) return "records: " + std::to_string(report.records[kIntKey]);
        const bool replaced = changed && GetParam().change == Change::kReplace;
        std::int32_t key = kChangedKey;
        IdxStatus st = IdxFindKey(&f_, kIntKey, &key, 1, buf_, sizeof buf_);
        if (st != IDX_OK) return "find of the old record: " + std::to_string(st);
        const auto expected = replaced
                                  ? treecheck::RecordBytes(99, kNewSize)
                                  : treecheck::RecordBytes(static_cast<std::uint32_t>(kChangedKey), kOldSize);
        if (f_.fullLength != static_cast<std::int32_t>(expected.size()) ||
            !std::equal(expected.begin(), expected.end(), buf_))
            return "changed record wrong, length " + std::to_string(f_.fullLength);
        key = kAddedKey;
        st = IdxFindKey(&f_, kIntKey, &key, 1, nullptr, 0);
        if (st != (added ? IDX_OK : IDX_ERR_NOT_FOUND))
            return "find of the added record: " + std::to_string(st);
        std::uint64_t walked = 0;
        for (st = IdxFirstKey(&f_, kIntKey, nullptr, 0); st == IDX_OK;
             st = IdxNextKey(&f_, kIntKey, nullptr, 0))
            ++walked;
        if (st != IDX_ERR_NOT_FOUND || walked != records)
            return "walk: " + std::to_string(walked) + " then " + std::to_string(st);
        return {};
    }

    IdxStatus Reopen(const std::string& path) {
        IdxClose(&f_);
        if (IdxCheckOpen(&f_) == 'O') return IDX_ERR_NOT_FOUND;
        return Open(path);
    }

    // After the change failed and the disk works again.
    std::string ProblemAfterFailure(const std::string& path) {
        std::int32_t key = kChangedKey;
        const IdxStatus probe = IdxFindKey(&f_, kIntKey, &key, 1, buf_, sizeof buf_);
        if (probe == IDX_ERR_IN_UPDATE) {
            // The change could not be put back: nothing may be served until the close, and the file
            // must say that its update did not finish.
            if (IdxFirstKey(&f_, kIntKey, nullptr, 0) != IDX_ERR_IN_UPDATE)
                return "a refused block served a walk";
            std::int32_t other = kAddedKey + 1;
            if (IdxAddKey(&f_, kIntKey, &other, 1, buf_, 10) != IDX_ERR_IN_UPDATE)
                return "a refused block took an add";
            if (IdxGetRecordCount(&f_) != IDX_ERR_IN_UPDATE)
                return "a refused block answered its record count";
            const IdxStatus reopened = Reopen(path);
            if (reopened != IDX_ERR_IN_UPDATE)
                return "reopen of a half-changed file: " + std::to_string(reopened);
            return {};
        }
        if (ProblemOfState(false).empty()) {
            // Put back: the file is refused as interrupted, or holds the old records.
            const IdxStatus reopened = Reopen(path);
            if (reopened == IDX_ERR_IN_UPDATE) return {};
            if (reopened != IDX_OK) return "reopen: " + std::to_string(reopened);
            const std::string problem = ProblemOfState(false);
            return problem.empty() ? problem : "on disk: " + problem;
        }
        // Only the end of the bracket failed (the change itself went in whole, but not all of it
        // reached the disk): the file must then be refused as interrupted.
        const std::string problem = ProblemOfState(true);
        if (!problem.empty()) return problem;
        const IdxStatus reopened = Reopen(path);
        if (reopened != IDX_ERR_IN_UPDATE)
            return "reopen after a failed bracket end: " + std::to_string(reopened);
        return {};
    }

    idxtest::TempDir dir_;
    std::string base_;
    IdxFile f_;
    std::uint8_t buf_[kNewSize + 1000];
};

TEST_P(ChangeFaults, EveryFailureLeavesTheOldRecordOrARefusedFile) {
    const ProbeCase& c = GetParam();
    hhs::FaultyFileSystem faulty;
    hhs::ScopedFileSystem use(faulty);
    // A clean run counts the calls the change makes.
    const std::string clean = dir_.File("clean.tbx");
    MakeFile(clean);
    ASSERT_EQ(Open(clean), IDX_OK);
    faulty.ResetCounters();
    ASSERT_EQ(RunChange(), IDX_OK);
    ASSERT_EQ(IdxClose(&f_), IDX_OK);
    const std::uint64_t calls = faulty.Calls(c.failing, ".tbx");
    ASSERT_GT(calls, 0u);

    int failed = 0, bad = 0;
    std::string firstProblem;
    for (std::uint64_t k = 1; k <= calls; ++k) {
        const std::string path = dir_.File("k" + std::to_string(k) + ".tbx");
        MakeFile(path);
        ASSERT_EQ(Open(path), IDX_OK);
        faulty.Arm(idxtest::FailNth(c.failing, k, true).OnlyPaths(".tbx"));
        const IdxStatus st = RunChange();
        faulty.DisarmAll();
        if (st == IDX_OK) {
            IdxClose(&f_);
            continue;
        }
        ++failed;
        const std::string problem = ProblemAfterFailure(path);
        if (!problem.empty()) {
            ++bad;
            if (firstProblem.empty()) firstProblem = "k=" + std::to_string(k) + ": " + problem;
        }
        if (IdxCheckOpen(&f_) == 'O') {
            IdxDiscardPages(&f_);
            IdxClose(&f_);
        }
    }
    EXPECT_GT(failed, 0);
    EXPECT_EQ(bad, 0) << bad << " of " << failed << " failed changes left a wrong state; first "
                      << firstProblem;
}

INSTANTIATE_TEST_SUITE_P(Probe, ChangeFaults,
                         ::testing::Values(ProbeCase{Change::kReplace, hhs::FaultOp::kRead, 0},
                                           ProbeCase{Change::kReplace, hhs::FaultOp::kRead, 1},
                                           ProbeCase{Change::kReplace, hhs::FaultOp::kRead, 10},
                                           ProbeCase{Change::kReplace, hhs::FaultOp::kWrite, 0},
                                           ProbeCase{Change::kReplace, hhs::FaultOp::kWrite, 1},
                                           ProbeCase{Change::kReplace, hhs::FaultOp::kWrite, 10},
                                           ProbeCase{Change::kAdd, hhs::FaultOp::kRead, 0},
                                           ProbeCase{Change::kAdd, hhs::FaultOp::kRead, 1},
                                           ProbeCase{Change::kAdd, hhs::FaultOp::kRead, 10},
                                           ProbeCase{Change::kAdd, hhs::FaultOp::kWrite, 0},
                                           ProbeCase{Change::kAdd, hhs::FaultOp::kWrite, 1},
                                           ProbeCase{Change::kAdd, hhs::FaultOp::kWrite, 10}),
                         CaseName);

}  // namespace
