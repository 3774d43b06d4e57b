// Write modes, read and write brackets, the in-update marker and the locks of shared opens. The
// write modes and the bracket calls are public (indexfile.h, with the table of what each mode
// writes); here the marker, the locks and the bracket of open and create.
//
// In write mode 4 the first page or header write of an outermost bracket first writes the in-update
// marker (u16 13245 at file offset 1010) and flushes it; the marker is cleared only once every page
// of the bracket has been written and flushed. A file that still holds the marker was left by an
// update that did not finish: open and every write bracket refuse it with -40.
//
// Lock bytes of the header block (shared opens only; never written): 622 + s user slot s, 728 + s
// reader byte of slot s, 728..833 writer range (106 bytes), 834 update lock.
#pragma once

#include "idx_file.h"
#include "idx_upper_calls.h"

constexpr std::uint32_t kIdxUserSlotBase = 622;
constexpr std::uint32_t kIdxReaderByteBase = 728;
constexpr std::uint32_t kIdxWriterRangeLength = 106;
constexpr std::uint32_t kIdxUpdateLockByte = 834;
constexpr int kIdxUserSlots = 106;

inline bool IdxIsShared(const IdxFile* file) {
    return file->shareMode != 'E';
}

// The bracket open and create hold while they work (nested operations inside it neither advance the
// change counter nor write the marker).
IdxStatus IdxEnterOpen(IdxFile* file);

// The bracket of one operation whose bracket failure is reported as -102: 0 when the read (or
// write) bracket began; -40 on a block refused after a change that could not be put back (its
// later calls all answer that); else -102.
IdxStatus IdxBeginOperation(IdxFile* file, bool write);
IdxStatus IdxLeaveOpen(IdxFile* file);

// (IdxCheckUpdateMarker, -40 when the marker holds 13245, is in the public header.)
// Writes 0 over the marker and flushes; -4 seek failed, -8 write failed, -1 flush failed. Refused
// (-1, marker left) while a flush of this file has failed since the bracket began: the pages it
// should have made durable may not be on the disk.
IdxStatus IdxClearUpdateMarker(IdxFile* file);
// The marker step run before every page or header write (see above). Returns 0 when the write may go
// ahead. Unlike a single attempt per bracket, a failed marker write or flush is tried again by the
// next write, and no page or header is written until the marker is durably on disk.
IdxStatus IdxMarkerStep(IdxFile* file);

// Header when dirty, every dirty page of the file, then the OS flush; the first failure is returned
// (a header failure first).
IdxStatus IdxFlushFile(IdxFile* file);
// Shared files: when the file's change counter differs from the block's, drops the cached pages,
// reloads the header, takes the counter and marks every cursor changed by another user.
IdxStatus IdxRefresh(IdxFile* file);

// Locks of shared files; exclusive files take none and get 0.
IdxStatus IdxTakeUpdateLock(IdxFile* file);
IdxStatus IdxReleaseUpdateLock(IdxFile* file);
IdxStatus IdxPassUpdateLock(IdxFile* file);
IdxStatus IdxTakeAccessLock(IdxFile* file, bool writer);
IdxStatus IdxReleaseAccessLock(IdxFile* file);
