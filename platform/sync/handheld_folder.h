// The handheld folder: which file holds which database, and reading and rewriting those files.
#pragma once
#include <string>
#include <vector>

#include "pdb_format.h"

namespace hhs::sync::detail {

// A database file found in the folder.
struct FoundDatabase {
    std::string path;
    pdb::Database db;  // fully parsed
};

// The file that holds database `name`, or empty when there is none. The file named after the
// database is tried first; other ".pdb" files are found by the name in their header.
// `damaged` is set when that file exists but cannot be parsed (`error` says why).
std::string FindDatabaseFile(const std::string& folder, const std::string& name, pdb::Database* loaded,
                             long* damaged, std::string* error);

// Every valid database file of the folder, sorted by database name (damaged files left out).
std::vector<FoundDatabase> ListDatabases(const std::string& folder);

// A path for a new database `name` that no file uses yet.
std::string NewDatabasePath(const std::string& folder, const std::string& name);

// Reads and parses a file; 0, SYNC_ERR_FILE_IO, SYNC_ERR_DAMAGED_DATABASE or SYNC_ERR_UNSUPPORTED.
long LoadDatabase(const std::string& path, pdb::Database& db, std::string* error);

// Writes `db` to `path` atomically; 0 or SYNC_ERR_FILE_IO.
long StoreDatabase(const std::string& path, const pdb::Database& db);

}  // namespace hhs::sync::detail
