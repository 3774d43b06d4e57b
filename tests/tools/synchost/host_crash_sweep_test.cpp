// A power cut anywhere in a new user's first synchronisation, through the host's own steps: the
// sync root holds users.txt and no user folder yet, so the host makes the user folder (and the
// handheld folder's lock file) before the document conduit brings four documents edited on the
// handheld into the user's "Incoming" folder and resets their change marks. The crash-state file
// system records the host and the conduit over the whole test root; each sampled cut's crash
// state (unflushed writes dropped, torn sectors, names not made durable undone) is written back
// and synchronised again by the host. A reset change mark is the promise that the desktop holds
// the edit, which it can keep only if the user folder's own name lasts: after the next sync the
// handheld and the desktop are what one uninterrupted sync leaves. SUITE_LONG_SWEEPS=1 sweeps
// many more cuts.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "conduit_fixture.h"
#include "conduit_interface.h"
#include "crash_file_system.h"
#include "crash_sweep.h"
#include "doc_records.h"
#include "host_sync_steps.h"
#include "sync_host.h"
#include "sync_testing.h"
#include "testing/english_text.h"

CONDUIT_EXPORT long OpenConduit(ConduitProgressFn progress, SyncProperties* properties);

namespace {

using doc_testing::DocRecords;
using doc_testing::ReadFile;
namespace fs = std::filesystem;

constexpr int kMaxRecoverySyncs = 3;

long Progress(const char*) {
    return 0;
}

// Each handheld database's records and change marks, and each file and folder of the user folder
// that the conduit keeps (the host's log and lock file aside).
using SyncedState = std::map<std::string, std::string>;

class HostCrashSweep : public doc_testing::ConduitFolders,
                       public ::testing::WithParamInterface<hhs::CrashMode> {
protected:
    HostCrashSweep() { base = scratch_.path(); }
    void SetUp() override {
        ConduitFolders::SetUp();
        hhs::sync::testing::ResetFaults();
        fs::remove_all(user);  // a user who never synchronised
        PutHandheldDocument("Travel notes", DocRecords(doc_testing::MakeEnglishText(9000, 5)), true);
        PutHandheldDocument("Letter", DocRecords("Dear Ann,\nthe edit from the handheld.\n"), true);
        PutHandheldDocument("Recipe", DocRecords(doc_testing::MakeEnglishText(1500, 6)), true);
        PutHandheldDocument("List", DocRecords("milk\nbread\n"), true);
        PutHandheldDocument("Old", DocRecords("unchanged\n"), false);
    }
    void TearDown() override {
        hhs::sync::UseFileSystem(nullptr);
        hhs::sync::testing::ResetFaults();
        ConduitFolders::TearDown();
    }

    long HostSync() {
        return testsupport::HostSyncSteps(user.string(), handheld.string(), [&] {
            SyncProperties properties{};
            std::snprintf(properties.userFolder, sizeof properties.userFolder, "%s", user.c_str());
            std::snprintf(properties.registryKey, sizeof properties.registryKey,
                          "Software\\Teskavo\\Scribbet");
            hhs::sync::ClearLogLines();
            return OpenConduit(Progress, &properties);
        });
    }

    SyncedState State() const {
        SyncedState state;
        for (const hhs::pdb::Database& db : HandheldDatabases()) {
            std::string& text = state["handheld " + db.name];
            text += "attributes " + std::to_string(db.attributes) + "\n";
            for (const auto& record : db.records)
                text += std::to_string(record.attributes) + ":" +
                        std::string(record.data.begin(), record.data.end()) + "\n";
        }
        if (!fs::exists(user)) return state;
        for (const auto& entry : fs::recursive_directory_iterator(user)) {
            const std::string name = entry.path().filename().string();
            if (name == hhs::sync::kLogFileName || name == hhs::sync::kLockFileName) continue;
            state["desktop " + fs::relative(entry.path(), user).string()] =
                entry.is_regular_file() ? ReadFile(entry.path()) : "<folder>";
        }
        return state;
    }

    hhs::CrashSweepFolder scratch_;
};

TEST_P(HostCrashSweep, TheNextSyncHoldsEveryHandheldEditOnTheDesktopOnce) {
    hhs::CrashFileSystem crash(root.string());
    ASSERT_TRUE(crash.Start());
    {
        hhs::ScopedFileSystem use(crash);
        hhs::sync::UseFileSystem(&crash);
        ASSERT_EQ(HostSync(), 0) << ::testing::PrintToString(Log());
        hhs::sync::UseFileSystem(nullptr);
    }
    const SyncedState clean = State();
    ASSERT_TRUE(clean.count("desktop Scribbet!/Incoming/Letter.txt")) << ::testing::PrintToString(clean);
    ASSERT_EQ(clean.at("handheld Letter").rfind("attributes 0\n", 0), 0u);

    testsupport::SweepCrashStates(crash, GetParam(), {40, 600, 0x4057}, [&](std::size_t) {
        long status = -1;
        for (int run = 0; run < kMaxRecoverySyncs && status != 0; ++run) status = HostSync();
        ASSERT_EQ(status, 0) << ::testing::PrintToString(Log());
        EXPECT_EQ(State(), clean) << ::testing::PrintToString(Log());
    });
}

std::string ModeName(const ::testing::TestParamInfo<hhs::CrashMode>& info) {
    return hhs::CrashModeName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Modes, HostCrashSweep, ::testing::ValuesIn(hhs::kCrashModes), ModeName);

}  // namespace
