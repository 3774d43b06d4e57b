// A posting sync killed for real after its last upload intent was cleared and before the record of
// what it carried for the balances ("PMConduit.balances") says the upload finished; then a sync with
// another handheld whose records carry the same ids and whose accounts have the same names, then
// clean syncs with the first handheld. The other handheld's sync leaves the record, its own
// handheld, the journal and the balances as they were and says why; the first handheld's syncs
// then leave every transaction posted once and the balances of one uninterrupted sync.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "faulty_file_system.h"
#include "fin_fixture.h"
#include "fin_inprocess_run.h"
#include "fin_upload_batch.h"
#include "readable_test_name.h"
#include "sync_host.h"
#include "upload_intent.h"

namespace {

using fintest::FormatBits;
namespace fs = std::filesystem;

constexpr int kTransactions = 2 * static_cast<int>(finance::kUploadBatchSize) + 3;
constexpr int kMaxCleanSyncs = 4;

std::string Memo(int i) {
    return "ch-memo-" + std::to_string(1000 + i);
}

// Every file of a handheld folder by name, with its bytes; the sync layer's lock file, which any
// sync makes, aside.
std::map<std::string, std::string> FolderBytes(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != ".hhsync.lock")
            files[entry.path().filename().string()] = testsupport::ReadFileText(entry.path().string());
    return files;
}

// The names of the files that differ between two such folders.
std::string Changed(const std::map<std::string, std::string>& before,
                    const std::map<std::string, std::string>& after) {
    std::string changed;
    for (const auto& [name, bytes] : after)
        if (!before.contains(name) || before.at(name) != bytes) changed += name + " ";
    for (const auto& [name, bytes] : before)
        if (!after.contains(name)) changed += name + " (removed) ";
    return changed;
}

// A path as the same call of another run names it: a temporary file's name ends in a number of
// its own, which is cut off.
std::string StableName(const std::string& path) {
    const std::size_t temporary = path.rfind(".tmp");
    return temporary == std::string::npos ? path : path.substr(0, temporary);
}

// The file layer's call that an event of its log records (none for a truncation, which is part of
// an open, or a change of permissions).
std::optional<hhs::FaultOp> OpOf(hhs::FileEventKind kind) {
    switch (kind) {
        case hhs::FileEventKind::kWrite:
            return hhs::FaultOp::kWrite;
        case hhs::FileEventKind::kFlush:
        case hhs::FileEventKind::kFlushFolder:
            return hhs::FaultOp::kFlush;
        case hhs::FileEventKind::kRename:
            return hhs::FaultOp::kRename;
        case hhs::FileEventKind::kRemove:
            return hhs::FaultOp::kRemove;
        case hhs::FileEventKind::kOpen:
            return hhs::FaultOp::kOpen;
        case hhs::FileEventKind::kMakeFolder:
            return hhs::FaultOp::kMakeFolder;
        case hhs::FileEventKind::kTruncate:
        case hhs::FileEventKind::kSetPermissions:
            break;
    }
    return std::nullopt;
}

// A moment of the recorded sync after its last intent's removal, found in its file layer's log.
struct Moment {
    std::string what;
    hhs::FileEventKind kind;
    std::string pathHas;  // the first such event after the removal on a path holding this text
};

void PrintTo(const Moment& moment, std::ostream* os) {
    *os << moment.what;
}

class CarryOfAnotherHandheld : public fintest::InProcessFinance,
                               public ::testing::WithParamInterface<Moment> {
protected:
    std::string RecordPath() const { return env_.user() + "/PMConduit.balances"; }
    std::string Other() const { return env_.root() + "/other-handheld"; }
    void Reset() { PutKillTrial(0x400 | FormatBits(3), kTransactions, Memo); }
    std::string Balances() const { return HandheldBalances(); }
    std::vector<std::string> Memos() const {
        std::vector<std::string> memos;
        for (int i = 0; i < kTransactions; ++i) memos.push_back(Memo(i));
        return memos;
    }

    // The kill at the moment of the case, counted as the file layer counts its calls: the nth of
    // its kind on paths that hold the event's own path (its stable part).
    hhs::Fault KillPoint() {
        Reset();
        hhs::FaultyFileSystem faulty;
        faulty.RecordNames(true);
        {
            hhs::ScopedFileSystem use(faulty);
            hhs::sync::UseFileSystem(&faulty);  // the handheld's files too
            EXPECT_EQ(Run(), 0) << ::testing::PrintToString(Log());
            hhs::sync::UseFileSystem(nullptr);
        }
        const std::vector<hhs::FileEvent> log = faulty.Log();
        std::size_t removed = log.size();
        for (std::size_t i = 0; i < log.size(); ++i)
            if (log[i].kind == hhs::FileEventKind::kRemove && log[i].path.ends_with("/PMConduit.intent"))
                removed = i;
        for (std::size_t i = removed; i < log.size(); ++i) {
            const hhs::FileEvent& event = log[i];
            if (event.kind != GetParam().kind || event.path.find(GetParam().pathHas) == std::string::npos)
                continue;
            const std::optional<hhs::FaultOp> op = OpOf(event.kind);
            const std::string name = StableName(event.path);
            std::uint64_t nth = 0;
            for (std::size_t j = 0; j <= i; ++j)
                nth += OpOf(log[j].kind) == op && log[j].path.find(name) != std::string::npos ? 1 : 0;
            return hhs::Fault::KillNth(*op, nth).OnlyPaths(name);
        }
        ADD_FAILURE() << "no such moment after the last intent's removal";
        return {};
    }

    // The other handheld: the first one's folder as it was before the killed sync.
    void CopyTheHandheld() {
        fs::remove_all(Other());
        fs::create_directories(Other());
        for (const auto& entry : fs::directory_iterator(env_.handheld()))
            fs::copy(entry.path(), Other() + "/" + entry.path().filename().string());
    }
};

TEST_P(CarryOfAnotherHandheld, IsLeftAndSaidThenItsOwnHandheldSettlesItAsOneSync) {
    Reset();
    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    const std::string clean = Balances();

    const hhs::Fault point = KillPoint();
    if (HasFailure()) return;
    Reset();
    CopyTheHandheld();
    ASSERT_TRUE(RunKilledAt(point)) << "the kill point was not reached";
    conduit::UploadIntent record;
    ASSERT_EQ(conduit::ReadUploadIntent(RecordPath(), record, nullptr), conduit::IntentStatus::kFound);
    ASSERT_EQ(record.kind, 2) << "the record does not hold the upload's bases";
    // Written in the current format, naming this handheld, its check value over every byte.
    EXPECT_EQ(record.handheld, env_.handheld());
    EXPECT_EQ(conduit::IntentVersionOf(record), conduit::kIntentVersion);
    const std::vector<std::uint8_t> encoded = conduit::EncodeUploadIntent(record);
    EXPECT_EQ(std::string(encoded.begin(), encoded.end()), testsupport::ReadFileText(RecordPath()));
    ASSERT_FALSE(fs::exists(env_.user() + "/PMConduit.intent"));

    const std::map<std::string, std::string> otherBefore = FolderBytes(Other());
    const std::string recordBefore = testsupport::ReadFileText(RecordPath());
    const std::string journalBefore = UploadedText(true);
    hhs::sync::ConfigureSession({Other(), env_.syncRoot(), env_.user()});
    const long other = Run();
    const std::vector<std::string> otherLog = Log();
    hhs::sync::ConfigureSession({env_.handheld(), env_.syncRoot(), env_.user()});
    EXPECT_EQ(other, -1);
    const std::string said = "8|The balances record " + RecordPath() +
                             " (what an upload the last sync did not finish added to the account balances) "
                             "came from another handheld (" +
                             env_.handheld() + "), not this one (" + Other() +
                             "): it is left for that handheld's next sync, and nothing is downloaded or "
                             "uploaded until then; to drop it instead, remove it (that handheld's balances "
                             "then come from the desktop alone and may lack what that upload added)";
    EXPECT_EQ(std::count(otherLog.begin(), otherLog.end(), said), 1) << ::testing::PrintToString(otherLog);
    EXPECT_EQ(Changed(otherBefore, FolderBytes(Other())), "")
        << "the other handheld's records or balances were changed";
    EXPECT_EQ(testsupport::ReadFileText(RecordPath()), recordBefore);
    EXPECT_EQ(UploadedText(true), journalBefore) << "the other handheld posted";

    long result = -1;
    for (int run = 0; run < kMaxCleanSyncs && result != 0; ++run) result = Run();
    EXPECT_EQ(result, 0) << ::testing::PrintToString(Log());
    EXPECT_EQ(UploadHarm(true, Memos()), "");
    EXPECT_EQ(Balances(), clean) << "one uninterrupted sync leaves " << clean;
    EXPECT_FALSE(fs::exists(RecordPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CarryOfAnotherHandheld,
    ::testing::Values(Moment{"the user folder's flush after the intent's removal",
                             hhs::FileEventKind::kFlushFolder, "/"},
                      Moment{"the store of the handheld's balances", hhs::FileEventKind::kWrite, ".changes"},
                      Moment{"the write of the record that says the upload finished",
                             hhs::FileEventKind::kWrite, "PMConduit.balances"},
                      Moment{"its flush", hhs::FileEventKind::kFlush, "PMConduit.balances"},
                      Moment{"its rename", hhs::FileEventKind::kRename, "PMConduit.balances"}),
    testsupport::NameFromField<&Moment::what>());

}  // namespace
