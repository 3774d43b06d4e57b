// The common frame as the document conduit runs it: no registry settings are read or stored (a
// missing key changes nothing), and the end line is written while the conduit is still
// registered, on the do-nothing path too; the expense frame unregisters first.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "conduit_frame.h"
#include "sync_host.h"
#include "sync_testing.h"
#include "test_folders.h"

namespace {

// One log line as the observer received it; the defaulted == lets a whole run's lines be compared
// as one vector.
struct SeenLine {
    std::string text;
    int code;
    // Sampled from IsRegistered() when the line arrives, so a test can tell whether the end line
    // was written before or after the conduit unregistered.
    bool registered;
    bool operator==(const SeenLine&) const = default;
};

class DocumentFrame : public ::testing::Test {
protected:
    // Each test starts from a fresh session and an empty log, and Observe is hooked so every later
    // line lands in seen.
    void SetUp() override {
        hhs::sync::ConfigureSession({});
        hhs::sync::ClearLogLines();
        hhs::sync::SetLogObserver(&DocumentFrame::Observe, this);
    }
    // Unhooks the observer, because it holds this fixture's address and the fixture is destroyed
    // after the test.
    void TearDown() override { hhs::sync::SetLogObserver(nullptr, nullptr); }
    static void Observe(const char* text, int code, void* self) {
        static_cast<DocumentFrame*>(self)->seen.push_back({text, code, hhs::sync::testing::IsRegistered()});
    }
    // Runs the frame with the given sync type and a registry key that does not exist, so a frame
    // that needs registry settings cannot reach work; the frame's result is returned as it stands.
    long Run(const conduit::ConduitFrameProfile& profile, int syncType, std::function<long()> work) {
        SyncProperties properties{};
        properties.syncType = syncType;
        std::snprintf(properties.registryKey, sizeof properties.registryKey, "No\\Such\\Key");
        conduit::ConduitFrameHooks hooks;
        // The lambda captures work by reference, so hooks must not outlive this call.
        hooks.work = [&](const SyncProperties&, conduit::ConduitPrefs&) { return work(); };
        return conduit::RunConduitFrame(profile, &properties, hooks);
    }
    testsupport::TestEnvironment env_;
    std::vector<SeenLine> seen;
};

TEST_F(DocumentFrame, WorkRunsWithoutRegistrySettingsAndEndsWhileRegistered) {
    int runs = 0;
    // The comma expression bumps runs and returns 0L: work runs once, and both the begin line
    // (code 19) and the end line (code 20) come while registered.
    EXPECT_EQ(Run(conduit::kDocumentFrameProfile, 0, [&] { return ++runs, 0L; }), 0);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seen, (std::vector<SeenLine>{{"", 19, true}, {"ScribbetConduit", 20, true}}));
    EXPECT_FALSE(hhs::sync::testing::IsRegistered());

    seen.clear();
    // A nonzero result from work is passed through unchanged, and the end line then carries code
    // 21 instead of 20.
    EXPECT_EQ(Run(conduit::kDocumentFrameProfile, 0, [] { return 6666L; }), 6666);
    EXPECT_EQ(seen.back(), (SeenLine{"ScribbetConduit", 21, true}));
    seen.clear();
    // A throw from work is turned into -1 with the same code-21 end line, and the conduit is still
    // unregistered afterwards.
    EXPECT_EQ(Run(conduit::kDocumentFrameProfile, 0, []() -> long { throw std::runtime_error("x"); }), -1);
    EXPECT_EQ(seen.back(), (SeenLine{"ScribbetConduit", 21, true}));
    EXPECT_FALSE(hhs::sync::testing::IsRegistered());
}

TEST_F(DocumentFrame, DoNothingLogsItsLineAndTheEndLine) {
    bool worked = false;
    // Sync type 6 takes the do-nothing path: work is skipped and its own line, code -1, comes
    // before the usual end line.
    EXPECT_EQ(Run(conduit::kDocumentFrameProfile, 6, [&] { return worked = true, 0L; }), 0);
    EXPECT_FALSE(worked);
    EXPECT_EQ(seen,
              (std::vector<SeenLine>{{"Scribbet! doing nothing", -1, true}, {"ScribbetConduit", 20, true}}));
}

TEST_F(DocumentFrame, ExpenseFrameStillNeedsItsKeyAndUnregistersFirst) {
    bool worked = false;
    // The expense profile reads the key. When the key is missing it logs code 8, skips work and
    // still returns 0, and its end line is written after unregistering.
    EXPECT_EQ(Run(conduit::kExpenseFrameProfile, 0, [&] { return worked = true, 0L; }), 0);
    EXPECT_FALSE(worked);
    EXPECT_EQ(seen, (std::vector<SeenLine>{{"Beginning Tabrio Sync", 19, true},
                                           {"Unable to Load Prefs from Registry", 8, true},
                                           {"Ending Tabrio Sync", 20, false}}));
}

}  // namespace
