// A conduit whose OpenConduit never returns, for the host's tests. It writes a log line and a
// progress text; when the handheld holds "Crash DB" it rewrites that database's first record as
// "rewritten" and adds the record "added" (and stores nothing). Then the last component of its
// registry key says how it ends: "...\Exit" ends its process with exit status 7, "...\Hang" logs
// "Hanging conduit waits in process <id>" and waits for ever, "...\CloseOutput" closes its
// standard output and returns 0, "...\ForkReturn" starts a child that sleeps 120 seconds (logging
// "Conduit child <id> sleeps") and returns 0, "...\ForkCrash" does the same and then crashes,
// "...\ForkHang" does the same and then hangs as "...\Hang" does, "...\ForkSetsidHang" does so
// with a child that moves to a session of its own first, "...\ForkExecHang" with a child that
// also keeps its copies of the folder locks across exec and execs "sleep 120", any other writes
// through a null pointer. The host must name it, keep what it printed and still run the conduits after it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "conduit_interface.h"
#include "sync_api.h"
#include "sync_test_records.h"

namespace {

constexpr int kExitStatus = 7;
constexpr unsigned kChildSleepSeconds = 120;

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Changes "Crash DB" through the sync calls, leaving the database open and the conduit registered,
// as a conduit that dies part way does.
void ChangeCrashDatabase() {
    DWORD conduit = 0;
    BYTE db = 0;
    if (SyncRegisterConduit(&conduit) != 0 || SyncOpenDatabase("Crash DB", 0, &db, SYNC_MODE_READ_WRITE) != 0)
        return;
    SyncRecordDesc first{};
    first.handle = db;
    first.index = 0;
    if (SyncReadRecordByIndex(&first) != 0) return;
    DWORD id = first.recordId;
    if (testsupport::WriteSyncRecord(db, "rewritten", 0, 0, id) != 0) return;
    DWORD added = 0;
    testsupport::WriteSyncRecord(db, "added", 0, 0, added);
}

// Lets the copies of the folders' lock files survive exec, as a careless helper might.
void KeepLockFilesAcrossExec() {
    for (int fd = 3; fd < 1024; ++fd) {
        char target[4096] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
        if (size > 0 && EndsWith(std::string(target, static_cast<std::size_t>(size)), "/.hhsync.lock"))
            ::fcntl(fd, F_SETFD, 0);
    }
}

enum class ChildKind { kInGroup, kOwnSession, kExecsSleep };

// A child left behind, as a conduit that starts a helper and forgets it does.
void StartSleepingChild(ChildKind kind) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (kind != ChildKind::kInGroup) ::setsid();
        if (kind == ChildKind::kExecsSleep) {
            KeepLockFilesAcrossExec();
            ::execlp("sleep", "sleep", std::to_string(kChildSleepSeconds).c_str(), nullptr);
        }
        ::sleep(kChildSleepSeconds);
        ::_exit(0);
    }
    const std::string line = "Conduit child " + std::to_string(child) + " sleeps";
    LogAddLine(line.c_str(), -1, 0);
}

}  // namespace

CONDUIT_EXPORT long GetConduitName(char* buffer, WORD size) {
    if (!buffer || size == 0) return -1;
    std::memset(buffer, 0, size);
    std::strncpy(buffer, "Crashing Conduit", size - 1u);
    return 0;
}

CONDUIT_EXPORT DWORD GetConduitVersion() {
    return kConduitVersion;
}

CONDUIT_EXPORT long ConfigureConduit(ConduitConfig*) {
    return 0;
}

CONDUIT_EXPORT long OpenConduit(ConduitProgressFn progress, SyncProperties* properties) {
    LogAddLine("Crashing conduit starts", -1, 0);
    if (progress) progress("about to crash");
    ChangeCrashDatabase();
    const std::string key =
        properties ? std::string(properties->registryKey,
                                 strnlen(properties->registryKey, sizeof properties->registryKey))
                   : std::string();
    if (EndsWith(key, "\\Exit")) ::_exit(kExitStatus);
    if (EndsWith(key, "\\CloseOutput")) {
        std::fclose(stdout);
        return 0;
    }
    if (EndsWith(key, "\\ForkReturn") || EndsWith(key, "\\ForkCrash") || EndsWith(key, "\\ForkHang"))
        StartSleepingChild(ChildKind::kInGroup);
    if (EndsWith(key, "\\ForkSetsidHang")) StartSleepingChild(ChildKind::kOwnSession);
    if (EndsWith(key, "\\ForkExecHang")) StartSleepingChild(ChildKind::kExecsSleep);
    if (EndsWith(key, "\\ForkReturn")) return 0;
    if (EndsWith(key, "Hang")) {
        const std::string line = "Hanging conduit waits in process " + std::to_string(::getpid());
        LogAddLine(line.c_str(), -1, 0);
        for (;;) ::pause();
    }
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
