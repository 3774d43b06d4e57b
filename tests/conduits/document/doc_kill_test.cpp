// The document conduit through synchost, killed with SIGKILL at moments spread over a whole
// synchronisation of a large and several small documents, then synchronised cleanly once: every
// document is on the handheld once under its own name (never "<name>_1"), its desktop file is in
// "Sent Items", it came back into "Incoming" once, and no temporary file or change log is left.
//
// The longer run (bench/sync_kills/document_kills.sh) sets DOC_KILL_TRIALS, DOC_KILL_LARGE_KB and
// DOC_KILL_SMALL; the defaults keep the test short.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "conduit_fixture.h"
#include "pdb_format.h"
#include "process_kill.h"
#include "readable_test_name.h"
#include "sync_host.h"
#include "testing/english_text.h"

namespace {

namespace fs = std::filesystem;

int FromEnv(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

using doc_testing::ReadFile;
using doc_testing::WriteFile;

class DocKillTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dockill-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "sync");
        WriteFile(root_ / "sync" / "users.txt", "7\tDemo User\tDemo\n");
        documents_["Large"] = doc_testing::MakeEnglishText(
            static_cast<std::size_t>(FromEnv("DOC_KILL_LARGE_KB", 1024)) << 10, 5);
        const int small = FromEnv("DOC_KILL_SMALL", 8);
        for (int i = 0; i < small; ++i) {
            const std::string name = "Note " + std::to_string(100 + i);
            documents_[name] =
                "The unique note " + name + ".\r\n" + doc_testing::MakeEnglishText(300 + 97 * i, i + 9);
        }
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path User() const { return root_ / "sync" / "Demo"; }
    fs::path Download() const { return User() / "Scribbet!"; }
    fs::path Handheld() const { return root_ / "handheld"; }

    // An empty handheld and every document waiting on the desktop.
    void Reset() {
        for (const fs::path& p : {Handheld(), User(), root_ / "config", root_ / "desktop"}) {
            fs::remove_all(p);
            fs::create_directories(p);
        }
        fs::create_directories(Download());
        for (const auto& [name, text] : documents_) WriteFile(Download() / (name + ".txt"), text);
    }

    testsupport::ChildEnd Sync(std::chrono::microseconds killAfter) {
        const char* asan = std::getenv("ASAN_OPTIONS");
        // The host unloads the plug-in, whose kept-alive singletons then look like leaks.
        const std::vector<std::string> environment = {
            "HHS_CONFIG_DIR=" + (root_ / "config").string(),
            "HHS_DESKTOP_DIR=" + (root_ / "desktop").string(), "HHS_ROOT=" + (root_ / "hhs").string(),
            std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0"};
        return testsupport::RunProgramKilledAfter(
            {SYNCHOST_PATH, "--quiet", "--sync-root", (root_ / "sync").string(), "--handheld",
             Handheld().string(), "--user", "Demo User", "--conduit", SCRIBBET_CONDUIT_PATH, "--key",
             "Software\\Teskavo\\Scribbet"},
            killAfter, environment, (root_ / "host.out").string());
    }

    // What is wrong with the folders after the clean synchronisation; empty when nothing.
    std::vector<std::string> Problems() const {
        std::vector<std::string> problems;
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(Handheld())) {
            if (entry.path().extension() != ".pdb") continue;
            const std::string bytes = ReadFile(entry.path());
            hhs::pdb::Database db;
            if (hhs::pdb::Parse({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, db,
                                nullptr) != hhs::pdb::ParseResult::kOk) {
                problems.push_back("damaged " + entry.path().string());
                continue;
            }
            if (!documents_.count(db.name))
                problems.push_back("a database '" + db.name + "' on the handheld");
            names.insert(db.name);
        }
        std::set<std::string> incoming;
        std::error_code ec;
        for (fs::directory_iterator it(Download() / "Incoming", ec), end; !ec && it != end; it.increment(ec))
            incoming.insert(it->path().filename().string());
        if (ec) problems.push_back("no upload folder: " + ec.message());
        for (const auto& [name, text] : documents_) {
            if (!names.count(name)) problems.push_back("'" + name + "' not on the handheld");
            if (fs::exists(Download() / (name + ".txt")))
                problems.push_back("'" + name + "' still to be sent");
            if (ReadFile(Download() / "Sent Items" / (name + ".txt")) != text)
                problems.push_back("'" + name + "' not in Sent Items as it was");
            if (!incoming.erase(name + ".txt")) problems.push_back("'" + name + "' not received");
        }
        for (const std::string& extra : incoming) problems.push_back("'" + extra + "' received");
        for (fs::recursive_directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name[0] == '.' && name != ".hhsync.lock" && it->is_regular_file())
                problems.push_back("left over: " + it->path().string());
        }
        if (ec) problems.push_back("cannot list " + root_.string() + ": " + ec.message());
        return problems;
    }

    fs::path root_;
    std::map<std::string, std::string> documents_;
};

TEST_F(DocKillTest, EveryDocumentExactlyOnceAfterAKillAnywhere) {
    Reset();
    const testsupport::ChildEnd clean = Sync(std::chrono::microseconds(-1));
    ASSERT_EQ(clean.exitStatus, 0) << ReadFile(root_ / "host.out");
    ASSERT_EQ(Problems(), std::vector<std::string>{});

    const int trials = FromEnv("DOC_KILL_TRIALS", 10);
    int killed = 0, harmed = 0;
    for (const auto delay : testsupport::SpreadDelays(clean.elapsed, trials, 22)) {
        SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
        Reset();
        killed += Sync(delay).killed;
        // The conduit's process ends on its own once its host is killed, a moment later: the
        // clean sync starts when it has (a sync started while it still writes could not remove
        // the temporary file it leaves).
        ASSERT_TRUE(
            testsupport::WaitUntilNoProcessHasEnvironment("HHS_CONFIG_DIR=" + (root_ / "config").string()));
        fs::remove(root_ / "host.out");
        const testsupport::ChildEnd after = Sync(std::chrono::microseconds(-1));
        std::vector<std::string> problems = Problems();
        if (after.exitStatus != 0)
            problems.push_back("the clean sync ended with " + std::to_string(after.exitStatus) + ":\n" +
                               ReadFile(root_ / "host.out"));
        if (problems.empty()) continue;
        ++harmed;
        for (const std::string& problem : problems) ADD_FAILURE() << problem;
    }
    std::cout << "document sync kills: trials " << trials << ", killed " << killed << ", harmed " << harmed
              << " (a clean run took " << clean.elapsed.count() / 1000 << " ms)\n";
    // How many kills land inside a sync depends on the machine's load; one is enough to make the
    // trial mean something, and every trial above was checked for harm either way.
    EXPECT_GT(killed, 0) << "no kill landed inside the sync";
}

// The sync killed at its first reset of a handheld document's marks, right after the text was
// saved into Incoming; then the user edits, removes or renames that copy; then a clean sync. The
// user's change stands, the copy is not saved over it or brought back, the log says what happened,
// and every other document came back once.
enum class UserChange { kEdited, kRemoved, kRenamed };

struct UserChangeCase {
    std::string what;
    UserChange change;
};

class DocKillThenIncomingChange : public DocKillTest, public ::testing::WithParamInterface<UserChangeCase> {};

TEST_P(DocKillThenIncomingChange, TheUsersChangeStandsAndIsSaid) {
    Reset();
    std::vector<std::string> environment = {
        "HHS_CONFIG_DIR=" + (root_ / "config").string(), "HHS_DESKTOP_DIR=" + (root_ / "desktop").string(),
        "HHS_ROOT=" + (root_ / "hhs").string(), "ASAN_OPTIONS=detect_leaks=0"};
    ASSERT_TRUE(testsupport::RunProgramToKillCall(
                    {SYNCHOST_KILL_POINT_PATH, "--quiet", "--sync-root", (root_ / "sync").string(),
                     "--handheld", Handheld().string(), "--user", "Demo User", "--conduit",
                     SCRIBBET_CONDUIT_PATH, "--key", "Software\\Teskavo\\Scribbet"},
                    static_cast<int>(hhs::sync::SyncCall::kResetSyncFlags), environment,
                    (root_ / "host.out").string())
                    .killed)
        << ReadFile(root_ / "host.out");
    ASSERT_TRUE(
        testsupport::WaitUntilNoProcessHasEnvironment("HHS_CONFIG_DIR=" + (root_ / "config").string()));
    const fs::path incoming = Download() / "Incoming";
    std::vector<fs::path> saved;
    for (const auto& entry : fs::directory_iterator(incoming)) saved.push_back(entry.path());
    ASSERT_EQ(saved.size(), 1u) << "the kill came before the first reset, after the first save";
    const std::string name = saved[0].stem().string();
    const std::string text = ReadFile(saved[0]);
    const std::string edit = text + "the user's own line\r\n";
    const UserChangeCase& c = GetParam();
    if (c.change == UserChange::kEdited) WriteFile(saved[0], edit);
    if (c.change == UserChange::kRemoved) fs::remove(saved[0]);
    if (c.change == UserChange::kRenamed) fs::rename(saved[0], incoming / "Mine.txt");

    ASSERT_EQ(Sync(std::chrono::microseconds(-1)).exitStatus, 0) << ReadFile(root_ / "host.out");
    std::map<std::string, std::string> expected;
    for (const auto& [document, body] : documents_)
        if (document != name) expected[document + ".txt"] = ReadFile(incoming / (document + ".txt"));
    std::string line;
    switch (c.change) {
        case UserChange::kEdited:
            expected[name + ".txt"] = edit;
            expected[name + "_1.txt"] = text;
            line = " - KEPT '" + name + ".txt': it is not what the conduit last saved there; '" + name +
                   "' is saved as '" + name + "_1.txt'";
            break;
        case UserChange::kRemoved:
            line = " - NOT SAVED '" + name + "' again: its copy '" + name +
                   ".txt', saved by an earlier synchronization, was removed since";
            break;
        case UserChange::kRenamed:
            expected["Mine.txt"] = text;
            line = " - NOT SAVED '" + name + "' again: its copy '" + name +
                   ".txt', saved by an earlier synchronization, was renamed to 'Mine.txt' since";
            break;
    }
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(incoming))
        found[entry.path().filename().string()] = ReadFile(entry.path());
    EXPECT_EQ(found, expected);
    for (const auto& [document, body] : documents_) {
        if (document != name) {
            EXPECT_FALSE(found[document + ".txt"].empty()) << document << " not received";
        }
    }
    const std::string log = ReadFile(root_ / "sync" / "Demo" / "HotSync.log");
    EXPECT_NE(log.find(line), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Changes, DocKillThenIncomingChange,
                         ::testing::Values(UserChangeCase{"edited", UserChange::kEdited},
                                           UserChangeCase{"removed", UserChange::kRemoved},
                                           UserChangeCase{"renamed", UserChange::kRenamed}),
                         testsupport::NameFromField<&UserChangeCase::what>());

}  // namespace
