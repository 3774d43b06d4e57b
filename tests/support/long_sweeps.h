// Sweeps over the file calls of a whole run sample their cuts and faults in the normal suite; with
// SUITE_LONG_SWEEPS=1 in the environment they try every one (minutes, not seconds).
#pragma once
#include <cstdlib>
#include <cstring>

namespace testsupport {

inline bool LongSweeps() {
    const char* value = std::getenv("SUITE_LONG_SWEEPS");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace testsupport
