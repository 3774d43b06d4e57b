// One write bracket of the database around a change that touches several records (a record with
// its children, a cascade of deletes), so that the change reaches the file whole or not at all.
//
//   CDbWriteScope scope(database);   // CDbDatabase::BeginBuffering
//   ... stores, rewrites, deletes ...
//   scope.Commit();                  // CDbDatabase::EndBuffering; a failed end raises
//
// Leaving the scope without Commit (an exception on the way) gives the update up instead of ending
// the bracket: the engine drops the file's changed pages unwritten and closes the file. Ending the
// bracket there would write the half of the change that had been made. With the data file in
// write mode 4 the file on disk then holds what the last finished update left, or, when pages of
// this update had already been written, the in-update marker, which the next open reports. The
// database is unusable afterwards (every later call fails) and is closed by its owner.
//
// Scopes nest; only the outermost one ends the engine's bracket, so only its end says whether the
// change reached the file. Memory follows the file: AfterCommit runs a step (a record leaving its
// lists, say) once the outermost scope has committed, and OnAbandon a step that puts back what was
// changed in memory for the file (in reverse order) when the update is given up.
#pragma once

#include <functional>
#include <type_traits>
#include <vector>

#include "db_database.h"

class CDbDataFile;

class CDbWriteScope {
public:
    explicit CDbWriteScope(CDbDatabase* database);
    ~CDbWriteScope();
    CDbWriteScope(const CDbWriteScope&) = delete;
    CDbWriteScope& operator=(const CDbWriteScope&) = delete;

    void Commit();

    // Both act at once when no scope is open.
    static void AfterCommit(std::function<void()> step);
    static void OnAbandon(std::function<void()> undo);

private:
    void Abandon();

    CDbDatabase* m_database;
    CDbWriteScope* m_outer;
    bool m_open = false;
    std::vector<std::function<void()>> m_afterCommit;
    std::vector<std::function<void()>> m_onAbandon;

    static CDbWriteScope* s_innermost;
};

// Gives up the data file's pending update as described above (nothing when the file is closed).
void AbandonUpdate(CDbDataFile* dataFile);

// Runs `body` inside one write bracket of the database, so what it stores reaches the file whole or
// not at all. A failure gives the update up unwritten (AbandonUpdate) and goes on; memory is left as
// the body left it, for an owner that ends the database after any failure.
template <class Body>
auto RunAsOneUpdate(CDbDatabase* database, Body&& body) -> decltype(body()) {
    database->BeginBuffering();
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            database->EndBuffering();
        } else {
            auto result = body();
            database->EndBuffering();
            return result;
        }
    } catch (...) {
        AbandonUpdate(database->GetDataFile());
        throw;
    }
}
