// Operating-system calls on a data file's handle, locks and heap blocks.
#include "idx_os.h"

#include <cstdlib>

#include "file_system.h"
#include "win_file.h"
#include "win_path.h"

namespace {

// Every open asks for a plain file with random-access caching, a hint that page reads jump around
// the file.
constexpr DWORD kRandomAccess = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS;

// A handle counts as open only when it is neither null nor INVALID_HANDLE_VALUE, so IdxOsClose
// skips CloseHandle on a block that was never opened.
bool HandleValid(const IdxFile* file) {
    return file->fileHandle != nullptr && file->fileHandle != INVALID_HANDLE_VALUE;
}

// Folds a null handle into INVALID_HANDLE_VALUE, so callers test one sentinel after a failed
// CreateFileA.
void StoreHandle(IdxFile* file, HANDLE handle) {
    file->fileHandle = handle == nullptr ? INVALID_HANDLE_VALUE : handle;
}

void* SystemAllocate(std::size_t size) {
    return std::malloc(size);
}

// The function IdxAlloc calls. It is shared by every file block in the process, and
// IdxSetAllocator swaps it.
IdxAllocateFunction allocate = SystemAllocate;

// Kept for the whole process, not per file: it stays at the first recorded failure until
// IdxForgetFileCallFailure resets it.
DWORD g_firstFileCallFailure = ERROR_SUCCESS;

// Keeps the cause of a file call that just failed, unless an earlier one is kept: what follows a
// first failure (a roll-back, a close) is its consequence. `fallback` stands for a call that
// failed without an error code (a write that took fewer bytes).
void NoteFailure(DWORD fallback = ERROR_WRITE_FAULT) {
    if (g_firstFileCallFailure != ERROR_SUCCESS) return;
    const DWORD error = GetLastError();
    g_firstFileCallFailure = error != ERROR_SUCCESS ? error : fallback;
}

// An open of a file that is not there is how the engine asks whether it is (a journal, a log):
// not a failure of its own.
HANDLE Checked(HANDLE handle) {
    // The error code is read before any other call can overwrite it. A null or invalid handle with
    // any other code is recorded, and ERROR_GEN_FAILURE stands in when the call left no code.
    const DWORD error = GetLastError();
    if ((handle == INVALID_HANDLE_VALUE || handle == nullptr) && error != ERROR_FILE_NOT_FOUND &&
        error != ERROR_PATH_NOT_FOUND)
        NoteFailure(ERROR_GEN_FAILURE);
    return handle;
}

BOOL Checked(BOOL ok, DWORD fallback = ERROR_GEN_FAILURE) {
    if (!ok) NoteFailure(fallback);
    return ok;
}

}  // namespace

DWORD IdxFirstFileCallFailure() {
    return g_firstFileCallFailure;
}

void IdxForgetFileCallFailure() {
    g_firstFileCallFailure = ERROR_SUCCESS;
}

void IdxOsCreate(IdxFile* file, const char* name) {
    StoreHandle(file, Checked(CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          kRandomAccess, nullptr)));
}

IdxStatus IdxOsFlushFolderOf(const char* name) {
    const std::string path = hhs::ToPosixPath(name);
    // An empty path means the name could not be mapped, so -1 is returned without touching the
    // file system.
    if (path.empty()) return IDX_ERR_NOT_FOUND;
    return hhs::FlushFolderOf(hhs::CurrentFileSystem(), path) == ERROR_SUCCESS ? IDX_OK : IDX_ERR_NOT_FOUND;
}

void IdxOsOpenExclusive(IdxFile* file, const char* name, int access) {
    // Any access other than 2 opens read only, for example access 0 or 1.
    const DWORD rights = access == 2 ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
    StoreHandle(file, Checked(CreateFileA(name, rights, 0, nullptr, OPEN_EXISTING, kRandomAccess, nullptr)));
}

void IdxOsOpenShared(IdxFile* file, const char* name, int access) {
    DWORD rights = GENERIC_READ;
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (access == 2) {
        rights = GENERIC_READ | GENERIC_WRITE;
        // With share mode 'D', other opens may read but not write while this one writes.
        share = file->shareMode == 'D' ? FILE_SHARE_READ : (FILE_SHARE_READ | FILE_SHARE_WRITE);
    }
    StoreHandle(file,
                Checked(CreateFileA(name, rights, share, nullptr, OPEN_EXISTING, kRandomAccess, nullptr)));
}

IdxStatus IdxOsClose(IdxFile* file) {
    // An invalid handle gives -1 without calling CloseHandle. The field is reset in both cases, so
    // a second close also returns -1 and never closes the same handle twice.
    const BOOL ok = HandleValid(file) && Checked(CloseHandle(file->fileHandle));
    file->fileHandle = INVALID_HANDLE_VALUE;
    return ok ? IDX_OK : IDX_ERR_NOT_FOUND;
}

void IdxOsDelete(const char* name) {
    // Returns no status and records no first-failure code, whatever DeleteFileA answers.
    DeleteFileA(name);
}

IdxStatus IdxOsSeek(IdxFile* file, std::int64_t n, std::int64_t size, std::int64_t offset) {
    // Worked: n 3, size 1024 and offset 512 give 3584. With size 0 the same call gives 515, which
    // is how IdxWritePage passes a ready byte offset.
    const std::int64_t target = size == 0 ? n + offset : n * size + offset;
    if (target < 0) return IDX_ERR_NOT_FOUND;
    // SetFilePointer takes the 64-bit target as a low part and a high part. Target 0x100000400
    // becomes high 1 and low 0x400.
    LONG high = static_cast<LONG>(static_cast<std::uint64_t>(target) >> 32);
    const DWORD low = SetFilePointer(file->fileHandle, static_cast<LONG>(static_cast<std::uint32_t>(target)),
                                     &high, FILE_BEGIN);
    // INVALID_SET_FILE_POINTER can also be a valid low half of a large offset, so failure is taken
    // only when a last error is set as well.
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) {
        NoteFailure();
        return IDX_ERR_NOT_FOUND;
    }
    return IDX_OK;
}

IdxStatus IdxOsRead(IdxFile* file, void* buffer, std::uint32_t count) {
    DWORD got = 0;
    if (!Checked(ReadFile(file->fileHandle, buffer, count, &got, nullptr), ERROR_READ_FAULT))
        return IDX_ERR_NOT_FOUND;
    return got == count ? IDX_OK : IDX_ERR_SHORT_READ;
}

IdxStatus IdxOsReadAt(IdxFile* file, std::int64_t offset, void* buffer, std::uint32_t count) {
    std::uint32_t got = 0;
    const IdxStatus st = IdxOsReadAtMost(file, offset, buffer, count, &got);
    if (st != IDX_OK) return st;
    return got == count ? IDX_OK : IDX_ERR_SHORT_READ;
}

IdxStatus IdxOsReadAtMost(IdxFile* file, std::int64_t offset, void* buffer, std::uint32_t count,
                          std::uint32_t* got) {
    *got = 0;
    if (offset < 0) return IDX_ERR_SEEK;
    OVERLAPPED at{};
    // The OVERLAPPED offset makes ReadFile read at that position itself, so no seek comes first.
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    // *got receives whatever ReadFile reported, which may be less than count. IdxOsReadAt turns
    // such a shortfall into -9.
    DWORD read = 0;
    if (!Checked(ReadFile(file->fileHandle, buffer, count, &read, &at), ERROR_READ_FAULT))
        return IDX_ERR_NOT_FOUND;
    *got = read;
    return IDX_OK;
}

IdxStatus IdxOsWrite(IdxFile* file, const void* buffer, std::uint32_t count) {
    DWORD put = 0;
    if (!Checked(WriteFile(file->fileHandle, buffer, count, &put, nullptr), ERROR_WRITE_FAULT) ||
        put != count) {
        // A write that took fewer bytes than asked fails too. NoteFailure keeps only the first
        // cause, so the Checked call and this one record a single code.
        NoteFailure();
        return IDX_ERR_WRITE;
    }
    return IDX_OK;
}

IdxStatus IdxOsFlush(IdxFile* file) {
    // The failure is remembered but 0 is returned, so callers that must know use IdxOsFlushStrict
    // or IdxFlushFailed.
    if (!Checked(FlushFileBuffers(file->fileHandle), ERROR_WRITE_FAULT))
        file->flushFailure = IDX_ERR_NOT_FOUND;
    return IDX_OK;
}

IdxStatus IdxOsFlushStrict(IdxFile* file) {
    if (Checked(FlushFileBuffers(file->fileHandle), ERROR_WRITE_FAULT)) return IDX_OK;
    file->flushFailure = IDX_ERR_NOT_FOUND;
    return IDX_ERR_NOT_FOUND;
}

bool IdxFlushFailed(const IdxFile* file) {
    return file->flushFailure != 0;
}

void IdxResetFlushFailure(IdxFile* file) {
    file->flushFailure = 0;
}

IdxStatus IdxLockWait(IdxFile* file, std::uint32_t offset) {
    return IdxLockWaitRange(file, offset, 1);
}

IdxStatus IdxLockWaitRange(IdxFile* file, std::uint32_t offset, std::uint32_t length) {
    // LockFile does not wait on a held range, so the loop polls. Sleep(0) gives up the rest of the
    // time slice to other ready threads.
    while (!LockFile(file->fileHandle, offset, 0, length, 0)) {
        // A handle that can never be locked would make this spin for ever.
        if (GetLastError() == ERROR_INVALID_HANDLE) return IDX_ERR_NOT_FOUND;
        Sleep(0);
    }
    return IDX_OK;
}

IdxStatus IdxLockTry(IdxFile* file, std::uint32_t offset) {
    // A refused lock is an expected answer here, so it is not recorded as a file-call failure.
    return LockFile(file->fileHandle, offset, 0, 1, 0) ? IDX_OK : IDX_ERR_NOT_FOUND;
}

IdxStatus IdxUnlock(IdxFile* file, std::uint32_t offset) {
    return IdxUnlockRange(file, offset, 1);
}

IdxStatus IdxUnlockRange(IdxFile* file, std::uint32_t offset, std::uint32_t length) {
    return UnlockFile(file->fileHandle, offset, 0, length, 0) ? IDX_OK : IDX_ERR_NOT_FOUND;
}

IdxStatus IdxLockTest(IdxFile* file, std::uint32_t offset) {
    // The byte is locked only for an instant, and success means no other lock held it.
    if (!LockFile(file->fileHandle, offset, 0, 1, 0)) return IDX_ERR_NOT_FOUND;
    return UnlockFile(file->fileHandle, offset, 0, 1, 0) ? IDX_OK : IDX_ERR_NOT_FOUND;
}

void* IdxAlloc(IdxFile* file, std::size_t size) {
    // A zero size asks for 1 byte, so a null result always means the allocator failed and is never
    // an empty block.
    void* block = allocate(size == 0 ? 1 : size);
    // The status is left on the block for the caller to report later; with no block given, nothing
    // is recorded.
    if (block == nullptr && file != nullptr) file->deferredStatus = IDX_ERR_NO_MEMORY;
    return block;
}

void IdxFree(void* block) {
    std::free(block);
}

IdxAllocateFunction IdxSetAllocator(IdxAllocateFunction function) {
    IdxAllocateFunction previous = allocate;
    // Passing null puts the system allocator back. The old function is returned so a test can
    // restore it.
    allocate = function != nullptr ? function : SystemAllocate;
    return previous;
}
