// The synchost program with real processes around it: what a conduit that did not return leaves
// (its changes reach the database at the next sync, once), output that nobody reads any more, a
// conduit that never returns and is stopped with SIGTERM, a conduit that leaves a child running,
// a host started with its output closed, and the settings warning of a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pdb_format.h"
#include "readable_test_name.h"
#include "sync_api.h"
#include "sync_host.h"
#include "sync_test_records.h"
#include "synchost_run.h"

namespace {

using testsupport::ReadFileText;
using testsupport::RunResult;
using testsupport::RunSynchost;
using testsupport::WriteFileText;

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Starts synchost with `arguments` (one vector entry each), its output going to `outputFd`.
pid_t StartSynchost(const std::vector<std::string>& arguments, int outputFd) {
    const pid_t child = fork();
    if (child != 0) return child;
    signal(SIGPIPE, SIG_DFL);  // as a shell starts the commands of a pipeline
    dup2(outputFd, 1);
    dup2(outputFd, 2);
    std::vector<char*> argv{const_cast<char*>(SYNCHOST_PATH)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(SYNCHOST_PATH, argv.data());
    _exit(127);
}

// Waits up to `seconds` for `done`.
template <typename Done>
bool WaitFor(Done&& done, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Gone, or ended and waiting to be reaped by whoever adopted it.
bool ProcessEnded(pid_t pid) {
    const std::string stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (stat.empty() || close == std::string::npos || close + 2 >= stat.size()) return true;
    return stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

class SynchostProcessTest : public testsupport::SynchostTest {
protected:
    std::string DatabaseFile() const { return env_.handheld() + "/Crash DB.pdb"; }

    // "Crash DB" with the records "one" and "two", stored by this process through the sync calls.
    void MakeCrashDatabase() {
        hhs::sync::ConfigureSession({env_.handheld(), env_.syncRoot(), env_.user()});
        DWORD conduit = 0;
        ASSERT_EQ(SyncRegisterConduit(&conduit), 0);
        SyncCreateDbParams create{};
        create.creator = SyncFourCC("CRSH");
        create.type = SyncFourCC("DATA");
        std::strcpy(create.name, "Crash DB");
        ASSERT_EQ(SyncCreateDatabase(&create), 0);
        for (const char* data : {"one", "two"}) {
            DWORD id = 0;
            ASSERT_EQ(testsupport::WriteSyncRecord(create.handle, data, 0, 0, id), 0);
        }
        ASSERT_EQ(SyncUnregisterConduit(conduit), 0);  // stores the database, releases the locks
    }

    // Starts the host on the conduits of conduits.txt and returns once the HotSync log holds the
    // whole line of the crash conduit that hangs (*log: the log then); -1 when it never comes.
    pid_t StartUntilAConduitHangs(std::string* log) {
        const std::string outputPath = env_.root() + "/first-output.txt";
        FILE* output = std::fopen(outputPath.c_str(), "w");
        if (output == nullptr) return -1;
        const pid_t host = StartSynchost({}, fileno(output));
        std::fclose(output);
        if (host <= 0) return -1;
        const bool hanging = WaitFor(
            [&] {
                *log = ReadFileText(env_.user() + "/HotSync.log");
                const std::size_t at = log->find(kHangs);
                return at != std::string::npos && log->find('\n', at) != std::string::npos;
            },
            60);
        if (hanging) return host;
        kill(host, SIGKILL);
        waitpid(host, nullptr, 0);
        *log += ReadFileText(outputPath);
        return -1;
    }
    static constexpr const char* kHangs = "Hanging conduit waits in process ";

    // The crash conduit with `key` (one that leaves a child and hangs), run until it hangs, and its
    // host then killed with SIGKILL; the child is -1 when it never came that far.
    struct KilledRun {
        pid_t host = -1, conduit = -1, child = -1;
    };
    KilledRun KillTheHostOf(const std::string& key) {
        WriteFileText(env_.syncRoot() + "/conduits.txt", std::string(TEST_CONDUIT_CRASH) + " " + key + "\n");
        KilledRun run;
        std::string log;
        run.host = StartUntilAConduitHangs(&log);
        const std::string sleeps = "Conduit child ";
        EXPECT_NE(log.find(sleeps), std::string::npos) << log;
        if (run.host <= 0 || log.find(sleeps) == std::string::npos) return run;
        run.conduit = std::stoi(log.substr(log.find(kHangs) + std::strlen(kHangs)));
        kill(run.host, SIGKILL);
        waitpid(run.host, nullptr, 0);
        run.child = std::stoi(log.substr(log.find(sleeps) + sleeps.size()));
        return run;
    }

    // The record texts the database file holds now, read from the file alone.
    std::vector<std::string> StoredRecords() const {
        const std::string bytes = ReadFileText(DatabaseFile());
        hhs::pdb::Database db;
        std::vector<std::string> records;
        if (hhs::pdb::Parse(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), db,
                            nullptr) != hhs::pdb::ParseResult::kOk)
            return {"<damaged>"};
        for (const hhs::pdb::Record& r : db.records) records.emplace_back(r.data.begin(), r.data.end());
        return records;
    }
};

struct EndCase {
    const char* what;
    const char* key;        // the crash conduit's key: its last component says how it ends
    const char* described;  // how the host describes the end
    bool mayEndOtherwise;   // a sanitizer build catches the fault and ends the process itself
};

class ConduitThatDidNotReturn : public SynchostProcessTest, public ::testing::WithParamInterface<EndCase> {};

// A conduit that rewrites a record, adds one and then dies: the host says its changes are kept
// and applied later, and the next sync holds both, once (also after one more sync).
TEST_P(ConduitThatDidNotReturn, KeepsItsChangesForTheNextSync) {
    const EndCase& c = GetParam();
    MakeCrashDatabase();
    RunResult crashed =
        RunSynchost(std::string("--conduit ") + TEST_CONDUIT_CRASH + " --key '" + c.key + "'");
    EXPECT_EQ(crashed.status, 1) << crashed.output;
    const std::string kept =
        "; the changes it made are kept and applied to its databases when they are next opened (by a later "
        "conduit of this sync, or at the start of the next sync)";
    const std::string log = ReadFileText(env_.user() + "/HotSync.log");
    const std::string named = std::string("\t8\tConduit ") + TEST_CONDUIT_CRASH + " ";
    const std::size_t at = log.find(named);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(at + named.size(), log.find('\n', at) - at - named.size());
    // A sanitizer build reports a fault itself and may end the process another way.
    EXPECT_TRUE(line.find(c.described) == 0 || (c.mayEndOtherwise && line.find("ended its process") == 0))
        << line;
    EXPECT_EQ(line.substr(line.find(';')), kept) << line;
    EXPECT_NE(crashed.output.find(kept), std::string::npos) << crashed.output;
    EXPECT_EQ(log.find("keep what they held before"), std::string::npos) << log;

    const std::vector<std::string> expected{"rewritten", "two", "added"};
    for (int run = 0; run < 2; ++run) {
        RunResult next =
            RunSynchost(std::string("--sync-type 6 --conduit ") + TEST_CONDUIT_EXPENSE + " --key K");
        EXPECT_EQ(next.status, 0) << next.output;
        EXPECT_EQ(StoredRecords(), expected) << "after sync " << run + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, ConduitThatDidNotReturn,
                         ::testing::Values(EndCase{"crash", "Software\\Crash", "crashed with signal", true},
                                           EndCase{"exit", "Software\\Exit",
                                                   "ended its process with exit status 7 before it returned",
                                                   false}),
                         testsupport::NameFromField<&EndCase::what>());

struct ReaderCase {
    const char* what;
    bool readsFirstLine;  // the reader takes the first line before it goes (`| head -n 1`)
};

class OutputNobodyReads : public SynchostProcessTest, public ::testing::WithParamInterface<ReaderCase> {};

// When standard output is a pipe whose reader has gone, every conduit still runs to its end, the
// log keeps every line and the exit status is the sync's own.
TEST_P(OutputNobodyReads, TheSyncRunsToItsEnd) {
    WriteFileText(env_.syncRoot() + "/conduits.txt", std::string(TEST_CONDUIT_EXPENSE) + " Software\\A\n" +
                                                         TEST_CONDUIT_FINANCE + " Software\\B\n" +
                                                         TEST_CONDUIT_EXPENSE + " Software\\C\n");
    int output[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);  // synchost gets the write end only, as its stdout
    const pid_t host = StartSynchost({}, output[1]);
    ASSERT_GT(host, 0);
    close(output[1]);
    if (GetParam().readsFirstLine) {
        char byte = 0;
        while (read(output[0], &byte, 1) == 1 && byte != '\n') {
        }
    }
    close(output[0]);
    int status = 0;
    ASSERT_EQ(waitpid(host, &status, 0), host);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    const std::string log = ReadFileText(env_.user() + "/HotSync.log");
    EXPECT_EQ(Count(log, "\t19\tBeginning Tabrio Sync"), 2u) << log;
    EXPECT_EQ(Count(log, "\t20\tEnding Tabrio Sync"), 2u) << log;
    EXPECT_EQ(Count(log, "\t20\tEnding PocketMervane Sync"), 1u) << log;
    EXPECT_EQ(log.find("\t8\t"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Readers, OutputNobodyReads,
                         ::testing::Values(ReaderCase{"gone before the first line", false},
                                           ReaderCase{"gone after the first line", true}),
                         testsupport::NameFromField<&ReaderCase::what>());

// A conduit that never returns holds the sync: a second one stops with status 3 naming the host's
// process; SIGTERM to the host ends the conduit's process too and frees the folders.
TEST_F(SynchostProcessTest, AHangingConduitIsStoppedWithSigterm) {
    WriteFileText(env_.syncRoot() + "/conduits.txt", std::string(TEST_CONDUIT_CRASH) + " Software\\Hang\n" +
                                                         TEST_CONDUIT_EXPENSE + " Software\\After\n");
    std::string log;
    const pid_t host = StartUntilAConduitHangs(&log);
    ASSERT_GT(host, 0) << log;
    const pid_t conduit = std::stoi(log.substr(log.find(kHangs) + std::strlen(kHangs)));

    const std::string run = std::string("--conduit ") + TEST_CONDUIT_EXPENSE + " --key K";
    RunResult busy = RunSynchost("--wait 0 " + run);
    EXPECT_EQ(busy.status, 3) << busy.output;
    EXPECT_NE(busy.output.find("another synchronisation (process " + std::to_string(host) + ")"),
              std::string::npos)
        << busy.output;

    ASSERT_EQ(kill(host, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(host, &status, 0), host);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(WaitFor([&] { return ProcessEnded(conduit); }, 60)) << "conduit process " << conduit;
    RunResult after = RunSynchost("--wait 5 " + run);
    EXPECT_EQ(after.status, 0) << after.output;
}

struct KilledHostCase {
    const char* what;
    const char* key;        // the crash conduit's key
    bool childLeadsAGroup;  // the child left its conduit's group for a session of its own
};

class KilledHost : public SynchostProcessTest, public ::testing::WithParamInterface<KilledHostCase> {};

// A host killed while its conduit runs (a pulled cable's SIGKILL) takes the conduit's process with
// it, while a child that process forked (inside its group, or moved to a session of its own) runs
// on with its copies of the locks: the next sync ends it, as it runs this program, is this user's
// and holds the very locks, and says so in its output and in the HotSync log.
TEST_P(KilledHost, TheNextSyncEndsWhatItsConduitLeftAndSaysSo) {
    const KilledRun killed = KillTheHostOf(GetParam().key);
    ASSERT_GT(killed.child, 0);
    const pid_t child = killed.child;
    ASSERT_FALSE(ProcessEnded(child)) << "the conduit's helper outlives the killed host";

    RunResult next = RunSynchost(std::string("--wait 30 --conduit ") + TEST_CONDUIT_EXPENSE + " --key K");
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_TRUE(ProcessEnded(child)) << "the next sync ended what the killed sync's conduit left, child "
                                     << child;
    const std::string said = "The last synchronisation was cut off; its leftover conduit (process group " +
                             std::to_string(GetParam().childLeadsAGroup ? child : killed.conduit) +
                             ") was ended before this synchronisation began";
    EXPECT_EQ(Count(next.output, said), 1u) << next.output;
    EXPECT_EQ(Count(ReadFileText(env_.user() + "/HotSync.log"), "\t-1\t" + said + "\n"), 1u);
    // Only while it still runs: once ended, whoever adopted it reaps it and its id may be another's.
    if (!ProcessEnded(child)) kill(child, SIGKILL);

    RunResult after = RunSynchost(std::string("--wait 0 --conduit ") + TEST_CONDUIT_EXPENSE + " --key K");
    EXPECT_EQ(after.status, 0) << after.output;
    EXPECT_EQ(after.output.find("cut off"), std::string::npos) << "said once, by the sync that ended it";
}

INSTANTIATE_TEST_SUITE_P(
    Children, KilledHost,
    ::testing::Values(KilledHostCase{"ChildInTheConduitsGroup", "Software\\ForkHang", false},
                      KilledHostCase{"ChildInASessionOfItsOwn", "Software\\ForkSetsidHang", true}),
    testsupport::NameFromField<&KilledHostCase::what>());

// A child that kept its copies of the locks across exec runs another program: nothing shows it is
// this program's conduit process, so the next sync ends nothing, names it (id and command line,
// not the host that has ended) and ends as busy at once; once the user ends it, syncs run again.
TEST_F(SynchostProcessTest, ALeftoverRunningAnotherProgramIsNamedNotEnded) {
    const KilledRun killed = KillTheHostOf("Software\\ForkExecHang");
    ASSERT_GT(killed.child, 0);
    const pid_t child = killed.child, host = killed.host;
    ASSERT_TRUE(
        WaitFor([&] { return ReadFileText("/proc/" + std::to_string(child) + "/comm") == "sleep\n"; }, 30));

    // Asked to wait a minute for a busy folder, the sync still ends at once: the leftover will not
    // go by itself.
    const std::string run = std::string("--wait 60 --conduit ") + TEST_CONDUIT_EXPENSE + " --key K";
    const auto start = std::chrono::steady_clock::now();
    RunResult busy = RunSynchost(run);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "no wait for it";
    EXPECT_EQ(busy.status, 3) << busy.output;
    EXPECT_NE(
        busy.output.find("a process left by an earlier synchronisation holds the lock of the handheld "
                         "folder " +
                         env_.handheld() + " (that synchronisation, process " + std::to_string(host) +
                         ", has ended): process " + std::to_string(child) + " (sleep 120); it was not ended"),
        std::string::npos)
        << busy.output;
    EXPECT_FALSE(ProcessEnded(child));

    kill(child, SIGKILL);
    EXPECT_TRUE(WaitFor([&] { return ProcessEnded(child); }, 30));
    RunResult after = RunSynchost("--wait 5 " + run);
    EXPECT_EQ(after.status, 0) << after.output;
}

// The start-time field of /proc/<pid>/stat.
std::string StartTimeOf(pid_t pid) {
    const std::string stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return field;
}

// A process id that no process has now.
pid_t EndedProcessId() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// What anything that can write a folder can write into its lock file: a holder that has ended
// and, as its conduit's group, the group of `victim` with its real start time. The fields are
// laid out as a sync writes them (a holder's process id in 20 bytes, its conduit's group in 40);
// returns the forged holder's process id, which a sync that finds the lock held names.
pid_t ForgeLockFile(const std::string& folder, pid_t victim) {
    const pid_t ended = EndedProcessId();
    std::string holder = std::to_string(ended), group = std::to_string(victim) + " " + StartTimeOf(victim);
    holder.resize(19, ' ');
    group.resize(39, ' ');
    WriteFileText(folder + "/" + hhs::sync::kLockFileName, holder + "\n" + group + "\n");
    return ended;
}

struct ForeignCase {
    const char* what;
    bool holdsTheLock;  // the foreign process holds the handheld folder's lock (else it holds none)
    bool otherAccount;  // and runs as another account
};

class ForeignProcess : public SynchostProcessTest, public ::testing::WithParamInterface<ForeignCase> {
protected:
    void TearDown() override {
        if (foreign_ > 0) {
            kill(foreign_, SIGKILL);
            waitpid(foreign_, nullptr, 0);
        }
    }

    // A process in a session of its own that is not synchost: "sleep 300", or one of this test
    // program that holds the handheld folder's lock as a sync would (as another account's, it
    // opened the file before it gave up its rights).
    void StartForeign(const ForeignCase& c) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        foreign_ = fork();
        ASSERT_GE(foreign_, 0);
        if (foreign_ == 0) {
            setsid();
            if (!c.holdsTheLock) {
                close(ready[0]);
                close(ready[1]);
                execlp("sleep", "sleep", "300", nullptr);
                _exit(127);
            }
            const int fd =
                open((env_.handheld() + "/" + hhs::sync::kLockFileName).c_str(), O_RDWR | O_CREAT, 0644);
            if (c.otherAccount && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_len = 1;
            if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0 || write(ready[1], "x", 1) != 1) _exit(1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char byte = 0;
        if (c.holdsTheLock) {
            ASSERT_EQ(read(ready[0], &byte, 1), 1);
        }
        close(ready[0]);
        ASSERT_TRUE(WaitFor([&] { return !StartTimeOf(foreign_).empty(); }, 10));
    }

    pid_t foreign_ = -1;
};

// A lock file written to name another program's group (a shared or mounted folder, another
// account) never makes a sync signal it: with the lock free the sync runs and the program lives
// on; with the lock held by it the sync names it and ends as busy at once, and it lives on.
TEST_P(ForeignProcess, NamedByALockFileIsNeverSignalled) {
    const ForeignCase& c = GetParam();
    if (c.otherAccount && geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another account";
    StartForeign(c);
    const pid_t forged = ForgeLockFile(env_.handheld(), foreign_);
    ForgeLockFile(env_.user(), foreign_);

    const auto start = std::chrono::steady_clock::now();
    RunResult run = RunSynchost(std::string("--wait 60 --conduit ") + TEST_CONDUIT_EXPENSE + " --key K");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << run.output;
    EXPECT_FALSE(ProcessEnded(foreign_)) << run.output;
    EXPECT_EQ(run.output.find("cut off"), std::string::npos) << run.output;
    if (!c.holdsTheLock) {
        EXPECT_EQ(run.status, 0) << run.output;
        return;
    }
    EXPECT_EQ(run.status, 3) << run.output;
    // The forged file was read: the sync names the holder it forged as the ended one.
    EXPECT_NE(run.output.find("(that synchronisation, process " + std::to_string(forged) + ", has ended)"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(": process " + std::to_string(foreign_) + " ("), std::string::npos)
        << run.output;
    EXPECT_NE(
        run.output.find(c.otherAccount ? ") of another account; it was not ended" : "); it was not ended"),
        std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("Beginning"), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, ForeignProcess,
                         ::testing::Values(ForeignCase{"SleepHoldingNoLock", false, false},
                                           ForeignCase{"AnotherProgramHoldingTheLock", true, false},
                                           ForeignCase{"AnotherAccountHoldingTheLock", true, true}),
                         testsupport::NameFromField<&ForeignCase::what>());

struct LeftoverCase {
    const char* what;
    const char* key;  // the crash conduit's key
    int status;       // the host's exit status
    const char* said;
};

class ConduitThatLeavesAChild : public SynchostProcessTest,
                                public ::testing::WithParamInterface<LeftoverCase> {};

// A child the conduit started holds none of the folders and is not waited for: the host ends at
// once with its lines, the child is ended with the conduit's process, and the next sync starts
// at once.
TEST_P(ConduitThatLeavesAChild, NeitherHoldsTheFoldersNorDelaysTheHost) {
    const LeftoverCase& c = GetParam();
    const auto start = std::chrono::steady_clock::now();
    RunResult first = RunSynchost(std::string("--conduit ") + TEST_CONDUIT_CRASH + " --key '" + c.key + "'");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(first.status, c.status) << first.output;
    EXPECT_NE(first.output.find(c.said), std::string::npos) << first.output;
    // A host that waited for the child would take its whole sleep; a busy machine takes far less.
    EXPECT_LT(took, std::chrono::seconds(60)) << "the child sleeps 120 seconds";
    const std::string sleeps = "Conduit child ";
    const std::size_t at = first.output.find(sleeps);
    ASSERT_NE(at, std::string::npos) << first.output;
    const pid_t child = std::stoi(first.output.substr(at + sleeps.size()));
    EXPECT_TRUE(WaitFor([&] { return ProcessEnded(child); }, 60)) << "child " << child;

    RunResult next = RunSynchost(std::string("--wait 0 --conduit ") + TEST_CONDUIT_EXPENSE + " --key K");
    EXPECT_EQ(next.status, 0) << next.output;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ConduitThatLeavesAChild,
    ::testing::Values(LeftoverCase{"returns", "Software\\ForkReturn", 0, "  result: 0\n"},
                      // A sanitizer build reports the fault itself and may end the process another way.
                      LeftoverCase{"crashes", "Software\\ForkCrash", 1, "  not clean: the conduit "}),
    testsupport::NameFromField<&LeftoverCase::what>());

// The host's result line is its own: a conduit that closes its standard output does not lose it.
TEST_F(SynchostProcessTest, PrintsTheResultOfAConduitThatClosedItsOutput) {
    RunResult r =
        RunSynchost(std::string("--conduit ") + TEST_CONDUIT_CRASH + " --key 'Software\\CloseOutput'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("  result: 0\n"), std::string::npos) << r.output;
}

// Started with its output and error closed, the host gives them to nothing it opens: the lock
// files hold only the holder's process id (and, once its conduits have ended, no conduit's
// process), and the sync runs as ever.
TEST_F(SynchostProcessTest, StartedWithOutputAndErrorClosed) {
    WriteFileText(env_.syncRoot() + "/conduits.txt", std::string(TEST_CONDUIT_EXPENSE) + " Software\\A\n" +
                                                         TEST_CONDUIT_FINANCE + " Software\\B\n");
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        close(1);
        close(2);
        execl(SYNCHOST_PATH, SYNCHOST_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(host, &status, 0), host);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string holder = std::to_string(host);
    holder.resize(19, ' ');
    holder += '\n' + std::string(39, ' ') + '\n';
    for (const std::string& folder : {env_.handheld(), env_.user()})
        EXPECT_EQ(ReadFileText(folder + "/" + hhs::sync::kLockFileName), holder) << folder;
    const std::string log = ReadFileText(env_.user() + "/HotSync.log");
    EXPECT_EQ(Count(log, "\t20\tEnding Tabrio Sync"), 1u) << log;
    EXPECT_EQ(Count(log, "\t20\tEnding PocketMervane Sync"), 1u) << log;
}

struct OpenSettingsCase {
    const char* what;
    const char* syncType;  // "0" runs the conduits' settings code too; "6" only the host's key check
    bool hiveGroupWritable;
    bool configFolderOpen;     // the folder above the registry folder writable by everyone
    bool configFolderForeign;  // that folder owned by another account (needs root to arrange)
    const char* said;
    bool threeHives = false;  // the other two hives exist too, as after the main job
};

class SettingsOthersCanChange : public SynchostProcessTest,
                                public ::testing::WithParamInterface<OpenSettingsCase> {};

// However many conduit processes read the settings, a run says once that others can change them.
TEST_P(SettingsOthersCanChange, IsSaidOncePerRun) {
    const OpenSettingsCase& c = GetParam();
    if (c.configFolderForeign && geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder to another account";
    const std::string registry = env_.config() + "/registry";
    ASSERT_EQ(mkdir(registry.c_str(), 0700), 0);
    const std::string hive = registry + "/current_user.reg";
    WriteFileText(hive, "HHSREG 1\nK =Software\\A\nK =Software\\B\nK =Software\\C\n");
    ASSERT_EQ(chmod(hive.c_str(), c.hiveGroupWritable ? 0620 : 0600), 0);
    if (c.threeHives) {
        for (const char* other : {"/classes_root.reg", "/local_machine.reg"}) {
            WriteFileText(registry + other, "HHSREG 1\n");
            ASSERT_EQ(chmod((registry + other).c_str(), 0600), 0);
        }
    }
    if (c.configFolderOpen) {
        ASSERT_EQ(chmod(env_.config().c_str(), 0777), 0);
    }
    if (c.configFolderForeign) {
        ASSERT_EQ(chown(env_.config().c_str(), 12345, 12345), 0);
    }
    WriteFileText(env_.syncRoot() + "/conduits.txt", std::string(TEST_CONDUIT_EXPENSE) + " Software\\A\n" +
                                                         TEST_CONDUIT_FINANCE + " Software\\B\n" +
                                                         TEST_CONDUIT_EXPENSE + " Software\\C\n");
    RunResult r = RunSynchost(std::string("--sync-type ") + c.syncType);
    chmod(env_.config().c_str(), 0755);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Count(r.output, "can be changed by other accounts"), 1u) << r.output;
    EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    if (c.threeHives) {
        for (const char* named :
             {"/classes_root.reg, ", "/current_user.reg and ", "/local_machine.reg can"}) {
            EXPECT_NE(r.output.find(registry + named), std::string::npos) << named << "\n" << r.output;
        }
    }
    EXPECT_EQ(Count(r.output, "conduit: "), 3u) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsOthersCanChange,
    ::testing::Values(OpenSettingsCase{"hive writable by the group", "6", true, false, false, "(file 0620)"},
                      OpenSettingsCase{"settings folder writable by everyone", "0", false, true, false,
                                       " 0777)"},
                      OpenSettingsCase{"settings folder of another account", "0", false, false, true,
                                       " owned by account 12345)"},
                      OpenSettingsCase{"settings folder open above three hives", "0", true, true, false,
                                       "; file current_user.reg 0620); their settings are "
                                       "used all the same",
                                       true}),
    testsupport::NameFromField<&OpenSettingsCase::what>());

}  // namespace
