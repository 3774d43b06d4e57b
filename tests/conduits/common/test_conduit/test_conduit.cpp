// A minimal conduit built on the common frame, for the host tests: its work writes one record
// "run <n>" into the handheld database "FrameTest DB" (created when missing) and changes the
// settings so that their saving shows. TEST_CONDUIT_FINANCE selects the finance frame.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "conduit_frame.h"
#include "conduit_log.h"
#include "run_counter.h"
#include "sync_api.h"

namespace {

#ifdef TEST_CONDUIT_FINANCE
const conduit::ConduitFrameProfile& Profile() {
    return conduit::kFinanceFrameProfile;
}
#else
const conduit::ConduitFrameProfile& Profile() {
    return conduit::kExpenseFrameProfile;
}
#endif

constexpr const char* kDatabase = "FrameTest DB";

long WriteOneRecord() {
    BYTE db = 0;
    long r = SyncOpenDatabase(kDatabase, 0, &db, SYNC_MODE_READ_WRITE);
    if (r == SYNC_ERR_NOT_FOUND) {
        SyncCreateDbParams create{};
        create.creator = SyncFourCC("TEST");
        create.type = SyncFourCC("DATA");
        create.flags = SYNC_DB_BACKUP;
        create.version = 1;
        std::strcpy(create.name, kDatabase);
        r = SyncCreateDatabase(&create);
        db = create.handle;
    }
    if (r) {
        conduit::LogLineF(conduit::kLogError, "Unable to open %s (%li)", kDatabase, r);
        return r;
    }
    char text[32];
    int length = std::snprintf(text, sizeof text, "run %d", ++gTestConduitRuns);
    SyncRecordDesc record{};
    record.handle = db;
    record.buffer = reinterpret_cast<BYTE*>(text);
    record.recordSize = static_cast<DWORD>(length);
    record.bufferSize = static_cast<WORD>(length);
    r = SyncWriteRecord(&record);
    if (r) conduit::LogLineF(conduit::kLogItemFailed, "Unable to write record (%li)", r);
    // Closing stores the database: only then is the record on the handheld.
    const long closed = SyncCloseDatabase(db);
    if (closed && !r) {
        conduit::LogLineF(conduit::kLogError, "Unable to store %s (%li)", kDatabase, closed);
        r = closed;
    }
    return r;
}

}  // namespace

// Like the document conduit, refuses to run without a progress callback (so a host must pass one).
CONDUIT_EXPORT long OpenConduit(ConduitProgressFn progress, SyncProperties* properties) {
    if (!progress) return -1;
    conduit::ConduitFrameHooks hooks;
    hooks.work = [](const SyncProperties&, conduit::ConduitPrefs& prefs) -> long {
        conduit::CopyField(prefs.outputFile, sizeof prefs.outputFile, "after work");
        if (const char* fail = std::getenv("HHS_TEST_THROW"); fail && std::strcmp(fail, "1") == 0)
            throw std::runtime_error("work failed");
        if (Profile().prefsKind == conduit::PrefsKind::kExpense)
            prefs.flags &= ~(conduit::kFlagDownloadAccounts | conduit::kFlagDownloadCategories);
        return WriteOneRecord();
    };
    hooks.cleanup = [](conduit::ConduitPrefs& prefs, bool loaded) {
        if (loaded) prefs.modTime = {0x11223344u, 0x55667788u};
    };
    return conduit::RunConduitFrame(Profile(), properties, hooks);
}

CONDUIT_EXPORT long GetConduitName(char* buffer, WORD size) {
    return conduit::FillConduitName(buffer, size, "Frame Test Conduit");
}

CONDUIT_EXPORT DWORD GetConduitVersion() {
    return kConduitVersion;
}

// The dialog confirms when HHS_TEST_CONFIRM is "1": it then sets the output file and sync type 6.
CONDUIT_EXPORT long ConfigureConduit(ConduitConfig* config) {
    return conduit::RunConfigureConduit(
        config, Profile(), [](conduit::ConduitPrefs& prefs, std::int32_t& syncType) {
            const char* confirm = std::getenv("HHS_TEST_CONFIRM");
            if (!confirm || std::strcmp(confirm, "1") != 0) return false;
            conduit::CopyField(prefs.outputFile, sizeof prefs.outputFile, "configured");
            syncType = kSyncTypeDoNothing;
            return true;
        });
}
