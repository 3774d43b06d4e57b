// The OpenConduit frame and the other exports, run through real conduit libraries loaded with
// dlopen, as the host loads them: exact log lines and codes, registry contents, runs repeated in
// one process, two conduits side by side, and the exported symbols.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "conduit_runner.h"
#include "registry_api.h"
#include "sync_api.h"
#include "sync_host.h"
#include "sync_testing.h"
#include "test_folders.h"

namespace hs = hhs::sync;
using hs::LogLine;
using hs::testing::SyncCall;

namespace {

// The registry key under HKEY_CURRENT_USER that the conduits are given; MakeKey creates it and
// Value reads from it.
constexpr const char* kKey = "Software\\Teskavo\\FrameTest";

// `expense` picks, in each test, the expected log lines and whether settings are saved after a
// failed run.
struct Variant {
    const char* library;
    bool expense;
};
const Variant kExpense = {TEST_CONDUIT_EXPENSE, true};
const Variant kFinance = {TEST_CONDUIT_FINANCE, false};

class FrameTest : public ::testing::Test {
protected:
    // ResetFaults first clears the faults, counts and any registration or open database from the
    // last test. Empty settings make the session paths fall back to the HHS_ environment
    // variables, and clearing the log leaves Lines with this test's lines alone.
    void SetUp() override {
        hs::testing::ResetFaults();
        hs::ConfigureSession({});
        hs::ClearLogLines();
    }
    // Drops a registration left by a test that stopped midway.
    void TearDown() override { hs::testing::ResetFaults(); }

    // EXPECT rather than ASSERT because the helper returns a value: a failed load prints the
    // loader's error and the test goes on.
    synchost::LoadedConduit Load(const Variant& v) {
        synchost::LoadedConduit c;
        std::string error;
        EXPECT_TRUE(c.Load(v.library, error)) << error;
        return c;
    }
    // An ASSERT failure here ends only this helper, not the test that called it.
    void MakeKey() {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // "<no key>" and "<missing>" tell a missing key from a missing value. A value over 300 bytes
    // fails the query and also reads as "<missing>". The bytes come back as stored, with `size` as
    // the length.
    std::string Value(const char* name) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
        BYTE data[300];
        DWORD size = sizeof data;
        LONG r = RegQueryValueExA(key, name, nullptr, nullptr, data, &size);
        RegCloseKey(key);
        return r == ERROR_SUCCESS ? std::string(reinterpret_cast<char*>(data), size) : "<missing>";
    }
    // The whole current-user hive as text, so a test can show that a run wrote nothing to the
    // registry.
    std::string HiveText() { return testsupport::ReadFileText(env_.config() + "/registry/current_user.reg"); }
    // Texts of the records of the test database, or "<none>".
    std::vector<std::string> Records() {
        std::vector<std::string> texts;
        DWORD reg = 0;
        EXPECT_EQ(SyncRegisterConduit(&reg), 0);
        BYTE db = 0;
        if (SyncOpenDatabase("FrameTest DB", 0, &db, SYNC_MODE_READ) == 0) {
            WORD n = 0;
            SyncGetDBRecordCount(db, &n);
            for (WORD i = 0; i < n; ++i) {
                BYTE buffer[64];
                SyncRecordDesc r{};
                r.handle = db;
                r.index = i;
                r.buffer = buffer;
                r.bufferSize = sizeof buffer;
                if (SyncReadRecordByIndex(&r) == 0)
                    texts.emplace_back(reinterpret_cast<char*>(buffer), r.recordSize);
            }
            SyncCloseDatabase(db);
        }
        SyncUnregisterConduit(reg);
        // This also clears the call counters and discards the session, so CallCount checks must
        // come before any call to Records.
        hs::testing::ResetFaults();
        return texts;
    }

    testsupport::TestEnvironment env_;
};

std::vector<LogLine> Lines() {
    return hs::LogLinesOfThisRun();
}

// A progress callback that returns 0 for every text.
long IgnoreProgress(const char*) {
    return 0;
}

// A null progress callback: Open gives -1 before the conduit registers or logs anything.
TEST_F(FrameTest, MissingProgressCallbackIsRefusedBeforeAnything) {
    MakeKey();
    synchost::LoadedConduit c = Load(kExpense);
    EXPECT_EQ(c.Open(0, env_.user(), kKey, nullptr), -1);
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(hs::testing::CallCount(SyncCall::kRegister), 0);
}

TEST_F(FrameTest, DoNothingRegistersLogsAndTouchesNothing) {
    // Log and faults are reset in each pass, so the counts and lines checked belong to one variant
    // alone.
    for (const Variant& v : {kExpense, kFinance}) {
        hs::ClearLogLines();
        hs::testing::ResetFaults();
        MakeKey();
        const std::string hiveBefore = HiveText();
        synchost::LoadedConduit c = Load(v);
        EXPECT_EQ(c.Open(6, env_.user(), kKey, IgnoreProgress), 0);
        // The two conduits end differently: only the first logs an ending line.
        const std::vector<LogLine> expected =
            v.expense ? std::vector<LogLine>{{"Tabrio doing nothing", -1}, {"Ending Tabrio Sync", 20}}
                      : std::vector<LogLine>{{"PocketMervane doing nothing", -1}};
        EXPECT_EQ(Lines(), expected);
        EXPECT_EQ(hs::testing::CallCount(SyncCall::kRegister), 1);
        EXPECT_EQ(hs::testing::CallCount(SyncCall::kUnregister), 1);
        EXPECT_FALSE(hs::testing::IsRegistered());
        // Both the hive and the database are as before: doing nothing writes neither settings nor
        // records.
        EXPECT_EQ(HiveText(), hiveBefore);
        EXPECT_TRUE(Records().empty());
    }
}

// The key is made once, outside the loop, so the hive text is taken only once.
TEST_F(FrameTest, RegisterFailureIsReturnedWithNothingElse) {
    MakeKey();
    const std::string hiveBefore = HiveText();
    for (const Variant& v : {kExpense, kFinance}) {
        hs::ClearLogLines();
        hs::testing::ResetFaults();
        // Only the next register call fails, with this code; Open must pass it through unchanged,
        // with no log line and no unregister.
        hs::testing::FailCall(SyncCall::kRegister, 1, 16390);
        synchost::LoadedConduit c = Load(v);
        EXPECT_EQ(c.Open(0, env_.user(), kKey, IgnoreProgress), 16390);
        EXPECT_TRUE(Lines().empty());
        EXPECT_EQ(hs::testing::CallCount(SyncCall::kUnregister), 0);
        EXPECT_EQ(HiveText(), hiveBefore);
    }
}

// No MakeKey here: the conduit must not create the key when its settings are missing.
TEST_F(FrameTest, MissingSettingsKeyEndsWellAndStoresNothing) {
    for (const Variant& v : {kExpense, kFinance}) {
        hs::ClearLogLines();
        synchost::LoadedConduit c = Load(v);
        EXPECT_EQ(c.Open(0, env_.user(), kKey, IgnoreProgress), 0);
        const std::string name = v.expense ? "Tabrio" : "PocketMervane";
        const std::vector<LogLine> expected = {{"Beginning " + name + " Sync", 19},
                                               {"Unable to Load Prefs from Registry", 8},
                                               {"Ending " + name + " Sync", 20}};
        EXPECT_EQ(Lines(), expected);
        EXPECT_EQ(Value("_FLAGS"), "<no key>");  // the key was not created either
        EXPECT_TRUE(Records().empty());
    }
}

TEST_F(FrameTest, FullRunSavesSettingsAndRunsTwiceInOneProcess) {
    MakeKey();
    synchost::LoadedConduit c = Load(kExpense);
    const std::vector<LogLine> expected = {{"Beginning Tabrio Sync", 19}, {"Ending Tabrio Sync", 20}};
    // The same loaded library runs twice; each run must log the same lines and leave nothing open
    // or registered.
    for (int run = 1; run <= 2; ++run) {
        hs::ClearLogLines();
        ASSERT_EQ(c.Open(0, env_.user(), kKey, IgnoreProgress), 0) << "run " << run;
        EXPECT_EQ(Lines(), expected) << "run " << run;
        EXPECT_EQ(Value("_OUTPUTFILE"), "after work");
        EXPECT_EQ(Value("_OUTPUTPATH"), "c:\\PktMervane\\");
        // The flags are compared as their 4 in-memory bytes, so this check takes the stored DWORD
        // to be in the host's byte order.
        const DWORD flags = 3325u & ~0x30u;
        EXPECT_EQ(Value("_FLAGS"), std::string(reinterpret_cast<const char*>(&flags), 4));
        EXPECT_EQ(Value("_MODTIME"), std::string("\x44\x33\x22\x11\x88\x77\x66\x55", 8));
        EXPECT_EQ(Value("_PWD"), "");
        EXPECT_EQ(hs::testing::DatabasesLeftOpenAtUnregister(), 0);
        EXPECT_FALSE(hs::testing::IsRegistered());
    }
    // Each run adds one record naming its run number, so a second run in one process continues
    // from the first one's count.
    EXPECT_EQ(Records(), (std::vector<std::string>{"run 1", "run 2"}));
    // The log file of the user folder holds both runs.
    const std::string file = testsupport::ReadFileText(env_.user() + "/HotSync.log");
    std::size_t first = file.find("\t19\tBeginning Tabrio Sync\n");
    ASSERT_NE(first, std::string::npos);
    // The search starts past the first match, so a second beginning line proves that the file
    // holds both runs.
    EXPECT_NE(file.find("\t19\tBeginning Tabrio Sync\n", first + 1), std::string::npos);
}

TEST_F(FrameTest, WorkFailureEndsWithCode21AndTheFinanceConduitSavesNothing) {
    for (const Variant& v : {kExpense, kFinance}) {
        hs::ClearLogLines();
        hs::testing::ResetFaults();
        MakeKey();
        HKEY key = nullptr;
        RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_WRITE, &key);
        // The length 6 leaves out the terminating zero, so Value returns exactly "before" if the
        // conduit does not overwrite it.
        RegSetValueExA(key, "_OUTPUTFILE", 0, REG_SZ, reinterpret_cast<const BYTE*>("before"), 6);
        RegCloseKey(key);
        // The first record write fails; Open returns that error, and the ending line carries code
        // 21 instead of 20.
        hs::testing::FailCall(SyncCall::kWriteRecord, 1, SYNC_ERR_FILE_IO);
        synchost::LoadedConduit c = Load(v);
        EXPECT_EQ(c.Open(0, env_.user(), kKey, IgnoreProgress), SYNC_ERR_FILE_IO);
        const std::string name = v.expense ? "Tabrio" : "PocketMervane";
        const std::vector<LogLine> expected = {{"Beginning " + name + " Sync", 19},
                                               {"Unable to write record (16392)", 9},
                                               {"Ending " + name + " Sync", 21}};
        EXPECT_EQ(Lines(), expected);
        // After the failure the first conduit still saves its settings, while the second leaves
        // the old value.
        EXPECT_EQ(Value("_OUTPUTFILE"), v.expense ? "after work" : "before");
    }
}

TEST_F(FrameTest, AnExceptionInTheWorkEndsAsAFailureAndStillCleansUp) {
    MakeKey();
    synchost::LoadedConduit c = Load(kExpense);
    // The variable is unset right after the call, so no later test runs with a throwing conduit.
    setenv("HHS_TEST_THROW", "1", 1);
    long result = 0;
    EXPECT_NO_THROW(result = c.Open(0, env_.user(), kKey, IgnoreProgress));
    unsetenv("HHS_TEST_THROW");
    // The exception does not leave Open: it comes back as -1, the failure ending is logged and the
    // conduit is unregistered.
    EXPECT_EQ(result, -1);
    const std::vector<LogLine> expected = {{"Beginning Tabrio Sync", 19}, {"Ending Tabrio Sync", 21}};
    EXPECT_EQ(Lines(), expected);
    EXPECT_FALSE(hs::testing::IsRegistered());
    EXPECT_EQ(Value("_MODTIME"), std::string("\x44\x33\x22\x11\x88\x77\x66\x55", 8));  // clean-up ran, saved
}

TEST_F(FrameTest, TwoConduitsInOneProcessShareNoState) {
    MakeKey();
    synchost::LoadedConduit expense = Load(kExpense);
    // Make the first library's symbols global, so that any symbol it exported would be taken by
    // the second one.
    ASSERT_NE(dlopen(kExpense.library, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL), nullptr);
    synchost::LoadedConduit finance = Load(kFinance);
    ASSERT_EQ(expense.Open(0, env_.user(), kKey, IgnoreProgress), 0);
    ASSERT_EQ(finance.Open(0, env_.user(), kKey, IgnoreProgress), 0);
    // Each library counts its own runs, so both write "run 1"; a shared counter would have given
    // "run 2".
    EXPECT_EQ(Records(), (std::vector<std::string>{"run 1", "run 1"}));
    dlclose(dlopen(kExpense.library, RTLD_NOW | RTLD_NOLOAD));  // drop the extra reference
}

TEST_F(FrameTest, NameVersionAndConfigure) {
    synchost::LoadedConduit c = Load(kFinance);
    EXPECT_EQ(c.Name(), "Frame Test Conduit");
    EXPECT_EQ(c.Version(), 257u);
    ConduitConfig config{};
    std::strcpy(config.registryKey, kKey);
    config.confirmed = 7;
    config.syncType = 0;
    // With the key missing, Configure gives -1 and sets confirmed to 0 without a dialog.
    EXPECT_EQ(c.Configure(config), -1);  // key missing: no dialog
    EXPECT_EQ(config.confirmed, 0);
    MakeKey();
    unsetenv("HHS_TEST_CONFIRM");
    // With HHS_TEST_CONFIRM unset, the dialog is taken as cancelled: nothing is stored and the
    // config stays zeroed.
    EXPECT_EQ(c.Configure(config), 0);  // cancelled
    EXPECT_EQ(config.confirmed, 0);
    EXPECT_EQ(config.syncType, 0);
    EXPECT_EQ(Value("_OUTPUTFILE"), "<missing>");
    // HHS_TEST_CONFIRM set to 1 confirms the dialog: the sync type and the setting are written.
    setenv("HHS_TEST_CONFIRM", "1", 1);
    EXPECT_EQ(c.Configure(config), 0);
    unsetenv("HHS_TEST_CONFIRM");
    EXPECT_EQ(config.confirmed, 1);
    EXPECT_EQ(config.syncType, 6);
    EXPECT_EQ(Value("_OUTPUTFILE"), "configured");
}

TEST(ConduitExports, ExactlyTheFourNamedFunctions) {
    // The test is skipped rather than failed when nm cannot be found.
    if (std::system("command -v nm >/dev/null 2>&1") != 0) GTEST_SKIP() << "nm is not installed";
    for (const char* library : {TEST_CONDUIT_EXPENSE, TEST_CONDUIT_FINANCE}) {
        // `-D --defined-only` lists only the dynamic symbols the library defines, that is, what it
        // exports.
        const std::string command = std::string("nm -D --defined-only ") + library;
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::set<std::string> names;
        char line[512];
        while (std::fgets(line, sizeof line, pipe)) {
            char address[64], kind[8], name[400];
            // The field widths keep sscanf inside the buffers; a line without three fields is not
            // counted.
            if (std::sscanf(line, "%63s %7s %399s", address, kind, name) == 3) names.insert(name);
        }
        pclose(pipe);
        // A set comparison: the libraries must export exactly these four names, no more and no
        // fewer.
        EXPECT_EQ(names, (std::set<std::string>{"ConfigureConduit", "GetConduitName", "GetConduitVersion",
                                                "OpenConduit"}))
            << library;
    }
}

}  // namespace
