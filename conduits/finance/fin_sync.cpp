#include "fin_sync.h"

#include <cstring>
#include <vector>

#include "category_table.h"
#include "conduit_log.h"
#include "fin_appinfo.h"
#include "fin_balance_carry.h"
#include "fin_download.h"
#include "fin_upload.h"
#include "fin_upload_batch.h"
#include "sync_api.h"

namespace finance {
namespace {

constexpr DWORD kCreator = SyncFourCC("PMWK");
constexpr WORD kDatabaseVersion = 1;

long OpenOrCreate(const char* name, const char (&type)[5], DWORD flags, BYTE& handle,
                  bool* created = nullptr) {
    if (created) *created = false;
    // Only a database that is not there is made: one whose file the folder layer refused (it said
    // why) is not replaced, and its error is the run's, not the create's "name exists".
    if (long r = SyncOpenDatabase(name, 0, &handle, SYNC_MODE_READ_WRITE); r != SYNC_ERR_NOT_FOUND) return r;
    SyncCreateDbParams create{};
    create.creator = kCreator;
    create.type = SyncFourCC(type);
    create.flags = flags;
    create.card = 0;
    create.version = kDatabaseVersion;
    std::strncpy(create.name, name, sizeof create.name - 1);
    const long r = SyncCreateDatabase(&create);
    if (r == 0) {
        handle = create.handle;
        if (created) *created = true;
    }
    return r;
}

}  // namespace

long WriteAppInfo(BYTE db, BYTE* block) {
    SyncAppInfoRequest request{};
    std::strncpy(request.dbName, kTransactionDbName, sizeof request.dbName - 1);
    request.bufferSize = static_cast<WORD>(kAppInfoSize);
    request.bytesToWrite = static_cast<WORD>(kAppInfoSize);
    request.buffer = block;
    return SyncWriteAppInfo(db, &request);
}

long StoreAppInfo(BYTE db, BYTE* block) {
    const long r = WriteAppInfo(db, block);
    if (r)
        conduit::LogLine(conduit::kLogError, "Unable to Save Transaction Database Header (App info block)");
    conduit::SayHandheldWriteFailure(r);
    return r;
}

namespace {

void ClearOneShotBits(conduit::ConduitPrefs& prefs) {
    prefs.flags &= ~(conduit::kFlagDownloadAccounts | conduit::kFlagDownloadCategories);
}

class FinanceRun {
public:
    FinanceRun(const SyncProperties& properties, conduit::ConduitPrefs& prefs, const char* cookie)
        : properties_(properties), prefs_(prefs), cookie_(cookie), block_(kAppInfoSize, 0) {}
    // A run that ended early closes the database here; a store that fails is said, and its
    // changes stay in the database's change log, which the next open folds.
    ~FinanceRun() {
        if (open_) conduit::SayHandheldWriteFailure(SyncCloseDatabase(db_));
    }

    long Run() {
        if (long r = OpenOrCreate(kTransactionDbName, "Tran", SYNC_DB_BACKUP, db_, &created_)) {
            conduit::LogLine(conduit::kLogError, "Unable to Create or Open Transaction Database");
            conduit::SayHandheldWriteFailure(r);
            return r;
        }
        open_ = true;
        long result = 0;
        if (created_) {
            InitFinanceAppInfo(block_.data());
            result = WriteAppInfo(db_, block_.data());
        }
        if (long r = ReadAppInfo()) {
            conduit::LogLine(conduit::kLogError,
                             "Unable to Load Transaction Database Header (App info block)");
            return result ? result : r;
        }
        // Every account, its balance and the category list live in the block: a short one would
        // upload into "Unfiled" alone and be written back with every name empty.
        if (blockSize_ < kAppInfoSize) {
            conduit::LogLineF(conduit::kLogError,
                              "The application-info block of %s is damaged (%u of %u bytes): nothing was "
                              "downloaded or uploaded, and the block was left as it is",
                              kTransactionDbName, static_cast<unsigned>(blockSize_),
                              static_cast<unsigned>(kAppInfoSize));
            return -1;
        }
        LoadCategoriesFromAppInfo(categories_, block_.data());
        // What an upload cut off by the end of the last sync left is settled before anything else.
        UploadPlace place = MakeUploadPlace(properties_, prefs_, block_.data(), cookie_);
        if (!ResolveUploadIntent(place, db_)) return -1;
        // What an upload the last sync did not finish added to the balances stays in them; the
        // record of another handheld's sync is left for that handheld.
        BalanceCarry carry(place.intentPath, place.handheld);
        if (!carry.BelongsToThisHandheld()) return -1;

        if (prefs_.flags & conduit::kFlagDownloadCategories) {
            if (long r = Categories()) return r;
        }
        const DWORD flags = prefs_.flags;
        if (!(flags & (conduit::kFlagDownloadAccounts | kFlagUpload))) {
            return Finished(result);
        }
        const int format = TransferFormat(prefs_);
        const bool full = flags & conduit::kFlagDownloadAccounts;
        const bool downloads = full || format == kFormatPosting || format == kFormatText;
        if (downloads) {
            if (!carry.Load(block_.data())) return -1;
            unsigned downloaded = 0;
            if (!DownloadAccounts(properties_, prefs_, block_.data(), db_, categories_, cookie_, !full,
                                  &downloaded)) {
                conduit::LogLine(conduit::kLogDownloadFailure, "Unable to download accounts to handheld");
                return -1;
            }
            if (!carry.AddToDownloaded(block_.data(), downloaded)) return -1;
            if (long r = StoreAppInfo(db_, block_.data())) return r;
        }
        if (!(flags & kFlagUpload)) {
            return Finished(result);
        }
        // Without a download the handheld's balances were never replaced: nothing is to carry, and
        // the record goes, once it is known to be a whole one (a damaged one stops the sync, as in
        // a sync that downloads, rather than going without a word).
        if (!(downloads ? carry.BeginUpload(block_.data()) : carry.Load(block_.data()) && carry.Finish()))
            return -1;
        if (!UploadAccountTransactions(properties_, prefs_, block_.data(), db_, categories_, cookie_)) {
            conduit::LogLine(conduit::kLogError, "Exporting transactions failed");
            return -1;
        }
        if (long r = StoreAppInfo(db_, block_.data())) return r;
        if (!carry.Finish()) return -1;
        SyncPurgeDeletedRecords(db_);
        return Finished(result);
    }

private:
    // The end of a run that did its work: the database is stored. One this sync made reaches the
    // handheld only so: when that fails the one-shot downloads stay to be done again. One that was
    // there keeps the changes of a store that failed in its change log, which the next open folds.
    long Finished(long result) {
        open_ = false;
        const long closed = SyncCloseDatabase(db_);
        if (closed != 0 && created_) {
            conduit::LogLineF(conduit::kLogError,
                              "Unable to store the handheld database %s, which this synchronization made; "
                              "what it downloaded to it is downloaded again at the next one",
                              kTransactionDbName);
            conduit::SayHandheldWriteFailure(closed);
            return closed;
        }
        conduit::SayHandheldWriteFailure(closed);
        ClearOneShotBits(prefs_);
        return result;
    }

    long ReadAppInfo() {
        SyncAppInfoRequest request{};
        std::strncpy(request.dbName, kTransactionDbName, sizeof request.dbName - 1);
        request.bufferSize = static_cast<WORD>(kAppInfoSize);
        request.buffer = block_.data();
        std::fill(block_.begin(), block_.end(), 0);
        const long r = SyncReadAppInfo(db_, &request);
        blockSize_ = r == 0 ? request.bytesToWrite : 0;
        return r;
    }

    long Categories() {
        // Stored here when this sync made it: a store that fails is said (the open below then
        // finds no database); once stored, it is on the handheld like any other.
        const long storedTransactions = SyncCloseDatabase(db_);
        conduit::SayHandheldWriteFailure(storedTransactions);
        if (storedTransactions == 0) created_ = false;
        open_ = false;
        BYTE categoryDb = 0;
        bool created = false;
        if (long r = OpenOrCreate(kCategoryDbName, "Catg", 0, categoryDb, &created)) {
            conduit::LogLine(conduit::kLogError, "Unable to Create or Open Category Database");
            return r;
        }
        const BOOL downloaded = DownloadCategories(properties_, prefs_, categoryDb, block_.data(), cookie_);
        // A category database made by this sync reaches the handheld only when it is stored; one
        // that was there keeps a failed store's changes in its change log.
        const long stored = SyncCloseDatabase(categoryDb);
        const std::string storeFailure = conduit::HandheldWriteFailureLine(stored);
        if (!created && !storeFailure.empty()) conduit::LogLine(conduit::kLogError, storeFailure.c_str());
        if (long r = SyncOpenDatabase(kTransactionDbName, 0, &db_, SYNC_MODE_READ_WRITE)) {
            conduit::LogLine(conduit::kLogError, "Unable to Create or Open Transaction Database");
            conduit::SayHandheldWriteFailure(r);
            return r;
        }
        open_ = true;
        if (!downloaded || (created && stored != 0)) {
            conduit::LogLine(conduit::kLogDownloadFailure, "Unable to download categories to handheld");
            if (created && !storeFailure.empty()) conduit::LogLine(conduit::kLogError, storeFailure.c_str());
            return -1;
        }
        return StoreAppInfo(db_, block_.data());
    }

    const SyncProperties& properties_;
    conduit::ConduitPrefs& prefs_;
    const char* cookie_;
    std::vector<BYTE> block_;
    CCategoryMgr categories_;
    BYTE db_ = 0;
    bool open_ = false;
    bool created_ = false;       // the transaction database was made by this sync
    std::size_t blockSize_ = 0;  // bytes the handheld's block held
};

}  // namespace

long RunFinanceSync(const SyncProperties& properties, conduit::ConduitPrefs& prefs, const char* cookie) {
    ResetRememberedExportPath();
    return FinanceRun(properties, prefs, cookie).Run();
}

}  // namespace finance
