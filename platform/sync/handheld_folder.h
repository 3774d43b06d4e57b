// The handheld folder: which file holds which database, and reading and rewriting those files.
#pragma once
#include <string>
#include <vector>

#include "pdb_format.h"

namespace hhs::sync::detail {

// A database file found in the folder.
struct FoundDatabase {
    std::string path;
    pdb::Database db;  // fully parsed (a resource database: its header only)
};

// The file that holds database `name`, or empty when there is none. The file named after the
// database is tried first; other ".pdb" files are found by the name in their header (only the
// header is read). `damaged` is set when that file exists but cannot be parsed (`error` says why).
std::string FindDatabaseFile(const std::string& folder, const std::string& name, pdb::Database* loaded,
                             long* damaged, std::string* error);

// Every valid database file of the folder, sorted by database name. Damaged files are left out
// and reported (ReportSkippedFile).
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
