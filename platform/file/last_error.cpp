// The thread's last-error value of the Windows-style functions. One shared library holds it, so
// that every module of the process (the expense library, a conduit, the sync library) sees the one
// value per thread, as a caller reading GetLastError after a failed call of another module expects.
#include "win_file.h"

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

}  // namespace

DWORD GetLastError() {
    return t_lastError;
}

void SetLastError(DWORD error) {
    t_lastError = error;
}
