// The posting journal on a disk with no room, the library linked in so its writes go through the
// test's file system: the post or the cut of a cut-off record fails, the session says which file
// met what, and a journal the failed post made is not left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "faulty_file_system.h"
#include "posting_api.h"
#include "posting_data_folder.h"
#include "readable_test_name.h"
#include "win_file.h"

namespace {

namespace fs = std::filesystem;

const std::string kRecord = "[Header]<*>\r\nTotal=1.00<*>\r\n\r\n";

struct FullDiskCase {
    std::string what;
    std::string before;  // "<none>" for no journal
    bool check;          // the journal check fails (cutting the record cut off), else the post
    std::string after;
    std::string said;
};

class FullJournalDisk : public postingtest::DataFolderTest,
                        public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullJournalDisk, FailsNamingTheJournalAndLeavesItWhole) {
    const FullDiskCase& c = GetParam();
    if (c.before != "<none>") Write("data/posted.jnl", c.before);
    DWORD session = 0;
    ASSERT_EQ(PostShimOpenSession(&session, nullptr, "", "test", (dir / "cookie.dat").c_str(), 0),
              POSTSHIM_OK);
    DWORD error = 99;
    char text[256] = "x";
    {
        hhs::FaultyFileSystem faulty;
        hhs::ScopedFileSystem use(faulty);
        faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kWrite, 1, ERROR_DISK_FULL).AndEveryLater());
        DWORD records = 0;
        // A post says the disk is full by its result; the check's cut of a cut-off record fails
        // as a file error, told by what the session says.
        if (c.check) {
            ASSERT_EQ(PostShimCheckJournal(session, &records), POSTSHIM_FILE_ERROR);
        } else {
            ASSERT_EQ(PostShimPostRecord(session, "[Header]<*>\nTotal=1.00<*>\n"), POSTSHIM_DISK_FULL);
        }
    }
    ASSERT_EQ(PostShimLastFileError(session, &error, text, sizeof text), POSTSHIM_OK);
    EXPECT_EQ(error, ERROR_DISK_FULL);
    // The journal as the data folder names it: the cookie's folder, "\\", "posted.jnl".
    EXPECT_EQ(std::string(text), (dir / "data").string() + "\\posted.jnl" + c.said);
    if (c.after == "<none>") {
        EXPECT_FALSE(fs::exists(dir / "data/posted.jnl"));
    } else {
        EXPECT_EQ(Read("data/posted.jnl"), c.after);
    }
    // A call that works clears what the session says; a short buffer gets the text cut.
    DWORD records = 0;
    ASSERT_EQ(PostShimCheckJournal(session, &records), POSTSHIM_OK);
    ASSERT_EQ(PostShimLastFileError(session, &error, text, sizeof text), POSTSHIM_OK);
    EXPECT_EQ(error, 0u);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(PostShimLastFileError(session, &error, text, 0), POSTSHIM_BAD_PARAMETER);
    EXPECT_EQ(PostShimLastFileError(session + 1, &error, text, sizeof text), POSTSHIM_INVALID_SESSION);
    PostShimCloseSession(session);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullJournalDisk,
    ::testing::Values(FullDiskCase{"no room for a new journal", "<none>", false, "<none>",
                                   " could not be written: disk full"},
                      FullDiskCase{"no room after two records", kRecord + kRecord, false, kRecord + kRecord,
                                   " could not be written: disk full"},
                      FullDiskCase{"no room to cut a cut-off record", kRecord + "[Head", true,
                                   kRecord + "[Head",
                                   " could not be written: disk full (a record cut off part way at its end "
                                   "could not be removed)"}),
    testsupport::NameFromField<&FullDiskCase::what>());

}  // namespace
