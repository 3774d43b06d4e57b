// Which setup program each entry of the demo list starts, and the path to it.
#pragma once
#include <cstddef>
#include <string_view>

// Text appended to "<folder of the executable>\installers\" for radio index 0..6, written with
// the platform's backslash; nullptr for any other index (no demo selected).
const char* DemoSetupRelativePath(int demoIndex);
constexpr int kDemoCount = 7;

// Builds "<folder of modulePath>/installers/<demo>/setup.exe" into `out` (size bytes, zero
// included). The folder is modulePath up to its last '/' (a path without '/' stays whole).
// Returns false, leaving `out` empty, when no demo is selected or the whole path with its
// terminating zero does not fit: such a path is never cut into another one.
bool BuildDemoSetupPath(std::string_view modulePath, int demoIndex, char* out, std::size_t size);
