// One synchronisation at a time: the lock files of the handheld folder and the user folder, and
// the clean-up of temporary files that interrupted writes left in them.
//
// Lock file ".hhsync.lock" in each folder: byte 0 is locked with an open-file-description lock
// (released by the kernel when the holder ends, even when it is killed); bytes 0..19 hold the
// holder's process id in decimal, padded with blanks, for the message a waiting sync shows.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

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

void WriteHolder(FileSystem& fs, HANDLE handle) {
    std::string pid = std::to_string(::getpid());
    pid.resize(kPidField - 1, ' ');
    pid.push_back('\n');
    std::uint64_t position = 0;
    DWORD written = 0;
    if (fs.Seek(handle, 0, FILE_BEGIN, position) == ERROR_SUCCESS)
        fs.Write(handle, pid.data(), static_cast<DWORD>(pid.size()), written);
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
    for (;;) {
        const DWORD locked = fs.Lock(handle, 0, 1);
        if (locked == ERROR_SUCCESS) break;
        if (locked != ERROR_LOCK_VIOLATION) {
            fs.Close(handle);
            message = "cannot lock " + path + ": " + FileErrorText(locked);
            return SYNC_ERR_FILE_IO;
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
