// Change-log files of the open databases, and FlushChangeLogs.
#include "sync_change_log.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>

#include "atomic_file.h"
#include "handheld_folder.h"
#include "sync_durability.h"
#include "win_file.h"
#include "win_path.h"

namespace hhs::sync {
namespace detail {
namespace {

constexpr const char* kLogSuffix = ".changes";

std::string FolderOf(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

// The database file name of a log file name, or empty when `fileName` is not one.
std::string DatabaseFileOfLog(const std::string& fileName) {
    const std::size_t suffix = std::char_traits<char>::length(kLogSuffix);
    if (fileName.size() <= suffix + 1 || fileName[0] != '.' ||
        fileName.compare(fileName.size() - suffix, suffix, kLogSuffix) != 0)
        return {};
    return fileName.substr(1, fileName.size() - suffix - 1);
}

// Writes the entry of `change` (after the header when the log is new) in one write.
long AppendEntry(OpenDatabase& open, const pdb::Change& change) {
    std::vector<std::uint8_t> bytes;
    if (!open.log.IsOpen()) {
        FileSystem& fs = CurrentFileSystem();
        HANDLE handle = INVALID_HANDLE_VALUE;
        const DWORD r =
            fs.Open(ChangeLogPath(open.path), GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, handle);
        if (r != ERROR_SUCCESS && r != ERROR_ALREADY_EXISTS) return SYNC_ERR_FILE_IO;
        open.log.handle = handle;
        open.log.fileSystem = &fs;
        open.log.entryUnflushed = true;
        bytes = pdb::EncodeChangeLogHeader(open.db);
    }
    pdb::AppendChangeEntry(bytes, change);
    DWORD put = 0;
    const DWORD size = static_cast<DWORD>(bytes.size());
    if (open.log.fileSystem->Write(open.log.handle, bytes.data(), size, put) != ERROR_SUCCESS || put != size)
        return SYNC_ERR_FILE_IO;
    return 0;
}

}  // namespace

std::string ChangeLogPath(const std::string& databasePath) {
    const std::filesystem::path path(databasePath);
    return (path.parent_path() / ("." + path.filename().string() + kLogSuffix)).string();
}

long RecordChange(OpenDatabase& open, const pdb::Change& change) {
    if (!pdb::CanApplyChange(open.db, open.index, change)) return SYNC_ERR_GENERAL;
    if (open.stored) {
        // A log that may end in part of an entry is replaced by a whole write first.
        if (open.log.broken)
            if (long r = StoreVersion(open, open.db)) return r;
        if (long r = AppendEntry(open, change)) {
            open.log.broken = true;
            StoreVersion(open, open.db);  // clears `broken` when it works
            return r;
        }
    }
    pdb::ApplyChange(open.db, open.index, change);
    open.changed = true;
    return 0;
}

void DropChangeLog(OpenDatabase& open) {
    open.log.Close();
    open.log.broken = false;
    CurrentFileSystem().Remove(ChangeLogPath(open.path));
}

long RecoverChangeLog(const std::string& path, pdb::Database& db) {
    FileSystem& fs = CurrentFileSystem();
    const std::string logPath = ChangeLogPath(path);
    FileInfo info;
    if (fs.GetInfo(logPath, info) != ERROR_SUCCESS) return 0;
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(fs, logPath, bytes, nullptr, std::numeric_limits<std::uint64_t>::max()))
        return SYNC_ERR_FILE_IO;
    if (pdb::ReplayChangeLog(bytes, db).applied > 0)
        if (long r = StoreNewVersion(path, db)) return r;
    fs.Remove(logPath);
    return 0;
}

void RecoverChangeLogs(State& s, const std::string& folder) {
    FileSystem& fs = CurrentFileSystem();
    std::vector<FolderEntry> entries;
    if (fs.ListFolder(folder, entries) != ERROR_SUCCESS) return;
    for (const FolderEntry& entry : entries) {
        const std::string databaseFile = DatabaseFileOfLog(entry.name);
        if (!entry.isRegular || databaseFile.empty()) continue;
        const std::string path = JoinPath(folder, databaseFile);
        if (std::any_of(s.open.begin(), s.open.end(), [&](auto& slot) { return slot && slot->path == path; }))
            continue;
        FileInfo info;
        if (fs.GetInfo(path, info) != ERROR_SUCCESS) {
            fs.Remove(JoinPath(folder, entry.name));
            continue;
        }
        pdb::Database db;
        if (LoadDatabase(path, db, nullptr) == 0) RecoverChangeLog(path, db);
    }
}

}  // namespace detail

long FlushChangeLogs() {
    auto& s = detail::GetState();
    std::lock_guard lock(s.mutex);
    long result = 0;
    std::set<std::string> folders;
    for (auto& slot : s.open) {
        if (!slot || !slot->log.IsOpen()) continue;
        if (slot->log.fileSystem->Flush(slot->log.handle) != ERROR_SUCCESS) result = SYNC_ERR_FILE_IO;
        if (slot->log.entryUnflushed) folders.insert(detail::FolderOf(slot->path));
    }
    for (const std::string& folder : folders) {
        if (CurrentFileSystem().FlushFolder(folder) != ERROR_SUCCESS) {
            result = SYNC_ERR_FILE_IO;
            continue;
        }
        for (auto& slot : s.open)
            if (slot && slot->log.IsOpen() && detail::FolderOf(slot->path) == folder)
                slot->log.entryUnflushed = false;
    }
    return result;
}

}  // namespace hhs::sync
