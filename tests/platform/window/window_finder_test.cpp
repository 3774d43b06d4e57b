// Finding a top-level window by class on a display of the test's own (Xvfb), with a tiny window
// that the test makes; skipped when Xvfb is not installed.
#include <stdlib.h>

#include <string>

#include "window_finder.h"
#include "x_test_display.h"

namespace {

using hhs::testing::ClassWindow;
using hhs::testing::OwnDisplay;
using hhs::testing::XvfbInstalled;

TEST(WindowFinder, NoDisplayMeansNoWindow) {
    const char* old = getenv("DISPLAY");
    const std::string saved = old ? old : "";
    unsetenv("DISPLAY");
    EXPECT_FALSE(hhs::TopLevelWindowOfClassExists("TBXFRAME"));
    setenv("DISPLAY", ":65000", 1);  // a display nobody serves
    EXPECT_FALSE(hhs::TopLevelWindowOfClassExists("TBXFRAME"));
    if (old)
        setenv("DISPLAY", saved.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

// One pass on a fresh display; false when the display itself went away (parallel test runs start
// and stop X servers at the same time), so that the pass can be made again on a new one.
bool FindsTheWindowOnAFreshDisplay() {
    OwnDisplay display;
    if (!display.ok()) return false;
    EXPECT_FALSE(hhs::TopLevelWindowOfClassExists("TBXFRAME"));
    ClassWindow other("OTHERAPP");
    ClassWindow frame("TBXFRAME");
    if (!other.ok() || !frame.ok()) return false;
    EXPECT_TRUE(hhs::TopLevelWindowOfClassExists("TBXFRAME"));
    EXPECT_FALSE(hhs::TopLevelWindowOfClassExists("tbxframe"));  // the class compares exactly
    EXPECT_FALSE(hhs::TopLevelWindowOfClassExists("OTHERAPP2"));
    frame.Destroy();
    EXPECT_FALSE(hhs::TopLevelWindowOfClassExists("TBXFRAME"));
    EXPECT_TRUE(hhs::TopLevelWindowOfClassExists("OTHERAPP"));
    return true;
}

TEST(WindowFinder, FindsAWindowOfTheClassUntilItCloses) {
    if (!XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    bool ran = false;
    for (int attempt = 0; attempt < 3 && !ran; ++attempt) ran = FindsTheWindowOnAFreshDisplay();
    EXPECT_TRUE(ran) << "no display could be reached in three tries";
}

}  // namespace
