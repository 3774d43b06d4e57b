// The failure frame of the exported functions, one helper per return style.
//
// Every framed export reads the current database once at entry. Without one it answers its
// no-database value and does nothing. Otherwise it runs its body; any exception (the library's
// exceptions thrown by pointer, a memory failure, anything else) ends the database: it is
// destroyed, no database is current any more, every walk is cleared, and the export answers its
// error value. Nothing is shown or logged.
//
// Bodies of exports that other exports call (adding a city from a transaction, say) are plain
// functions taking the database; the caller's frame catches what they raise, so no nested call
// ever goes on with a database that an inner failure has destroyed.
#pragma once
#include <cstdint>
#include <new>
#include <utility>

#include "cl_exception.h"
#include "db_database.h"
#include "db_write_scope.h"
#include "indexfile.h"

namespace tbx {

// Destroys the current database (its lists, objects and data file), makes none current and clears
// every walk. False when closing reported a failure; the database is gone either way.
bool EndCurrentDatabase();

// Ends the current database after a failure inside an export and leaves the cause of the first file
// call that failed in it (IdxFirstFileCallFailure; ERROR_SUCCESS when none did) as the thread's last
// error, as a Windows caller reads it: the export's error value says only that it failed.
void EndCurrentDatabaseAfterFailure();

// Ends the body of an export because something it depends on outside the data file could not be
// read (the settings in the registry): raises a file exception, and the frame leaves `cause` as
// the last error instead of a file call's.
[[noreturn]] void FailForCause(DWORD cause);

// Forgets what an earlier export left for EndCurrentDatabaseAfterFailure; done at every frame's
// entry.
void ForgetFailureCauses();

// Runs `body` while releasing whatever it throws; true when it returned normally.
template <class Body>
bool RunCatching(Body&& body) {
    try {
        body();
        return true;
    } catch (CException* exception) {
        exception->Delete();
    } catch (...) {
    }
    return false;
}

// The frame of an export returning a value: body(CDbDatabase&) gives the result.
template <class Body>
std::int32_t Framed(std::int32_t noDatabase, std::int32_t onError, Body&& body) {
    CDbDatabase* database = GetCurrentDatabase();
    if (!database) return noDatabase;
    ForgetFailureCauses();
    std::int32_t result = onError;
    if (RunCatching([&] { result = body(*database); })) return result;
    EndCurrentDatabaseAfterFailure();
    return onError;
}

// The frame of an export whose body stores several records (a transaction with the city and the
// bill-to party it names, a list of guests): the body runs inside one write bracket, so the call
// reaches the file whole or not at all. A failure gives the update up unwritten before the frame
// ends the database.
template <class Body>
std::int32_t FramedUpdate(std::int32_t noDatabase, std::int32_t onError, Body&& body) {
    return Framed(noDatabase, onError, [&](CDbDatabase& database) -> std::int32_t {
        return RunAsOneUpdate(&database, [&]() -> std::int32_t { return body(database); });
    });
}

// Get-next exports (each on its own) whose no-database value is also a value their walk gives while it goes
// on: 1 is a valid id of a transaction or envelope link, and -3 is not the end value 255 of the expense-type
// walk. Without a database such an export answers its no-database value once after the database went away (or
// before any was opened); every later call answers the walk's end value, so a caller's loop that runs until
// the end value stops too.
enum class LostWalk {
    kTransactions,
    kTransactions2,
    kEnvelopes,
    kEnvelopes2,
    kExpenseTypes,
    kExpenseTypesComplete,
    kCount
};

// True when the no-database value of `walk` was already answered since the database went away.
bool& NoDatabaseAnswered(LostWalk walk);

template <class Body>
std::int32_t FramedNext(LostWalk walk, std::int32_t noDatabase, std::int32_t end, std::int32_t onError,
                        Body&& body) {
    if (!GetCurrentDatabase()) {
        bool& answered = NoDatabaseAnswered(walk);
        if (answered) return end;
        answered = true;
        return noDatabase;
    }
    return Framed(noDatabase, onError, std::forward<Body>(body));
}

// The frame of TBXBeginBuffering and TBXEndBuffering, which return nothing.
template <class Body>
void FramedVoid(Body&& body) {
    CDbDatabase* database = GetCurrentDatabase();
    if (!database) return;
    ForgetFailureCauses();
    if (!RunCatching([&] { body(*database); })) EndCurrentDatabaseAfterFailure();
}

}  // namespace tbx
