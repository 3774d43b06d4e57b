// The page journal under a long write bracket over a file many times the size of the page cache:
// every record is replaced in a scattered order, so the ten cache blocks are evicted and read back
// again and again while the bracket runs, and new records take pages never used before.
//
// What must hold: each page the bracket changes has its former image in the journal once, and on
// the journal's disk (flushed) before the page is written to the data file; the journal flushes
// of the bracket are bounded by those pages, not by the evictions; and a crash anywhere in the
// bracket, also between the flush a batch of write-backs pays and its page writes or in the middle
// of those writes, leaves a file that the journal rolls back to the state before the bracket.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crash_file_system.h"
#include "faulty_file_system.h"
#include "hhs/crc32.h"
#include "idx_bracket.h"
#include "idx_keyops.h"
#include "idx_layout.h"
#include "idx_open.h"
#include "idx_test_support.h"
#include "long_sweeps.h"
#include "process_kill.h"
#include "readable_test_name.h"
#include "tree_checker.h"
#include "tree_checker_fixture.h"

namespace {

using treecheck::kIntKey;
using treecheck::kTestKeys;
using Bytes = std::vector<std::uint8_t>;
using Records = std::map<std::int32_t, Bytes>;

constexpr std::size_t kJournalRecordSize = 1048;
constexpr std::size_t kJournalTagPage = 8;

int RecordCount() {
    return treecheck::ScaleDivisor() > 1 ? 90 : 160;
}

IdxStatus Put(IdxFile* f, std::int32_t key, std::size_t size, Records* model) {
    Bytes data = treecheck::RecordBytes(
        static_cast<std::uint32_t>(key) * 13u + static_cast<std::uint32_t>(size), size);
    const IdxStatus st =
        IdxStoreKey(f, kIntKey, &key, 1, data.data(), static_cast<std::int32_t>(data.size()));
    if (st == IDX_OK) (*model)[key] = data;
    return st;
}

struct Paths {
    std::string data, journal;
};

// What a run of the scenario knew when its long bracket began.
struct BracketStart {
    Records before;
    std::uint32_t neverUsedFrom = 0;  // the data file's next never-used page
};

// Builds the file (records written without a journal), attaches a fresh journal, calls `atBracket`
// and runs the long bracket: every record replaced by one of another size, in a scattered order,
// and new records added between them; calls `bracketEnded`, then closes the file (a bracket of its
// own). The same steps in every process give the same writes.
bool RunScenario(const Paths& paths, const std::function<void(const BracketStart&)>& atBracket,
                 const std::function<void()>& bracketEnded, Records* after) {
    IdxFile f, j;
    treecheck::ZeroBlock(&f);
    treecheck::ZeroBlock(&j);
    if (IdxCreateFile(&f, paths.data.c_str(), 'E', 1, kTestKeys) != IDX_OK) return false;
    if (IdxSetWriteMode(&f, 4) != IDX_OK) return false;
    BracketStart start;
    const int count = RecordCount();
    for (std::int32_t k = 0; k < count; ++k)
        if (Put(&f, 2 * k, 300, &start.before) != IDX_OK) return false;
    if (IdxCreateFile(&j, paths.journal.c_str(), 'E', 1, nullptr) != IDX_OK) return false;
    if (IdxAttachJournal(&f, &j) != IDX_OK) return false;
    start.neverUsedFrom = f.nextUnusedPage;
    atBracket(start);
    Records model = start.before;
    bool ok = IdxBeginWrite(&f) == IDX_OK;
    for (std::int32_t i = 0; ok && i < count; ++i) {
        const std::int32_t k = (i * 37) % count;  // 37 is prime to every count used
        ok = Put(&f, 2 * k, 260 + (k % 3) * 40, &model) == IDX_OK;
        if (ok && i % 4 == 0) ok = Put(&f, 2 * ((i * 53) % count) + 1, 280, &model) == IDX_OK;
    }
    if (IdxEndWrite(&f) != IDX_OK) ok = false;
    bracketEnded();
    if (after != nullptr) *after = model;
    IdxClose(&f);
    IdxClose(&j);
    return ok;
}

// Reads what the log says about the journal: which pages of the data file were written while
// their former image was not on the journal's disk, which pages it journaled twice, and where the
// batches are (a journal flush followed by several page writes of the data file).
struct JournalTrace {
    int journalFlushes = 0;
    int journalRecords = 0;
    int dataPageWrites = 0;
    std::vector<std::string> problems;
    struct Batch {
        std::size_t flushAt;                // log entry of the flush
        std::vector<std::size_t> writesAt;  // log entries of the page writes it paid for
    };
    std::vector<Batch> batches;
};

JournalTrace Trace(const std::vector<hhs::FileEvent>& log, const Paths& paths, std::uint32_t neverUsedFrom) {
    JournalTrace trace;
    std::set<std::int32_t> written, flushed;  // pages with a journal record; those on its disk
    std::set<std::int32_t> journaledPages;
    JournalTrace::Batch open{};
    bool inBatch = false;
    const auto closeBatch = [&] {
        if (inBatch && open.writesAt.size() >= 2) trace.batches.push_back(open);
        inBatch = false;
    };
    for (std::size_t i = 0; i < log.size(); ++i) {
        const hhs::FileEvent& e = log[i];
        if (e.path == paths.journal) {
            if (e.kind == hhs::FileEventKind::kFlush) {
                ++trace.journalFlushes;
                flushed.insert(written.begin(), written.end());
                closeBatch();
                open = {i, {}};
                inBatch = true;
            } else if (e.kind == hhs::FileEventKind::kWrite && e.offset >= kIdxPageSize &&
                       e.bytes.size() == kJournalRecordSize) {
                closeBatch();
                const std::int32_t page = static_cast<std::int32_t>(
                    e.bytes[kJournalTagPage] | e.bytes[kJournalTagPage + 1] << 8 |
                    e.bytes[kJournalTagPage + 2] << 16 | e.bytes[kJournalTagPage + 3] << 24);
                ++trace.journalRecords;
                if (!journaledPages.insert(page).second)
                    trace.problems.push_back("page " + std::to_string(page) + " journaled twice");
                if (static_cast<std::uint32_t>(page) >= neverUsedFrom)
                    trace.problems.push_back("page " + std::to_string(page) +
                                             " journaled, new in the bracket");
                written.insert(page);
            }
        } else if (e.path == paths.data && e.kind == hhs::FileEventKind::kWrite &&
                   e.bytes.size() == kIdxPageSize && e.offset >= kIdxPageSize) {
            const auto page = static_cast<std::int32_t>((e.offset - kIdxPageSize) / kIdxPageSize);
            ++trace.dataPageWrites;
            if (inBatch) open.writesAt.push_back(i);
            if (static_cast<std::uint32_t>(page) < neverUsedFrom && flushed.count(page) == 0)
                trace.problems.push_back("page " + std::to_string(page) + " written at log entry " +
                                         std::to_string(i) + " before its former image was flushed");
        } else if (e.path == paths.data && e.kind == hhs::FileEventKind::kFlush) {
            closeBatch();
        }
    }
    closeBatch();
    return trace;
}

// Opens the data file as a crash left it; an interrupted bracket is rolled back from the journal.
// The records it then holds, or nothing with a failure (the trees unsound, or a finding of verify,
// which is a test failure unless `mayBeUnsound`).
Records OpenAfterCrash(const Paths& paths, bool* rolledBack, bool mayBeUnsound = false) {
    IdxFile f;
    treecheck::ZeroBlock(&f);
    IdxStatus st = IdxOpenWithKeys(&f, paths.data.c_str(), 'E', 2, kTestKeys);
    *rolledBack = st == IDX_ERR_IN_UPDATE;
    if (st == IDX_ERR_IN_UPDATE) {
        IdxFile j;
        treecheck::ZeroBlock(&f);
        treecheck::ZeroBlock(&j);
        if (IdxOpenFile(&f, paths.data.c_str(), 'E', 2) != IDX_OK) return {};
        if (IdxOpenFile(&j, paths.journal.c_str(), 'E', 1) != IDX_OK) {
            IdxClose(&f);
            return {};
        }
        st = IdxRestoreFromJournal(&f, &j);
        IdxAbandonFile(&j);
        if (IdxClose(&f) != IDX_OK || st != IDX_OK) return {};
        treecheck::ZeroBlock(&f);
        st = IdxOpenWithKeys(&f, paths.data.c_str(), 'E', 2, kTestKeys);
    }
    if (st != IDX_OK) return {};
    Records seen = treecheck::ReadIntKeyRecords(&f);
    const treecheck::Report report = treecheck::CheckTrees(&f);
    // The engine's own verification must find nothing in the file either.
    const IdxStatus verified = IdxVerify(&f);
    if (!mayBeUnsound) {
        EXPECT_EQ(verified, IDX_OK) << "finding " << f.verify.findingCode << " at page "
                                    << f.verify.findingPage;
    }
    IdxClose(&f);
    if (!report.ok || verified != IDX_OK) return {};
    return seen;
}

// One recorded run of the scenario, shared by the tests.
class LongBracketJournal : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        run_ = new Recorded;
        Recorded& r = *run_;
        r.paths = {r.dir.File("data.tbx"), r.dir.File("data.jnl")};
        hhs::ScopedFileSystem use(r.recorder);
        r.ok = RunScenario(
            r.paths,
            [&r](const BracketStart& start) {
                r.recorder.ClearLog();
                r.start = start;
                r.initialData = hhs::FaultyFileSystem::ReadImage(r.paths.data);
                r.initialJournal = hhs::FaultyFileSystem::ReadImage(r.paths.journal);
            },
            [&r] { r.bracketEnd = r.recorder.LogSize(); }, &r.after);
        r.log = r.recorder.Log();
        r.trace = Trace(r.log, r.paths, r.start.neverUsedFrom);
    }
    static void TearDownTestSuite() {
        delete run_;
        run_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(run_->ok) << "the scenario itself failed"; }

public:
    struct Recorded {
        idxtest::TempDir dir;
        Paths paths;
        hhs::FaultyFileSystem recorder;
        bool ok = false;
        BracketStart start;
        Records after;
        std::size_t bracketEnd = 0;  // log size when the long bracket had ended
        Bytes initialData, initialJournal;
        std::vector<hhs::FileEvent> log;
        JournalTrace trace;
    };

protected:
    static Recorded* run_;
};

LongBracketJournal::Recorded* LongBracketJournal::run_ = nullptr;

TEST_F(LongBracketJournal, EveryChangedPageIsJournaledOnceAndFlushedBeforeItIsWritten) {
    const JournalTrace& t = run_->trace;
    for (const std::string& problem : t.problems) ADD_FAILURE() << problem;
    EXPECT_GT(t.journalRecords, 10) << "the bracket changes many pages the file had before";
    // The cache is far smaller than the pages the bracket changes: pages go out again and again.
    EXPECT_GT(t.dataPageWrites, 2 * t.journalRecords);
    // One flush for the journal's header, then one for each eviction that found records waiting; as
    // that flush writes back every dirty block, the flushes stay well below the journaled pages.
    EXPECT_LE(4 * (t.journalFlushes - 1), 3 * t.journalRecords)
        << t.journalFlushes << " journal flushes for " << t.journalRecords << " journaled pages, "
        << t.dataPageWrites << " page writes";
    EXPECT_FALSE(t.batches.empty()) << "no flush of the journal was followed by several page writes";
}

// The log as a crash at each of its entries leaves the disk: every data-file write before it
// reached the file, of the journal only what its last flush before the cut made durable.
TEST_F(LongBracketJournal, EveryCutRollsBackToTheStateBeforeOrOpensAsBeforeOrAfter) {
    const Recorded& r = *run_;
    const std::string probeDir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : r.dir.path();
    const std::string base = probeDir + "/idx_journal_cut_" + std::to_string(::getpid());
    const Paths probe = {base + ".tbx", base + ".jnl"};
    // Every cut inside a batch and around it, and a stride over the rest.
    std::set<std::size_t> cuts;
    const std::size_t stride = treecheck::ScaleDivisor() > 1 ? 23 : 5;
    for (std::size_t cut = 0; cut <= r.log.size(); cut += stride) cuts.insert(cut);
    for (const JournalTrace::Batch& batch : r.trace.batches) {
        cuts.insert(batch.flushAt + 1);  // flushed, no page written yet
        for (std::size_t w : batch.writesAt) cuts.insert(w + 1);
    }
    cuts.insert(r.log.size());
    int rolledBack = 0;
    for (const std::size_t cut : cuts) {
        SCOPED_TRACE("cut " + std::to_string(cut) + " of " + std::to_string(r.log.size()));
        ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(
            probe.data, r.recorder.ImageAtCut(r.paths.data, r.initialData, cut)));
        ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(
            probe.journal, r.recorder.ImageAtLastFlush(r.paths.journal, r.initialJournal, cut)));
        bool wasRolledBack = false;
        const Records seen = OpenAfterCrash(probe, &wasRolledBack);
        if (wasRolledBack) {
            // A crash in the close's own bracket rolls back to the end of the long one.
            ++rolledBack;
            const Records& expected = cut <= r.bracketEnd ? r.start.before : r.after;
            ASSERT_TRUE(seen == expected) << "rolled back to " << seen.size() << " records";
        } else {
            ASSERT_TRUE(seen == r.start.before || seen == r.after)
                << "opened with " << seen.size() << " records";
        }
    }
    EXPECT_GT(rolledBack, 0);
    std::remove(probe.data.c_str());
    std::remove(probe.journal.c_str());
}

// ---- power cuts: every kind of crash state -----------------------------------------------------

// The long bracket recorded by the crash-state file system, then a power cut at sampled points
// from the bracket's begin on: unflushed writes dropped, kept at random sectors, or names not
// flushed undone. A cut before the bracket's end opens as the state before it (rolled back) or
// after it; a cut after the end returned must hold what the bracket made.
class LongBracketCrashStates : public ::testing::TestWithParam<hhs::CrashMode> {};

TEST_P(LongBracketCrashStates, RollBackToBeforeOrOpenAsAfterAndKeepAFinishedBracket) {
    const hhs::CrashMode& mode = GetParam();
    hhs::CrashSweepFolder dir;
    const Paths paths = {dir.path() + "/data.tbx", dir.path() + "/data.jnl"};
    hhs::CrashFileSystem crash(dir.path());
    ASSERT_TRUE(crash.Start());
    BracketStart start;
    Records after;
    std::size_t begun = 0, ended = 0;
    {
        hhs::ScopedFileSystem use(crash);
        ASSERT_TRUE(RunScenario(
            paths,
            [&](const BracketStart& at) {
                start = at;
                begun = crash.Now();
            },
            [&] { ended = crash.Now(); }, &after));
    }
    const int draws = mode.data == hhs::CrashData::kTorn ? 3 : 1;
    const std::vector<std::size_t> cuts = crash.Cuts(hhs::SweepCutCount(40, 1000), 0x1D, begun);
    int rolledBack = 0;
    for (std::size_t cut : cuts)
        for (int draw = 0; draw < draws; ++draw) {
            const std::uint64_t seed = 0x1D00u + static_cast<std::uint64_t>(draw);
            SCOPED_TRACE("cut " + std::to_string(cut) + " of " + std::to_string(crash.Now()) + ", " +
                         mode.label + ", seed " + std::to_string(seed));
            std::string error;
            ASSERT_TRUE(crash.Materialise(cut, mode, seed, dir.path(), &error)) << error;
            bool wasRolledBack = false;
            const Records seen = OpenAfterCrash(paths, &wasRolledBack);
            rolledBack += wasRolledBack;
            if (cut >= ended) {
                ASSERT_TRUE(seen == after) << "the finished bracket is lost: " << seen.size() << " records";
            } else if (wasRolledBack) {
                ASSERT_TRUE(seen == start.before) << "rolled back to " << seen.size() << " records";
            } else {
                ASSERT_TRUE(seen == start.before || seen == after)
                    << "opened with " << seen.size() << " records";
            }
        }
    EXPECT_GT(rolledBack, 0);
    std::printf("[ sweep    ] %zu crash states (%s)\n", cuts.size() * draws, mode.label);
}

std::string ModeName(const ::testing::TestParamInfo<hhs::CrashMode>& info) {
    return hhs::CrashModeName(info.param);
}

// A journal record whose first sector reached the disk and whose rest did not must never be
// written back over an intact page: the roll-back checks each record.
INSTANTIATE_TEST_SUITE_P(Modes, LongBracketCrashStates,
                         ::testing::Values(hhs::kUnflushedDropped, hhs::kNamesUndone, hhs::kTornSectors),
                         ModeName);

// ---- real processes killed inside a batch ------------------------------------------------------

struct KillMoment {
    const char* what;
    // Which page write of a batch the process dies on (before it does anything): 0 the first one,
    // right after the journal flush; -1 the one in the middle; kLastRecordBefore the write of the
    // last journal record before the batch's flush (records before it written, none flushed).
    int write;
    // Which batch: 0 the first, -1 the last.
    int batch;
};

constexpr int kLastRecordBefore = -2;

class BatchKill : public LongBracketJournal, public ::testing::WithParamInterface<KillMoment> {};

// The write number (1 = the first write after the bracket began) of log entry `at`.
std::uint64_t WriteNumberOf(const std::vector<hhs::FileEvent>& log, std::size_t at) {
    std::uint64_t writes = 0;
    for (std::size_t i = 0; i <= at; ++i)
        if (log[i].kind == hhs::FileEventKind::kWrite) ++writes;
    return writes;
}

// A block of a batch other than the evicted one that cannot be written stays dirty in the cache: the
// change that needed the room goes on, the page is written again later and nothing is lost.
TEST_F(LongBracketJournal, AFailedWriteOfAnotherBlockOfTheBatchIsWrittenLater) {
    const Recorded& r = *run_;
    ASSERT_FALSE(r.trace.batches.empty());
    ASSERT_GE(r.trace.batches.front().writesAt.size(), 2u);
    const std::uint64_t nth = WriteNumberOf(r.log, r.trace.batches.front().writesAt[1]);
    idxtest::TempDir dir;
    const Paths paths = {dir.File("failed.tbx"), dir.File("failed.jnl")};
    hhs::FaultyFileSystem faulty;
    Records after;
    bool ok = false;
    {
        hhs::ScopedFileSystem use(faulty);
        ok = RunScenario(
            paths,
            [&faulty, nth](const BracketStart&) {
                faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kWrite, nth));
            },
            [] {}, &after);
    }
    EXPECT_EQ(faulty.FaultsHit(), 1u);
    EXPECT_TRUE(ok) << "the failed write of a block nobody asked for failed the bracket";
    bool rolledBack = false;
    const Records seen = OpenAfterCrash(paths, &rolledBack);
    EXPECT_FALSE(rolledBack);
    EXPECT_TRUE(seen == after) << "opened with " << seen.size() << " records of " << after.size();
}

TEST_P(BatchKill, TheJournalRollsTheKilledBracketBack) {
    const Recorded& r = *run_;
    ASSERT_FALSE(r.trace.batches.empty());
    const KillMoment moment = GetParam();
    const JournalTrace::Batch& batch =
        moment.batch < 0 ? r.trace.batches.back() : r.trace.batches[static_cast<std::size_t>(moment.batch)];
    std::size_t entry = moment.write < 0 ? batch.writesAt[batch.writesAt.size() / 2]
                                         : batch.writesAt[static_cast<std::size_t>(moment.write)];
    if (moment.write == kLastRecordBefore) {
        entry = batch.flushAt;
        while (entry > 0 &&
               !(r.log[entry].path == r.paths.journal && r.log[entry].kind == hhs::FileEventKind::kWrite &&
                 r.log[entry].bytes.size() == kJournalRecordSize))
            --entry;
        ASSERT_GT(entry, 0u) << "no journal record before the batch's flush";
    }
    const std::uint64_t nth = WriteNumberOf(r.log, entry);

    idxtest::TempDir dir;
    const Paths paths = {dir.File("killed.tbx"), dir.File("killed.jnl")};
    const testsupport::ChildEnd end = testsupport::RunFunctionKilledAfter(
        [&paths, nth] {
            hhs::FaultyFileSystem faulty;
            hhs::ScopedFileSystem use(faulty);
            RunScenario(
                paths,
                [&faulty, nth](const BracketStart&) {
                    faulty.Arm(hhs::Fault::KillNth(hhs::FaultOp::kWrite, nth));
                },
                [] {}, nullptr);
            ::_exit(3);  // the kill did not come
        },
        std::chrono::microseconds(-1));
    ASSERT_EQ(end.signal, SIGKILL) << "exit status " << end.exitStatus;
    bool rolledBack = false;
    const Records seen = OpenAfterCrash(paths, &rolledBack);
    EXPECT_TRUE(rolledBack) << "the killed bracket had set the in-update marker";
    EXPECT_TRUE(seen == r.start.before)
        << "opened with " << seen.size() << " records, " << r.start.before.size() << " before the bracket";
}

const KillMoment kKillMoments[] = {
    {"after the flush of the first batch", 0, 0},
    {"in the middle of the first batch", -1, 0},
    {"after the flush of the last batch", 0, -1},
    {"in the middle of the last batch", -1, -1},
    {"between the journal records of the last batch", kLastRecordBefore, -1},
};

INSTANTIATE_TEST_SUITE_P(Moments, BatchKill, ::testing::ValuesIn(kKillMoments),
                         testsupport::NameFromField<&KillMoment::what>());

// ---- journal records that never reached the disk whole --------------------------------------------

constexpr std::size_t kSector = 512;
constexpr std::size_t kJournalTagCheck = 0;
constexpr std::size_t kJournalTagIndex = 4;
constexpr std::size_t kJournalTagSize = 24;
constexpr std::size_t kJournalLayoutWord = 1012;
constexpr std::size_t kJournalHeaderCheck = 1016;

bool MarkerSet(const Bytes& data) {
    return data.size() > kIdxMarkerOffset + 1 &&
           idxtest::Get16(data, kIdxMarkerOffset, false) == kIdxInUpdateMarker;
}

// The journal as a power cut leaves it when only the first `keptSectors` 512-byte sectors of the
// record write `write` reached the disk over `base`.
Bytes TornOver(const Bytes& base, const hhs::FileEvent& write, std::size_t keptSectors) {
    const std::size_t start = static_cast<std::size_t>(write.offset);
    const std::size_t keptEnd =
        std::min(start + write.bytes.size(), (start / kSector + keptSectors) * kSector);
    Bytes image = base;
    if (image.size() < keptEnd) image.resize(keptEnd, 0);
    std::copy(write.bytes.begin(), write.bytes.begin() + static_cast<std::ptrdiff_t>(keptEnd - start),
              image.begin() + static_cast<std::ptrdiff_t>(start));
    return image;
}

// What a roll-back from the two images does: its status, and the data file's bytes after it.
struct RollBack {
    IdxStatus status;
    Bytes data;
};

RollBack RollBackImages(const Paths& paths, const Bytes& data, const Bytes& journal) {
    EXPECT_TRUE(hhs::FaultyFileSystem::WriteImage(paths.data, data));
    EXPECT_TRUE(hhs::FaultyFileSystem::WriteImage(paths.journal, journal));
    IdxFile f, j;
    treecheck::ZeroBlock(&f);
    treecheck::ZeroBlock(&j);
    RollBack result{IDX_ERR_NOT_OPEN, {}};
    if (IdxOpenForMaintenance(&f, paths.data.c_str(), 2) != IDX_OK) return result;
    if (IdxOpenForMaintenance(&j, paths.journal.c_str(), 1) == IDX_OK) {
        result.status = IdxRestoreFromJournal(&f, &j);
        IdxAbandonFile(&j);
    }
    if (result.status == IDX_OK)
        EXPECT_EQ(IdxClose(&f), IDX_OK);
    else
        IdxAbandonFile(&f);
    result.data = hhs::FaultyFileSystem::ReadImage(paths.data);
    return result;
}

// The roll-back of RollBackImages with read `nth` of the file whose path holds `which` failing;
// `hit` says whether the roll-back made that many reads of it.
RollBack RollBackWithReadFailing(const Paths& paths, const Bytes& data, const Bytes& journal,
                                 const char* which, std::uint64_t nth, bool& hit) {
    hhs::FaultyFileSystem faulty;
    hhs::ScopedFileSystem use(faulty);
    faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kRead, nth).OnlyPaths(which));
    RollBack after = RollBackImages(paths, data, journal);
    hit = faulty.FaultsHit() > 0;
    return after;
}

// What the survey of the two images says, read without changing either.
IdxStatus SurveyImages(const Paths& paths, const Bytes& data, const Bytes& journal,
                       IdxJournalSurvey* survey) {
    EXPECT_TRUE(hhs::FaultyFileSystem::WriteImage(paths.data, data));
    EXPECT_TRUE(hhs::FaultyFileSystem::WriteImage(paths.journal, journal));
    IdxFile f, j;
    treecheck::ZeroBlock(&f);
    treecheck::ZeroBlock(&j);
    IdxStatus st = IdxOpenForMaintenance(&f, paths.data.c_str(), 1);
    if (st != IDX_OK) return st;
    st = IdxOpenForMaintenance(&j, paths.journal.c_str(), 1);
    if (st == IDX_OK) {
        st = IdxSurveyJournal(&f, &j, survey);
        IdxAbandonFile(&j);
    }
    IdxAbandonFile(&f);
    return st;
}

struct TornCase {
    const char* what;
    std::size_t keptSectors;  // of the record's write, from its start
};

class TornJournalRecord : public LongBracketJournal, public ::testing::WithParamInterface<TornCase> {};

// A record whose batch was not flushed yet may reach the disk in part: the sectors that hold its
// stamp and node header, not the rest. Its page was never written, so it must not be written back:
// the file rolls back to the state before the bracket.
TEST_P(TornJournalRecord, IsNeverWrittenBack) {
    const Recorded& r = *run_;
    const TornCase c = GetParam();
    idxtest::TempDir dir;
    const Paths probe = {dir.File("torn.tbx"), dir.File("torn.jnl")};
    // The first record written after a flush of the journal, while the data file holds the marker,
    // whose torn form differs from the whole one.
    bool sinceFlush = true;
    int tried = 0;
    for (std::size_t i = 0; i < r.log.size() && tried < 3; ++i) {
        const hhs::FileEvent& e = r.log[i];
        if (e.path != r.paths.journal) continue;
        if (e.kind == hhs::FileEventKind::kFlush) {
            sinceFlush = true;
            continue;
        }
        if (e.kind != hhs::FileEventKind::kWrite || e.bytes.size() != kJournalRecordSize) continue;
        const bool first = sinceFlush;
        sinceFlush = false;
        if (!first) continue;
        const Bytes data = r.recorder.ImageAtCut(r.paths.data, r.initialData, i + 1);
        const Bytes flushed = r.recorder.ImageAtLastFlush(r.paths.journal, r.initialJournal, i + 1);
        const Bytes torn = TornOver(flushed, e, c.keptSectors);
        const Bytes whole = TornOver(flushed, e, kJournalRecordSize / kSector + 2);
        // The stamp and node header must lie in what was kept, and the rest must differ.
        const std::size_t within = static_cast<std::size_t>(e.offset) % kSector;
        if (!MarkerSet(data) || within + kJournalTagSize + 18 > kSector || torn == whole) continue;
        ++tried;
        SCOPED_TRACE("record written at log entry " + std::to_string(i));
        ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(probe.data, data));
        ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(probe.journal, torn));
        bool rolledBack = false;
        const Records seen = OpenAfterCrash(probe, &rolledBack);
        EXPECT_TRUE(rolledBack);
        EXPECT_TRUE(seen == r.start.before) << "rolled back to " << seen.size() << " records";
    }
    EXPECT_GT(tried, 0) << "no record write the case can tear";
}

const TornCase kTornCases[] = {
    {"only its first sector kept", 1},
    {"its first two sectors kept", 2},
};

INSTANTIATE_TEST_SUITE_P(Sectors, TornJournalRecord, ::testing::ValuesIn(kTornCases),
                         testsupport::NameFromField<&TornCase::what>());

// The files as a cut right before the bracket's end clears the marker leaves them: every record
// flushed, every page written.
struct EndOfBracket {
    Bytes data, journal;
};

EndOfBracket AtBracketEnd(const LongBracketJournal::Recorded& r) {
    std::size_t cut = r.bracketEnd;
    while (cut > 0 &&
           !(r.log[cut - 1].path == r.paths.data && r.log[cut - 1].kind == hhs::FileEventKind::kWrite &&
             r.log[cut - 1].offset == kIdxMarkerOffset))
        --cut;
    EXPECT_GT(cut, 0u) << "the bracket's end cleared no marker";
    if (cut > 0) --cut;
    return {r.recorder.ImageAtCut(r.paths.data, r.initialData, cut),
            r.recorder.ImageAtLastFlush(r.paths.journal, r.initialJournal, cut)};
}

// ---- journal records damaged on the disk, dropped or doubled --------------------------------------

// Where a record lies in the journal, and whether its tag shares one 512-byte sector.
std::size_t RecordAt(std::size_t record) {
    return kIdxPageSize + record * kJournalRecordSize;
}

bool TagInOneSector(std::size_t record) {
    return RecordAt(record) % kSector + kJournalTagSize <= kSector;
}

enum class Harm {
    kImageByte,
    kStampByte,
    kFirstSectorZeroed,
    kImageSectorZeroed,
    kDropped,
    kDoubled,
    kCutInside
};

struct DamagedCase {
    const char* what;
    Harm harm;
    // Which record: 0 the first, 1 one in the middle, 2 the last.
    int which;
};

// The record the case names in a journal of `records` records: the middle one and the last one
// are taken with their tag in one sector, as most records have it.
std::size_t RecordOfCase(int which, std::size_t records) {
    std::size_t record = which == 0 ? 0 : which == 1 ? records / 2 : records - 1;
    while (which == 1 && !TagInOneSector(record)) ++record;
    return record;
}

Bytes Damaged(const Bytes& journal, Harm harm, std::size_t record) {
    Bytes bytes = journal;
    const std::size_t at = RecordAt(record);
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(at);
    const auto sectorOf = [&](std::size_t offset) {
        const std::size_t start = offset / kSector * kSector;
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                  bytes.begin() + static_cast<std::ptrdiff_t>(std::min(start + kSector, bytes.size())), 0);
    };
    switch (harm) {
        case Harm::kImageByte:
            bytes[at + kJournalTagSize + 500] ^= 0x20;
            break;
        case Harm::kStampByte:
            bytes[at + 20] ^= 0x01;  // the change-counter stamp
            break;
        case Harm::kFirstSectorZeroed:
            sectorOf(at);
            break;
        case Harm::kImageSectorZeroed:
            sectorOf(at + kJournalRecordSize - 1);
            break;
        case Harm::kDropped:
            bytes.erase(from, from + static_cast<std::ptrdiff_t>(kJournalRecordSize));
            break;
        case Harm::kDoubled:
            bytes.insert(from, journal.begin() + static_cast<std::ptrdiff_t>(at),
                         journal.begin() + static_cast<std::ptrdiff_t>(at + kJournalRecordSize));
            break;
        case Harm::kCutInside:
            bytes.resize(at + kJournalRecordSize / 2);
            break;
    }
    return bytes;
}

class DamagedJournalRecord : public LongBracketJournal, public ::testing::WithParamInterface<DamagedCase> {};

// Every record had reached the disk and every page was written (a cut right before the bracket's
// end clears the marker): whatever happened to a record afterwards, writing back only the records
// before it would leave a file that mixes two states. The roll-back refuses, and leaves the data
// file byte for byte as it was; the survey names the record and what proved it.
TEST_P(DamagedJournalRecord, IsRefusedNotApplied) {
    const Recorded& r = *run_;
    const DamagedCase c = GetParam();
    const EndOfBracket end = AtBracketEnd(r);
    ASSERT_TRUE(MarkerSet(end.data));
    const std::size_t records = (end.journal.size() - kIdxPageSize) / kJournalRecordSize;
    ASSERT_GE(records, 8u);
    const std::size_t record = RecordOfCase(c.which, records);
    idxtest::TempDir dir;
    const Paths probe = {dir.File("damaged.tbx"), dir.File("damaged.jnl")};
    const Bytes journal = Damaged(end.journal, c.harm, record);
    ASSERT_TRUE(journal != end.journal);
    IdxJournalSurvey survey;
    EXPECT_EQ(SurveyImages(probe, end.data, journal, &survey), IDX_ERR_JOURNAL_DAMAGED);
    // A zeroed sector also takes the end of the record before, when it shares the sector.
    const std::size_t first = c.harm == Harm::kFirstSectorZeroed
                                  ? (RecordAt(record) / kSector * kSector - kIdxPageSize) / kJournalRecordSize
                                  : record;
    if (c.harm == Harm::kDropped || c.harm == Harm::kDoubled) {
        EXPECT_EQ(survey.misplacedRecord, static_cast<std::int32_t>(record) + (c.harm == Harm::kDoubled));
    } else {
        EXPECT_EQ(survey.failedRecord, static_cast<std::int32_t>(first));
        EXPECT_GE(survey.writtenAfter, survey.failedRecord);
    }
    EXPECT_EQ(survey.records, c.harm == Harm::kDoubled ? record + 1 : first);
    const RollBack after = RollBackImages(probe, end.data, journal);
    EXPECT_EQ(after.status, IDX_ERR_JOURNAL_DAMAGED);
    EXPECT_TRUE(after.data == end.data) << "the refused roll-back changed the data file";
    EXPECT_TRUE(hhs::FaultyFileSystem::ReadImage(probe.journal) == journal) << "the journal changed";
}

const DamagedCase kDamagedCases[] = {
    {"an image byte of the first record", Harm::kImageByte, 0},
    {"an image byte of a middle record", Harm::kImageByte, 1},
    {"an image byte of the last record", Harm::kImageByte, 2},
    {"a stamp byte of a middle record", Harm::kStampByte, 1},
    {"a stamp byte of the last record", Harm::kStampByte, 2},
    {"the first sector of a middle record read back as zeros", Harm::kFirstSectorZeroed, 1},
    {"an image sector of the last record read back as zeros", Harm::kImageSectorZeroed, 2},
    {"a middle record dropped", Harm::kDropped, 1},
    {"a middle record doubled", Harm::kDoubled, 1},
    {"the journal cut inside its last record", Harm::kCutInside, 2},
};

INSTANTIATE_TEST_SUITE_P(Harms, DamagedJournalRecord, ::testing::ValuesIn(kDamagedCases),
                         testsupport::NameFromField<&DamagedCase::what>());

// Every harm to every record (sampled in the normal suite) of the journal as crashes at the ends of
// several batches and at the bracket's end leave it: the roll-back either refuses, leaving the data
// file and the journal as they were, or rolls the file back to exactly the records before the
// bracket. The only other outcomes allowed are one the survey says it cannot judge (a record whose
// tag is lost, so neither its page nor its check value can be read), and a journal cut after its
// flush, which nothing in what is left of it can tell.
TEST_F(LongBracketJournal, NoDamagedVariantOfTheJournalRollsBackToAMixedFile) {
    const Recorded& r = *run_;
    std::vector<std::size_t> cuts;
    const auto& batches = r.trace.batches;
    for (const std::size_t b : {std::size_t{0}, batches.size() / 2, batches.size() - 1})
        if (b < batches.size() && !batches[b].writesAt.empty()) {
            cuts.push_back(batches[b].flushAt + 1);  // its records flushed, none of its pages written
            cuts.push_back(batches[b].writesAt.back() + 1);
        }
    idxtest::TempDir dir;
    const Paths probe = {dir.File("variant.tbx"), dir.File("variant.jnl")};
    const std::size_t stride = testsupport::LongSweeps() ? 1 : 4;
    const Harm harms[] = {Harm::kImageByte,         Harm::kStampByte, Harm::kFirstSectorZeroed,
                          Harm::kImageSectorZeroed, Harm::kDropped,   Harm::kDoubled,
                          Harm::kCutInside};
    int variants = 0, refused = 0, untoldMixed = 0, cutMixed = 0, unsoundMixed = 0;
    const auto sweep = [&](const Bytes& data, const Bytes& journalAtCut) {
        if (!MarkerSet(data)) return;
        const std::size_t records = (journalAtCut.size() - kIdxPageSize) / kJournalRecordSize;
        for (std::size_t record = 0; record < records; record += record + 1 == records ? 1 : stride) {
            for (const Harm harm : harms) {
                const Bytes journal = Damaged(journalAtCut, harm, record);
                SCOPED_TRACE("record " + std::to_string(record) + " of " + std::to_string(records) +
                             ", harm " + std::to_string(static_cast<int>(harm)));
                ++variants;
                IdxJournalSurvey survey;
                const IdxStatus surveyed = SurveyImages(probe, data, journal, &survey);
                if (surveyed == IDX_ERR_JOURNAL_DAMAGED) {
                    ++refused;
                    const RollBack after = RollBackImages(probe, data, journal);
                    ASSERT_EQ(after.status, IDX_ERR_JOURNAL_DAMAGED);
                    ASSERT_TRUE(after.data == data) << "the refused roll-back changed the data file";
                    continue;
                }
                ASSERT_EQ(surveyed, IDX_OK);
                bool rolledBack = false;
                const Records seen = OpenAfterCrash(probe, &rolledBack, true);
                if (seen == r.start.before) continue;
                unsoundMixed += seen.empty();  // the library's check after a roll-back refuses these
                // A journal cut after its flush (inside a record, or the last record lost) ends as
                // one a short write left: what lay past the cut is not there to tell of itself.
                const bool cut =
                    harm == Harm::kCutInside || (harm == Harm::kDropped && record + 1 == records);
                if (cut) {
                    ++cutMixed;
                    continue;
                }
                ASSERT_GT(survey.untold, 0u) << "rolled back to a mixed file of " << seen.size()
                                             << " records, and the survey said it could tell";
                ++untoldMixed;
            }
        }
    };
    for (const std::size_t cut : cuts)
        sweep(r.recorder.ImageAtCut(r.paths.data, r.initialData, cut),
              r.recorder.ImageAtLastFlush(r.paths.journal, r.initialJournal, cut));
    const EndOfBracket end = AtBracketEnd(r);
    sweep(end.data, end.journal);
    EXPECT_GT(refused, 0);
    std::printf(
        "[ variants ] %d damaged journals: %d refused; rolled back to a mixed file: %d the survey could not "
        "judge, %d cut after their flush, %d of these %d not verifying\n",
        variants, refused, untoldMixed, cutMixed, unsoundMixed, untoldMixed + cutMixed);
}

// Journals of the layouts before are rolled back by their own rule, as when they were written: the
// unchecked one (zero words where check values go) by the stamp and the node header, the checked one
// ("JNL2", check values over a zero index word) by its check values.
TEST_F(LongBracketJournal, JournalsOfTheEarlierLayoutsAreStillRolledBack) {
    const Recorded& r = *run_;
    const EndOfBracket end = AtBracketEnd(r);
    ASSERT_TRUE(MarkerSet(end.data));
    ASSERT_EQ(idxtest::Get32(end.journal, kJournalLayoutWord, false), 0x334C4E4Au) << "written as JNL3";
    for (const std::uint32_t layout : {0u, 0x324C4E4Au}) {
        SCOPED_TRACE("layout word " + std::to_string(layout));
        Bytes journal = end.journal;
        idxtest::Put32(journal, kJournalLayoutWord, layout, false);
        for (std::size_t at = kIdxPageSize; at + kJournalRecordSize <= journal.size();
             at += kJournalRecordSize) {
            idxtest::Put32(journal, at + kJournalTagIndex, 0, false);
            const std::uint32_t check = hhs::Crc32(journal.data() + at + 4, kJournalRecordSize - 4);
            idxtest::Put32(journal, at + kJournalTagCheck, layout == 0 ? 0 : check, false);
        }
        const std::uint32_t header = hhs::Crc32(journal.data(), kIdxHeaderRecordSize);
        const std::uint32_t check = hhs::Crc32(journal.data() + kJournalLayoutWord, 4, header);
        idxtest::Put32(journal, kJournalHeaderCheck, layout == 0 ? 0 : check, false);
        idxtest::TempDir dir;
        const Paths probe = {dir.File("earlier.tbx"), dir.File("earlier.jnl")};
        ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(probe.data, end.data));
        ASSERT_TRUE(hhs::FaultyFileSystem::WriteImage(probe.journal, journal));
        bool rolledBack = false;
        const Records seen = OpenAfterCrash(probe, &rolledBack);
        EXPECT_TRUE(rolledBack);
        EXPECT_TRUE(seen == r.start.before) << "rolled back to " << seen.size() << " records";
    }
}

// A header block that fails its check value, or that names no layout, is never loaded into the
// data file.
TEST_F(LongBracketJournal, AJournalHeaderThatFailsItsCheckIsRefused) {
    const Recorded& r = *run_;
    const EndOfBracket end = AtBracketEnd(r);
    idxtest::TempDir dir;
    const Paths probe = {dir.File("header.tbx"), dir.File("header.jnl")};
    for (const std::size_t at : {std::size_t{100}, kJournalLayoutWord + 1}) {
        SCOPED_TRACE("byte " + std::to_string(at));
        Bytes journal = end.journal;
        journal[at] ^= 0x01;
        const RollBack after = RollBackImages(probe, end.data, journal);
        EXPECT_EQ(after.status, IDX_ERR_JOURNAL_DAMAGED);
        EXPECT_TRUE(after.data == end.data) << "the refused roll-back changed the data file";
    }
}

// A read of the journal that fails is never taken for its end: at whichever read it fails, the
// roll-back either fails with the data file still marked, or writes back every record.
TEST_F(LongBracketJournal, AFailedReadOfTheJournalNeverEndsItsRollBackEarly) {
    const Recorded& r = *run_;
    const EndOfBracket end = AtBracketEnd(r);
    ASSERT_TRUE(MarkerSet(end.data));
    idxtest::TempDir dir;
    const Paths probe = {dir.File("unread.tbx"), dir.File("unread.jnl")};
    const RollBack whole = RollBackImages(probe, end.data, end.journal);
    ASSERT_EQ(whole.status, IDX_OK);
    int failed = 0;
    for (std::uint64_t nth = 1;; ++nth) {
        SCOPED_TRACE("read " + std::to_string(nth) + " of the journal fails");
        bool hit = false;
        const RollBack after = RollBackWithReadFailing(probe, end.data, end.journal, ".jnl", nth, hit);
        if (!hit) break;
        if (after.status == IDX_OK) {
            EXPECT_TRUE(after.data == whole.data) << "rolled back with fewer records than the journal holds";
        } else {
            ++failed;
            EXPECT_TRUE(MarkerSet(after.data)) << "a failed roll-back cleared the marker";
        }
    }
    EXPECT_GT(failed, 2) << "too few reads of the journal failed the roll-back";
}

// A flush of the data file that fails up to the one that makes the cleared marker durable fails the
// roll-back and leaves the file marked: the pages written back, or the clearing itself, may not be on
// the disk. A flush failing after that still fails the roll-back.
TEST_F(LongBracketJournal, AFailedFlushOfTheDataFileLeavesTheRolledBackFileMarked) {
    const Recorded& r = *run_;
    const EndOfBracket end = AtBracketEnd(r);
    ASSERT_TRUE(MarkerSet(end.data));
    idxtest::TempDir dir;
    const Paths probe = {dir.File("unflushed.tbx"), dir.File("unflushed.jnl")};
    struct Outcome {
        IdxStatus status = IDX_ERR_NOT_OPEN;
        bool hit = false;
        bool marked = false;
        std::vector<hhs::FileEvent> log;
    };
    // The roll-back with flush `nth` of the data file failing (0: none); the file is then left
    // without a close, so only the roll-back's own flushes count.
    const auto rollBack = [&](std::uint64_t nth) {
        Outcome out;
        EXPECT_TRUE(hhs::FaultyFileSystem::WriteImage(probe.data, end.data));
        EXPECT_TRUE(hhs::FaultyFileSystem::WriteImage(probe.journal, end.journal));
        hhs::FaultyFileSystem faulty;
        hhs::ScopedFileSystem use(faulty);
        IdxFile f, j;
        treecheck::ZeroBlock(&f);
        treecheck::ZeroBlock(&j);
        if (IdxOpenForMaintenance(&f, probe.data.c_str(), 2) != IDX_OK) return out;
        if (IdxOpenForMaintenance(&j, probe.journal.c_str(), 1) == IDX_OK) {
            faulty.ClearLog();
            if (nth != 0) faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kFlush, nth).OnlyPaths(".tbx"));
            out.status = IdxRestoreFromJournal(&f, &j);
            out.hit = faulty.FaultsHit() > 0;
            out.log = faulty.Log();
            faulty.DisarmAll();
            IdxAbandonFile(&j);
        }
        IdxAbandonFile(&f);
        out.marked = MarkerSet(hhs::FaultyFileSystem::ReadImage(probe.data));
        return out;
    };
    const Outcome good = rollBack(0);
    ASSERT_EQ(good.status, IDX_OK);
    ASSERT_FALSE(good.marked);
    // Which flush of the data file is the first after the marker's clearing write.
    std::uint64_t flushes = 0, clearing = 0;
    bool cleared = false;
    for (const hhs::FileEvent& e : good.log) {
        if (e.path != probe.data) continue;
        if (e.kind == hhs::FileEventKind::kWrite && e.offset == kIdxMarkerOffset && e.bytes.size() == 2 &&
            e.bytes[0] == 0 && e.bytes[1] == 0)
            cleared = true;
        if (e.kind != hhs::FileEventKind::kFlush) continue;
        ++flushes;
        if (cleared && clearing == 0) clearing = flushes;
    }
    ASSERT_GE(clearing, 2u) << "no flush of the pages before the marker's clearing, or none after it";
    for (std::uint64_t nth = 1;; ++nth) {
        SCOPED_TRACE("flush " + std::to_string(nth) + " of the data file fails");
        const Outcome after = rollBack(nth);
        if (!after.hit) {
            EXPECT_GT(nth, clearing);
            break;
        }
        EXPECT_NE(after.status, IDX_OK) << "the roll-back took a failed flush for a good one";
        if (nth <= clearing) {
            EXPECT_TRUE(after.marked) << "a failed roll-back cleared the marker";
        }
    }
}

// The last record damaged after its page was written is told from a torn one only by that page: a
// read of the data file that fails is no answer, and the roll-back never goes ahead without it.
TEST_F(LongBracketJournal, AFailedReadOfTheDataFileNeverLetsADamagedRecordRollBack) {
    const Recorded& r = *run_;
    const EndOfBracket end = AtBracketEnd(r);
    ASSERT_TRUE(MarkerSet(end.data));
    const std::size_t records = (end.journal.size() - kIdxPageSize) / kJournalRecordSize;
    const Bytes journal = Damaged(end.journal, Harm::kImageByte, RecordOfCase(2, records));
    idxtest::TempDir dir;
    const Paths probe = {dir.File("unread.tbx"), dir.File("unread.jnl")};
    for (std::uint64_t nth = 1;; ++nth) {
        SCOPED_TRACE("read " + std::to_string(nth) + " of the data file fails");
        bool hit = false;
        const RollBack after = RollBackWithReadFailing(probe, end.data, journal, ".tbx", nth, hit);
        if (!hit) break;
        EXPECT_NE(after.status, IDX_OK) << "rolled back past a record it could not judge";
    }
}

}  // namespace

namespace {

// Former images are kept as cache blocks change: without a cache the journal is refused with the
// status that says so, never as "not open" while both files are open.
TEST(JournalWithoutCache, AttachIsRefusedWithTheStatusThatSaysWhy) {
    idxtest::TempDir dir;
    const Paths paths{dir.File("data.tbx"), dir.File("data.jnl")};
    const int blocks = IdxCacheBlockCount();
    ASSERT_EQ(IdxInitCache(0), IDX_OK);
    IdxFile f, j;
    treecheck::ZeroBlock(&f);
    treecheck::ZeroBlock(&j);
    ASSERT_EQ(IdxCreateFile(&f, paths.data.c_str(), 'E', 1, kTestKeys), IDX_OK);
    ASSERT_EQ(IdxCreateFile(&j, paths.journal.c_str(), 'E', 1, nullptr), IDX_OK);
    EXPECT_EQ(IdxAttachJournal(&f, &j), IDX_ERR_NO_CACHE);
    EXPECT_EQ(IdxClose(&f), IDX_OK);
    EXPECT_EQ(IdxClose(&j), IDX_OK);
    EXPECT_EQ(IdxInitCache(blocks), IDX_OK);
}

}  // namespace
