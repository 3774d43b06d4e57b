#include "conduit_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace synchost {
namespace {

// Reads exactly `size` bytes; false at an early end (the child ended before it wrote them).
bool ReadAll(int fd, void* buffer, std::size_t size) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, bytes + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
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

}  // namespace

ConduitOutcome RunInChildProcess(const std::function<ConduitReport()>& work) {
    ConduitOutcome outcome;
    int channel[2];
    if (::pipe(channel) != 0) {
        outcome.why = std::string("cannot make a pipe: ") + std::strerror(errno);
        return outcome;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child < 0) {
        outcome.why = std::string("cannot start a process: ") + std::strerror(errno);
        ::close(channel[0]);
        ::close(channel[1]);
        return outcome;
    }
    if (child == 0) {
        ::close(channel[0]);
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        const ConduitReport report = work();
        std::fflush(stdout);
        std::fflush(stderr);
        WriteAll(channel[1], &report, sizeof report);
        // No exit handlers or destructors: they belong to the host, which goes on.
        ::_exit(0);
    }
    ::close(channel[1]);
    ConduitReport report;
    const bool reported = ReadAll(channel[0], &report, sizeof report);
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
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
