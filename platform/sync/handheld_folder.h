// The handheld folder: which file holds which database, and reading and rewriting those files.
#pragma once
#include <string>
#include <vector>

#include "pdb_format.h"

namespace hhs::sync::detail {

// The last part of `path` (its file name), as the log lines name files.
inline std::string FileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

inline constexpr const char* kLinkRefused =
    "a symbolic link, which is not followed (put the database file itself in the handheld folder)";

// Whether the folder entry `fileName` is named like a database file (".pdb", not hidden).
bool IsDatabaseFileName(const std::string& fileName);
// Why an entry named like a database file is no database file, or null when it may be one.
const char* WhyNotADatabaseFile(bool isLink, bool isFolder, bool isRegular);
// The file named after database `name` in `folder`.
std::string PreferredDatabasePath(const std::string& folder, const std::string& name);
// The database name in the header of the file `path`; empty when it has none readable.
std::string ReadStoredName(const std::string& path);

// A database of the folder as a list of databases shows it.
struct FoundDatabase {
    std::string path;
    pdb::Database db;  // its header, without records
    bool anyRecordDirty = false;
};

// The file that holds database `name`, or empty when there is none, by the folder's listing
// (handheld_listing.h). The file named after the database is tried first; other ".pdb" files are
// found by the name in their header. With `loaded` the file is read whole into it; one that no
// longer holds what the listing says makes the folder be read afresh. `damaged` is set when that
// file exists but cannot be parsed (`error` says why).
// When the file named after the database holds another database and no other file holds this
// one, that file is returned with `damaged` SYNC_ERR_DAMAGED_DATABASE and `heldByAnother` set:
// its name may be damaged, so the database is neither opened elsewhere nor made anew beside it.
// A file holding a database its file name does not give is logged (ReportMisnamedFile).
std::string FindDatabaseFile(const std::string& folder, const std::string& name, pdb::Database* loaded,
                             long* damaged, std::string* error, bool* heldByAnother = nullptr);

// Logs every database file of the folder whose header names a database its file name does not
// give, and which file is synchronised under that name when it is another.
void ReportMisnamedFiles(const std::string& folder);

// Every valid database file of the folder, one per name (the file FindDatabaseFile opens),
// sorted by database name. Damaged files are left out and reported (ReportSkippedFile); files
// holding a database their name does not give are listed under the name they hold and reported
// (ReportMisnamedFile).
std::vector<FoundDatabase> ListDatabases(const std::string& folder);

// A path for a new database `name` that no file uses yet and that is not in `reserved`.
std::string NewDatabasePath(const std::string& folder, const std::string& name,
                            const std::vector<std::string>& reserved);

// Reads and parses a file; 0, SYNC_ERR_FILE_IO, SYNC_ERR_DAMAGED_DATABASE or SYNC_ERR_UNSUPPORTED
// (then `db` holds the header). Only a regular file is read, and only as far as its header
// allows (pdb::CheckLayout), so a FIFO, a device or a huge sparse file fails at once.
long LoadDatabase(const std::string& path, pdb::Database& db, std::string* error);

// What a look at a database file's header and record list alone tells.
struct DatabaseHead {
    pdb::Database header;  // no records; the name is empty when the header cannot be read
    bool anyRecordDirty = false;
};
// Reads the header and record list of `path` (the records are not read): the verdict LoadDatabase
// would give but for a failure to read the records themselves.
long InspectDatabase(const std::string& path, DatabaseHead& head, std::string* error);

// Writes `db` to `path` atomically; 0, SYNC_ERR_DISK_FULL (the file noted, see FailureOf) or
// SYNC_ERR_FILE_IO.
long StoreDatabase(const std::string& path, const pdb::Database& db);

}  // namespace hhs::sync::detail
