// Open, create and close: the engine-internal calls beside the public ones (indexfile.h).
#pragma once

#include "idx_file.h"

// The lower open IdxOpenFile (binds the block to an existing file without the in-update marker check
// and without key descriptors) is public for the roll-back from a page journal (indexfile.h); every
// other caller goes through the opens that refuse an interrupted update.
