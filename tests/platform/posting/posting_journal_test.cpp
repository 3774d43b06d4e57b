// The journal check of the posting library: whole records counted, a record cut off part way at
// the end removed, so a later post never lands behind a fragment.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "posting_api.h"
#include "posting_data_folder.h"
#include "readable_test_name.h"

namespace {

namespace fs = std::filesystem;

const std::string kRecord = "[Header]<*>\r\nTotal=1.00<*>\r\n\r\n";

struct JournalCase {
    std::string what;
    std::string before;  // the journal's bytes; "<none>" for no journal
    DWORD records;
    std::string after;
};

class JournalCheck : public postingtest::DataFolderTest, public ::testing::WithParamInterface<JournalCase> {};

TEST_P(JournalCheck, CountsWholeRecordsAndRemovesACutOffOne) {
    const JournalCase& c = GetParam();
    if (c.before != "<none>") Write("data/posted.jnl", c.before);
    DWORD session = 0;
    ASSERT_EQ(PostShimOpenSession(&session, nullptr, "", "test", (dir / "cookie.dat").c_str(), 0),
              POSTSHIM_OK);
    DWORD records = 99;
    ASSERT_EQ(PostShimCheckJournal(session, &records), POSTSHIM_OK);
    EXPECT_EQ(records, c.records);
    if (c.after == "<none>") {
        EXPECT_FALSE(fs::exists(dir / "data/posted.jnl"));
    } else {
        EXPECT_EQ(Read("data/posted.jnl"), c.after);
    }
    // The next post follows the last whole record and is counted.
    ASSERT_EQ(PostShimPostRecord(session, "[Header]<*>\nTotal=1.00<*>\n"), POSTSHIM_OK);
    ASSERT_EQ(PostShimCheckJournal(session, &records), POSTSHIM_OK);
    EXPECT_EQ(records, c.records + 1);
    EXPECT_EQ(Read("data/posted.jnl"), (c.after == "<none>" ? "" : c.after) + kRecord);
    EXPECT_EQ(PostShimCheckJournal(session, nullptr), POSTSHIM_BAD_PARAMETER);
    EXPECT_EQ(PostShimCheckJournal(session + 1, &records), POSTSHIM_INVALID_SESSION);
    PostShimCloseSession(session);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalCheck,
    ::testing::Values(JournalCase{"no journal yet", "<none>", 0, "<none>"},
                      JournalCase{"an empty journal", "", 0, ""},
                      JournalCase{"two whole records", kRecord + kRecord, 2, kRecord + kRecord},
                      JournalCase{"a record cut after a line", kRecord + "[Header]<*>\r\n", 1, kRecord},
                      JournalCase{"a record cut inside its end", kRecord + "[Header]<*>\r\nA=1<*>\r\n\r", 1,
                                  kRecord},
                      JournalCase{"only a fragment", "[Hea", 0, ""}),
    testsupport::NameFromField<&JournalCase::what>());

}  // namespace
