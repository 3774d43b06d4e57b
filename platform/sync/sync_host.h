// Host side of the sync library: the sync manager host (and tests) choose the handheld folder,
// the sync root and the user folder, watch the log as it is written and read it back.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "sync_api.h"

namespace hhs {
class FileSystem;
}

namespace hhs::sync {

// Where the handheld and the user live. Empty fields fall back to the environment:
//   handheldFolder <- HHS_HANDHELD_DIR, syncRoot <- HHS_SYNC_ROOT, userFolder <- HHS_USER_DIR.
// Paths may be Windows-style; they are mapped with hhs::ToPosixPath.
struct SessionSettings {
    std::string handheldFolder;
    std::string syncRoot;
    std::string userFolder;
};

// Sets the session for the following calls (databases already open keep their files).
HHS_SYNC_API void ConfigureSession(const SessionSettings& settings);
// The session in effect, as absolute POSIX paths, with the environment fallbacks applied.
HHS_SYNC_API SessionSettings CurrentSession();

// The full POSIX path of a user folder as users.txt gives it: relative to the sync root unless
// it is absolute, either as a POSIX path or in drive form ("c:\Users\ann"). Empty when the
// paths layer refuses it (a UNC path) or it is empty.
HHS_SYNC_API std::string UserFolderPath(const std::string& folderText);

// ---- One synchronisation at a time -------------------------------------------------------------
// A synchronisation holds the lock file kLockFileName in the handheld folder and in the user
// folder for its whole run (an open-file-description lock, so the kernel releases it when the
// process ends, however it ends). BeginSync takes both, waiting up to `waitSeconds` for another
// synchronisation to finish; then it removes temporary files that interrupted writes of this
// system left in those two folders (in the user folder also up to three folder levels below it)
// and applies the change logs of databases a process that died
// left open (sync_durability.h). 0 = held, with `message` empty, or saying (as the HotSync log
// does) that what a cut-off sync left of its conduit was ended first; SYNC_ERR_BUSY with `message`
// naming the folder and the process that holds it, and what the user can do; another error when a
// lock file cannot be made. A holder is ended only when the sync that took the lock is gone and
// the holder is provably what it left: this user's, running this program, holding that lock.
inline constexpr const char* kLockFileName = ".hhsync.lock";
// SyncRegisterConduit takes the same locks (without waiting) when no BeginSync holds them, and
// the last SyncUnregisterConduit releases them.
HHS_SYNC_API long BeginSync(int waitSeconds, std::string& message);
// Releases the locks of BeginSync (also done when the process ends).
HHS_SYNC_API void EndSync();
// Called first in a process that a host holding the locks forked to run a conduit. The process
// keeps its copies of the lock files open and never unlocks them, so the folders stay locked until
// both it and the host have ended (a killed host's conduit may still be inside a call); programs
// it starts do not inherit them (they are closed on exec). It works on under the host's locks
// (SyncRegisterConduit takes none) and reads the handheld folder afresh, as an earlier conduit may
// have changed it.
HHS_SYNC_API void ContinueSyncInChildProcess();
// Called by the host holding the locks when it has started a conduit's process (the leader of
// process group `group`), and with 0 once that process has ended. The lock files say so, for
// whoever reads them; what the next sync ends when this host is killed is found in /proc instead.
HHS_SYNC_API void NoteConduitProcess(long group);

// Handheld database files that could not be read and were left out of a database list since
// the session was configured; each one was logged once with the file name and the reason.
HHS_SYNC_API int SkippedDatabaseFiles();

// `text` with every control character (0x00-0x1F, 0x7F) written as \xHH, so a name from the
// handheld cannot move the cursor, clear the screen or split a log line.
HHS_SYNC_API std::string PrintableText(std::string_view text);

// ---- Seams for the host and for tests ---------------------------------------------------------
// The calls an observer can see and refuse.
enum class SyncCall {
    kRegister,
    kUnregister,
    kOpen,
    kCreate,
    kClose,
    kReadDatabaseList,
    kResetSyncFlags,
    kWriteRecord,
    kReadRecordById,
    kReadRecordByIndex,
    kReadNextRecord,
    kReadAppInfo,
    kWriteAppInfo,
    kPurgeDeleted,
    kDeleteAll,
    kRecordCount,
    kCardInfo,
    kCount_  // number of kinds, not a call
};

// Sees every sync call before it runs and may make it fail.
class SyncCallObserver {
public:
    virtual ~SyncCallObserver() = default;
    // `databaseName`: the database the call works on (empty when none). A nonzero result is
    // returned by the call instead of running it.
    virtual long BeforeCall(SyncCall call, const std::string& databaseName) = 0;
    // Unregistering had to close `count` databases the conduit left open.
    virtual void ClosedAtUnregister(int /*count*/) {}
};
// Installs `observer` (nullptr removes it); the caller keeps it alive while installed.
HHS_SYNC_API void SetCallObserver(SyncCallObserver* observer);

// The file system this library reads and writes the handheld folder, log and lock files through
// (nullptr = the POSIX one); the caller keeps it alive while installed.
HHS_SYNC_API void UseFileSystem(hhs::FileSystem* fileSystem);

// Databases open right now, and whether a conduit is registered.
HHS_SYNC_API int OpenDatabaseCount();
HHS_SYNC_API bool IsConduitRegistered();
// Ends every registration and closes every open database WITHOUT storing its changes, as if
// the process had ended: their files stay as they were when opened, and their change logs stay
// for the next open or BeginSync to apply.
HHS_SYNC_API void DiscardSession();

// Log file name in the user folder.
inline constexpr const char* kLogFileName = "HotSync.log";
// Full path of the log file of the current session, empty when no user folder is known.
HHS_SYNC_API std::string LogFilePath();

// One line of the log as a conduit wrote it.
struct LogLine {
    std::string text;
    int activity;
    bool operator==(const LogLine&) const = default;
};

// Called for every line, after it was stored (the host echoes lines to the console).
using LogObserver = void (*)(const char* text, int activity, void* context);
HHS_SYNC_API void SetLogObserver(LogObserver observer, void* context);

// Every line written in this process since it started or since the last ClearLogLines.
HHS_SYNC_API std::vector<LogLine> LogLinesOfThisRun();
// The lines of this process that could not be written to the log file (LogFilePath) since the
// last call, and the file layer's error for the first of them (a full disk: ERROR_DISK_FULL).
struct LogWriteFailure {
    int lines = 0;
    DWORD error = 0;
};
HHS_SYNC_API LogWriteFailure TakeLogWriteFailure();
HHS_SYNC_API void ClearLogLines();

}  // namespace hhs::sync
