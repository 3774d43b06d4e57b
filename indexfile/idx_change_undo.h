// Undo of one tree change (one record added, replaced or deleted).
//
// A change may touch many nodes: the leaf, the nodes of a split up to a new root, the leaves a
// multi-piece record runs over. When it fails part way (a write-back that makes room fails, a page
// cannot be allocated, a read fails) the tree in memory must not stay half changed. So, while a
// change runs, each page keeps its image from before the change (taken just before the change first
// writes it), and a failed change puts every kept image back, together with the header's page fields
// and the cursors. A page the file still holds as it was only gets its old image back in its cached
// block, clean; a page that reached the file changed gets it dirty, in its own block or in one that
// can be had without losing anything (a clean block, or one whose write-back succeeds), else straight
// into the file. Pages the change took from the never-used pages are just given up again.
//
// The old image is kept at the page-write seam (IdxWriteNode): a page whose old image cannot be kept
// (it cannot be read, or the change has outgrown the pool of kept pages) is not written, and the
// change fails there, before that page is touched.
//
// What cannot be undone: a change that, before the failure, wrote changed pages to the file that can
// be put back neither into the cache nor into the file (the file takes no write at all). The block
// then no longer serves the half-changed tree: IdxChangeUndo marks it refused (poisonStatus), every
// later call answers -40 until the file is closed, the close writes nothing, and in write mode 4 the
// in-update marker stays on disk so the next open reports the interrupted update.
//
// One change at a time (the engine is used from one thread); a change begun while another runs joins
// it and leaves the undo to the outer one.
#pragma once

#include <cstdint>

#include "idx_file.h"

// Starts the undo record of a change of `file`. Returns true when this call owns the record (false
// when a change is already running, which it then joins).
bool IdxChangeBegin(IdxFile* file);
// Keeps the image of page n from before the change, unless it is already kept (or no change of this
// file runs). Called by IdxWriteNode before every node write. 0, or the status that keeps the page
// from being written: the failed read of its old image, or -34 when the pool of kept pages is full.
IdxStatus IdxChangeNotePage(IdxFile* file, std::int32_t n);
// Puts everything the change touched back. 0 when every image went back (the tree in memory is as
// before the change); else the block is refused from now on (see above) and -40 is returned.
IdxStatus IdxChangeUndo(IdxFile* file);
// The status every call answers on a block that a failed undo left refused, else 0.
inline IdxStatus IdxRefusedStatus(const IdxFile* file) {
    return file->poisonStatus;
}
// Ends the change's record (after success or undo); only the owner's call ends it.
void IdxChangeEnd(IdxFile* file, bool owner);
