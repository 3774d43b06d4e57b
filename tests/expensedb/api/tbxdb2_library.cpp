/*
 * Loads the library once, on first call; a failed load adds a test failure yet still returns the
 * object.
 */
#include "tbxdb2_library.h"

#include <gtest/gtest.h>

namespace tbxtest {

Library& Tbx() {
    static Library* library = [] {
        auto* loaded = new Library();
        if (!loaded->Load(TBXDB2_PATH)) ADD_FAILURE() << "TBXDB2 not loaded: " << loaded->error;
        return loaded;
    }();
    return *library;
}

}  // namespace tbxtest
