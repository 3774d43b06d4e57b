// Operating-system layer of the index file engine: file calls on the block's handle, single-byte and
// range locks, heap blocks. Only this layer calls the Windows-style file functions (win_file.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "idx_file.h"

// Opens and closes. Each stores the handle in file->fileHandle (INVALID_HANDLE_VALUE on failure).
// Create: read/write, no sharing, create-new (fails when the file exists).
void IdxOsCreate(IdxFile* file, const char* name);
// Flushes the folder that holds the file `name`, so a name just created survives a power cut:
// 0, or -1 when the flush (or the name's mapping) failed.
IdxStatus IdxOsFlushFolderOf(const char* name);
// Open existing, no sharing; read/write when access is 2, else read only.
void IdxOsOpenExclusive(IdxFile* file, const char* name, int access);
// Open existing, shared: access 2 opens read/write and shares read only when the block's share mode
// is 'D', else read and write; other access opens read only and shares read and write.
void IdxOsOpenShared(IdxFile* file, const char* name, int access);
// Closes the handle: 0, or -1. The handle field becomes INVALID_HANDLE_VALUE either way.
IdxStatus IdxOsClose(IdxFile* file);
void IdxOsDelete(const char* name);

// Absolute seek to n*size + offset (n + offset when size is 0), computed in 64 bits: 0, or -1.
IdxStatus IdxOsSeek(IdxFile* file, std::int64_t n, std::int64_t size, std::int64_t offset);
// Reads count bytes at the position: 0; -1 on failure; -9 when fewer bytes came.
IdxStatus IdxOsRead(IdxFile* file, void* buffer, std::uint32_t count);
// Reads count bytes at the absolute offset in one positioned read (no separate seek): as IdxOsRead.
IdxStatus IdxOsReadAt(IdxFile* file, std::int64_t offset, void* buffer, std::uint32_t count);
// As IdxOsReadAt, but a read that ends early is no failure: *got says how many bytes came.
IdxStatus IdxOsReadAtMost(IdxFile* file, std::int64_t offset, void* buffer, std::uint32_t count,
                          std::uint32_t* got);
// Writes count bytes at the position: 0; -8 on failure or when fewer bytes went.
IdxStatus IdxOsWrite(IdxFile* file, const void* buffer, std::uint32_t count);
// Flushes the operating-system buffers. The answer is not returned (always 0), but a failure is
// remembered in file->flushFailure so the in-update marker is never cleared over data that may not
// have reached the disk (IdxClearUpdateMarker checks IdxFlushFailed).
IdxStatus IdxOsFlush(IdxFile* file);
// Flushes and reports: 0, or -1 (also remembered in file->flushFailure).
IdxStatus IdxOsFlushStrict(IdxFile* file);
// True while a flush of this file failed since the last IdxResetFlushFailure.
bool IdxFlushFailed(const IdxFile* file);
// Forgets an earlier flush failure; done by open and create.
void IdxResetFlushFailure(IdxFile* file);

// Locks of one byte of the header block (or a 106-byte range for the writer range).
// Wait: retries after Sleep(0) until granted; 0.
IdxStatus IdxLockWait(IdxFile* file, std::uint32_t offset);
IdxStatus IdxLockWaitRange(IdxFile* file, std::uint32_t offset, std::uint32_t length);
// One attempt: 0, or -1 when refused.
IdxStatus IdxLockTry(IdxFile* file, std::uint32_t offset);
// 0, or -1.
IdxStatus IdxUnlock(IdxFile* file, std::uint32_t offset);
IdxStatus IdxUnlockRange(IdxFile* file, std::uint32_t offset, std::uint32_t length);
// Locks and at once unlocks one byte: 0 when both succeeded (the byte is free), else -1.
IdxStatus IdxLockTest(IdxFile* file, std::uint32_t offset);

// Heap blocks. IdxAlloc returns a block, or nothing and then sets the block's deferred status to -34
// (when a block is given). Blocks are not cleared.
void* IdxAlloc(IdxFile* file, std::size_t size);
void IdxFree(void* block);

// Where IdxAlloc takes its blocks from (std::malloc unless replaced; blocks are always released with
// std::free). Returns the function used so far; nothing restores the default. Tests replace it to
// make chosen allocations fail (tests/indexfile/support/idx_fault_alloc.h).
using IdxAllocateFunction = void* (*)(std::size_t size);
IdxAllocateFunction IdxSetAllocator(IdxAllocateFunction function);
