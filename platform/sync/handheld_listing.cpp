/*
 * Builds the list of database files in a handheld folder and keeps it while a host's sync holds
 * that folder. Read lists the folder through the current file system and turns each entry named
 * like a database into a ListedFile with ReadEntry, which reads only the header and record list.
 * Put stores each file in files_ and keeps the reverse index pathsByName_ matching it, and FileFor
 * looks a database name up through both maps. ListingOf returns one shared listing from a
 * function-static slot, under State::mutex. NoteStoredInListing brings that kept copy up to date
 * after a store, and ForgetListing drops it.
 */
#include "handheld_listing.h"

#include "file_system.h"
#include "handheld_folder.h"
#include "sync_api.h"
#include "sync_state.h"
#include "win_file.h"
#include "win_path.h"

namespace hhs::sync::detail {
namespace {}  // namespace

// Copies only the header fields. The records, appInfo and sortInfo stay empty, while hasAppInfo
// and hasSortInfo still say whether those blocks exist.
pdb::Database HeaderOfDatabase(const pdb::Database& db) {
    pdb::Database header;
    header.name = db.name;
    header.attributes = db.attributes;
    header.version = db.version;
    header.creationTime = db.creationTime;
    header.modificationTime = db.modificationTime;
    header.backupTime = db.backupTime;
    header.modificationNumber = db.modificationNumber;
    header.type = db.type;
    header.creator = db.creator;
    header.uniqueIdSeed = db.uniqueIdSeed;
    header.hasAppInfo = db.hasAppInfo;
    header.hasSortInfo = db.hasSortInfo;
    return header;
}

namespace {

// An empty record list gives false.
bool AnyRecordDirty(const pdb::Database& db) {
    for (const pdb::Record& r : db.records)
        if (r.attributes & SYNC_REC_DIRTY) return true;
    return false;
}

// An entry that WhyNotADatabaseFile rejects is never opened: it gets SYNC_ERR_FILE_IO with that
// reason and no stored name, so it never enters pathsByName_.
ListedFile ReadEntry(const std::string& folder, const FolderEntry& entry) {
    ListedFile file;
    file.path = hhs::JoinPath(folder, entry.name);
    if (const char* why = WhyNotADatabaseFile(entry.isLink, entry.isFolder, entry.isRegular)) {
        file.status = SYNC_ERR_FILE_IO;
        file.why = why;
        file.isLink = entry.isLink;
        return file;
    }
    DatabaseHead head;
    file.status = InspectDatabase(file.path, head, &file.why);
    // A read that failed is said once, whether a later look at the folder reads the file or not.
    if (file.status == SYNC_ERR_FILE_IO && !file.why.empty()) {
        State& s = GetState();
        std::unique_lock lock(s.mutex);
        // insert(...).second is true only the first time a path is seen, so the line is logged
        // once per path while the state lasts. The mutex is released before logging.
        if (s.reportedUnreadable.insert(file.path).second) {
            lock.unlock();
            const std::string line =
                "Handheld file '" + FileNameOf(file.path) + "' could not be read (" + file.why + ").";
            LogAddLine(line.c_str(), -1, 0);
        }
    }
    // storedName is kept for every status, so a damaged file whose name could still be read is
    // indexed under that name. That is what lets FileFor return it. The header and dirty flag are
    // taken only for a usable or resource file.
    file.storedName = head.header.name;
    if (file.status == 0 || file.status == SYNC_ERR_UNSUPPORTED) {
        file.why.clear();
        file.anyRecordDirty = head.anyRecordDirty;
        file.header = std::move(head.header);
    }
    return file;
}

struct KeptListing {
    std::shared_ptr<HandheldListing> listing;
};

// One kept listing per process. The public functions below read and replace it only while holding
// State::mutex.
KeptListing& Kept() {
    static KeptListing kept;
    return kept;
}

// A host's sync holds the folders: BeginSync in this process, or in the host that started it. (A
// conduit that registered alone reads the folder afresh for each call, as it did before.)
bool HostSyncHoldsTheFolder(const State& s) {
    // True when sync locks are held and were not taken at registration, or when the parent host
    // holds them.
    return (!s.syncLocks.empty() && !s.lockedAtRegister) || s.lockedByParent;
}

}  // namespace

// All three fields are reset first, so a failed ListFolder leaves an empty listing for `folder`
// rather than stale entries.
void HandheldListing::Read(const std::string& folder) {
    folder_ = folder;
    files_.clear();
    pathsByName_.clear();
    std::vector<FolderEntry> entries;
    if (CurrentFileSystem().ListFolder(folder, entries) != ERROR_SUCCESS) return;
    for (const FolderEntry& entry : entries)
        if (IsDatabaseFileName(entry.name)) Put(ReadEntry(folder, entry));
}

const ListedFile* HandheldListing::At(const std::string& path) const {
    const auto found = files_.find(path);
    return found == files_.end() ? nullptr : &found->second;
}

const ListedFile* HandheldListing::FileFor(const std::string& name) const {
    const std::string preferred = PreferredDatabasePath(folder_, name);
    const ListedFile* named = At(preferred);
    // A file named after the database that cannot be read is still its file: it is not looked
    // for elsewhere while that file may be it.
    if (named && (named->status != 0 || named->storedName == name)) return named;
    const auto paths = pathsByName_.find(name);
    if (paths == pathsByName_.end()) return nullptr;
    // std::set iterates in path order, so the first such path other than the preferred one is
    // returned.
    for (const std::string& path : paths->second)
        if (path != preferred) return At(path);
    return nullptr;
}

void HandheldListing::Stored(const std::string& path, const pdb::Database& db) {
    ListedFile file;
    file.path = path;
    file.storedName = db.name;
    file.anyRecordDirty = AnyRecordDirty(db);
    file.header = HeaderOfDatabase(db);
    Put(std::move(file));
}

// operator[] makes an empty slot for a new path, and its empty storedName skips the unlinking
// step. For a path already listed, the old name's index entry is removed first, and the name
// itself once no path is left. This keeps a rewritten file from staying indexed under a name it no
// longer holds.
void HandheldListing::Put(ListedFile file) {
    auto& slot = files_[file.path];
    if (!slot.storedName.empty()) {
        auto paths = pathsByName_.find(slot.storedName);
        if (paths != pathsByName_.end()) {
            paths->second.erase(file.path);
            if (paths->second.empty()) pathsByName_.erase(paths);
        }
    }
    if (!file.storedName.empty()) pathsByName_[file.storedName].insert(file.path);
    slot = std::move(file);
}

std::shared_ptr<HandheldListing> ListingOf(const std::string& folder) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    KeptListing& kept = Kept();
    // The kept listing is reused only when it is for the same folder. Asking for another folder
    // reads afresh and replaces it. Reading happens under the mutex, so concurrent callers wait
    // rather than read the folder twice.
    if (HostSyncHoldsTheFolder(s) && kept.listing && kept.listing->Folder() == folder) return kept.listing;
    auto listing = std::make_shared<HandheldListing>();
    listing->Read(folder);
    // Outside a host's sync the fresh listing is returned without being kept, so every call reads
    // the folder again.
    if (HostSyncHoldsTheFolder(s)) kept.listing = listing;
    return listing;
}

void ForgetListing() {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    Kept().listing.reset();
}

void NoteStoredInListing(const std::string& path, const pdb::Database& db) {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    KeptListing& kept = Kept();
    // The path is rebuilt from the kept folder and the file name. Only a store into that folder,
    // spelled the same way, updates the listing.
    if (kept.listing && hhs::JoinPath(kept.listing->Folder(), FileNameOf(path)) == path)
        kept.listing->Stored(path, db);
}

}  // namespace hhs::sync::detail
