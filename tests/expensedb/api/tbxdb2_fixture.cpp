/*
 * Each test needs the loaded library, registers the install folder through the install tool, then
 * creates a fresh data file at the temporary root.
 */
#include "tbxdb2_fixture.h"

#include <cstdlib>

namespace tbxtest {

void TbxFileTest::SetUp() {
    ASSERT_TRUE(tbx.handle) << tbx.error;
    // A nonzero status from the install tool stops the test before TBXCreate runs.
    const std::string install = std::string(TBXINSTALL_PATH) + " --dir " + TBXDB2_DIR + " >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0);
    path_ = env_.root() + "/expenses.tbx";
    ASSERT_EQ(tbx.TBXCreate(path_.c_str()), 1);
}

void TbxFileTest::TearDown() {
    tbx.CloseTBX();
}

void TbxFileTest::Reopen() {
    ASSERT_EQ(tbx.CloseTBX(), 1);
    ASSERT_EQ(tbx.OpenTBX(path_.c_str()), 1);
}

}  // namespace tbxtest
