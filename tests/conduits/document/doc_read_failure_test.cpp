// A document to send whose open or read fails (an I/O error, a refused open, the file in use) stays
// in the download folder with a line that names it and the cause, and the next sync sends it: only
// a file that is no document goes to "Unsent Items". The conduit is linked in, so the file layer's
// fault-injecting double reaches its reads.
#include "conduit_fixture.h"
#include "conduit_interface.h"
#include "doc_prefs.h"
#include "doc_records.h"
#include "faulty_file_system.h"
#include "readable_test_name.h"
#include "win_file.h"

CONDUIT_EXPORT long OpenConduit(ConduitProgressFn progress, SyncProperties* properties);

namespace {

using doc_testing::ConduitFolders;
namespace fs = std::filesystem;

struct ReadFault {
    std::string what;
    hhs::FaultOp op;
    DWORD error;
    const char* cause;  // as the line says it
};

class DocumentReadFailure : public ConduitFolders, public ::testing::WithParamInterface<ReadFault> {
protected:
    long Run() { return RunConduit(OpenConduit); }
    bool Logged(const std::string& line) const {
        const auto log = Log();
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    std::string JoinedLog() const {
        std::string joined;
        for (const std::string& line : Log()) joined += line + "\n";
        return joined;
    }
};

TEST_P(DocumentReadFailure, LeavesTheDocumentForTheNextSyncAndSaysWhy) {
    const ReadFault& c = GetParam();
    ASSERT_EQ(Run(), 0);  // makes the default folders
    const fs::path document = Download() / "minutes.txt";
    doc_testing::WriteFile(document, "minutes of the meeting\r\n");
    {
        hhs::FaultyFileSystem faulty;
        hhs::ScopedFileSystem use(faulty);
        faulty.Arm(hhs::Fault::FailNth(c.op, 1, c.error).OnlyPaths("minutes.txt"));
        ASSERT_EQ(Run(), 0) << JoinedLog();
        EXPECT_EQ(faulty.FaultsHit(), 1u);
    }
    const std::string shownPath = document.string();
    EXPECT_TRUE(Logged("9| - ERROR : The file '" + shownPath + "' could not be read (" + c.cause +
                       "); it stays in the download folder for the next synchronization."))
        << JoinedLog();
    EXPECT_EQ(JoinedLog().find("SKIPPED"), std::string::npos) << JoinedLog();
    EXPECT_TRUE(fs::exists(document));
    EXPECT_FALSE(fs::exists(Download() / "Unsent Items" / "minutes.txt"));
    EXPECT_EQ(FindDatabase(HandheldDatabases(), "minutes"), nullptr);

    ASSERT_EQ(Run(), 0) << JoinedLog();
    EXPECT_NE(FindDatabase(HandheldDatabases(), "minutes"), nullptr) << JoinedLog();
    EXPECT_TRUE(fs::exists(Download() / "Sent Items" / "minutes.txt"));
    EXPECT_FALSE(fs::exists(document));
}

// A look at the Incoming file that fails (an I/O error) is no "not there": the file may be the
// user's, so it is kept and the handheld's text goes beside it.
TEST_F(DocumentReadFailure, AnIncomingFileThatCannotBeLookedAtIsKept) {
    ASSERT_EQ(Run(), 0);  // makes the default folders
    doc_testing::WriteFile(Upload() / "Notes.txt", "the user's notes\r\n");
    PutHandheldDocument("Notes", doc_testing::DocRecords("from the handheld\n"), true, "notes.pdb");
    {
        hhs::FaultyFileSystem faulty;
        hhs::ScopedFileSystem use(faulty);
        faulty.Arm(
            hhs::Fault::FailNth(hhs::FaultOp::kInfo, 1).OnlyPaths("Incoming/Notes.txt").AndEveryLater());
        ASSERT_EQ(Run(), 0) << JoinedLog();
        EXPECT_GT(faulty.FaultsHit(), 0u);
    }
    EXPECT_EQ(doc_testing::ReadFile(Upload() / "Notes.txt"), "the user's notes\r\n");
    EXPECT_EQ(doc_testing::ReadFile(Upload() / "Notes_1.txt"), "from the handheld\r\n") << JoinedLog();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DocumentReadFailure,
    ::testing::Values(ReadFault{"read_io_error", hhs::FaultOp::kRead, ERROR_READ_FAULT, "I/O error"},
                      ReadFault{"open_io_error", hhs::FaultOp::kOpen, ERROR_IO_DEVICE, "I/O error"},
                      ReadFault{"open_refused", hhs::FaultOp::kOpen, ERROR_ACCESS_DENIED,
                                "permission denied (or not a regular file)"},
                      ReadFault{"in_use", hhs::FaultOp::kOpen, ERROR_SHARING_VIOLATION,
                                "in use by another program"}),
    testsupport::NameFromField<&ReadFault::what>());

}  // namespace
