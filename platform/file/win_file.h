// File functions with the Windows file API's names and rules, implemented over POSIX.
// Every call goes through the process's current FileSystem (file_system.h), so tests can
// install a fault-injecting double behind the same calls.
//
// Behaviour of the POSIX implementation:
//  - Names go through hhs::ToPosixPath (win_path.h); a refused name (UNC) gives ERROR_INVALID_NAME.
//  - Share modes are enforced exactly between the handles of this process (keyed by device and
//    inode). Between processes they are approximated with flock: a handle that shares nothing
//    holds LOCK_EX, any other handle LOCK_SH (both non-blocking; a conflict gives
//    ERROR_SHARING_VIOLATION). So another process's open is refused only when one side shares
//    nothing; finer refusals (e.g. read-only sharing against a writer) hold within a process only.
//    An open with access 0 takes no flock.
//  - LockFile/UnlockFile use open-file-description locks (F_OFD_SETLK), which conflict between
//    handles of one process as well as between processes. A handle is opened read-write
//    underneath whenever the file permits it, even for GENERIC_READ (reads and writes are still
//    checked against the requested access), because exclusive locks need a writable descriptor.
//    When only a read-only descriptor can be had, its locks are shared ones: they still conflict
//    with this and every writable handle, but not with another read-only-descriptor handle.
//    A zero-length range, or one reaching past 2^63 - 1, is refused with ERROR_INVALID_PARAMETER.
//  - Names are looked up with their letter case as given (no case-insensitive matching).
//  - DeleteFileA is refused while any handle of this process has the file open, and while
//    another process holds it open (its flock is seen).
//  - Directories cannot be opened (ERROR_ACCESS_DENIED, as on Windows).
#pragma once
#include "win_types.h"

// Access rights.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
// Share modes: what other opens of the same file are allowed while this handle is open.
constexpr DWORD FILE_SHARE_READ = 0x1u;
constexpr DWORD FILE_SHARE_WRITE = 0x2u;
// Dispositions.
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
// Attributes and hints (accepted, hints have no effect).
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80u;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
// Seek origins.
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

// Error codes reported by GetLastError.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_NOT_LOCKED = 158;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_IO_DEVICE = 1117;  // an I/O error of a call that is neither a read nor a write
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_FILE_TOO_LARGE = 223;

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, void* security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
// The position of a read at a given offset (only Offset and OffsetHigh are looked at).
struct OVERLAPPED {
    std::uintptr_t Internal;
    std::uintptr_t InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
// Reads at the handle's position, or, with an OVERLAPPED, at its offset in one call (the handle's
// position then ends after the bytes read, as for a synchronous handle on Windows).
BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* bytesRead, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* bytesWritten, void* overlapped);
// Moves the file pointer; the 64-bit distance is low word + (*distanceHigh << 32) when distanceHigh
// is given. Returns the new low word, or INVALID_SET_FILE_POINTER with the last error set.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD origin);
BOOL FlushFileBuffers(HANDLE file);
BOOL LockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh);
BOOL UnlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh);
BOOL CloseHandle(HANDLE file);
BOOL DeleteFileA(LPCSTR name);
void Sleep(DWORD milliseconds);
DWORD GetLastError();
void SetLastError(DWORD error);
