// The one place the expense library includes the index file engine: its public header.
#pragma once

#include "indexfile.h"
