#include "expense_sync.h"

#include <ctime>

#include "conduit_log.h"
#include "data_file_cause.h"
#include "desktop_transactions.h"
#include "expense_databases.h"
#include "expense_passes.h"
#include "file_system.h"
#include "sync_api.h"
#include "tbxdb2.h"
#include "win_file.h"
#include "win_path.h"
#include "window_finder.h"

namespace tbconduit {
namespace {

constexpr char kDesktopWindowClass[] = "TBXFRAME";

// State of one run, reset at its start.
struct ExpenseRun {
    BYTE connected = 0;
    ExpenseAppInfo appInfo{};
    bool madeDatabaseLost = false;  // a database this run made could not be stored
};

ExpenseRun& Run() {
    static ExpenseRun run;
    return run;
}

constexpr char kDesktopLostLine[] =
    "The Tabrio data file was closed after an error; the remaining steps of this synchronization were "
    "skipped.";

bool SameFileTime(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// `cause` tells why it failed.
BOOL ConnectExpenseData(const char* dataFile, BYTE& connected, DataFileCause& cause, DWORD& failure) {
    if (connected) return TRUE;
    if (IsExpenseAppRunning()) {
        cause = DataFileCause::kDesktopRunning;
        conduit::LogLine(
            conduit::kLogDesktopWarning,
            "The Tabrio application can not be running during synchronization.  Please close the Tabrio "
            "application and try again.");
        return FALSE;
    }
    // An open that succeeds on a file left in an update has rolled that update back: said once.
    const bool interrupted = DataFileMarkedInUpdate(dataFile);
    connected = OpenTBX(dataFile) != 0 ? 1 : 0;
    failure = GetLastError();  // what the library left: the cause of its first failed file call
    if (!connected) cause = FindDataFileCause(dataFile, failure);
    if (connected && interrupted) LogDataFileRolledBack(dataFile);
    if (connected) WatchDesktopFile(dataFile);
    return connected;
}

// False (logged, naming `dataFile` and the cause) when the library could not close the file.
bool DisconnectExpenseData(BYTE& connected, const char* dataFile) {
    const bool closed = !connected || CloseTBX() != 0;
    const DWORD cause = GetLastError();
    connected = 0;
    if (!closed) LogDataFileNotClosed(dataFile, cause);
    return closed;
}

// Opens or creates one of the three databases; logs `failureLine` (8) when neither works.
long OpenExpenseDb(const ExpenseDatabase& db, const char* failureLine, BYTE& handle,
                   bool* created = nullptr) {
    const long result = OpenOrCreateExpenseDb(db, handle, created);
    if (result != SYNC_ERR_NONE) {
        conduit::LogLine(conduit::kLogError, failureLine);
        conduit::SayHandheldWriteFailure(result);
    }
    return result;
}

// Closes a database the run opened, which stores it; a store that fails is said with its file and
// cause. One that was there keeps the changes in its change log, which the next open folds. One
// this run made (`created`) reaches the handheld only so: none of it is there then, and the run
// fails and keeps the data file's time, so that the next sync does every pass again.
void CloseExpenseDb(BYTE db, bool created) {
    const long stored = SyncCloseDatabase(db);
    conduit::SayHandheldWriteFailure(stored);
    if (stored != SYNC_ERR_NONE && created) Run().madeDatabaseLost = true;
}

long RunExpenseWork(const SyncProperties& properties, conduit::ConduitPrefs& prefs) {
    ExpenseRun& run = Run();
    run = ExpenseRun{};

    // 1. Has the data file changed since the last run?
    const bool dataFileChanged = !SameFileTime(GetDataFileTime(prefs.outputPath), prefs.modTime);
    conduit::LogLine(conduit::kLogPlain,
                     dataFileChanged ? "Changes to Tabrio data file detected.  Envelopes will synchronize."
                                     : "No changes to Tabrio data file detected.");

    // 2. The desktop data.
    DataFileCause cause = DataFileCause::kDamaged;
    DWORD failure = ERROR_SUCCESS;
    if (!ConnectExpenseData(prefs.outputPath, run.connected, cause, failure)) {
        // What is wrong comes first; the connection line's guess (the desktop program) after it.
        LogDataFileCause(cause, prefs.outputPath, failure);
        conduit::LogLine(conduit::kLogDesktopWarning,
                         "Unable to establish connection with desktop host application (make sure the Tabrio "
                         "application is not running)");
        return -1;
    }

    // What an earlier run left in flight is settled before anything else; until it is, nothing is
    // posted.
    const bool uploadSettled = ResolveUploadIntent(properties, prefs.outputPath);

    // 3-4. The transaction database and its application-info block.
    BYTE db = 0;
    bool created = false;
    long result =
        OpenExpenseDb(kTransactionDb, "Unable to Create or Open Transaction Database", db, &created);
    if (result != SYNC_ERR_NONE) return result;
    if (created) {
        ExpenseAppInfo fresh = NewExpenseAppInfo();
        result = WriteExpenseAppInfo(db, fresh);
    }
    result = ReadExpenseAppInfo(db, run.appInfo);
    if (result != SYNC_ERR_NONE) {
        conduit::LogLine(conduit::kLogError, "Unable to Load Transaction Database Header (App info block)");
        CloseExpenseDb(db, created);
        return result;
    }
    CloseExpenseDb(db, created);
    ExpenseAppInfo& info = run.appInfo;
    const bool transactionsPending = info[kAppInfoTransactionsPending] != 0;

    // Every pass that runs must succeed: one failure keeps the pending mark for the next run.
    bool passesOk = true;
    long workResult = 0;
    auto passFailed = [&] {
        passesOk = false;
        workResult = -1;
    };
    // An upload left unsettled keeps this run from posting: it would post a batch a second time.
    if (!uploadSettled) passFailed();

    // 5-6. Lists.
    result = OpenExpenseDb(kListDb, "Unable to Create or Open List Database", db, &created);
    if (result != SYNC_ERR_NONE) return result;
    FreeSyncCaches();
    LoadDesktopLists(properties, prefs, run.connected);
    if (info[kAppInfoListsChanged] || transactionsPending || dataFileChanged) {
        conduit::LogLine(conduit::kLogPlain, "Synchronizing Tabrio lists.");
        BYTE wrote = 0;
        if (!ReconcileLists(properties, prefs, run.connected, db, wrote)) passFailed();
        if (wrote) info[kAppInfoListsWritten] = 1;
    } else {
        conduit::LogLine(conduit::kLogPlain, "(Not synchronizing Tabrio lists)");
    }
    CloseExpenseDb(db, created);

    // 7-8. Envelopes, after the capture of the handheld transactions that the pass counts.
    if (!DesktopStillOpen()) {
        conduit::LogLine(conduit::kLogError, kDesktopLostLine);
        return -1;
    }
    result = OpenExpenseDb(kEnvelopeDb, "Unable to Create or Open Envelope Database", db, &created);
    if (result != SYNC_ERR_NONE) return result;
    ClearEnvelopeCache();
    LoadDesktopEnvelopes(properties, prefs, run.connected);
    ClearCapturedTransactions();
    if (transactionsPending || dataFileChanged) {
        conduit::LogLine(conduit::kLogPlain, "Synchronizing Tabrio envelopes.");
        CloseExpenseDb(db, created);
        result = OpenExpenseDb(kTransactionDb, "Unable to Create or Open Transaction Database", db, &created);
        if (result != SYNC_ERR_NONE) return result;
        const bool captured = PrepareHandheldTransactions(properties, prefs, run.connected, db) != FALSE;
        CloseExpenseDb(db, created);
        result = OpenExpenseDb(kEnvelopeDb, "Unable to Create or Open Envelope Database", db, &created);
        if (result != SYNC_ERR_NONE) return result;
        // Without every transaction counted, an envelope holding some would look empty and could
        // be deleted from the handheld: the envelope pass needs a complete capture.
        BYTE wrote = 0;
        if (!captured || !ReconcileEnvelopes(properties, prefs, run.connected, db, wrote)) passFailed();
        if (wrote) info[kAppInfoEnvelopesWritten] = 1;
    } else {
        conduit::LogLine(conduit::kLogPlain, "(No Tabrio envelopes marked for posting)");
    }
    CloseExpenseDb(db, created);

    // 9. Transactions. The upload relies on the envelope pass's cache: after a failed envelope pass
    // the cache may be incomplete, so nothing is posted or deleted on its strength.
    result = OpenExpenseDb(kTransactionDb, "Unable to Create or Open Transaction Database", db, &created);
    if (result != SYNC_ERR_NONE) return result;
    // A failure inside the library in the envelope pass closed the data file: said whether or not
    // transactions wait.
    if (!DesktopStillOpen()) {
        conduit::LogLine(conduit::kLogError, kDesktopLostLine);
        passFailed();
    } else if (transactionsPending && !passesOk) {
        conduit::LogLine(
            conduit::kLogError,
            "Tabrio transactions were not posted because an earlier step of this synchronization "
            "failed; they stay on the handheld for the next one.");
    } else if (transactionsPending) {
        conduit::LogLine(conduit::kLogPlain, "Synchronizing Tabrio transactions.");
        BYTE wrote = 0;
        if (!UploadExpenseTransactions(properties, prefs, run.connected, db, wrote)) passFailed();
        if (wrote) info[kAppInfoEnvelopesWritten] = 1;
    } else {
        conduit::LogLine(conduit::kLogPlain, "(No Tabrio transactions marked for posting)");
    }

    // 10. Stamp the block; the pending mark goes only when every pass succeeded.
    if (passesOk || info[kAppInfoEnvelopesWritten] || info[kAppInfoListsWritten]) {
        const std::time_t now = std::time(nullptr);
        if (passesOk) info[kAppInfoTransactionsPending] = 0;
        StampSyncDate(info, now);
        const long written = WriteExpenseAppInfo(db, info);
        if (written != SYNC_ERR_NONE) {
            // What the block would have said (the pending mark cleared, what this sync wrote) is
            // not on the handheld: a pending mark left set makes the next sync run its passes.
            conduit::LogLineF(conduit::kLogError,
                              "Unable to write the Tabrio transaction database header (App info block) to "
                              "the handheld because of error %li.",
                              written);
            conduit::SayHandheldWriteFailure(written);
            if (workResult == 0) workResult = written;
        }
    }

    // 11. The one-shot download requests have been served.
    prefs.flags &= ~(conduit::kFlagDownloadAccounts | conduit::kFlagDownloadCategories);
    CloseExpenseDb(db, created);
    if (run.madeDatabaseLost) {
        conduit::LogLine(conduit::kLogError,
                         "A handheld database this synchronization made could not be stored; the next "
                         "synchronization makes it again.");
        if (workResult == 0) workResult = -1;
    }

    // The data file's close is the last step that writes it: a sync whose close failed (its flush)
    // does not end as a success.
    DesktopStillOpen();
    WatchDesktopFile(nullptr);
    if (!DisconnectExpenseData(run.connected, prefs.outputPath) && workResult == 0) workResult = -1;
    return workResult;
}

void CleanUpExpenseRun(conduit::ConduitPrefs& prefs, bool prefsLoaded) {
    ExpenseRun& run = Run();
    FreeSyncCaches();
    // The file closed after a failure inside the library: said with its cause, if no step did.
    if (run.connected) DesktopStillOpen();
    WatchDesktopFile(nullptr);
    DisconnectExpenseData(run.connected, prefs.outputPath);
    // Taken after the library closed the file, so it includes this run's own writes. A run that
    // lost a database it made keeps the old time: the next one then does every pass again.
    if (prefsLoaded && !run.madeDatabaseLost) prefs.modTime = GetDataFileTime(prefs.outputPath);
}

}  // namespace

BOOL IsExpenseAppRunning() {
    return hhs::TopLevelWindowOfClassExists(kDesktopWindowClass) ? TRUE : FALSE;
}

FILETIME GetDataFileTime(const char* path) {
    FILETIME none{0, 0};
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return none;
    hhs::FileInfo info;
    const DWORD status = hhs::CurrentFileSystem().GetInfo(hhs::ToPosixPath(path), info);
    CloseHandle(file);
    if (status != ERROR_SUCCESS) return none;
    return FILETIME{static_cast<DWORD>(info.lastWriteTime & 0xFFFFFFFFu),
                    static_cast<DWORD>(info.lastWriteTime >> 32)};
}

conduit::ConduitFrameHooks ExpenseSyncHooks() {
    conduit::ConduitFrameHooks hooks;
    hooks.work = RunExpenseWork;
    hooks.cleanup = CleanUpExpenseRun;
    return hooks;
}

}  // namespace tbconduit
