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

TEST(WindowFinder, FindsAWindowOfTheClassUntilItCloses) {
    if (!XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    OwnDisplay display;
    ASSERT_TRUE(display.ok());
    EXPECT_FALSE(hhs::TopLevelWindowOfClassExists("TBXFRAME"));
    ClassWindow other("OTHERAPP");
    EXPECT_FALSE(hhs::TopLevelWindowOfClassExists("TBXFRAME"));
    ClassWindow frame("TBXFRAME");
    ASSERT_TRUE(frame.ok());
    EXPECT_TRUE(hhs::TopLevelWindowOfClassExists("TBXFRAME"));
    EXPECT_FALSE(hhs::TopLevelWindowOfClassExists("tbxframe"));  // the class compares exactly
    frame.Destroy();
    EXPECT_FALSE(hhs::TopLevelWindowOfClassExists("TBXFRAME"));
}

}  // namespace
