// A data file in a temporary folder with the database that has it open: created empty, then
// closed and opened again as often as a test needs, the way the exported functions open it.
#pragma once

#include <memory>
#include <string>

#include "db_database.h"
#include "db_test_support.h"

namespace dbtest {

class OpenDatabase {
public:
    OpenDatabase();
    ~OpenDatabase();
    OpenDatabase(const OpenDatabase&) = delete;
    OpenDatabase& operator=(const OpenDatabase&) = delete;

    // A new, empty data file, opened with every list made (the database is current).
    CDbDatabase& Create();
    // Closes the database and opens the file again (Open, then BuildLists). What the open raised;
    // after a failure no database is open and none is current.
    Raised Reopen();
    // Closes and forgets the database.
    void Close();

    CDbDatabase& db() const { return *database_; }
    bool IsOpen() const { return database_ != nullptr; }
    CDbDataFile* file() const { return database_->GetDataFile(); }
    const std::string& path() const { return path_; }

private:
    TempDir dir_;
    std::string path_;
    std::unique_ptr<CDbDatabase> database_;
};

}  // namespace dbtest
