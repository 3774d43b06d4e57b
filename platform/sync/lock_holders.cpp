// What /proc says of the processes that hold a lock file. /proc is read through the process's own
// file system, never through one a test installed: it describes processes, not stored data.
#include "lock_holders.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "atomic_file.h"
#include "file_system.h"
#include "sync_host.h"
#include "win_file.h"

namespace hhs::sync::detail {
namespace {

constexpr std::uint64_t kProcFileLimit = 4096;
// A command line is shown up to this length.
constexpr std::size_t kShownCommandLine = 160;

std::string ProcPath(long pid, const std::string& part) {
    return "/proc/" + std::to_string(pid) + "/" + part;
}

std::string ReadProcText(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(DefaultFileSystem(), path, bytes, nullptr, kProcFileLimit)) return {};
    return std::string(bytes.begin(), bytes.end());
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool IsProcessId(const std::string& name) {
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos && name.size() < 10;
}

// Both the real and the effective user id of the process are this process's.
bool RunsAsThisUser(long pid) {
    const std::string status = ReadProcText(ProcPath(pid, "status"));
    const std::size_t at = status.find("\nUid:");
    unsigned long real = 0, effective = 0;
    return at != std::string::npos &&
           std::sscanf(status.c_str() + at + 5, "%lu %lu", &real, &effective) == 2 && real == ::getuid() &&
           effective == ::geteuid();
}

// True when an open file of `pid` is `lockPath` and holds a lock (its fdinfo lists one: a lock of
// the open file description, shared by every copy a fork made).
bool HoldsLockOn(long pid, const std::string& lockPath) {
    std::vector<FolderEntry> descriptors;
    if (DefaultFileSystem().ListFolder(ProcPath(pid, "fd"), descriptors) != ERROR_SUCCESS) return false;
    for (const FolderEntry& fd : descriptors) {
        if (!IsProcessId(fd.name) || !SameFile(ProcPath(pid, "fd/" + fd.name), lockPath)) continue;
        const std::string info = ReadProcText(ProcPath(pid, "fdinfo/" + fd.name));
        if (info.find("\nlock:") != std::string::npos || info.rfind("lock:", 0) == 0) return true;
    }
    return false;
}

}  // namespace

std::string CommandLineOf(long pid) {
    std::string text = ReadProcText(ProcPath(pid, "cmdline"));
    while (!text.empty() && text.back() == '\0') text.pop_back();
    for (char& c : text)
        if (c == '\0') c = ' ';
    if (text.empty()) {
        text = ReadProcText(ProcPath(pid, "comm"));
        while (!text.empty() && text.back() == '\n') text.pop_back();
        text = "[" + text + "]";
    }
    if (text.size() > kShownCommandLine) text = text.substr(0, kShownCommandLine) + "...";
    return PrintableText(text);
}

bool ProcessStart(long pid, unsigned long long* start, long* group) {
    const std::string text = ReadProcText(ProcPath(pid, "stat"));
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    char state = 0;
    long ppid = 0;
    // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime cutime
    // cstime priority nice threads itrealvalue starttime
    return std::sscanf(text.c_str() + close + 1,
                       " %c %ld %ld %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                       &state, &ppid, group, start) == 4 &&
           state != 'Z' && state != 'X';
}

// What tells whether `pid` is what a killed sync of this program left (LockHolder::Ours), as
// /proc shows it now; false when there is no such process.
bool DescribeProcess(long pid, LockHolder& holder) {
    holder.pid = pid;
    if (!ProcessStart(pid, &holder.start, &holder.group)) return false;
    holder.sameUser = RunsAsThisUser(pid);
    holder.sameProgram = SameFile(ProcPath(pid, "exe"), "/proc/self/exe");
    holder.conduitProcess = ReadProcText(ProcPath(pid, "comm")) == std::string(kConduitProcessName) + "\n";
    return true;
}

std::vector<LockHolder> FindLockHolders(const std::string& lockPath) {
    std::vector<LockHolder> holders;
    std::vector<FolderEntry> entries;
    if (DefaultFileSystem().ListFolder("/proc", entries) != ERROR_SUCCESS) return holders;
    const long self = ::getpid();
    for (const FolderEntry& entry : entries) {
        if (!IsProcessId(entry.name)) continue;
        const long pid = std::stol(entry.name);
        LockHolder holder;
        if (pid == self || !HoldsLockOn(pid, lockPath) || !DescribeProcess(pid, holder)) continue;
        holder.runs = CommandLineOf(pid);
        holders.push_back(holder);
    }
    return holders;
}

void NameConduitProcess() {
    ::prctl(PR_SET_NAME, kConduitProcessName, 0, 0, 0);
}

bool EndLockHolder(const LockHolder& holder) {
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(holder.pid), 0));
    if (pidfd < 0) return false;
    // The descriptor names the process that had the id when it was opened: the one checked, when
    // its start time is still the same. It is looked at once more through it, as it may have run
    // another program since it was found (exec keeps the lock, not the conduit process's name).
    LockHolder now;
    bool sent = false;
    if (DescribeProcess(holder.pid, now) && now.start == holder.start && now.Ours())
        sent = ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
    ::close(pidfd);
    return sent;
#else
    (void)holder;
    return false;
#endif
}

}  // namespace hhs::sync::detail
