// The database files of the handheld folder, read once per sync: for each ".pdb" entry what it
// holds (the database's header and whether a record of it is marked changed) or why it cannot
// be used, and which file a database name leads to.
//
// While a host's sync holds the folder (BeginSync in this process, or in the host that started
// this conduit's process) the listing is read the first time it is needed and then kept, made
// current by every database file this library stores; a file another program changed since is
// caught where a file is read whole (handheld_folder.cpp), which then reads the folder afresh.
// Otherwise (a conduit registered without a host) every use reads the folder afresh.
#pragma once
#include <map>
#include <memory>
#include <set>
#include <string>

#include "pdb_format.h"

namespace hhs::sync::detail {

struct ListedFile {
    std::string path;
    // 0; SYNC_ERR_UNSUPPORTED (a resource database: `header` holds its header); or why it cannot
    // be opened (SYNC_ERR_DAMAGED_DATABASE, SYNC_ERR_FILE_IO), with `why` saying so.
    long status = 0;
    std::string why;
    bool isLink = false;     // a symbolic link, which is never followed
    std::string storedName;  // the name in its header; empty when none can be read
    pdb::Database header;    // status 0 or SYNC_ERR_UNSUPPORTED: the database without its records
    bool anyRecordDirty = false;
};

class HandheldListing {
public:
    // Reads every ".pdb" entry of `folder` (hidden files and temporary files are no databases).
    void Read(const std::string& folder);
    const std::string& Folder() const { return folder_; }

    // Every entry, in path order.
    const std::map<std::string, ListedFile>& Files() const { return files_; }
    const ListedFile* At(const std::string& path) const;
    // The file that the database `name` is opened from: the file named after it, unless that
    // file holds another database it can be read as; else the first file in path order whose
    // header names it. Null when there is none.
    const ListedFile* FileFor(const std::string& name) const;

    // `db` was stored as `path` by this library.
    void Stored(const std::string& path, const pdb::Database& db);

private:
    void Put(ListedFile file);

    std::string folder_;
    std::map<std::string, ListedFile> files_;
    std::map<std::string, std::set<std::string>> pathsByName_;  // stored name -> paths
};

// The database without its records and blocks: what a list of databases shows.
pdb::Database HeaderOfDatabase(const pdb::Database& db);

// The listing of `folder` to use now: the one kept for the host's sync, else one read for this
// use alone.
std::shared_ptr<HandheldListing> ListingOf(const std::string& folder);
// Drops the kept listing: the lock was let go or taken anew, the session or the file system
// changed, or another process (an earlier conduit's) may have changed the folder.
void ForgetListing();
// After this library stored `db` as `path`: the kept listing follows.
void NoteStoredInListing(const std::string& path, const pdb::Database& db);

}  // namespace hhs::sync::detail
