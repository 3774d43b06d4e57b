// Open, create and close: the engine-internal calls beside the public ones (indexfile.h).
#pragma once

#include "idx_file.h"

// The lower open: binds the block to an existing file without the in-update marker check and
// without key descriptors. Used inside the engine only; callers outside go through the opens of
// indexfile.h, which refuse an interrupted update.
IdxStatus IdxOpenFile(IdxFile* file, const char* name, int share, int access);
