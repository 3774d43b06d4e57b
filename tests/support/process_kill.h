// Real-process kill trials for tests of durable paths: run a program (or a function in a forked
// child), SIGKILL it at a chosen moment, and tell what happened. A trial's moment is a delay in
// microseconds; `SpreadDelays` spreads a number of trials over the time a clean run takes, so the
// kills land early, late and everywhere between. A kill that must land at one exact place of a
// sync's work is the sync's own: synchost_kill_point kills itself there (RunProgramToKillPoint).
// A kill or a check that needs the child to have reached a state waits for that state, never for
// a time: RunProgramKilledWhen kills once a condition holds, HoldingChild returns once the child
// has said it holds what it took.
//
// Header-only; POSIX. Children are started with fork/exec (no shell), standard input from
// /dev/null and standard output and error into a file of the caller's choice (or /dev/null), so a
// killed child leaves no pipe half read.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// How a child run ended.
struct ChildEnd {
    bool killed = false;  // our SIGKILL ended it before it finished
    int exitStatus = -1;  // the exit status when it exited by itself, else -1
    int signal = 0;       // the signal that ended it, 0 when it exited
    std::chrono::microseconds elapsed{0};
};

// What a kill reaches: the child alone, or the child and every process it started. With
// kProcessGroup the child leads a process group of its own, the SIGKILL goes to the whole group
// (as everything of a run dies when the machine stops), and the run ends only when no process of
// the group is left, however the child ended, nor, after a kill, any process the child started in
// a group of its own (a host's conduit process, which dies a moment after its host).
enum class KillScope { kProcess, kProcessGroup };

namespace detail {
// True while a process of group `group` is alive (a zombie is not).
inline bool GroupAlive(pid_t group) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    bool alive = false;
    while (dirent* entry = ::readdir(proc)) {
        std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        // pid (comm) state ppid pgrp ...: the fields after the last ')'.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 &&
            pgrp == group && state != 'Z' && state != 'X')
            alive = true;
    }
    ::closedir(proc);
    return alive;
}

// Kills what is left of group `group` and waits (up to two seconds) until none of it runs.
inline void EndGroup(pid_t group) {
    if (group <= 0) return;
    ::kill(-group, SIGKILL);
    for (int wait = 0; wait < 400 && GroupAlive(group); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

inline void RedirectStandardStreams(const std::string& outputFile) {
    int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0) {
        ::dup2(in, 0);
        ::close(in);
    }
    const char* target = outputFile.empty() ? "/dev/null" : outputFile.c_str();
    int out = ::open(target, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::close(out);
    }
}

// Says, given the time since the start, whether the child is to be killed now.
using KillMoment = std::function<bool(std::chrono::microseconds sinceStart)>;

// Waits for `pid`; kills it with SIGKILL once `killNow` says so (looked at every `poll`).
inline ChildEnd WaitOrKill(pid_t pid, const KillMoment& killNow, KillScope scope,
                           std::chrono::microseconds poll = std::chrono::microseconds(200)) {
    ChildEnd end;
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return end;
        const auto since =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        if (killNow(since) && !end.killed) {
            // A group is stopped first, so none of it runs on between the moment and the kill.
            if (scope == KillScope::kProcessGroup) ::kill(-pid, SIGSTOP);
            ::kill(scope == KillScope::kProcessGroup ? -pid : pid, SIGKILL);
            end.killed = true;
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(poll);
    }
    end.elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    if (scope == KillScope::kProcessGroup) EndGroup(pid);
    if (WIFEXITED(status)) {
        end.exitStatus = WEXITSTATUS(status);
        end.killed = false;  // it finished before the kill reached it
    } else if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    }
    return end;
}

// Kills once `killAfter` has passed (never when it is negative).
inline KillMoment After(std::chrono::microseconds killAfter) {
    return
        [killAfter](std::chrono::microseconds since) { return killAfter.count() >= 0 && since >= killAfter; };
}

inline pid_t StartProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                          const std::string& outputFile, KillScope scope) {
    pid_t pid = ::fork();
    if (pid < 0) return pid;
    if (pid == 0) {
        if (scope == KillScope::kProcessGroup) ::setpgid(0, 0);
        RedirectStandardStreams(outputFile);
        for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // Set on both sides, so the group exists before either side goes on.
    if (scope == KillScope::kProcessGroup) ::setpgid(pid, pid);
    return pid;
}

}  // namespace detail

// True while a process other than this one, and not a zombie, has `entry` ("NAME=value") in the
// environment it was started with: what a killed program started (a host's conduit process, which
// ends on its own once it learns that its parent is gone) may still be running.
inline bool ProcessWithEnvironmentAlive(const std::string& entry) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    bool alive = false;
    const std::string self = std::to_string(::getpid());
    while (dirent* dir = ::readdir(proc)) {
        const std::string pid = dir->d_name;
        if (pid == self || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
        char state = 0;
        if (std::sscanf(line.c_str() + line.rfind(')') + 1, " %c", &state) != 1 || state == 'Z' ||
            state == 'X')
            continue;
        std::ifstream environ("/proc/" + pid + "/environ", std::ios::binary);
        for (std::string variable; std::getline(environ, variable, '\0');)
            if (variable == entry) alive = true;
    }
    ::closedir(proc);
    return alive;
}

// Waits until no process has `entry` in its environment (ProcessWithEnvironmentAlive); false when
// one still does after `limit`.
inline bool WaitUntilNoProcessHasEnvironment(const std::string& entry,
                                             std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (ProcessWithEnvironmentAlive(entry)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

namespace detail {
// Runs a program until it ends, killing it (or its group) once `moment` says so (looked at every
// `poll`). A killed host's conduit process, in a group of its own, dies a moment after the host
// and holds the files it had open until then: after a group's kill the run returns once no
// process the program started is left (each run carries an environment entry of its own to tell
// them). One still there after a minute makes the run count as not killed, so the trial fails
// rather than race it.
inline ChildEnd RunAndOutlive(const std::vector<std::string>& argv, std::vector<std::string> environment,
                              const std::string& outputFile, KillScope scope, const KillMoment& moment,
                              std::chrono::microseconds poll) {
    static int runs = 0;
    const std::string token = "TEST_RUN_TOKEN=" + std::to_string(::getpid()) + "-" + std::to_string(++runs);
    environment.push_back(token);
    const pid_t pid = StartProgram(argv, environment, outputFile, scope);
    if (pid < 0) return {};
    ChildEnd end = WaitOrKill(pid, moment, scope, poll);
    if (scope == KillScope::kProcessGroup && end.signal == SIGKILL) {
        end.killed = true;  // by the test or by the program's own kill point
        if (!WaitUntilNoProcessHasEnvironment(token)) end.killed = false;
    }
    return end;
}

// Runs a program with the kill point of kill_point.cpp, in a group of its own, until it ends;
// `killed` says its kill point ended it.
inline ChildEnd RunUntilItsKillPoint(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& environment,
                                     const std::string& outputFile) {
    return RunAndOutlive(
        argv, environment, outputFile, KillScope::kProcessGroup,
        [](std::chrono::microseconds) { return false; }, std::chrono::milliseconds(1));
}
}  // namespace detail

// Runs `argv` (argv[0] is the program path) with extra environment entries "NAME=value" added to
// this process's environment; kills it after `killAfter` (negative: let it finish).
inline ChildEnd RunProgramKilledAfter(const std::vector<std::string>& argv,
                                      std::chrono::microseconds killAfter,
                                      const std::vector<std::string>& environment = {},
                                      const std::string& outputFile = {},
                                      KillScope scope = KillScope::kProcess) {
    return detail::RunAndOutlive(argv, environment, outputFile, scope, detail::After(killAfter),
                                 std::chrono::microseconds(200));
}

// Runs `argv` as RunProgramKilledAfter does and kills it once `reached` says the state a test needs
// has come (a pid written, a file present), looked at every millisecond; a child that ends first is
// not killed. `reached` must turn true by itself: it is asked until then, however long that takes,
// unless the child ends.
inline ChildEnd RunProgramKilledWhen(const std::vector<std::string>& argv,
                                     const std::function<bool()>& reached,
                                     const std::vector<std::string>& environment = {},
                                     const std::string& outputFile = {},
                                     KillScope scope = KillScope::kProcess) {
    return detail::RunAndOutlive(
        argv, environment, outputFile, scope, [&reached](std::chrono::microseconds) { return reached(); },
        std::chrono::milliseconds(1));
}

// Runs `argv`, a program with the kill point of kill_point.cpp (synchost_kill_point), with every
// process it starts in a group of its own, until it ends; the kill point kills the group once the
// change log `log` holds `entries` whole entries. `killed` says it did, before the run could end.
inline ChildEnd RunProgramToKillPoint(const std::vector<std::string>& argv, const std::string& log,
                                      std::size_t entries, std::vector<std::string> environment = {},
                                      const std::string& outputFile = {}) {
    environment.push_back("KILL_POINT_LOG=" + log);
    environment.push_back("KILL_POINT_ENTRIES=" + std::to_string(entries));
    return detail::RunUntilItsKillPoint(argv, environment, outputFile);
}

// Runs `argv` as RunProgramToKillPoint does; the kill point kills the group at the first sync call
// of kind `call` (its number in hhs::sync::SyncCall), before it runs.
inline ChildEnd RunProgramToKillCall(const std::vector<std::string>& argv, int call,
                                     std::vector<std::string> environment = {},
                                     const std::string& outputFile = {}) {
    environment.push_back("KILL_POINT_CALL=" + std::to_string(call));
    return detail::RunUntilItsKillPoint(argv, environment, outputFile);
}

// Runs `body` in a forked child (which exits 0 when it returns) and kills it after `killAfter`.
// For tests that drive a library in-process; the child must not use the parent's test framework.
inline ChildEnd RunFunctionKilledAfter(const std::function<void()>& body, std::chrono::microseconds killAfter,
                                       const std::string& outputFile = {}) {
    pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        detail::RedirectStandardStreams(outputFile);
        body();
        ::_exit(0);
    }
    return detail::WaitOrKill(pid, detail::After(killAfter), KillScope::kProcess);
}

// How a child run that reported its steps ended, and the steps it reported (also those between
// the moment and the kill).
struct SteppedEnd {
    ChildEnd end;
    int steps = 0;
};

// Runs `body` in a forked child as RunFunctionKilledAfter does, handing it `step`, which it calls
// each time a step of its work has returned; kills it once it has reported `steps` steps and `then`
// has passed since. A child to be killed after its last step waits for the kill (pause) instead
// of returning.
inline SteppedEnd RunFunctionKilledAfterSteps(
    const std::function<void(const std::function<void()>& step)>& body, int steps,
    std::chrono::microseconds then) {
    SteppedEnd out;
    int report[2];
    if (::pipe(report) != 0) return out;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return out;
    }
    if (pid == 0) {
        ::close(report[0]);
        detail::RedirectStandardStreams({});
        body([&] {
            if (::write(report[1], "x", 1) != 1) ::_exit(126);
        });
        ::_exit(0);
    }
    ::close(report[1]);
    char byte = 0;
    while (out.steps < steps && ::read(report[0], &byte, 1) == 1) ++out.steps;
    out.end = detail::WaitOrKill(pid, detail::After(then), KillScope::kProcess);
    while (::read(report[0], &byte, 1) == 1) ++out.steps;
    ::close(report[0]);
    return out;
}

// A forked child that takes something another process is to meet (opens a file, takes a lock),
// says so once it has, and holds it until it is ended: the constructor returns when the child has
// said whether it holds it (or has ended), so the test goes on in the state it needs, whatever the
// machine's load. The child is killed with SIGKILL by End or the destructor, and when this process
// ends.
class HoldingChild {
public:
    // `take` runs in the child: true when it holds what it took. It must not use the parent's test
    // framework.
    explicit HoldingChild(const std::function<bool()>& take) {
        int said[2];
        if (::pipe(said) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(said[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            detail::RedirectStandardStreams({});
            const char word = take() ? 'y' : 'n';
            if (::write(said[1], &word, 1) != 1 || word != 'y') ::_exit(1);
            for (;;) ::pause();
        }
        ::close(said[1]);
        char word = 0;
        holding_ = pid_ > 0 && ::read(said[0], &word, 1) == 1 && word == 'y';
        ::close(said[0]);
    }
    HoldingChild(const HoldingChild&) = delete;
    HoldingChild& operator=(const HoldingChild&) = delete;
    ~HoldingChild() { End(); }

    bool Holding() const { return holding_; }
    // Kills the child and waits until it is gone (what it held is then free).
    void End() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        holding_ = false;
    }

private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

// `trials` kill moments spread over [0, cleanRun] (the time a clean run takes), each moved by a
// little deterministic jitter from `seed` so repeated runs of a test hit the same moments.
inline std::vector<std::chrono::microseconds> SpreadDelays(std::chrono::microseconds cleanRun, int trials,
                                                           std::uint32_t seed = 1) {
    std::vector<std::chrono::microseconds> delays;
    if (trials <= 0) return delays;
    const std::int64_t span = cleanRun.count() > 0 ? cleanRun.count() : 1;
    std::uint32_t state = seed ? seed : 1;
    for (int i = 0; i < trials; ++i) {
        state = state * 1664525u + 1013904223u;  // a small LCG: same moments on every run
        const std::int64_t slot = span * i / trials;
        const std::int64_t jitter =
            (span / trials) > 0 ? std::int64_t(state % std::uint32_t(span / trials)) : 0;
        delays.emplace_back(slot + jitter);
    }
    return delays;
}

}  // namespace testsupport
