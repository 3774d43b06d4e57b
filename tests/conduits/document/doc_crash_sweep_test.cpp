// A power cut anywhere in a document sync both ways: one sync that sends three desktop texts to
// the handheld (their files then moved to "Sent Items") and brings three documents edited on the
// handheld into a new "Incoming" folder (their change marks then reset) is recorded by the
// crash-state file system over the handheld folder and the user folder, and each sampled cut's
// crash state (unflushed writes dropped, torn sectors, names not made durable undone) is written
// back and synchronised again. A file in "Sent Items" is the promise that the handheld holds its
// document, a reset change mark that "Incoming" holds the edit: after the next sync the handheld's
// databases and the desktop's document folders are those one uninterrupted sync leaves (each
// document once, never as "<name>_1"), every handheld file reads, and no temporary file is left.
// SUITE_LONG_SWEEPS=1 sweeps many more cuts.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "conduit_fixture.h"
#include "conduit_interface.h"
#include "crash_file_system.h"
#include "crash_sweep.h"
#include "doc_records.h"
#include "sync_testing.h"
#include "testing/english_text.h"

CONDUIT_EXPORT long OpenConduit(ConduitProgressFn progress, SyncProperties* properties);

namespace {

using doc_testing::Bytes;
using doc_testing::DocRecords;
using doc_testing::ReadFile;
using doc_testing::WriteFile;
namespace fs = std::filesystem;

constexpr int kMaxRecoverySyncs = 3;

long Progress(const char*) {
    return 0;
}

// What a sync leaves that a later one must find the same: each handheld database (its records'
// bytes and change marks), and each file and folder under the document folder by relative path.
struct SyncedState {
    std::map<std::string, std::string> handheld;
    std::map<std::string, std::string> desktop;
    bool operator==(const SyncedState&) const = default;
};

void PrintTo(const SyncedState& state, std::ostream* out) {
    for (const auto& [name, text] : state.handheld)
        *out << "\n  handheld '" << name << "': " << text.size() << " bytes";
    for (const auto& [name, text] : state.desktop)
        *out << "\n  desktop '" << name << "': " << text.size() << " bytes";
}

class DocumentCrashSweep : public doc_testing::ConduitFolders,
                           public ::testing::WithParamInterface<hhs::CrashMode> {
protected:
    DocumentCrashSweep() { base = scratch_.path(); }
    void SetUp() override {
        ConduitFolders::SetUp();
        hhs::sync::testing::ResetFaults();
    }
    void TearDown() override {
        hhs::sync::UseFileSystem(nullptr);
        hhs::sync::testing::ResetFaults();
        ConduitFolders::TearDown();
    }

    long Run() {
        SyncProperties properties{};
        std::snprintf(properties.userFolder, sizeof properties.userFolder, "%s", user.c_str());
        std::snprintf(properties.registryKey, sizeof properties.registryKey, "Software\\Teskavo\\Scribbet");
        hhs::sync::ClearLogLines();
        return OpenConduit(Progress, &properties);
    }

    // Three texts waiting on the desktop, three documents edited on the handheld and one not.
    void PutBothWays() {
        fs::create_directories(Download());
        WriteFile(Download() / "Long report.txt", doc_testing::MakeEnglishText(20000, 3));
        WriteFile(Download() / "Memo.txt", "A short memo.\r\n" + doc_testing::MakeEnglishText(700, 4));
        WriteFile(Download() / "List.txt", "milk\r\nbread\r\n");
        PutHandheldDocument("Travel notes", DocRecords(doc_testing::MakeEnglishText(9000, 5)), true);
        PutHandheldDocument("Letter", DocRecords("Dear Ann,\nthe edit from the handheld.\n"), true);
        PutHandheldDocument("Recipe", DocRecords(doc_testing::MakeEnglishText(1500, 6)), true);
        PutHandheldDocument("Old", DocRecords("unchanged\n"), false);
    }

    // "" when every handheld file reads as a database and no temporary file is left.
    std::string FilesThatDoNotRead() const {
        std::string found;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string name = entry.path().filename().string();
            if (name.find(".tmp") != std::string::npos) found += "temporary " + entry.path().string() + "; ";
            if (entry.path().parent_path() != handheld || entry.path().extension() != ".pdb") continue;
            hhs::pdb::Database db;
            if (hhs::pdb::Parse(Bytes(ReadFile(entry.path())), db, nullptr) != hhs::pdb::ParseResult::kOk)
                found += "unreadable " + entry.path().string() + "; ";
        }
        return found;
    }

    SyncedState State() const {
        SyncedState state;
        for (const hhs::pdb::Database& db : HandheldDatabases()) {
            std::string& text = state.handheld[db.name];
            text += "attributes " + std::to_string(db.attributes) + "\n";
            for (const auto& record : db.records)
                text += std::to_string(record.attributes) + ":" +
                        std::string(record.data.begin(), record.data.end()) + "\n";
        }
        for (const auto& entry : fs::recursive_directory_iterator(Download()))
            state.desktop[fs::relative(entry.path(), Download()).string()] =
                entry.is_regular_file() ? ReadFile(entry.path()) : "<folder>";
        return state;
    }

    hhs::CrashSweepFolder scratch_;
};

TEST_P(DocumentCrashSweep, TheNextSyncLeavesEachDocumentOnceAsAnUninterruptedSyncDoes) {
    PutBothWays();
    hhs::CrashFileSystem crash(root.string());
    ASSERT_TRUE(crash.Start());
    {
        hhs::ScopedFileSystem use(crash);
        hhs::sync::UseFileSystem(&crash);
        ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
        hhs::sync::UseFileSystem(nullptr);
    }
    const SyncedState clean = State();
    ASSERT_EQ(clean.handheld.size(), 7u);
    ASSERT_TRUE(clean.desktop.count("Sent Items/Memo.txt"));
    ASSERT_TRUE(clean.desktop.count("Incoming/Letter.txt"));

    testsupport::SweepCrashStates(crash, GetParam(), {40, 600, 0xD0C5}, [&](std::size_t) {
        long status = -1;
        for (int run = 0; run < kMaxRecoverySyncs && status != 0; ++run) status = Run();
        ASSERT_EQ(status, 0) << ::testing::PrintToString(Log());
        EXPECT_EQ(FilesThatDoNotRead(), "");
        EXPECT_EQ(State(), clean) << ::testing::PrintToString(Log());
    });
}

std::string ModeName(const ::testing::TestParamInfo<hhs::CrashMode>& info) {
    return hhs::CrashModeName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Modes, DocumentCrashSweep, ::testing::ValuesIn(hhs::kCrashModes), ModeName);

}  // namespace
