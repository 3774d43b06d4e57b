// Open, create and close: the engine-internal calls beside the public ones (indexfile.h).
#pragma once

#include "idx_file.h"

// The lower open IdxOpenFile binds the block to an existing file without the in-update marker check
// and without key descriptors. It stays inside the engine; outside callers that repair files have
// IdxOpenForMaintenance (indexfile.h), every other caller the opens that refuse an interrupted update.
IdxStatus IdxOpenFile(IdxFile* file, const char* name, int share, int access);
