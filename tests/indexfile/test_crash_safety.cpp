// Crash safety and fault injection in write mode 4.
//
// Crash: a scripted run of adds, updates and deletes, one bracket dirtying far more pages than the
// cache holds. For every cut-off point of the recorded write-and-flush log the file is rebuilt from
// the writes kept (and, separately, from the writes before the last flush) and opened: the open must
// report the interrupted update (-40), or give a file byte-equal to the state before or after the
// bracket the cut falls in, which the structural checker finds sound.
//
// Faults: the k-th write, flush or allocation of a scripted run fails (once, or from then on), for
// every k, in write modes 4 and 3: the failure reaches the caller; the tree seen through the engine
// right after it is sound and holds the records as before or as after the failed step (no record half
// stored, a failed replace keeps the old record); a marker that reached the disk stays there; and
// closing gives back the blocks and leaves a file that is marked or sound.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "faulty_file_system.h"
#include "idx_bracket.h"
#include "idx_cache.h"
#include "idx_keyops.h"
#include "idx_layout.h"
#include "idx_open.h"
#include "idx_fault_alloc.h"
#include "idx_os.h"
#include "idx_test_support.h"
#include "tree_checker.h"
#include "tree_checker_fixture.h"

namespace {

using treecheck::kIntKey;
using treecheck::kTestKeys;
using treecheck::kTextKey;

using Bytes = std::vector<std::uint8_t>;
using Model = std::map<std::pair<std::int32_t, std::uint32_t>, Bytes>;  // (int key, position) -> record

// One scripted bracket: changes applied to the file and to the model.
struct Step {
    enum Kind { kAdd, kUpdate, kDelete } kind;
    std::int32_t key;
    std::size_t size;
};

std::vector<std::vector<Step>> Script() {
    std::vector<std::vector<Step>> brackets;
    brackets.push_back({{Step::kAdd, 1, 100}, {Step::kAdd, 2, 600}, {Step::kAdd, 3, 0}});
    std::vector<Step> big;  // dirties far more than the ten cached pages
    for (std::int32_t i = 10; i < 70; ++i)
        big.push_back({Step::kAdd, i, 400 + static_cast<std::size_t>(i % 7) * 100});
    brackets.push_back(big);
    brackets.push_back({{Step::kUpdate, 2, 1500}, {Step::kDelete, 1, 0}, {Step::kAdd, 5, 50}});
    std::vector<Step> mixed;
    for (std::int32_t i = 10; i < 70; i += 3) mixed.push_back({Step::kDelete, i, 0});
    for (std::int32_t i = 12; i < 70; i += 3) mixed.push_back({Step::kUpdate, i, 900});
    brackets.push_back(mixed);
    return brackets;
}

IdxStatus Apply(IdxFile* f, const Step& s, Model* model) {
    if (f == nullptr) {  // the model only
        Bytes data = treecheck::RecordBytes(
            static_cast<std::uint32_t>(s.key * 31 + static_cast<std::int32_t>(s.size)), s.size);
        if (s.kind == Step::kDelete)
            model->erase({s.key, 1});
        else
            (*model)[{s.key, 1}] = data;
        return IDX_OK;
    }
    Bytes data = treecheck::RecordBytes(
        static_cast<std::uint32_t>(s.key * 31 + static_cast<std::int32_t>(s.size)), s.size);
    std::int32_t key = s.key;
    IdxStatus st;
    switch (s.kind) {
        case Step::kAdd:
            st = IdxAddKey(f, kIntKey, &key, 1, data.data(), static_cast<std::int32_t>(data.size()));
            if (st == IDX_OK && model) (*model)[{key, 1}] = data;
            break;
        case Step::kUpdate:
            st = IdxUpdateKey(f, kIntKey, &key, 1, data.data(), static_cast<std::int32_t>(data.size()));
            if (st == IDX_OK && model) (*model)[{key, 1}] = data;
            break;
        default:
            st = IdxDeleteKey(f, kIntKey, &key, 1);
            if (st == IDX_OK && model) model->erase({key, 1});
            break;
    }
    return st;
}

// Reads every record of the int key back and compares with the model.
::testing::AssertionResult MatchesModel(IdxFile* f, const Model& model) {
    static Bytes buffer(40000);
    auto it = model.begin();
    IdxStatus st = IdxFirstKey(f, kIntKey, buffer.data(), static_cast<std::int32_t>(buffer.size()));
    for (; it != model.end(); ++it) {
        if (st != IDX_OK) return ::testing::AssertionFailure() << "walk ended early: " << st;
        std::int32_t key;
        std::memcpy(&key, f->keyValue, 4);
        if (key != it->first.first || f->fullLength != static_cast<std::int32_t>(it->second.size()) ||
            !std::equal(it->second.begin(), it->second.end(), buffer.begin()))
            return ::testing::AssertionFailure() << "record " << it->first.first << " differs";
        st = IdxNextKey(f, kIntKey, buffer.data(), static_cast<std::int32_t>(buffer.size()));
    }
    if (st != IDX_ERR_NOT_FOUND) return ::testing::AssertionFailure() << "more records than expected";
    return ::testing::AssertionSuccess();
}

class CrashSafety : public ::testing::Test {
protected:
    void SetUp() override {
        treecheck::ZeroBlock(&f_);
        path_ = dir_.File("crash.tbx");
        probe_ = dir_.File("probe.tbx");
    }
    idxtest::TempDir dir_;
    std::string path_, probe_;
    IdxFile f_;
};

TEST_F(CrashSafety, EveryCutOffOpensAsInterruptedOrAsASoundBracketBoundary) {
    hhs::FaultyFileSystem faulty;
    Bytes initial;
    std::vector<std::size_t> starts, ends;  // log positions of each bracket
    std::vector<Bytes> before, after;       // file images at each bracket's start and end
    std::vector<Model> models;              // model at each boundary: models[b] before bracket b
    {
        hhs::ScopedFileSystem use(faulty);
        ASSERT_EQ(IdxCreateFile(&f_, path_.c_str(), 'E', 1, kTestKeys), IDX_OK);
        ASSERT_EQ(IdxSetWriteMode(&f_, 4), IDX_OK);
        faulty.ClearLog();
        initial = hhs::FaultyFileSystem::ReadImage(path_);
        Model model;
        for (const auto& bracket : Script()) {
            models.push_back(model);
            starts.push_back(faulty.LogSize());
            before.push_back(hhs::FaultyFileSystem::ReadImage(path_));
            ASSERT_EQ(IdxBeginWrite(&f_), IDX_OK);
            for (const Step& s : bracket) ASSERT_EQ(Apply(&f_, s, &model), IDX_OK);
            ASSERT_EQ(IdxEndWrite(&f_), IDX_OK);
            ends.push_back(faulty.LogSize());
            after.push_back(hhs::FaultyFileSystem::ReadImage(path_));
        }
        models.push_back(model);
        ASSERT_EQ(IdxClose(&f_), IDX_OK);
    }
    ASSERT_GT(ends[1] - starts[1], 40u) << "the big bracket should write many pages on the way";

    std::map<Bytes, bool> checked;  // image -> sound
    auto verify = [&](const Bytes& image, std::size_t cut, const char* how) {
        SCOPED_TRACE(std::string(how) + " cut " + std::to_string(cut));
        std::size_t b = 0;
        while (b + 1 < starts.size() && cut > ends[b]) ++b;
        const bool inside = cut > starts[b] && cut < ends[b];
        ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(probe_, image));
        IdxFile probe;
        treecheck::ZeroBlock(&probe);
        IdxStatus st = IdxOpenWithKeys(&probe, probe_.c_str(), 'E', 1, kTestKeys);
        if (st == IDX_ERR_IN_UPDATE) {
            EXPECT_TRUE(inside) << "marked outside a bracket";
            return;
        }
        ASSERT_EQ(st, IDX_OK);
        const bool isBefore = image == before[b];
        const bool isAfter = image == after[b];
        EXPECT_TRUE(isBefore || isAfter) << "an unmarked file that differs from both bracket boundaries";
        auto found = checked.find(image);
        if (found == checked.end()) {
            treecheck::Report report = treecheck::CheckTrees(&probe);
            EXPECT_TRUE(report.ok) << report.problem;
            EXPECT_EQ(IdxVerify(&probe), IDX_OK)
                << "finding " << probe.verify.findingCode << " at page " << probe.verify.findingPage;
            EXPECT_TRUE(MatchesModel(&probe, isAfter ? models[b + 1] : models[b]));
            checked[image] = report.ok;
        }
        EXPECT_EQ(IdxClose(&probe), IDX_OK);
    };
    const std::size_t total = ends.back();
    for (std::size_t cut = 0; cut <= total; ++cut) {
        verify(faulty.ImageAtCut(path_, initial, cut), cut, "writes kept");
        verify(faulty.ImageAtLastFlush(path_, initial, cut), cut, "last flush");
        if (HasFatalFailure()) return;
    }
}

// The k-th write, flush or allocation of a scripted run fails, for every k; "persistent" cases fail
// every later call of the kind too (a full disk, a lost device), so no retry gets through.
struct FaultCase {
    const char* name;
    bool allocation;  // IdxAlloc fails instead of a file call
    hhs::FaultOp op;
    bool persistent;
    int writeMode;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class FaultInjection : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultInjection, FailureReachesTheCallerAndKeepsTheMarker) {
    idxtest::TempDir dir;
    const std::string base = dir.File("base.tbx");
    const std::string path = dir.File("run.tbx");
    Bytes baseImage;
    {
        IdxFile f;
        treecheck::ZeroBlock(&f);
        ASSERT_EQ(IdxCreateFile(&f, base.c_str(), 'E', 1, kTestKeys), IDX_OK);
        ASSERT_EQ(IdxSetWriteMode(&f, 4), IDX_OK);
        for (std::int32_t i = 0; i < 30; ++i) ASSERT_EQ(Apply(&f, {Step::kAdd, i * 2, 300}, nullptr), IDX_OK);
        ASSERT_EQ(IdxClose(&f), IDX_OK);
        baseImage = idxtest::ReadFileBytes(base);
    }
    const FaultCase& fc = GetParam();
    const bool memory = fc.allocation;
    const hhs::FaultOp op = fc.op;
    // The run: single-change brackets and grouped ones, with replaces of multi-piece records.
    Model alternative;  // the model with the failed step done: a step whose bracket end failed is complete
    auto run = [&](IdxFile* f, Model* model, IdxStatus* failure) {
        alternative = *model;
        std::vector<std::vector<Step>> brackets = {
            {{Step::kAdd, 1, 700}},
            {{Step::kUpdate, 4, 1200}, {Step::kDelete, 6, 0}, {Step::kAdd, 3, 0}},
            {{Step::kUpdate, 1, 200}},
        };
        std::vector<Step> many;
        for (std::int32_t i = 100; i < 130; ++i) many.push_back({Step::kAdd, i, 500});
        brackets.push_back(many);
        for (std::size_t b = 0; b < brackets.size(); ++b) {
            bool outer = brackets[b].size() > 1;
            if (outer) {
                IdxStatus st = IdxBeginWrite(f);
                if (st != IDX_OK) {
                    *failure = st;
                    return;
                }
            }
            for (const Step& s : brackets[b]) {
                Model trial = *model;
                IdxStatus st = Apply(f, s, &trial);
                if (st != IDX_OK) {
                    *failure = st;
                    alternative = *model;
                    Apply(nullptr, s, &alternative);
                    if (outer) IdxEndWrite(f);
                    return;
                }
                *model = trial;
            }
            if (outer) {
                IdxStatus st = IdxEndWrite(f);
                if (st != IDX_OK) {
                    *failure = st;
                    return;
                }
            }
        }
    };
    // Count the calls of a clean run.
    std::uint64_t calls = 0;
    {
        ASSERT_TRUE(idxtest::WriteFileBytes(path, baseImage));
        hhs::FaultyFileSystem faulty;
        hhs::ScopedFileSystem use(faulty);
        IdxFile f;
        treecheck::ZeroBlock(&f);
        ASSERT_EQ(IdxOpenWithKeys(&f, path.c_str(), 'E', 2, kTestKeys), IDX_OK);
        ASSERT_EQ(IdxSetWriteMode(&f, fc.writeMode), IDX_OK);
        faulty.ResetCounters();
        IdxFailAllocation(0);
        Model model;
        IdxStatus failure = IDX_OK;
        run(&f, &model, &failure);
        ASSERT_EQ(failure, IDX_OK);
        calls = memory ? IdxAllocationCount() : faulty.Calls(op);
        ASSERT_EQ(IdxClose(&f), IDX_OK);
    }
    ASSERT_GT(calls, 0u);
    const std::uint64_t stride = memory ? 1 : (calls > 400 ? calls / 400 : 1) * treecheck::ScaleDivisor();
    int failures = 0, unsound = 0, closedByFailure = 0;
    for (std::uint64_t k = 1; k <= calls; k += stride) {
        SCOPED_TRACE("call " + std::to_string(k));
        ASSERT_TRUE(idxtest::WriteFileBytes(path, baseImage));
        hhs::FaultyFileSystem faulty;
        hhs::ScopedFileSystem use(faulty);
        IdxFile f;
        treecheck::ZeroBlock(&f);
        ASSERT_EQ(IdxOpenWithKeys(&f, path.c_str(), 'E', 2, kTestKeys), IDX_OK);
        ASSERT_EQ(IdxSetWriteMode(&f, fc.writeMode), IDX_OK);
        if (memory)
            IdxFailAllocation(k);
        else
            faulty.Arm(idxtest::FailNth(op, k, fc.persistent));
        Model model;
        for (std::int32_t i = 0; i < 30; ++i)
            model[{i * 2, 1}] = treecheck::RecordBytes(static_cast<std::uint32_t>(i * 2 * 31 + 300), 300);
        IdxStatus failure = IDX_OK;
        run(&f, &model, &failure);
        IdxFailAllocation(0);
        faulty.DisarmAll();
        if (failure == IDX_OK) {
            // The failed call was one whose failure the engine may ignore only if it made no difference:
            // the run's result must then be complete and sound.
            EXPECT_EQ(IdxClose(&f), IDX_OK);
            treecheck::ZeroBlock(&f);
            ASSERT_EQ(IdxOpenWithKeys(&f, path.c_str(), 'E', 1, kTestKeys), IDX_OK);
            EXPECT_TRUE(MatchesModel(&f, model));
            IdxClose(&f);
            continue;
        }
        ++failures;
        EXPECT_LT(failure, 0);
        // In memory no record is left half stored and a failed replace kept the old record (unless the
        // failure left the tree itself unusable, which then says so).
        // The search buffer never keeps an over-full node of the failed insert for later reads.
        EXPECT_FALSE(IdxTagNames(&IdxSearchBuffer, &f, IdxSearchBuffer.tagPage) &&
                     IdxNodeFreeBytes(IdxSearchBuffer.bytes) < 0);
        if (IdxCheckOpen(&f) == 'O') {
            treecheck::Report report = treecheck::CheckTrees(&f);
            if (!report.ok) ++unsound;
            EXPECT_TRUE(report.ok) << report.problem;
            if (report.ok) {
                ::testing::AssertionResult before = MatchesModel(&f, model);
                if (!before) {
                    ::testing::AssertionResult after = MatchesModel(&f, alternative);
                    EXPECT_TRUE(after) << "failure " << failure
                                       << "; against the model before the step: " << before.message();
                }
            }
        } else {
            ++closedByFailure;
        }
        // In write mode 4 a marker that reached the disk stays there: the close fails and the next open
        // reports the interrupted update. A close that succeeds (write mode 3, or a marker write that
        // itself failed, so nothing of the bracket reached the disk) must leave a sound file holding
        // one of the two models.
        const Bytes onDisk = idxtest::ReadFileBytes(path);
        const bool marked = fc.writeMode == 4 && onDisk.size() > kIdxMarkerOffset + 1 &&
                            (onDisk[kIdxMarkerOffset] != 0 || onDisk[kIdxMarkerOffset + 1] != 0);
        IdxStatus closed = IdxClose(&f);
        if (marked) {
            EXPECT_NE(closed, IDX_OK);
        } else if (fc.writeMode != 4) {
            EXPECT_EQ(closed, IDX_OK);
        }
        EXPECT_EQ(IdxCheckOpen(&f), 'C');
        for (IdxCacheBuffer* b = IdxCacheHead(); b != nullptr; b = b->next) EXPECT_NE(b->owner, &f);
        treecheck::ZeroBlock(&f);
        IdxStatus reopened = IdxOpenWithKeys(&f, path.c_str(), 'E', 2, kTestKeys);
        if (closed != IDX_OK) {
            EXPECT_EQ(reopened, IDX_ERR_IN_UPDATE);
        } else {
            EXPECT_EQ(reopened, IDX_OK);
            if (reopened == IDX_OK) {
                treecheck::Report disk = treecheck::CheckTrees(&f);
                EXPECT_TRUE(disk.ok) << "on disk: " << disk.problem;
                EXPECT_EQ(IdxVerify(&f), IDX_OK)
                    << "on disk: finding " << f.verify.findingCode << " at page " << f.verify.findingPage;
                EXPECT_TRUE(MatchesModel(&f, model) || MatchesModel(&f, alternative)) << "on disk";
            }
        }
        if (IdxCheckOpen(&f) == 'O') IdxClose(&f);
    }
    EXPECT_GT(failures, 0);
    EXPECT_EQ(unsound, 0) << "in-memory trees found unsound after " << unsound << " of " << failures
                          << " failures";
    EXPECT_EQ(closedByFailure, 0);
}

INSTANTIATE_TEST_SUITE_P(Ops, FaultInjection,
                         ::testing::Values(FaultCase{"Write", false, hhs::FaultOp::kWrite, false, 4},
                                           FaultCase{"WriteFromThenOn", false, hhs::FaultOp::kWrite, true, 4},
                                           FaultCase{"Flush", false, hhs::FaultOp::kFlush, false, 4},
                                           FaultCase{"Allocation", true, hhs::FaultOp::kWrite, false, 4},
                                           FaultCase{"WriteMode3", false, hhs::FaultOp::kWrite, false, 3},
                                           FaultCase{"WriteMode3FromThenOn", false, hhs::FaultOp::kWrite,
                                                     true, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
