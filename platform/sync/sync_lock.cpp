// One synchronisation at a time: the lock files of the handheld folder and the user folder, and
// the clean-up of temporary files that interrupted writes left in them.
//
// Lock file ".hhsync.lock" in each folder: byte 0 is locked with an open-file-description lock
// (released by the kernel when the holder ends, even when it is killed).
//
//  offset  size  meaning
//  0       20    the holder's process id in decimal, padded with blanks, ending in a line feed: for
//                the message a waiting sync shows
//  20      40    while the holder runs a conduit's process: that process's group and its start time
//                (the start-time field of /proc/<id>/stat) in decimal, "<group> <start>", padded
//                with blanks, ending in a line feed; blanks when none runs
//
// When the host is killed while a conduit runs, the conduit's process (and what it started in its
// group) may run on: a sync that finds the lock held while its holder is gone ends what is left of
// the group the lock file names (which keeps the lock through its copies of it) and waits until it
// is gone; one that takes the lock does the same before it cleans the folders (a helper that was
// started with exec holds no copy).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "atomic_file.h"
#include "error_codes.h"
#include "file_system.h"
#include "handheld_folder.h"
#include "handheld_listing.h"
#include "sync_change_log.h"
#include "sync_state.h"
#include "win_file.h"
#include "win_path.h"

namespace hhs::sync {
namespace {

constexpr std::size_t kPidField = 20;
constexpr std::size_t kConduitField = 40;  // at offset kPidField
// How long a sync waits for what is left of a killed sync's conduit process to end.
constexpr auto kLeftoverWait = std::chrono::seconds(10);
constexpr auto kRetryInterval = std::chrono::milliseconds(50);
// How deep below the user folder temporary files are looked for.
constexpr int kUserFolderDepth = 3;

std::string HolderOf(FileSystem& fs, HANDLE handle) {
    char text[kPidField + 1] = {};
    std::uint64_t position = 0;
    DWORD got = 0;
    if (fs.Seek(handle, 0, FILE_BEGIN, position) != ERROR_SUCCESS ||
        fs.Read(handle, text, kPidField, got) != ERROR_SUCCESS)
        return {};
    std::string pid(text, got);
    while (!pid.empty() && (pid.back() == ' ' || pid.back() == '\n')) pid.pop_back();
    return pid;
}

// `text` padded with blanks to `size` - 1 bytes and ended by a line feed, written at `offset`.
void WriteField(FileSystem& fs, HANDLE handle, std::uint64_t offset, std::string text, std::size_t size) {
    text.resize(size - 1, ' ');
    text.push_back('\n');
    std::uint64_t position = 0;
    DWORD written = 0;
    if (fs.Seek(handle, static_cast<std::int64_t>(offset), FILE_BEGIN, position) == ERROR_SUCCESS)
        fs.Write(handle, text.data(), static_cast<DWORD>(text.size()), written);
}

void WriteHolder(FileSystem& fs, HANDLE handle) {
    WriteField(fs, handle, 0, std::to_string(::getpid()), kPidField);
    WriteField(fs, handle, kPidField, {}, kConduitField);
}

// The start time of process `pid` (field 22 of /proc/<pid>/stat), and its group; false when there
// is no such process (or it has ended and waits to be reaped).
bool ProcessStart(long pid, unsigned long long* start, long* group) {
    std::vector<std::uint8_t> stat;
    if (!ReadWholeFile(DefaultFileSystem(), "/proc/" + std::to_string(pid) + "/stat", stat, nullptr, 4096))
        return false;
    const std::string text(stat.begin(), stat.end());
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

// True while a process of group `group` runs (one that has ended and waits to be reaped does not).
bool GroupRuns(long group) {
    std::vector<FolderEntry> entries;
    if (DefaultFileSystem().ListFolder("/proc", entries) != ERROR_SUCCESS) return false;
    for (const FolderEntry& entry : entries) {
        if (entry.name.empty() || entry.name.find_first_not_of("0123456789") != std::string::npos) continue;
        unsigned long long start = 0;
        long member = 0;
        if (ProcessStart(std::stol(entry.name), &start, &member) && member == group) return true;
    }
    return false;
}

// True when the lock file names a holder that no longer runs.
bool HolderGone(FileSystem& fs, HANDLE handle) {
    const std::string holder = HolderOf(fs, handle);
    long pid = 0, group = 0;
    unsigned long long start = 0;
    return std::sscanf(holder.c_str(), "%ld", &pid) == 1 && pid > 1 && !ProcessStart(pid, &start, &group);
}

// What is left of the conduit group the lock file names (the sync that held it was killed while
// the conduit ran): ended, and waited for. A group number is not given to another process while
// any process of the group lives, so the group is the one named unless its leader's number was
// given anew, which its start time tells.
void EndLeftoverConduit(FileSystem& fs, HANDLE handle) {
    char text[kConduitField + 1] = {};
    std::uint64_t position = 0;
    DWORD got = 0;
    if (fs.Seek(handle, kPidField, FILE_BEGIN, position) != ERROR_SUCCESS ||
        fs.Read(handle, text, kConduitField, got) != ERROR_SUCCESS)
        return;
    long group = 0;
    unsigned long long start = 0;
    if (std::sscanf(text, "%ld %llu", &group, &start) != 2 || group <= 1) return;
    unsigned long long leaderStart = 0;
    long leaderGroup = 0;
    if (ProcessStart(group, &leaderStart, &leaderGroup) && (leaderStart != start || leaderGroup != group))
        return;  // the number belongs to another process now
    ::kill(static_cast<pid_t>(-group), SIGKILL);
    const auto until = std::chrono::steady_clock::now() + kLeftoverWait;
    while (GroupRuns(group) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(kRetryInterval / 5);
}

long LockFolder(const std::string& folder, const char* what, int waitSeconds, HANDLE& handle,
                std::string& message) {
    FileSystem& fs = CurrentFileSystem();
    const std::string path = JoinPath(folder, kLockFileName);
    const DWORD opened =
        fs.Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS, handle);
    if (opened != ERROR_SUCCESS && opened != ERROR_ALREADY_EXISTS) {
        message = "cannot open the lock file " + path + ": " + FileErrorText(opened);
        return SYNC_ERR_FILE_IO;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds < 0 ? 0 : waitSeconds);
    bool leftoverEnded = false;
    for (;;) {
        const DWORD locked = fs.Lock(handle, 0, 1);
        if (locked == ERROR_SUCCESS) break;
        if (locked != ERROR_LOCK_VIOLATION) {
            fs.Close(handle);
            message = "cannot lock " + path + ": " + FileErrorText(locked);
            return SYNC_ERR_FILE_IO;
        }
        // The host that took the lock is gone, and what keeps it is left of that sync's conduit (its
        // process, or a helper it started, holding copies of the lock): ended, then tried again.
        if (!leftoverEnded && HolderGone(fs, handle)) {
            leftoverEnded = true;
            EndLeftoverConduit(fs, handle);
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            const std::string holder = HolderOf(fs, handle);
            fs.Close(handle);
            message = "another synchronisation" +
                      (holder.empty() ? std::string() : " (process " + holder + ")") + " is using the " +
                      what + " " + folder;
            return SYNC_ERR_BUSY;
        }
        std::this_thread::sleep_for(kRetryInterval);
    }
    EndLeftoverConduit(fs, handle);
    WriteHolder(fs, handle);
    return 0;
}

// Removes the temporary files of interrupted atomic writes (".<name>.tmp<digits>") in `folder`
// and, `depth` levels deep, in its folders that are not hidden: the conduits keep their files in
// folders of their own inside the user folder (the document conduit's upload folder, say). Only
// called while the folder's lock is held, so no write of ours is running there.
void RemoveStaleTemporaries(const std::string& folder, int depth) {
    FileSystem& fs = CurrentFileSystem();
    RemoveAtomicTemporaries(fs, folder);
    std::vector<FolderEntry> entries;
    if (depth == 0 || fs.ListFolder(folder, entries) != ERROR_SUCCESS) return;
    for (const FolderEntry& entry : entries)
        if (entry.isFolder && entry.name[0] != '.')
            RemoveStaleTemporaries(JoinPath(folder, entry.name), depth - 1);
}

bool SameFolder(const std::string& a, const std::string& b) {
    std::error_code ec;
    return a == b || std::filesystem::equivalent(a, b, ec);
}

}  // namespace

namespace detail {

long LockSession(State& s, int waitSeconds, std::string& message, bool userFolderOptional) {
    std::lock_guard lock(s.mutex);
    message.clear();
    if (!s.syncLocks.empty() || s.lockedByParent) return 0;
    const SessionSettings session = ResolvedSession();
    if (session.handheldFolder.empty()) {
        message = "no handheld folder";
        return SYNC_ERR_NOT_CONFIGURED;
    }
    FileSystem& fs = CurrentFileSystem();
    fs.MakeFolder(session.handheldFolder);  // the handheld is there once it is connected
    std::vector<std::pair<std::string, const char*>> folders = {{session.handheldFolder, "handheld folder"}};
    FileInfo user;
    const bool userThere = fs.GetInfo(session.userFolder, user) == ERROR_SUCCESS && user.isFolder;
    if (!session.userFolder.empty() && (userThere || !userFolderOptional) &&
        !SameFolder(session.userFolder, session.handheldFolder))
        folders.push_back({session.userFolder, "user folder"});
    for (const auto& [folder, what] : folders) {
        HANDLE handle = INVALID_HANDLE_VALUE;
        if (long r = LockFolder(folder, what, waitSeconds, handle, message)) {
            EndSync();
            return r;
        }
        s.syncLocks.push_back(handle);
        s.lockFileSystem = &fs;
    }
    ForgetListing();  // read afresh under the lock
    RemoveStaleTemporaries(session.handheldFolder, 0);
    if (folders.size() > 1) RemoveStaleTemporaries(folders[1].first, kUserFolderDepth);
    RecoverChangeLogs(s, session.handheldFolder);
    // Said here, once for the whole sync: the conduits' processes start from this state.
    ReportMisnamedFiles(session.handheldFolder);
    return 0;
}

}  // namespace detail

long BeginSync(int waitSeconds, std::string& message) {
    return detail::LockSession(detail::GetState(), waitSeconds, message, false);
}

void EndSync() {
    auto& s = detail::GetState();
    std::lock_guard lock(s.mutex);
    // Closed through the file system that opened them (a test may have installed another since).
    for (HANDLE handle : s.syncLocks) s.lockFileSystem->Close(handle);
    s.syncLocks.clear();
    s.lockedAtRegister = false;
    s.lockedByParent = false;
    detail::ForgetListing();
}

void NoteConduitProcess(long group) {
    auto& s = detail::GetState();
    std::lock_guard lock(s.mutex);
    if (s.syncLocks.empty()) return;
    unsigned long long start = 0;
    long leaderGroup = 0;
    std::string field;
    if (group > 0 && ProcessStart(group, &start, &leaderGroup))
        field = std::to_string(group) + " " + std::to_string(start);
    for (HANDLE handle : s.syncLocks) WriteField(*s.lockFileSystem, handle, kPidField, field, kConduitField);
}

void ContinueSyncInChildProcess() {
    auto& s = detail::GetState();
    std::lock_guard lock(s.mutex);
    detail::ForgetListing();
    if (s.syncLocks.empty()) return;
    // The copies stay open, never unlocked, until this process ends: the lock belongs to the open
    // file, so it lasts while any process of the sync runs. Were they closed, a host killed while
    // its conduit's process was inside a call (say, creating a temporary file) would free the
    // folders at once, and the next sync could clean them before that call ends.
    s.inheritedLocks.insert(s.inheritedLocks.end(), s.syncLocks.begin(), s.syncLocks.end());
    s.syncLocks.clear();
    s.lockedByParent = true;
}

}  // namespace hhs::sync
