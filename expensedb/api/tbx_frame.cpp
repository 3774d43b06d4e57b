#include "tbx_frame.h"

#include "tbx_cursors.h"
#include "win_file.h"

namespace tbx {

Cursors& GetCursors() {
    static Cursors cursors;
    return cursors;
}

bool& NoDatabaseAnswered(LostWalk walk) {
    static_assert(sizeof(Cursors::noDatabaseAnswered) == static_cast<std::size_t>(LostWalk::kCount));
    return GetCursors().noDatabaseAnswered[static_cast<std::size_t>(walk)];
}

void ClearCursors() {
    GetCursors() = Cursors{};
}

bool EndCurrentDatabase() {
    CDbDatabase* database = GetCurrentDatabase();
    SetCurrentDatabase(nullptr);
    ClearCursors();
    if (!database) return true;
    // Close raises what the engine's close reported; the destructor that follows never raises.
    const bool closed = RunCatching([&] { database->Close(); });
    delete database;
    return closed;
}

namespace {

// The cause FailForCause gave; ERROR_SUCCESS when the failure came from elsewhere.
DWORD g_notedCause = ERROR_SUCCESS;

}  // namespace

void EndCurrentDatabaseAfterFailure() {
    const DWORD cause = g_notedCause != ERROR_SUCCESS ? g_notedCause : IdxFirstFileCallFailure();
    EndCurrentDatabase();
    SetLastError(cause);
}

void FailForCause(DWORD cause) {
    g_notedCause = cause;
    ThrowFileException(CFileException::genericException, static_cast<LONG>(cause));
}

void ForgetFailureCauses() {
    g_notedCause = ERROR_SUCCESS;
    IdxForgetFileCallFailure();
}

}  // namespace tbx
