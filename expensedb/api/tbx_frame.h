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

#include "cl_exception.h"
#include "db_database.h"

namespace tbx {

// Destroys the current database (its lists, objects and data file), makes none current and clears
// every walk. False when closing reported a failure; the database is gone either way.
bool EndCurrentDatabase();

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
    std::int32_t result = onError;
    if (RunCatching([&] { result = body(*database); })) return result;
    EndCurrentDatabase();
    return onError;
}

// The frame of TBXBeginBuffering and TBXEndBuffering, which return nothing.
template <class Body>
void FramedVoid(Body&& body) {
    CDbDatabase* database = GetCurrentDatabase();
    if (!database) return;
    if (!RunCatching([&] { body(*database); })) EndCurrentDatabase();
}

}  // namespace tbx
