// A library-wide counter with external linkage: if two conduit libraries in one process shared
// symbols, both would count in one variable.
#include "run_counter.h"

int gTestConduitRuns = 0;
