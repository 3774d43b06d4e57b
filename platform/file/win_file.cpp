// The Windows-style file functions: argument checks, name mapping and the last-error value;
// the work is done by the current FileSystem.
#include "win_file.h"

#include <sched.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>

#include "file_system.h"
#include "win_path.h"

namespace {

// Sets the last error from a FileSystem result and turns it into a BOOL.
BOOL Report(DWORD error) {
    // The last error is set on success too, so a caller reading GetLastError after TRUE sees
    // ERROR_SUCCESS rather than an older code.
    SetLastError(error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}

std::uint64_t Combine(DWORD low, DWORD high) {
    // The cast comes before the shift because shifting a 32-bit DWORD by 32 is undefined; for
    // example high 1 and low 0x10 give 0x100000010.
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

// The mapped name, or an empty text with the last error set.
std::string MappedName(LPCSTR name) {
    // A null name and an empty one both fail with ERROR_PATH_NOT_FOUND; the empty result is the
    // failure signal every caller tests.
    if (!name || !*name) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return {};
    }
    std::string path = hhs::ToPosixPath(name);
    // ToPosixPath returns empty for a name it refuses, such as a UNC share.
    if (path.empty()) SetLastError(ERROR_INVALID_NAME);
    return path;
}

}  // namespace

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, void* /*security*/, DWORD disposition,
                   DWORD /*flagsAndAttributes*/, HANDLE /*templateFile*/) {
    const std::string path = MappedName(name);
    // The last error is already set by MappedName; the FileSystem is never asked.
    if (path.empty()) return INVALID_HANDLE_VALUE;
    HANDLE handle = INVALID_HANDLE_VALUE;
    // The FileSystem's code becomes the last error whether or not the open worked; the handle
    // starts invalid, so that is what comes back if Open leaves it alone.
    SetLastError(hhs::CurrentFileSystem().Open(path, access, shareMode, disposition, handle));
    return handle;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* bytesRead, OVERLAPPED* overlapped) {
    // Zeroed first so the early return below also reports no bytes.
    if (bytesRead) *bytesRead = 0;
    // A null buffer is accepted only for a read of zero bytes.
    if (!buffer && count > 0) return Report(ERROR_INVALID_PARAMETER);
    DWORD done = 0;
    // With an OVERLAPPED the 64-bit offset from its two words is read at; without one the handle's
    // own position is used.
    const DWORD error =
        overlapped ? hhs::CurrentFileSystem().ReadAt(
                         file, Combine(overlapped->Offset, overlapped->OffsetHigh), buffer, count, done)
                   : hhs::CurrentFileSystem().Read(file, buffer, count, done);
    // Copied even on failure, so bytes read before an error are still reported.
    if (bytesRead) *bytesRead = done;
    return Report(error);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* bytesWritten, void* overlapped) {
    if (bytesWritten) *bytesWritten = 0;
    // Any overlapped pointer is refused; writes happen only at the handle's position.
    if (overlapped || (!buffer && count > 0)) return Report(ERROR_INVALID_PARAMETER);
    DWORD done = 0;
    const DWORD error = hhs::CurrentFileSystem().Write(file, buffer, count, done);
    if (bytesWritten) *bytesWritten = done;
    return Report(error);
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD origin) {
    hhs::FileSystem& fileSystem = hhs::CurrentFileSystem();
    // With a high word, the two LONGs form one signed 64-bit distance (low -1, high -1 is -1; low
    // 5, high 1 is 0x100000005); without one, the LONG is sign-extended, so -1 still moves back a
    // byte.
    const std::int64_t move = distanceHigh
                                  ? static_cast<std::int64_t>(Combine(static_cast<DWORD>(distance),
                                                                      static_cast<DWORD>(*distanceHigh)))
                                  : static_cast<std::int64_t>(distance);
    std::uint64_t before = 0;
    if (!distanceHigh) {
        // Without a high word the new position must fit 32 bits; remember where to go back to.
        const DWORD error = fileSystem.Seek(file, 0, FILE_CURRENT, before);
        if (error != ERROR_SUCCESS) {
            SetLastError(error);
            return INVALID_SET_FILE_POINTER;
        }
    }
    std::uint64_t position = 0;
    // The move itself; a failure here leaves the last error from Seek.
    const DWORD error = fileSystem.Seek(file, move, origin, position);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_SET_FILE_POINTER;
    }
    // For example FILE_END on a 5 GiB file with no high word lands past 32 bits: the pointer is
    // put back at `before` and the call fails.
    if (!distanceHigh && position > 0xFFFFFFFFu) {
        fileSystem.Seek(file, static_cast<std::int64_t>(before), FILE_BEGIN, position);
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // A low word of 0xFFFFFFFF is a valid position; callers tell it apart by the cleared error.
    SetLastError(ERROR_SUCCESS);
    // The high word is written back only when the caller passed one.
    if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<DWORD>(position >> 32));
    return static_cast<DWORD>(position);
}

BOOL FlushFileBuffers(HANDLE file) {
    return Report(hhs::CurrentFileSystem().Flush(file));
}

BOOL LockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh) {
    return Report(
        hhs::CurrentFileSystem().Lock(file, Combine(offsetLow, offsetHigh), Combine(lengthLow, lengthHigh)));
}

BOOL UnlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh) {
    return Report(hhs::CurrentFileSystem().Unlock(file, Combine(offsetLow, offsetHigh),
                                                  Combine(lengthLow, lengthHigh)));
}

BOOL CloseHandle(HANDLE file) {
    return Report(hhs::CurrentFileSystem().Close(file));
}

BOOL DeleteFileA(LPCSTR name) {
    const std::string path = MappedName(name);
    if (path.empty()) return FALSE;
    return Report(hhs::CurrentFileSystem().Remove(path));
}

void Sleep(DWORD milliseconds) {
    // Zero yields the processor to another thread instead of sleeping.
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    // Milliseconds split into seconds and nanoseconds: 2500 gives 2 s and 500000000 ns.
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep stores the unslept time in `remaining`, so a signal only shortens the next round;
    // any other error ends the wait.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}
