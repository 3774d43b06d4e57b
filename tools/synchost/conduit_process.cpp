#include "conduit_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "sync_host.h"

namespace synchost {
namespace {

// Exit status of a conduit process whose host was gone before it could start.
constexpr int kConduitHostGone = 125;
// Signals that end the host; each takes the running conduit's process group with it.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The process group of the conduit process running now (0 between conduits), for the handler.
volatile std::sig_atomic_t runningGroup = 0;

void EndRunningGroupAndDie(int signal) {
    if (const pid_t group = runningGroup; group > 0) ::kill(-group, SIGKILL);
    std::signal(signal, SIG_DFL);
    ::raise(signal);  // delivered, with its default action, once this handler returns
}

void EndRunningGroupWithHost() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int signal : kEndingSignals)
        if (std::signal(signal, EndRunningGroupAndDie) == SIG_IGN) std::signal(signal, SIG_IGN);
}

// Takes what the process left in the channel without waiting: the report is written before
// the process ends, and its children, which may hold the channel open, are not waited for.
bool TakeReport(int fd, ConduitReport& report) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ssize_t got;
    do got = ::read(fd, &report, sizeof report);
    while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof report);
}

void WriteAll(int fd, const void* buffer, std::size_t size) {
    const auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, bytes + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        done += static_cast<std::size_t>(put);
    }
}

// The start of the conduit's process: a group of its own, the host's signal handlers undone.
void BecomeConduitProcess(pid_t parent) {
    ::setpgid(0, 0);
    // A sync is one process to the user: when the host dies (a kill, a pulled cable's
    // SIGKILL), its conduit dies with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(kConduitHostGone);
    for (int signal : kEndingSignals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == EndRunningGroupAndDie)
            std::signal(signal, SIG_DFL);
    }
    // Not the terminal's foreground group: reading or writing the terminal must not stop it.
    std::signal(SIGTTIN, SIG_IGN);
    std::signal(SIGTTOU, SIG_IGN);
    hhs::sync::ContinueSyncInChildProcess();
}

}  // namespace

ConduitOutcome RunInChildProcess(const std::function<ConduitReport()>& work) {
    ConduitOutcome outcome;
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        outcome.why = std::string("cannot make a pipe: ") + std::strerror(errno);
        return outcome;
    }
    EndRunningGroupWithHost();
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        outcome.why = std::string("cannot start a process: ") + std::strerror(errno);
        ::close(channel[0]);
        ::close(channel[1]);
        return outcome;
    }
    if (child == 0) {
        BecomeConduitProcess(parent);
        ::close(channel[0]);
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        const ConduitReport report = work();
        std::fflush(stdout);
        std::fflush(stderr);
        WriteAll(channel[1], &report, sizeof report);
        // No exit handlers or destructors: they belong to the host, which goes on.
        ::_exit(0);
    }
    ::setpgid(child, child);  // also here, so the group exists before the host may end it
    runningGroup = child;
    hhs::sync::NoteConduitProcess(child);  // for the next sync, should this host be killed
    ::close(channel[1]);
    // Waited for without reaping, so its process id (the group's) cannot be reused while what the
    // conduit started and left running is ended with the group.
    siginfo_t ended{};
    while (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    ::kill(-child, SIGKILL);
    ConduitReport report;
    const bool reported = TakeReport(channel[0], report);
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    runningGroup = 0;
    hhs::sync::NoteConduitProcess(0);
    if (reported && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        outcome.kind = ConduitOutcome::Kind::kReturned;
        outcome.report = report;
    } else if (WIFSIGNALED(status)) {
        outcome.kind = ConduitOutcome::Kind::kKilled;
        outcome.signal = WTERMSIG(status);
    } else {
        outcome.kind = ConduitOutcome::Kind::kExited;
        outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return outcome;
}

std::string DescribeFailure(const ConduitOutcome& outcome) {
    switch (outcome.kind) {
        case ConduitOutcome::Kind::kReturned:
            return {};
        case ConduitOutcome::Kind::kKilled:
            return "crashed with signal " + std::to_string(outcome.signal) + " (" +
                   ::strsignal(outcome.signal) + ")";
        case ConduitOutcome::Kind::kExited:
            return "ended its process with exit status " + std::to_string(outcome.exitStatus) +
                   " before it returned";
        case ConduitOutcome::Kind::kNotStarted:
            break;
    }
    return "was not run: " + outcome.why;
}

}  // namespace synchost
