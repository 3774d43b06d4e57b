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
// What cannot be undone: a change that, before the failure, wrote more changed pages to the file than
// the cache can hold while the file takes no write at all; IdxChangeUndo then says so.
//
// One change at a time (the engine is used from one thread); a change begun while another runs joins
// it and leaves the undo to the outer one.
#pragma once

#include <cstdint>

#include "idx_file.h"

// Starts the undo record of a change of `file`. Returns true when this call owns the record (false
// when a change is already running, which it then joins).
bool IdxChangeBegin(IdxFile* file);
// Keeps the image of page n from before the change, unless it is already kept. Called before every
// node write of the change.
void IdxChangeNotePage(IdxFile* file, std::int32_t n);
// Puts everything the change touched back. True when every image went back (the tree in memory is as
// before the change); false when a page could be put back neither into the cache nor into the file.
bool IdxChangeUndo(IdxFile* file);
// Ends the change's record (after success or undo); only the owner's call ends it.
void IdxChangeEnd(IdxFile* file, bool owner);
