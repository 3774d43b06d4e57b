// Process-wide state of the sync library (one copy, inside the shared library): the session the
// host chose, the registrations, the open databases, the log and the installed observer.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "change_log_file.h"
#include "pdb_format.h"
#include "record_index.h"
#include "sync_api.h"
#include "sync_host.h"
#include "win_types.h"

namespace hhs::sync::detail {

struct OpenDatabase {
    std::string path;  // POSIX path of its file
    pdb::Database db;  // the database as the conduit sees it; the file holds it as last stored
    BYTE mode = 0;
    std::size_t walk = 0;    // read-next position in db.records (deleted records included)
    bool changed = false;    // db differs from the file
    bool stored = true;      // the file exists (false for a database created and not yet stored)
    ChangeLogFile log;       // the changes since the file was stored (a stored database only)
    pdb::RecordIndex index;  // where db's records are, by id and by index
};

struct State {
    std::recursive_mutex mutex;
    SessionSettings settings;  // as given by the host (not yet mapped)
    bool configured = false;   // ConfigureSession was called
    std::vector<DWORD> registrations;
    DWORD nextRegistration = 1;
    std::array<std::optional<OpenDatabase>, SYNC_MAX_OPEN_DATABASES> open;
    std::vector<LogLine> log;
    LogObserver observer = nullptr;
    void* observerContext = nullptr;
    SyncCallObserver* callObserver = nullptr;
    std::set<std::string> reportedDamaged;      // files already logged as skipped in this session
    std::set<std::string> reportedMisnamed;     // files logged as holding another database
    std::set<std::string> reportedUnreadable;   // files logged as failing a read (until the log is cleared)
    std::vector<HANDLE> syncLocks;              // lock files held by BeginSync
    hhs::FileSystem* lockFileSystem = nullptr;  // the file system they were opened through
    bool lockedAtRegister = false;              // taken by SyncRegisterConduit, released at the end
    bool lockedByParent = false;         // a conduit's process: the host that started it holds the locks
    std::vector<HANDLE> inheritedLocks;  // in a conduit's process: its copies of the host's locks
    LogWriteFailure unlogged;            // lines the log file did not take since the host last asked
    std::string fullFile;    // the handheld file a write last found the folder full for (FailureOf)
    std::string failedFile;  // the handheld file a write last failed on, whatever the cause (FailureOf)
    DWORD failedError = 0;   // and the file system's error for it
};

State& GetState();

// Session paths with the environment fallbacks, mapped to absolute POSIX paths (empty when
// unknown).
SessionSettings ResolvedSession();

// Lets the installed observer see the call; its answer (0 = go on).
long ObserveCall(State& s, SyncCall call, const std::string& databaseName);

// The open database of `handle`, or nullptr.
OpenDatabase* Find(State& s, BYTE handle);

// Name of the database open under `handle`, or empty.
std::string NameOf(State& s, BYTE handle);

// Writes the open database to its file when it changed (or was never stored); 0 or the error.
long StoreIfChanged(OpenDatabase& open);
// Writes `next` (with a new modification number and time) to the open database's file and, when
// that worked, makes it the open state and drops the change log; on failure memory, file and log
// stay as they were.
long StoreVersion(OpenDatabase& open, pdb::Database next);
// Gives `next` a new modification number and time.
void NextVersion(pdb::Database& next);

// `posixPath` made absolute and lexically normal, without a trailing '/'.
std::string AbsoluteFolder(const std::string& posixPath);

// Takes the folder locks of the session (see BeginSync). With `userFolderOptional` a user folder
// that does not exist is not locked (a conduit registered without a host that prepared it).
long LockSession(State& s, int waitSeconds, std::string& message, bool userFolderOptional);

// Logs, once per session and file, that a handheld file was left out and why.
void ReportSkippedFile(State& s, const std::string& path, const std::string& why);
// A handheld file holding a database its file name does not give.
struct MisnamedFile {
    std::string path;
    std::string stored;         // the database it holds
    std::string given;          // the database its file name gives
    std::string usedInstead;    // another file that is opened as `stored`; empty: this one is
    bool usedReadable = false;  // that other file can be read
};
// Logs, once per session and file, that the handheld file holds another database than its name
// gives, and which file is synchronised under the name it holds.
void ReportMisnamedFile(State& s, const MisnamedFile& file);

}  // namespace hhs::sync::detail
