// Starting a demo's setup program, and finding the sampler's own executable.
#pragma once
#include <cstddef>

#include "win_types.h"

// The path of the running executable as the system knows it (/proc/self/exe), zero-terminated
// in `out`. FALSE (out empty) when it cannot be read or does not fit in `size` bytes.
BOOL GetOwnExecutablePath(char* out, std::size_t size);

// Starts the program at `path` directly (no shell; argv = { path }), with the sampler's
// environment and current folder, in a session of its own, standard input from /dev/null and no
// descriptor of the sampler above 2. TRUE when the program was started: the call returns once
// the new program has replaced the child process (or failed to), so the wait is bounded by the
// program's own start. The sampler does not wait for it to finish; finished ones are reaped.
BOOL LaunchDemoSetup(const char* path);
