// A document to send whose open or read fails (an I/O error, a refused open, the file in use) stays
// in the download folder with a line that names it and the cause, and the next sync sends it: only
// a file that is no document goes to "Unsent Items". A file of the upload folder that cannot be
// looked at or read is kept, with the cause said. The conduit is linked in, so the file layer's
// fault-injecting double reaches its reads.
#include "conduit_fixture.h"
#include "conduit_interface.h"
#include "doc_prefs.h"
#include "doc_records.h"
#include "faulty_file_system.h"
#include "readable_test_name.h"
#include "sync_api.h"
#include "sync_testing.h"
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

// One user's folders, synchronised with the conduit linked in.
class DocumentFiles : public ConduitFolders {
protected:
    void TearDown() override {
        hhs::sync::testing::ResetFaults();
        ConduitFolders::TearDown();
    }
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

class DocumentReadFailure : public DocumentFiles, public ::testing::WithParamInterface<ReadFault> {};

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

// A look or read of the Incoming file that fails (an I/O error) is no "not there" and says nothing
// of what the file holds: the file may be the user's, so it is kept, the handheld's text goes
// beside it, and the line gives the cause rather than that the file is not the conduit's.
struct IncomingFault {
    std::string what;
    hhs::FaultOp op;
};

class IncomingReadFailure : public DocumentFiles {};

class IncomingFileFailure : public IncomingReadFailure,
                            public ::testing::WithParamInterface<IncomingFault> {};

TEST_P(IncomingFileFailure, AnIncomingFileThatCannotBeReadIsKeptAndTheCauseSaid) {
    ASSERT_EQ(Run(), 0);  // makes the default folders
    doc_testing::WriteFile(Upload() / "Notes.txt", "the user's notes\r\n");
    PutHandheldDocument("Notes", doc_testing::DocRecords("from the handheld\n"), true, "notes.pdb");
    {
        hhs::FaultyFileSystem faulty;
        hhs::ScopedFileSystem use(faulty);
        faulty.Arm(hhs::Fault::FailNth(GetParam().op, 1).OnlyPaths("Incoming/Notes.txt").AndEveryLater());
        ASSERT_EQ(Run(), 0) << JoinedLog();
        EXPECT_GT(faulty.FaultsHit(), 0u);
    }
    EXPECT_EQ(doc_testing::ReadFile(Upload() / "Notes.txt"), "the user's notes\r\n");
    EXPECT_EQ(doc_testing::ReadFile(Upload() / "Notes_1.txt"), "from the handheld\r\n") << JoinedLog();
    EXPECT_TRUE(
        Logged("-1| - KEPT 'Notes.txt': it could not be read (I/O error); 'Notes' is saved as 'Notes_1.txt'"))
        << JoinedLog();
    EXPECT_EQ(JoinedLog().find("not what the conduit last saved"), std::string::npos) << JoinedLog();
}

INSTANTIATE_TEST_SUITE_P(Faults, IncomingFileFailure,
                         ::testing::Values(IncomingFault{"look", hhs::FaultOp::kInfo},
                                           IncomingFault{"read", hhs::FaultOp::kRead}),
                         testsupport::NameFromField<&IncomingFault::what>());

// A name beside the kept file whose file cannot be looked at is not used, and the line says why.
TEST_F(IncomingReadFailure, ATwinThatCannotBeLookedAtIsKeptAndSkippedWithItsCause) {
    ASSERT_EQ(Run(), 0);  // makes the default folders
    doc_testing::WriteFile(Upload() / "Notes.txt", "the user's notes\r\n");
    doc_testing::WriteFile(Upload() / "Notes_1.txt", "more of the user's notes\r\n");
    PutHandheldDocument("Notes", doc_testing::DocRecords("from the handheld\n"), true, "notes.pdb");
    {
        hhs::FaultyFileSystem faulty;
        hhs::ScopedFileSystem use(faulty);
        faulty.Arm(
            hhs::Fault::FailNth(hhs::FaultOp::kInfo, 1).OnlyPaths("Incoming/Notes_1.txt").AndEveryLater());
        ASSERT_EQ(Run(), 0) << JoinedLog();
        EXPECT_GT(faulty.FaultsHit(), 0u);
    }
    EXPECT_EQ(doc_testing::ReadFile(Upload() / "Notes_1.txt"), "more of the user's notes\r\n");
    EXPECT_EQ(doc_testing::ReadFile(Upload() / "Notes_2.txt"), "from the handheld\r\n") << JoinedLog();
    const std::vector<std::string> log = Log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.rfind("-1| - '", 0) == 0 &&
               l.find(
                   "Notes_1.txt' could not be read (I/O error): it is kept, and 'Notes' is not saved under "
                   "that name") != std::string::npos;
    })) << JoinedLog();
    EXPECT_TRUE(
        Logged("-1| - KEPT 'Notes.txt': it is not what the conduit last saved there; 'Notes' is saved as "
               "'Notes_2.txt'"))
        << JoinedLog();
}

// A copy saved by a synchronisation that ended before it reset the handheld's marks, then removed
// by the user, is not saved again; when the upload folder cannot be listed, whether it was renamed
// is not known, and the line says so with the cause instead of that it was removed.
TEST_F(IncomingReadFailure, ARemovedCopyWhoseFolderCannotBeListedIsNotSaidRemoved) {
    PutHandheldDocument("Notes", doc_testing::DocRecords("from the handheld\n"), true, "notes.pdb");
    hhs::sync::testing::FailCall(hhs::sync::testing::SyncCall::kResetSyncFlags, 1, SYNC_ERR_FILE_IO, "Notes");
    ASSERT_EQ(Run(), 0) << JoinedLog();
    hhs::sync::testing::ResetFaults();
    ASSERT_EQ(doc_testing::ReadFile(Upload() / "Notes.txt"), "from the handheld\r\n");
    fs::remove(Upload() / "Notes.txt");
    {
        hhs::FaultyFileSystem faulty;
        hhs::ScopedFileSystem use(faulty);
        faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kList, 1, ERROR_IO_DEVICE)
                       .OnlyPaths("Incoming")
                       .AndEveryLater());
        ASSERT_EQ(Run(), 0) << JoinedLog();
        EXPECT_GT(faulty.FaultsHit(), 0u);
    }
    EXPECT_FALSE(fs::exists(Upload() / "Notes.txt"));
    const std::vector<std::string> log = Log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.rfind(
                   "-1| - NOT SAVED 'Notes' again: its copy 'Notes.txt', saved by an earlier "
                   "synchronization, is no longer there, and whether it was renamed is not known: the "
                   "folder '",
                   0) == 0 &&
               l.find("Incoming' could not be read (I/O error)") != std::string::npos;
    })) << JoinedLog();
    EXPECT_EQ(JoinedLog().find("removed since"), std::string::npos) << JoinedLog();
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
