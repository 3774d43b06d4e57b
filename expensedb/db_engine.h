// The one place the expense library includes the index file engine: its public header.
#pragma once

#if __has_include("indexfile.h")
#include "indexfile.h"
#else
// Until the engine's public header is in the tree, the same declarations from their own headers.
#include "idx_bracket.h"
#include "idx_file.h"
#include "idx_keyops.h"
#include "idx_open.h"
#include "idx_recnum.h"
#include "idx_typed_record.h"
#include "idx_upper_calls.h"
#endif
