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

// A database file found in the folder.
struct FoundDatabase {
    std::string path;
    pdb::Database db;  // fully parsed (a resource database: its header only)
};

// The file that holds database `name`, or empty when there is none. The file named after the
// database is tried first; other ".pdb" files are found by the name in their header (only the
// header is read). `damaged` is set when that file exists but cannot be parsed (`error` says why).
// When the file named after the database holds another database and no other file holds this
// one, that file is returned with `damaged` SYNC_ERR_DAMAGED_DATABASE and `heldByAnother` set:
// its name may be damaged, so the database is neither opened elsewhere nor made anew beside it.
// A file holding a database its file name does not give is logged (ReportMisnamedFile).
std::string FindDatabaseFile(const std::string& folder, const std::string& name, pdb::Database* loaded,
                             long* damaged, std::string* error, bool* heldByAnother = nullptr);

// Logs every database file of the folder whose header names a database its file name does not
// give (only the headers are read).
void ReportMisnamedFiles(const std::string& folder);

// Every valid database file of the folder, sorted by database name. Damaged files are left out
// and reported (ReportSkippedFile); files holding a database their name does not give are listed
// under the name they hold and reported (ReportMisnamedFile).
std::vector<FoundDatabase> ListDatabases(const std::string& folder);

// A path for a new database `name` that no file uses yet and that is not in `reserved`.
std::string NewDatabasePath(const std::string& folder, const std::string& name,
                            const std::vector<std::string>& reserved);

// Reads and parses a file; 0, SYNC_ERR_FILE_IO, SYNC_ERR_DAMAGED_DATABASE or SYNC_ERR_UNSUPPORTED
// (then `db` holds the header). Only a regular file is read, and only as far as its header
// allows (pdb::CheckLayout), so a FIFO, a device or a huge sparse file fails at once.
long LoadDatabase(const std::string& path, pdb::Database& db, std::string* error);

// Writes `db` to `path` atomically; 0 or SYNC_ERR_FILE_IO.
long StoreDatabase(const std::string& path, const pdb::Database& db);

}  // namespace hhs::sync::detail
