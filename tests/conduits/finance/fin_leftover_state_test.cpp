// A QIF upload killed for real at one of three places of its second batch - before the batch
// reached the export file, after it was written and flushed with none of its marks on the
// handheld, and with some of its marks written - then something happens to the export file or
// the handheld between that sync and the next: nothing, a byte of the batch changed, the file
// replaced by a longer or a shorter one, an older copy restored, lines appended by hand, a second
// user's upload appended, the file taken by an import, or a sync with another handheld. The clean
// syncs that follow leave every transaction on the desktop once (counting what the import took and
// what a replacement threw away), and twice only where a line said it may show twice; no byte that
// is not the batch's is removed; every transaction is marked; the balances are those of one
// uninterrupted sync.
#include <gtest/gtest.h>

#include <filesystem>

#include "faulty_file_system.h"
#include "fin_fixture.h"
#include "fin_inprocess_run.h"
#include "fin_target.h"
#include "fin_upload_batch.h"
#include "readable_test_name.h"
#include "sync_host.h"
#include "upload_intent.h"

namespace {

using fintest::FormatBits;
namespace fs = std::filesystem;

// Each account gets one whole batch and a second of 20.
constexpr int kSecondBatch = 20;
constexpr int kTransactions = 2 * (static_cast<int>(finance::kUploadBatchSize) + kSecondBatch);
constexpr int kMaxCleanSyncs = 4;

std::string Memo(int i) {
    return "ls-memo-" + std::to_string(1000 + i);
}

// Where the killed sync stops in the second batch of the first account.
enum class KilledAt { kBeforeTheBatch, kFlushedNoMark, kSomeMarks };

// What happens between the killed sync and the next.
enum class Between {
    kNothing,
    kByteChanged,
    kReplacedLonger,
    kReplacedShorter,
    kOlderCopy,
    kLinesAppended,
    kSecondUser,
    kTakenByImport,
    kOtherHandheld,
};

struct LeftoverCase {
    std::string what;
    KilledAt killed;
    Between between;
    bool newFile = false;         // a new export file each sync
    bool deleteUploaded = false;  // uploaded transactions deleted on the handheld
};

// A QIF text of `count` transactions of its own ("<prefix>-<n>" as memo) under an account header.
std::string OwnQif(const std::string& prefix, int count) {
    std::string text = "!Account\r\nN" + prefix + "\r\nTBank\r\n^\r\n!Type:Bank\r\n";
    for (int i = 0; i < count; ++i)
        text += "D12/01/2026\r\nT-1.00\r\nPOwn\r\nM" + prefix + "-" + std::to_string(i) + "\r\n^\r\n";
    return text;
}

class LeftoverState : public fintest::InProcessFinance, public ::testing::WithParamInterface<LeftoverCase> {
protected:
    DWORD Flags() const {
        return 0x400 | FormatBits(0) | (GetParam().newFile ? finance::kFlagNewFileEachTime : 0) |
               (GetParam().deleteUploaded ? finance::kFlagDeleteUploaded : 0);
    }
    void Reset() { PutKillTrial(Flags(), kTransactions, Memo); }
    std::string IntentPath() const { return env_.user() + "/PMConduit.intent"; }
    std::vector<std::string> Balances() const {
        return {EntryText(1, finance::kEntryBalance), EntryText(2, finance::kEntryBalance)};
    }
    long RunAndKeepLines() {
        const long r = Run();
        for (const std::string& line : Log()) lines_ += line + "\n";
        return r;
    }

    // The change-log write, counted among those of the handheld's change logs, that makes the
    // first mark of the second batch: found in a clean sync with the file layer's log.
    std::uint64_t FirstMarkOfTheSecondBatch() {
        Reset();
        hhs::FaultyFileSystem faulty;
        {
            hhs::ScopedFileSystem use(faulty);
            hhs::sync::UseFileSystem(&faulty);  // the handheld's files too
            EXPECT_EQ(Run(), 0);
            hhs::sync::UseFileSystem(nullptr);
        }
        int qifWrites = 0;
        std::uint64_t changeWrites = 0;
        for (const hhs::FileEvent& event : faulty.Log()) {
            if (event.kind != hhs::FileEventKind::kWrite) continue;
            if (event.path.find(".QIF") != std::string::npos) ++qifWrites;
            if (event.path.find(".changes") == std::string::npos) continue;
            ++changeWrites;
            if (qifWrites == 2) return changeWrites;
        }
        ADD_FAILURE() << "no mark after the second batch";
        return 0;
    }

    hhs::Fault KillPoint() {
        switch (GetParam().killed) {
            case KilledAt::kBeforeTheBatch:
                return hhs::Fault::KillNth(hhs::FaultOp::kWrite, 2).OnlyPaths(".QIF");
            case KilledAt::kFlushedNoMark:
                return hhs::Fault::KillNth(hhs::FaultOp::kWrite, FirstMarkOfTheSecondBatch())
                    .OnlyPaths(".changes");
            case KilledAt::kSomeMarks:
                return hhs::Fault::KillNth(hhs::FaultOp::kWrite,
                                           FirstMarkOfTheSecondBatch() + kSecondBatch / 2)
                    .OnlyPaths(".changes");
        }
        return {};
    }

    void KillASync() {
        const hhs::Fault point = KillPoint();
        Reset();
        ASSERT_TRUE(RunKilledAt(point)) << "the kill point was not reached";
        ASSERT_EQ(conduit::ReadUploadIntent(IntentPath(), intent_, nullptr), conduit::IntentStatus::kFound);
        ASSERT_FALSE(intent_.records.empty());
    }

    // Does to the export file what the case says; what it took out of the desktop's sight goes to
    // `taken_`, what it adds of its own to `foreign_`.
    void Happen() {
        const std::string path = intent_.target;
        const std::string file = fs::exists(path) ? testsupport::ReadFileText(path) : std::string();
        switch (GetParam().between) {
            case Between::kNothing:
            case Between::kOtherHandheld:
                break;
            case Between::kByteChanged: {
                // A letter of a payee of the batch corrected (its memos stay as they were).
                const std::size_t at = file.find("\nPPayee", intent_.start);
                ASSERT_NE(at, std::string::npos) << "the batch is not in the file";
                std::string changed = file;
                changed[at + 2] = 'p';
                testsupport::WriteFileText(path, changed);
                break;
            }
            case Between::kReplacedLonger:
            case Between::kReplacedShorter: {
                const bool longer = GetParam().between == Between::kReplacedLonger;
                std::string own = OwnQif("own", 1);
                for (int n = 2; longer ? own.size() <= intent_.end + 100 : false; ++n) own = OwnQif("own", n);
                foreign_ = own;
                taken_ = file;
                testsupport::WriteFileText(path, own);
                break;
            }
            case Between::kOlderCopy:
                taken_ = file.substr(std::min<std::size_t>(file.size(), intent_.start));
                testsupport::WriteFileText(path,
                                           file.substr(0, std::min<std::size_t>(file.size(), intent_.start)));
                break;
            case Between::kLinesAppended:
                foreign_ = "D12/02/2026\r\nT-3.00\r\nPBy hand\r\nMby-hand-0\r\n^\r\n";
                testsupport::WriteFileText(path, file + foreign_);
                break;
            case Between::kSecondUser:
                foreign_ = OwnQif("second-user", 300);
                testsupport::WriteFileText(path, file + foreign_);
                break;
            case Between::kTakenByImport:
                taken_ = file;
                fs::remove(path);
                break;
        }
    }

    // A sync with another handheld whose records carry the same ids: refused with its line, nothing
    // of it uploaded and its handheld left as it was.
    void SyncAnotherHandheld() {
        const std::string other = env_.root() + "/other-handheld";
        fs::create_directories(other);
        fs::copy(env_.handheld() + "/MervaneTransactions.pdb", other + "/MervaneTransactions.pdb",
                 fs::copy_options::overwrite_existing);
        const std::string before = UploadedText(false);
        const std::string handheldBefore = testsupport::ReadFileText(other + "/MervaneTransactions.pdb");
        hhs::sync::ConfigureSession({other, env_.syncRoot(), env_.user()});
        const long r = RunAndKeepLines();
        hhs::sync::ConfigureSession({env_.handheld(), env_.syncRoot(), env_.user()});
        EXPECT_NE(r, 0);
        EXPECT_EQ(fintest::CountOf(lines_, "came from another handheld ("), 1u) << lines_;
        EXPECT_EQ(UploadedText(false), before) << "the other handheld uploaded";
        EXPECT_EQ(testsupport::ReadFileText(other + "/MervaneTransactions.pdb"), handheldBefore)
            << "the other handheld's records or balances were changed";
        EXPECT_TRUE(fs::exists(IntentPath()));
    }

    // What is wrong after the clean syncs ("" when nothing is).
    std::string Harm(const std::vector<std::string>& clean) const {
        const std::string output = UploadedText(false);
        const bool mayShowTwice = lines_.find("may show twice") != std::string::npos ||
                                  lines_.find("may get them twice") != std::string::npos;
        int twice = 0, missing = 0, thrice = 0, unmarked = 0;
        for (int i = 0; i < kTransactions; ++i) {
            const std::string item = "M" + Memo(i) + "\r\n";
            // What an import took reached the desktop; what a replacement or an older copy threw
            // away was the user's to throw away.
            const std::size_t there = fintest::CountOf(output, item), taken = fintest::CountOf(taken_, item);
            const std::size_t delivered = there + (GetParam().between == Between::kTakenByImport ? taken : 0);
            missing += there + taken == 0 ? 1 : 0;
            twice += delivered == 2 ? 1 : 0;
            thrice += delivered > 2 ? 1 : 0;
        }
        std::string harm;
        if (missing) harm += std::to_string(missing) + " missing; ";
        if (twice && !mayShowTwice) harm += std::to_string(twice) + " twice with no line saying so; ";
        if (thrice) harm += std::to_string(thrice) + " three times or more; ";
        if (!foreign_.empty() && output.find(foreign_) == std::string::npos)
            harm += "bytes not the upload's removed; ";
        for (const auto& t : Transactions()) unmarked += t.NotUploaded() ? 1 : 0;
        if (unmarked) harm += std::to_string(unmarked) + " not marked; ";
        if (fs::exists(IntentPath())) harm += "intent left; ";
        if (output.find('\0') != std::string::npos) harm += "NUL bytes in the output; ";
        if (EmptyExportFiles()) harm += "empty export files left; ";
        if (Balances() != clean)
            harm += "balances " + Balances()[0] + " and " + Balances()[1] +
                    " (an uninterrupted sync leaves " + clean[0] + " and " + clean[1] + "); ";
        return harm;
    }

    conduit::UploadIntent intent_;
    std::string taken_, foreign_, lines_;
};

TEST_P(LeftoverState, EveryTransactionOnceOrSaidNoForeignByteRemovedBalancesOfOneSync) {
    Reset();
    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    const std::vector<std::string> clean = Balances();

    KillASync();
    if (HasFatalFailure()) return;
    Happen();
    if (HasFatalFailure()) return;
    if (GetParam().between == Between::kOtherHandheld) SyncAnotherHandheld();

    long result = -1;
    for (int run = 0; run < kMaxCleanSyncs && result != 0; ++run) result = RunAndKeepLines();
    EXPECT_EQ(result, 0) << lines_;
    EXPECT_EQ(Harm(clean), "") << lines_;
    // With marks on the handheld the batch had reached the file whole: nothing of it goes again.
    if (GetParam().killed == KilledAt::kSomeMarks) {
        EXPECT_EQ(lines_.find("go up again at its end"), std::string::npos) << lines_;
        EXPECT_EQ(lines_.find("cut back"), std::string::npos) << lines_;
    }
}

const char* KilledName(KilledAt k) {
    switch (k) {
        case KilledAt::kBeforeTheBatch:
            return "before the batch";
        case KilledAt::kFlushedNoMark:
            return "flushed, no mark";
        case KilledAt::kSomeMarks:
            return "some marks";
    }
    return "";
}

std::vector<LeftoverCase> Table() {
    const std::pair<Between, const char*> events[] = {
        {Between::kNothing, "nothing"},
        {Between::kByteChanged, "a byte of the batch changed"},
        {Between::kReplacedLonger, "the file replaced, longer"},
        {Between::kReplacedShorter, "the file replaced, shorter"},
        {Between::kOlderCopy, "an older copy"},
        {Between::kLinesAppended, "lines appended"},
        {Between::kSecondUser, "a second user's upload"},
        {Between::kTakenByImport, "the file taken by an import"},
        {Between::kOtherHandheld, "another handheld"},
    };
    std::vector<LeftoverCase> cases;
    for (KilledAt killed : {KilledAt::kBeforeTheBatch, KilledAt::kFlushedNoMark, KilledAt::kSomeMarks})
        for (const auto& [between, name] : events) {
            // Before the batch reached the file there is no batch byte to change.
            if (killed == KilledAt::kBeforeTheBatch && between == Between::kByteChanged) continue;
            cases.push_back({std::string(KilledName(killed)) + ", " + name, killed, between});
        }
    // A new file each sync: the file the killed sync made is the batch's alone.
    for (Between between : {Between::kByteChanged, Between::kTakenByImport, Between::kLinesAppended})
        for (KilledAt killed : {KilledAt::kFlushedNoMark, KilledAt::kSomeMarks})
            cases.push_back({std::string("new file each sync, ") + KilledName(killed) + ", " +
                                 (between == Between::kByteChanged     ? "a byte of the batch changed"
                                  : between == Between::kTakenByImport ? "the file taken by an import"
                                                                       : "lines appended"),
                             killed, between, true});
    // Marks that delete: a marked transaction is still known by its id until the sync ends well.
    for (Between between : {Between::kByteChanged, Between::kTakenByImport})
        cases.push_back({std::string("deleted when uploaded, some marks, ") +
                             (between == Between::kByteChanged ? "a byte of the batch changed"
                                                               : "the file taken by an import"),
                         KilledAt::kSomeMarks, between, false, true});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, LeftoverState, ::testing::ValuesIn(Table()),
                         testsupport::NameFromField<&LeftoverCase::what>());

}  // namespace
