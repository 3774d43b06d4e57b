/*
 * Opens the test's data file in a fresh CDbDatabase, made current before Open and BuildLists.
 * Reopen catches whatever those calls raise, and closes the database on a throw or a FALSE open.
 * Close clears the current database only when it is this fixture's, then frees the database.
 */
#include "db_open_fixture.h"

#include "db_status.h"

namespace dbtest {

OpenDatabase::OpenDatabase() : path_(dir_.File("expense.tbx")) {}

OpenDatabase::~OpenDatabase() {
    Close();
}

CDbDatabase& OpenDatabase::Create() {
    Close();
    database_ = std::make_unique<CDbDatabase>();
    SetCurrentDatabase(database_.get());
    database_->Open(path_.c_str(), TRUE, DB_OPEN_CREATE);
    database_->BuildLists(path_.c_str(), FALSE);
    return *database_;
}

Raised OpenDatabase::Reopen() {
    Close();
    database_ = std::make_unique<CDbDatabase>();
    SetCurrentDatabase(database_.get());
    BOOL opened = FALSE;
    Raised raised = Catch([&] {
        opened = database_->Open(path_.c_str(), TRUE, 0);
        if (opened) database_->BuildLists(path_.c_str(), FALSE);
    });
    if (raised.kind != Raised::kNothing || !opened) Close();
    return raised;
}

void OpenDatabase::Close() {
    if (GetCurrentDatabase() == database_.get()) SetCurrentDatabase(nullptr);
    database_.reset();
}

}  // namespace dbtest
