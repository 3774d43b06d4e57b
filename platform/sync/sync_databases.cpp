// Database-level sync calls: open, create, close, list, reset sync flags, purge, delete all,
// record count, application-info block and card information.
#include <algorithm>
#include <cstring>

#include "error_codes.h"
#include "file_system.h"
#include "handheld_listing.h"
#include "sync_calls.h"
#include "sync_change_log.h"
#include "win_file.h"

using namespace hhs::sync::detail;
using hhs::sync::SyncCall;
namespace pdb = hhs::pdb;

namespace {

// Length of a zero-terminated name inside `size` bytes, or -1 when not terminated.
int BoundedNameLength(const char* name, std::size_t size) {
    const void* end = std::memchr(name, 0, size);
    return end ? static_cast<int>(static_cast<const char*>(end) - name) : -1;
}

int FreeSlot(State& s) {
    for (std::size_t i = 0; i < s.open.size(); ++i)
        if (!s.open[i]) return static_cast<int>(i);
    return -1;
}

bool IsOpenByName(State& s, const std::string& name) {
    for (auto& slot : s.open)
        if (slot && slot->db.name == name) return true;
    return false;
}

long EnterCall(State& s, SyncCall call, const std::string& dbName) {
    if (long refused = ObserveCall(s, call, dbName)) return refused;
    return s.registrations.empty() ? SYNC_ERR_NOT_REGISTERED : 0;
}

// The databases of the handheld as the conduits see them: the files of the folder, with every
// open database in its state in memory (also one created and not yet stored), sorted by name.
std::vector<FoundDatabase> CurrentDatabases(State& s) {
    std::vector<FoundDatabase> found = ListDatabases(ResolvedSession().handheldFolder);
    for (auto& slot : s.open) {
        if (!slot) continue;
        auto same = std::find_if(found.begin(), found.end(),
                                 [&](const FoundDatabase& f) { return f.db.name == slot->db.name; });
        bool dirty = false;
        for (const auto& r : slot->db.records) dirty |= (r.attributes & SYNC_REC_DIRTY) != 0;
        FoundDatabase open{slot->path, HeaderOfDatabase(slot->db), dirty};
        if (same != found.end())
            *same = std::move(open);
        else
            found.push_back(std::move(open));
    }
    std::sort(found.begin(), found.end(),
              [](const FoundDatabase& a, const FoundDatabase& b) { return a.db.name < b.db.name; });
    return found;
}

std::vector<std::string> OpenPaths(State& s) {
    std::vector<std::string> paths;
    for (auto& slot : s.open)
        if (slot) paths.push_back(slot->path);
    return paths;
}

// Another program put a file holding database `name` at `path` since the folder was read (during
// this sync): the name is taken, as a twin beside it would leave every later sync opening that
// file instead of the new one. The listing is read afresh next time.
bool AddedSinceListed(const std::string& path, const std::string& name) {
    hhs::FileInfo info;
    if (hhs::CurrentFileSystem().GetInfo(path, info) != ERROR_SUCCESS || ReadStoredName(path) != name)
        return false;
    ForgetListing();
    return true;
}

// Stores a database created in this sync, never over a file another program put at its path
// since it was created: when that file holds a database of the same name, nothing is stored and
// the name is taken (the caller may create it anew under another name); when it holds another,
// the new database goes to a path of its own.
long StoreNewDatabase(State& s, OpenDatabase& open) {
    const std::string folder = ResolvedSession().handheldFolder;
    if (AddedSinceListed(open.path, open.db.name)) return SYNC_ERR_ALREADY_EXISTS;
    hhs::FileInfo info;
    const DWORD looked = hhs::CurrentFileSystem().GetInfo(open.path, info);
    // A look that fails says nothing of what is there: nothing is stored over it.
    if (looked != ERROR_SUCCESS && !hhs::IsNoSuchFile(looked)) return FailureOf(looked, open.path);
    if (looked == ERROR_SUCCESS) {
        std::vector<std::string> others;
        for (const std::string& path : OpenPaths(s))
            if (path != open.path) others.push_back(path);
        open.path = NewDatabasePath(folder, open.db.name, others);
    }
    return StoreIfChanged(open);
}

}  // namespace

extern "C" long SyncOpenDatabase(const char* name, int card, BYTE* handle, BYTE mode) {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    const std::string dbName = name ? std::string(name, strnlen(name, SYNC_DB_NAME_SIZE)) : std::string();
    if (long r = EnterCall(s, SyncCall::kOpen, dbName)) return r;
    if (!name || !handle || !(mode & SYNC_MODE_READ_WRITE)) return SYNC_ERR_BAD_ARGUMENT;
    if (BoundedNameLength(name, SYNC_DB_NAME_SIZE) <= 0) return SYNC_ERR_NOT_FOUND;
    if (card != 0) return SYNC_ERR_NOT_FOUND;
    if (IsOpenByName(s, dbName)) return SYNC_ERR_ALREADY_OPEN;
    int slot = FreeSlot(s);
    if (slot < 0) return SYNC_ERR_TOO_MANY_OPEN;
    const std::string folder = ResolvedSession().handheldFolder;
    OpenDatabase open;
    long damaged = 0;
    std::string why;
    bool heldByAnother = false;
    open.path = FindDatabaseFile(folder, dbName, &open.db, &damaged, &why, &heldByAnother);
    if (open.path.empty()) return SYNC_ERR_NOT_FOUND;
    if (damaged) {
        // The conduit knows the name it asked for, not the file nor why it was refused: a file
        // refused as damaged or that could not be read is said here (one holding another database
        // was said when it was found; a folder or link in its place is said by the listing as what
        // it is).
        if (((damaged == SYNC_ERR_DAMAGED_DATABASE && !heldByAnother) || damaged == SYNC_ERR_FILE_IO) &&
            !why.empty())
            ReportSkippedFile(s, open.path, why);
        return damaged;
    }
    // Changes a process made before it died are applied (and stored) first.
    if (long r = RecoverChangeLog(open.path, open.db)) return r;
    open.index.Rebuild(open.db);
    open.mode = mode;
    s.open[slot] = std::move(open);
    *handle = static_cast<BYTE>(slot + 1);
    return 0;
}

extern "C" long SyncCreateDatabase(SyncCreateDbParams* params) {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    std::string dbName;
    int nameLength = params ? BoundedNameLength(params->name, sizeof params->name) : -1;
    if (nameLength > 0) dbName.assign(params->name, nameLength);
    if (long r = EnterCall(s, SyncCall::kCreate, dbName)) return r;
    if (!params || nameLength <= 0) return SYNC_ERR_BAD_ARGUMENT;
    if (params->card != 0) return SYNC_ERR_NOT_FOUND;
    if (params->flags & SYNC_DB_RESOURCE) return SYNC_ERR_UNSUPPORTED;
    const std::string folder = ResolvedSession().handheldFolder;
    long damaged = 0;
    bool heldByAnother = false;
    if (IsOpenByName(s, dbName)) return SYNC_ERR_ALREADY_EXISTS;
    // Never a second file beside the one named after it that holds another database (its name
    // may be damaged); that file was logged.
    if (!FindDatabaseFile(folder, dbName, nullptr, &damaged, nullptr, &heldByAnother).empty())
        return heldByAnother ? SYNC_ERR_DAMAGED_DATABASE : SYNC_ERR_ALREADY_EXISTS;
    if (AddedSinceListed(PreferredDatabasePath(folder, dbName), dbName)) return SYNC_ERR_ALREADY_EXISTS;
    int slot = FreeSlot(s);
    if (slot < 0) return SYNC_ERR_TOO_MANY_OPEN;
    hhs::CurrentFileSystem().MakeFolder(folder);

    // The file is written when the database is closed: a synchronisation that ends before that
    // leaves no half-filled database behind.
    OpenDatabase open;
    open.path = NewDatabasePath(folder, dbName, OpenPaths(s));
    open.mode = SYNC_MODE_READ_WRITE;
    open.stored = false;
    open.changed = true;
    pdb::Database& db = open.db;
    db.name = dbName;
    db.attributes = static_cast<WORD>(params->flags & ~(SYNC_DB_MODIFIED | 0x8000u));
    db.version = params->version;
    db.creationTime = db.modificationTime = pdb::HandheldSecondsNow();
    db.type = params->type;
    db.creator = params->creator;
    s.open[slot] = std::move(open);
    params->handle = static_cast<BYTE>(slot + 1);
    return 0;
}

extern "C" long SyncCloseDatabase(BYTE handle) {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    OpenDatabase* db = nullptr;
    if (long r = EnterHandleCall(s, SyncCall::kClose, handle, db)) return r;
    // Closed either way; when the write fails the file keeps what it held before the open.
    const long stored = db->stored ? StoreIfChanged(*db) : StoreNewDatabase(s, *db);
    s.open[handle - 1].reset();
    return stored;
}

extern "C" long SyncReadDatabaseList(BYTE card, WORD firstIndex, BOOL ram, SyncDbListEntry* entries,
                                     WORD* count) {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    if (long r = EnterCall(s, SyncCall::kReadDatabaseList, {})) return r;
    if (!entries || !count) return SYNC_ERR_BAD_ARGUMENT;
    if (card != 0 || !ram) {
        *count = 0;
        return SYNC_ERR_NOT_FOUND;
    }
    std::vector<FoundDatabase> found = CurrentDatabases(s);
    if (firstIndex >= found.size()) {
        *count = 0;
        return SYNC_ERR_NOT_FOUND;
    }
    WORD filled = 0;
    for (std::size_t i = firstIndex; i < found.size() && filled < *count; ++i, ++filled) {
        const pdb::Database& db = found[i].db;
        SyncDbListEntry& e = entries[filled];
        std::memset(&e, 0, sizeof e);
        e.flags = static_cast<WORD>(db.attributes | (found[i].anyRecordDirty ? SYNC_DB_MODIFIED : 0));
        e.type = db.type;
        e.creator = db.creator;
        std::memcpy(e.name, db.name.data(), std::min(db.name.size(), sizeof e.name - 1));
    }
    *count = filled;
    return 0;
}

extern "C" long SyncResetSyncFlags(BYTE handle) {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    OpenDatabase* open = nullptr;
    if (long r = EnterHandleCall(s, SyncCall::kResetSyncFlags, handle, open)) return r;
    return ChangeAndStoreDatabase(*open, [](pdb::Database& db) {
        db.attributes &= static_cast<WORD>(~SYNC_DB_MODIFIED);
        for (auto& r : db.records) r.attributes &= static_cast<BYTE>(~SYNC_REC_DIRTY);
        db.backupTime = pdb::HandheldSecondsNow();
        return 0L;
    });
}

extern "C" long SyncPurgeDeletedRecords(BYTE handle) {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    OpenDatabase* open = nullptr;
    if (long r = EnterHandleCall(s, SyncCall::kPurgeDeleted, handle, open)) return r;
    std::size_t walkAfter = 0;
    long r = ChangeAndStoreDatabase(*open, [&](pdb::Database& db) {
        std::vector<pdb::Record> kept;
        for (std::size_t i = 0; i < db.records.size(); ++i) {
            if (db.records[i].attributes & SYNC_REC_DELETED) continue;
            if (i < open->walk) ++walkAfter;  // the walk goes on after the same records
            kept.push_back(std::move(db.records[i]));
        }
        db.records = std::move(kept);
        return 0L;
    });
    if (r == 0) open->walk = walkAfter;
    return r;
}

extern "C" long SyncDeleteAllRecords(BYTE handle) {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    OpenDatabase* open = nullptr;
    if (long r = EnterHandleCall(s, SyncCall::kDeleteAll, handle, open)) return r;
    pdb::Change change;
    change.kind = pdb::ChangeKind::kAllRecordsDeleted;
    const long r = ChangeDatabase(*open, change);
    if (r == 0) open->walk = 0;
    return r;
}

extern "C" long SyncGetDBRecordCount(BYTE handle, WORD* count) {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    OpenDatabase* open = nullptr;
    if (long r = EnterHandleCall(s, SyncCall::kRecordCount, handle, open)) return r;
    if (!count) return SYNC_ERR_BAD_ARGUMENT;
    *count = static_cast<WORD>(open->index.LiveCount());
    return 0;
}

extern "C" long SyncReadAppInfo(BYTE handle, SyncAppInfoRequest* request) {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    OpenDatabase* open = nullptr;
    if (long r = EnterHandleCall(s, SyncCall::kReadAppInfo, handle, open)) return r;
    if (!request) return SYNC_ERR_BAD_ARGUMENT;
    const pdb::Database& db = open->db;
    std::memset(request->dbName, 0, sizeof request->dbName);
    std::memcpy(request->dbName, db.name.data(), std::min(db.name.size(), sizeof request->dbName - 1));
    if (!db.hasAppInfo || db.appInfo.empty()) {
        request->bytesToWrite = 0;
        return SYNC_ERR_NOT_FOUND;
    }
    const std::size_t size = db.appInfo.size();
    request->bytesToWrite = static_cast<WORD>(std::min<std::size_t>(size, 0xFFFF));
    if (!request->buffer) return 0;  // size query
    if (size > request->bufferSize) return SYNC_ERR_BUFFER_TOO_SMALL;
    std::memcpy(request->buffer, db.appInfo.data(), size);
    return 0;
}

extern "C" long SyncWriteAppInfo(BYTE handle, SyncAppInfoRequest* request) {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    OpenDatabase* open = nullptr;
    if (long r = EnterHandleCall(s, SyncCall::kWriteAppInfo, handle, open)) return r;
    if (!request) return SYNC_ERR_BAD_ARGUMENT;
    const std::size_t size = request->bytesToWrite;
    if (size && !request->buffer) return SYNC_ERR_BAD_ARGUMENT;
    if (request->bufferSize != 0 && request->bufferSize < size) return SYNC_ERR_BAD_ARGUMENT;
    pdb::Change change;
    change.kind = pdb::ChangeKind::kAppInfoWritten;
    change.data.assign(request->buffer, request->buffer + size);
    return ChangeDatabase(*open, change);
}

extern "C" long SyncReadSingleCardInfo(SyncCardInfo* info) {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    if (long r = EnterCall(s, SyncCall::kCardInfo, {})) return r;
    if (!info) return SYNC_ERR_BAD_ARGUMENT;
    if (info->cardNo != 0) return SYNC_ERR_NOT_FOUND;
    const BYTE card = info->cardNo;
    std::memset(info, 0, sizeof *info);
    info->cardNo = card;
    info->ramDbCount = static_cast<WORD>(CurrentDatabases(s).size());
    return 0;
}
