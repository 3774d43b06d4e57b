// The journal check of the posting library: whole records counted, a record cut off part way or
// torn (bytes a power cut lost, read as zeros, inside its length) at the end removed, so a later
// post never lands behind a fragment and a torn post is never counted as in; the check value of
// each whole record is that of the record as it was posted. The post that makes
// the journal flushes its folder before it reports success.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "faulty_file_system.h"
#include "hhs/crc32.h"
#include "posting_api.h"
#include "posting_data_folder.h"
#include "posting_store.h"
#include "win_file.h"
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
    // The check of each whole record from the one asked for is that of the record as posted.
    const std::string posted = "[Header]<*>\nTotal=1.00<*>\n";
    for (DWORD first : {0u, 1u, 5u}) {
        DWORD checks[8] = {}, counted = 99;
        ASSERT_EQ(PostShimJournalChecks(session, first, checks, 8, &counted), POSTSHIM_OK);
        EXPECT_EQ(counted, c.records);
        for (DWORD i = 0; i < 8; ++i)
            EXPECT_EQ(checks[i], first + i < c.records ? hhs::Crc32(posted.data(), posted.size()) : 0u)
                << "record " << first + i;
    }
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
    EXPECT_EQ(PostShimJournalChecks(session, 0, nullptr, 1, &records), POSTSHIM_BAD_PARAMETER);
    EXPECT_EQ(PostShimJournalChecks(session + 1, 0, nullptr, 0, &records), POSTSHIM_INVALID_SESSION);
    PostShimCloseSession(session);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JournalCheck,
    ::testing::Values(
        JournalCase{"no journal yet", "<none>", 0, "<none>"}, JournalCase{"an empty journal", "", 0, ""},
        JournalCase{"two whole records", kRecord + kRecord, 2, kRecord + kRecord},
        JournalCase{"a record cut after a line", kRecord + "[Header]<*>\r\n", 1, kRecord},
        JournalCase{"a record cut inside its end", kRecord + "[Header]<*>\r\nA=1<*>\r\n\r", 1, kRecord},
        JournalCase{"only a fragment", "[Hea", 0, ""},
        JournalCase{"the last record torn inside",
                    kRecord + "[Header]<*>\r\nT" + std::string(5, '\0') + "00<*>\r\n\r\n", 1, kRecord},
        JournalCase{"the only record torn at its start",
                    std::string(8, '\0') + "<*>\r\nTotal=1.00<*>\r\n\r\n", 0, ""},
        JournalCase{"the last record torn and a fragment after it",
                    kRecord + std::string(12, '\0') + "<*>\r\n\r\n[Hea", 1, kRecord}),
    testsupport::NameFromField<&JournalCase::what>());

// The first post makes the journal: its folder is flushed after the record, before the post
// returns; one that cannot flush it reports the post failed and leaves no journal. Later posts
// flush no folder.
class JournalMade : public postingtest::DataFolderTest {};

TEST_F(JournalMade, TheJournalAPostMakesIsDurableByName) {
    postshim::DataFolder data;
    ASSERT_EQ(postshim::OpenDataFolder((dir / "cookie.dat").c_str(), data), POSTSHIM_OK);
    const std::string folder = (dir / "data").string();
    {
        hhs::FaultyFileSystem faulty;
        hhs::ScopedFileSystem use(faulty);
        faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kFlush, 2).OnlyPaths(folder));
        postshim::FileFailure failure;
        EXPECT_EQ(postshim::AppendToJournal(data, "A=1<*>\n", failure), POSTSHIM_FILE_ERROR);
        EXPECT_EQ(faulty.FaultsHit(), 1u);
        EXPECT_EQ(failure.error, static_cast<DWORD>(ERROR_WRITE_FAULT)) << "the cause is told";
    }
    EXPECT_FALSE(fs::exists(dir / "data/posted.jnl"));
    hhs::FaultyFileSystem faulty;
    faulty.RecordNames(true);
    {
        hhs::ScopedFileSystem use(faulty);
        postshim::FileFailure failure;
        ASSERT_EQ(postshim::AppendToJournal(data, "A=1<*>\n", failure), POSTSHIM_OK);
        ASSERT_EQ(postshim::AppendToJournal(data, "A=2<*>\n", failure), POSTSHIM_OK);
    }
    using K = hhs::FileEventKind;
    std::vector<K> kinds;  // the writes and flushes of the journal and its folder
    for (const hhs::FileEvent& e : faulty.Log())
        if ((e.path == folder || e.path == folder + "/posted.jnl") &&
            (e.kind == K::kWrite || e.kind == K::kFlush || e.kind == K::kFlushFolder))
            kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector<K>{K::kWrite, K::kFlush, K::kFlushFolder, K::kWrite, K::kFlush}));
}

}  // namespace
