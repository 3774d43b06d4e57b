// Change-log files of the open databases, and FlushChangeLogs.
#include "sync_change_log.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>
#include <utility>

#include "atomic_file.h"
#include "handheld_folder.h"
#include "sync_durability.h"
#include "win_file.h"
#include "win_path.h"

namespace hhs::sync {
namespace detail {

long FailureOf(DWORD error, const std::string& path) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    s.failedFile = path;
    s.failedError = error;
    if (error != ERROR_DISK_FULL) return SYNC_ERR_FILE_IO;
    s.fullFile = path;
    return SYNC_ERR_DISK_FULL;
}

namespace {

constexpr const char* kLogSuffix = ".changes";
constexpr int kLogError = 8;

// The folder part of a path, used to group open databases so that each folder is flushed once.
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

// Writes `bytes` at the log's end; 0, SYNC_ERR_DISK_FULL or SYNC_ERR_FILE_IO.
long WriteToLog(OpenDatabase& open, const std::vector<std::uint8_t>& bytes) {
    DWORD put = 0;
    const DWORD size = static_cast<DWORD>(bytes.size());
    // The result is the file system's error code; `put` counts the bytes that actually went out.
    const DWORD written = open.log.fileSystem->Write(open.log.handle, bytes.data(), size, put);
    // Notes the log path for TakeFailedHandheldFile and TakeFullHandheldFile.
    if (written != ERROR_SUCCESS) return FailureOf(written, ChangeLogPath(open.path));
    // A short write gives SYNC_ERR_FILE_IO without noting a file.
    return put == size ? 0 : SYNC_ERR_FILE_IO;
}

// Writes the entry of `change` (after the header when the log is new) in one write.
long AppendEntry(OpenDatabase& open, const pdb::Change& change) {
    std::vector<std::uint8_t> bytes;
    // The first change of the database since its log was closed or dropped: CREATE_ALWAYS replaces
    // any earlier log at that path.
    if (!open.log.IsOpen()) {
        FileSystem& fs = CurrentFileSystem();
        HANDLE handle = INVALID_HANDLE_VALUE;
        const DWORD r =
            fs.Open(ChangeLogPath(open.path), GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, handle);
        // ERROR_ALREADY_EXISTS is accepted because CREATE_ALWAYS over an existing file reports it
        // while still opening the file.
        if (r != ERROR_SUCCESS && r != ERROR_ALREADY_EXISTS) return FailureOf(r, ChangeLogPath(open.path));
        open.log.handle = handle;
        open.log.fileSystem = &fs;
        // A new file needs its folder entry flushed too; FlushChangeLogs looks at this flag.
        open.log.entryUnflushed = true;
        // Header and first entry go out in the same write.
        bytes = pdb::EncodeChangeLogHeader(open.db);
    }
    pdb::AppendChangeEntry(bytes, open.log.nextSequence, change);
    if (long r = WriteToLog(open, bytes)) return r;
    // Advanced only after a full write, so a failed entry's number is used again by the next one.
    ++open.log.nextSequence;
    return 0;
}

std::string Counted(std::size_t n, const char* what) {
    return std::to_string(n) + " " + what;
}

// The line about the changes of a log that were not applied, or empty when there is nothing to
// say. `name` is the database's name when known; `fileGone` when the database file is missing.
std::string NotAppliedLine(const std::string& path, std::string name, const pdb::ReplayOutcome& o,
                           bool fileGone) {
    const std::size_t lost = o.NotApplied();
    // A damaged header is reported even with no lost change; the line then starts "Removed the
    // change log".
    if (lost == 0 && o.header != pdb::LogHeader::kDamaged) return {};
    // The name stored in the log wins over the one the caller knew.
    if (!o.databaseName.empty()) name = o.databaseName;
    const std::string file = FileNameOf(path);
    const std::string which = name.empty() ? "handheld file '" + file + "'"
                                           : "handheld database '" + name + "' (file '" + file + "')";
    std::vector<std::string> reasons;
    if (fileGone) reasons.push_back("its database file is gone");
    if (o.header == pdb::LogHeader::kDamaged) reasons.push_back("the header of its change log is damaged");
    if (o.header == pdb::LogHeader::kCut) reasons.push_back("its change log ends inside its first change");
    if (!fileGone && o.header == pdb::LogHeader::kWhole && o.format == 1 && o.otherVersion)
        reasons.push_back(
            "its change log is of the older format, which cannot be merged, and follows another version "
            "of the file");
    // After a damaged part, a change may not find what it found because the lost one came first.
    if (o.changedSince)
        reasons.push_back(Counted(
            o.changedSince, o.damaged ? "to records or blocks that the handheld side changed or removed "
                                        "since, or that a lost change had changed first (the file's "
                                        "version is kept)"
                                      : "to records or blocks the handheld side changed or removed since "
                                        "(the handheld's changes are kept)"));
    if (o.afterRefusedRemoval)
        reasons.push_back(Counted(o.afterRefusedRemoval,
                                  "from a removal of every record on, which cannot be merged with the "
                                  "handheld side's changes since"));
    if (o.unfit) reasons.push_back(Counted(o.unfit, "that do not fit the database"));
    if (o.damaged) reasons.push_back(Counted(o.damaged, "in damaged parts of its change log"));
    if (o.cutShort && o.header == pdb::LogHeader::kWhole)
        reasons.push_back("1 cut short at the end of its change log");
    // For example, lost = 3 with two reasons gives "Skipped 3 changes an interrupted sync left for
    // handheld database 'X' (file 'X.pdb'): A; B".
    std::string line = lost == 0 ? "Removed the change log of " + which + " unread: "
                                 : "Skipped " + std::to_string(lost) + (lost == 1 ? " change" : " changes") +
                                       " an interrupted sync left for " + which + ": ";
    for (std::size_t i = 0; i < reasons.size(); ++i) line += (i ? "; " : "") + reasons[i];
    if (lost == 0) line += "; no whole change follows it";
    return line;
}

void SayNotApplied(const std::string& path, const std::string& name, const pdb::ReplayOutcome& outcome,
                   bool fileGone) {
    const std::string line = NotAppliedLine(path, name, outcome, fileGone);
    // The line is written only when there is something to say.
    if (!line.empty()) LogAddLine(line.c_str(), kLogError, 0);
}

// Appends the kStored entry for `next` to the log file at `logPath` (a log no handle has open).
void NoteStoredInFile(const std::string& logPath, std::uint32_t sequence, const pdb::Database& next) {
    FileSystem& fs = CurrentFileSystem();
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Opens only an existing log and never creates one; every failure here is silent, because the
    // entry only speeds up a later merge.
    if (fs.Open(logPath, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, handle) != ERROR_SUCCESS) return;
    std::vector<std::uint8_t> bytes;
    pdb::AppendStoredEntry(bytes, sequence, next);
    std::uint64_t end = 0;
    DWORD put = 0;
    // The entry is appended at the end; if the seek fails, nothing is written.
    if (fs.Seek(handle, 0, FILE_END, end) == ERROR_SUCCESS)
        fs.Write(handle, bytes.data(), static_cast<DWORD>(bytes.size()), put);
    fs.Close(handle);
}

}  // namespace

std::string ChangeLogPath(const std::string& databasePath) {
    const std::filesystem::path path(databasePath);
    // "/h/MemoDB.pdb" gives "/h/.MemoDB.pdb.changes": the log is a hidden file beside the database
    // file.
    return (path.parent_path() / ("." + path.filename().string() + kLogSuffix)).string();
}

long RecordChange(OpenDatabase& open, pdb::Change change) {
    // Refuses the change before anything is logged, so a change that cannot apply never reaches
    // the log.
    if (!pdb::CanApplyChange(open.db, open.index, change)) return SYNC_ERR_GENERAL;
    // `before` is filled from the current state, so the logged entry carries what the change
    // replaced.
    change.before = pdb::BeforeOf(open.db, open.index, change);
    // A database created in this sync and not yet stored has no log; its changes live only in
    // memory until its close.
    if (open.stored) {
        // A log that may end in part of an entry is replaced by a whole write first.
        if (open.log.broken)
            if (long r = StoreVersion(open, open.db)) return r;
        if (long r = AppendEntry(open, change)) {
            // The tail of the log may hold part of this entry, so the log must not be appended to
            // again.
            open.log.broken = true;
            StoreVersion(open, open.db);  // clears `broken` when it works
            // The change is not applied: memory matches what the log is meant to hold.
            return r;
        }
    }
    // Applied only after the log has it, so memory never gets ahead of the log.
    pdb::ApplyChange(open.db, open.index, change);
    open.changed = true;
    return 0;
}

void NoteLogStored(OpenDatabase& open, const pdb::Database& next) {
    // Databases without an open log (not stored, or with nothing changed yet) get no entry.
    if (!open.log.IsOpen()) return;
    std::vector<std::uint8_t> bytes;
    pdb::AppendStoredEntry(bytes, open.log.nextSequence, next);
    // A failure only costs the shortcut: a log left beside the new file is merged change by change.
    if (WriteToLog(open, bytes) == 0) ++open.log.nextSequence;
}

void DropChangeLog(OpenDatabase& open) {
    // Closed before removing so the handle no longer refers to the file.
    open.log.Close();
    open.log.broken = false;
    CurrentFileSystem().Remove(ChangeLogPath(open.path));
}

long RecoverChangeLog(const std::string& path, pdb::Database& db) {
    FileSystem& fs = CurrentFileSystem();
    const std::string logPath = ChangeLogPath(path);
    FileInfo info;
    // No log, or a log that cannot be looked at: nothing to recover, 0.
    if (fs.GetInfo(logPath, info) != ERROR_SUCCESS) return 0;
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(fs, logPath, bytes, nullptr, std::numeric_limits<std::uint64_t>::max()))
        return SYNC_ERR_FILE_IO;
    // The merge works on a copy, so `db` is only changed once the store succeeds.
    pdb::Database merged = db;
    const pdb::ReplayOutcome outcome = pdb::ReplayChangeLog(bytes, merged);
    if (outcome.applied > 0) {
        // The log is told of the new version before the file is written, so a log left beside the
        // stored file can be matched to it.
        NextVersion(merged);
        NoteStoredInFile(logPath, outcome.nextSequence, merged);
        // On failure the log stays, for the next open or BeginSync.
        if (long r = StoreDatabase(path, merged)) return r;
        db = std::move(merged);
    }
    // Removed whether or not anything applied; a log that applied nothing leaves the file
    // untouched.
    fs.Remove(logPath);
    SayNotApplied(path, db.name, outcome, false);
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
        // Logs of databases open in this process are live and belong to their handles.
        if (std::any_of(s.open.begin(), s.open.end(), [&](auto& slot) { return slot && slot->path == path; }))
            continue;
        FileInfo info;
        // No database file: the log's changes can only be counted, not applied.
        if (fs.GetInfo(path, info) != ERROR_SUCCESS) {
            const std::string logPath = JoinPath(folder, entry.name);
            std::vector<std::uint8_t> bytes;
            // One that cannot be read now stays for a later sync to count and say.
            if (!ReadWholeFile(fs, logPath, bytes, nullptr, std::numeric_limits<std::uint64_t>::max()))
                continue;
            fs.Remove(logPath);
            SayNotApplied(path, {}, pdb::CountChangeLog(bytes), true);
            continue;
        }
        pdb::Database db;
        // A database that cannot be loaded keeps its log for a later attempt.
        if (LoadDatabase(path, db, nullptr) == 0) RecoverChangeLog(path, db);
    }
}

}  // namespace detail

std::string TakeFullHandheldFile() {
    auto& s = detail::GetState();
    std::lock_guard lock(s.mutex);
    // Taking the full-disk note also forgets the general failure note, so each failure is taken
    // once.
    s.failedFile.clear();
    s.failedError = 0;
    return detail::FileNameOf(std::exchange(s.fullFile, {}));
}

std::string TakeFailedHandheldFile(DWORD* error) {
    auto& s = detail::GetState();
    std::lock_guard lock(s.mutex);
    // `error` may be null; the error is cleared either way.
    if (error) *error = std::exchange(s.failedError, 0);
    s.fullFile.clear();
    return detail::FileNameOf(std::exchange(s.failedFile, {}));
}

long FlushChangeLogs() {
    auto& s = detail::GetState();
    std::lock_guard lock(s.mutex);
    long result = 0;
    std::set<std::string> folders;
    for (auto& slot : s.open) {
        if (!slot || !slot->log.IsOpen()) continue;
        // Each open log is flushed; a failure is noted, and the loop goes on to the other logs.
        if (const DWORD r = slot->log.fileSystem->Flush(slot->log.handle); r != ERROR_SUCCESS)
            result = detail::FailureOf(r, detail::ChangeLogPath(slot->path));
        // Only folders holding a log created since the last successful folder flush are flushed.
        if (slot->log.entryUnflushed) folders.insert(detail::FolderOf(slot->path));
    }
    for (const std::string& folder : folders) {
        if (const DWORD r = CurrentFileSystem().FlushFolder(folder); r != ERROR_SUCCESS) {
            // A folder flush writes no one file, so no path is noted.
            result = detail::FailureOf(r, {});
            continue;
        }
        // Flags are cleared only after their folder's flush succeeded, so a failed folder is
        // flushed again next time.
        for (auto& slot : s.open)
            if (slot && slot->log.IsOpen() && detail::FolderOf(slot->path) == folder)
                slot->log.entryUnflushed = false;
    }
    // The error of the last failure, when several failed.
    return result;
}

}  // namespace hhs::sync
