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
//                with blanks, ending in a line feed; blanks when none runs. For the reader only:
//                anything that can write the folder can write this file, so nothing in it makes a
//                sync signal a process.
//
// When the host is killed while a conduit runs, the conduit's process dies with it, and what it
// forked may run on, keeping the lock through its copies of it. A sync that finds the lock held
// while the holder the file names is gone looks in /proc for the processes that hold it, and ends
// them only when every one is provably what a killed sync of this program left (lock_holders.h):
// this user's, running this program, named as a sync's conduit process (which a live sync's host
// never is, whatever its lock file says), holding this very lock. Anything else is named and the sync
// ends as busy. A program a conduit started with exec holds no copy of the lock and is left alone.
#include <unistd.h>

#include <algorithm>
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
#include "lock_holders.h"
#include "sync_change_log.h"
#include "sync_state.h"
#include "win_file.h"
#include "win_path.h"

namespace hhs::sync {
namespace {

using detail::CommandLineOf;
using detail::EndLockHolder;
using detail::FindLockHolders;
using detail::LockHolder;
using detail::ProcessStart;

constexpr std::size_t kPidField = 20;
constexpr std::size_t kConduitField = 40;  // at offset kPidField
constexpr int kLogInformation = -1;
// How long a sync waits for what is left of a killed sync's conduit process to end once signalled.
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

// True when `holder`, as the lock file names it, no longer runs.
bool HolderGone(const std::string& holder) {
    long pid = 0, group = 0;
    unsigned long long start = 0;
    return std::sscanf(holder.c_str(), "%ld", &pid) == 1 && pid > 1 && !ProcessStart(pid, &start, &group);
}

std::string Listed(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// The lock of `path` is held while the sync that took it (process `holderPid`) is gone: what
// holds it is left of that sync. Empty when every holder is provably ours (LockHolder::Ours),
// else the busy message naming what holds the lock: then none is ended, as ending some would
// leave the folder locked all the same.
std::string LeftoverRefused(const std::vector<LockHolder>& holders, const std::string& holderPid,
                            const char* what, const std::string& folder) {
    const std::string left = "a process left by an earlier synchronisation holds the lock of the " +
                             std::string(what) + " " + folder + " (that synchronisation, process " +
                             holderPid + ", has ended)";
    if (holders.empty())
        return left +
               ", and none of this user's processes holds it (another account's process may); nothing "
               "was ended; try again when it has ended";
    std::vector<std::string> foreign;
    for (const LockHolder& h : holders)
        if (!h.Ours())
            foreign.push_back("process " + std::to_string(h.pid) + " (" + h.runs + ")" +
                              (h.sameUser ? "" : " of another account"));
    if (foreign.empty()) return {};
    return left + ": " + Listed(foreign) + "; " + (foreign.size() == 1 ? "it was" : "they were") +
           " not ended, as only this program's own conduit processes are; end " +
           (foreign.size() == 1 ? "it" : "them") + " and try again";
}

bool StillRuns(const LockHolder& holder) {
    unsigned long long start = 0;
    long group = 0;
    return ProcessStart(holder.pid, &start, &group) && start == holder.start;
}

// The line said when what a killed sync left was ended (LockSession).
std::string LeftoverEndedLine(const std::vector<long>& groups) {
    std::vector<std::string> numbers;
    for (long group : groups) numbers.push_back(std::to_string(group));
    return "The last synchronisation was cut off; its leftover conduit (process group" +
           std::string(groups.size() == 1 ? " " : "s ") + Listed(numbers) +
           ") was ended before this synchronisation began";
}

long LockFolder(const std::string& folder, const char* what, int waitSeconds, HANDLE& handle,
                std::vector<long>& endedGroups, std::string& message) {
    FileSystem& fs = CurrentFileSystem();
    const std::string path = JoinPath(folder, kLockFileName);
    const DWORD opened =
        fs.Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS, handle);
    if (opened != ERROR_SUCCESS && opened != ERROR_ALREADY_EXISTS) {
        message = "cannot open the lock file " + path + ": " + FileErrorText(opened);
        return SYNC_ERR_FILE_IO;
    }
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds < 0 ? 0 : waitSeconds);
    bool leftoverEnded = false;
    auto busy = [&](std::string text) {
        fs.Close(handle);
        message = std::move(text);
        return SYNC_ERR_BUSY;
    };
    for (;;) {
        const DWORD locked = fs.Lock(handle, 0, 1);
        if (locked == ERROR_SUCCESS) break;
        if (locked != ERROR_LOCK_VIOLATION) {
            fs.Close(handle);
            message = "cannot lock " + path + ": " + FileErrorText(locked);
            return SYNC_ERR_FILE_IO;
        }
        const std::string holder = HolderOf(fs, handle);
        const bool holderGone = HolderGone(holder);
        // The host that took the lock is gone, and what keeps it is left of that sync's conduit
        // (its process, or one it forked, holding copies of the lock): ended when provably ours,
        // else named at once, as nothing is going to end it.
        if (holderGone && !leftoverEnded) {
            const std::vector<LockHolder> holders = FindLockHolders(path);
            // A sync that took the lock just now, and had not yet written its process id when
            // the file was read, names itself by now: it is waited for.
            if (HolderOf(fs, handle) != holder) continue;
            if (std::string refused = LeftoverRefused(holders, holder, what, folder); !refused.empty())
                return busy(refused);
            std::vector<std::string> unsignalled;
            for (const LockHolder& h : holders) {
                if (EndLockHolder(h)) {
                    if (std::find(endedGroups.begin(), endedGroups.end(), h.group) == endedGroups.end())
                        endedGroups.push_back(h.group);
                } else if (StillRuns(h)) {
                    // What it runs now: one that ran another program since it was found is not ended.
                    unsignalled.push_back("process " + std::to_string(h.pid) + " (" + CommandLineOf(h.pid) +
                                          ")");
                }
            }
            if (!unsignalled.empty())
                return busy("a process left by an earlier synchronisation holds the lock of the " +
                            std::string(what) + " " + folder + " and was not ended: " + Listed(unsignalled) +
                            "; end it and try again");
            leftoverEnded = true;
            deadline = std::max(deadline, std::chrono::steady_clock::now() + kLeftoverWait);
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            if (!holderGone)
                return busy("another synchronisation" +
                            (holder.empty() ? std::string() : " (process " + holder + ")") +
                            " is using the " + what + " " + folder + "; try again when it has finished");
            const std::string refused = LeftoverRefused(FindLockHolders(path), holder, what, folder);
            return busy(!refused.empty() ? refused
                                         : "what an earlier synchronisation left holds the lock of the " +
                                               std::string(what) + " " + folder +
                                               " after it was ended; try again when it has gone");
        }
        std::this_thread::sleep_for(leftoverEnded ? kRetryInterval / 5 : kRetryInterval);
    }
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
    MakeDurableFolder(fs, session.handheldFolder, false);  // the handheld is there once it is connected
    std::vector<std::pair<std::string, const char*>> folders = {{session.handheldFolder, "handheld folder"}};
    FileInfo user;
    const bool userThere = fs.GetInfo(session.userFolder, user) == ERROR_SUCCESS && user.isFolder;
    if (!session.userFolder.empty() && (userThere || !userFolderOptional) &&
        !SameFolder(session.userFolder, session.handheldFolder))
        folders.push_back({session.userFolder, "user folder"});
    std::vector<long> endedGroups;
    for (const auto& [folder, what] : folders) {
        HANDLE handle = INVALID_HANDLE_VALUE;
        if (long r = LockFolder(folder, what, waitSeconds, handle, endedGroups, message)) {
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
    if (!endedGroups.empty()) {
        // Said once both locks are held, so the HotSync log is this sync's to write.
        message = LeftoverEndedLine(endedGroups);
        LogAddLine(message.c_str(), kLogInformation, 0);
    }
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
    // Named so: the mark that tells what a killed sync left from a live sync's host.
    detail::NameConduitProcess();
    s.inheritedLocks.insert(s.inheritedLocks.end(), s.syncLocks.begin(), s.syncLocks.end());
    s.syncLocks.clear();
    s.lockedByParent = true;
}

}  // namespace hhs::sync
