// The document conduit end to end: the built plug-in is loaded by file name, as the host does,
// and synchronises a temporary user folder with a temporary handheld folder.
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "conduit_fixture.h"
#include "conduit_interface.h"
#include "doc_converter.h"
#include "doc_records.h"
#include "faulty_file_system.h"
#include "readable_test_name.h"
#include "sync_testing.h"
#include "testing/english_text.h"

namespace {

using namespace doc_testing;
using hhs::sync::testing::FailCall;
using hhs::sync::testing::ResetFaults;
using hhs::sync::testing::SyncCall;

// Loads the built conduit with RTLD_NOW, so any unresolved symbol fails the load rather than a
// later call. open stays null when dlopen or the OpenConduit lookup fails, and SetUp then reports
// dlerror().
struct ConduitLibrary {
    void* handle = nullptr;
    OpenConduitFn open = nullptr;
    ConduitLibrary() {
        handle = dlopen(SCRIBBET_CONDUIT_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle) open = reinterpret_cast<OpenConduitFn>(dlsym(handle, "OpenConduit"));
    }
};

// A function-local static: the library is opened on first use and shared by every test. It is
// never closed, so open stays valid for the whole process.
const ConduitLibrary& Library() {
    static ConduitLibrary library;
    return library;
}

// Progress callback handed to the conduit; it ignores the message and returns 0. A non-null
// callback is needed: with null, OpenConduit returns -1 (see
// RegistrationFailureAndMissingCallback).
long Progress(const char*) {
    return 0;
}

// The settings file record, written field by field as a settings dialog would leave it.
std::string PrefsRecord(const std::string& download, const std::string& upload, int compress,
                        int afterDownload, int lineJoin) {
    // 544 zero bytes. Each path is copied with at most 259 bytes, so the byte after its field
    // (offset 261 or 521) stays 0 and ends the string.
    std::string r(544, '\0');
    r[0] = 1;
    std::memcpy(&r[2], download.data(), std::min<size_t>(download.size(), 259));
    std::memcpy(&r[262], upload.data(), std::min<size_t>(upload.size(), 259));
    // Stores v as four bytes, least significant first; e.g. put(524, 2) writes 02 00 00 00.
    auto put = [&](size_t at, int v) {
        for (int i = 0; i < 4; ++i)
            r[at + i] = static_cast<char>((static_cast<unsigned>(v) >> (8 * i)) & 0xFF);
    };
    put(524, compress);
    put(528, afterDownload);
    put(532, lineJoin);
    // The last two fields are 1 in every record these tests write.
    put(536, 1);
    put(540, 1);
    return r;
}

// The text of a handheld database, as the upload converter sees it (CR LF line ends).
std::string TextOf(const hhs::pdb::Database& db) {
    // Every record, record 0 included, goes through Convert in stored order, as the upload pass
    // feeds them.
    std::unique_ptr<CDocConverter> c(CreateDocConverter(nullptr, 0, 3, 1));
    for (const auto& r : db.records)
        c->Convert(const_cast<BYTE*>(r.data.data()), static_cast<DWORD>(r.data.size()));
    return c->HasOutput() ? std::string(reinterpret_cast<const char*>(c->GetOutput()), c->GetOutputSize())
                          : "<none>";
}

// Puts a CR before each LF: "a\nb" becomes "a\r\nb". Text that already has CR LF would get a
// second CR, so callers pass LF-only text.
std::string CrLf(const std::string& lf) {
    std::string out;
    for (char ch : lf) {
        if (ch == '\n') out += '\r';
        out += ch;
    }
    return out;
}

bool Contains(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
}

// Every file under `dir` with its content, except the sync log.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        // HotSync.log is left out because every run writes to it. Directories get an entry ending
        // in "/", so a folder made or removed by a run changes the snapshot too.
        if (e.is_regular_file() && e.path().filename() != "HotSync.log")
            files[e.path().string()] = ReadFile(e.path());
        if (e.is_directory()) files[e.path().string() + "/"] = "";
    }
    return files;
}

class DocConduit : public ConduitFolders {
protected:
    void SetUp() override {
        ConduitFolders::SetUp();
        // Faults armed with FailCall last beyond one test. Clearing them before and after each
        // test keeps injected failures from reaching the next.
        ResetFaults();
        ASSERT_NE(Library().open, nullptr) << dlerror();
    }
    void TearDown() override {
        // Puts the default file system back in case a test installed a FaultyFileSystem and ended
        // early on a failed assertion.
        hhs::sync::UseFileSystem(nullptr);
        ResetFaults();
        ConduitFolders::TearDown();
    }
    // One synchronisation with the given sync type, 0 unless a test says otherwise. The log is
    // cleared first, so Log() shows this run only; the conduit's return value is passed back.
    long Run(int syncType = 0) {
        SyncProperties props{};
        props.syncType = syncType;
        std::snprintf(props.userFolder, sizeof props.userFolder, "%s", user.c_str());
        std::snprintf(props.registryKey, sizeof props.registryKey, "Software\\Teskavo\\Scribbet");
        hhs::sync::ClearLogLines();
        return Library().open(Progress, &props);
    }
    // Paths are the POSIX user folder with backslash-joined suffixes, the mixed style the download
    // test expects to see in one style in the log. create_directories makes the upload folder with
    // its parents first.
    void WritePrefs(int compress, int afterDownload, int lineJoin) {
        fs::create_directories(Upload());
        WriteFile(user / "ScribbetPrefs.txt",
                  PrefsRecord(user.string() + "\\Scribbet!", user.string() + "\\Scribbet!\\Incoming",
                              compress, afterDownload, lineJoin));
    }
};

// Sync type 6 returns 0 after two log lines, without making the download folder or registering.
TEST_F(DocConduit, SyncTypeSixDoesNothing) {
    EXPECT_EQ(Run(6), 0);
    EXPECT_EQ(Log(), (std::vector<std::string>{"-1|Scribbet! doing nothing", "20|ScribbetConduit"}));
    EXPECT_FALSE(fs::exists(Download()));
    EXPECT_FALSE(hhs::sync::testing::IsRegistered());
}

TEST_F(DocConduit, RegistrationFailureAndMissingCallback) {
    // The first register call fails with 0x4001. The conduit returns that code as is and logs
    // nothing. With a null progress callback OpenConduit returns -1, also before any log line.
    FailCall(SyncCall::kRegister, 1, 0x4001);
    EXPECT_EQ(Run(), 0x4001);
    EXPECT_TRUE(Log().empty());
    SyncProperties props{};
    EXPECT_EQ(Library().open(nullptr, &props), -1);
    EXPECT_TRUE(Log().empty());
}

TEST_F(DocConduit, DownloadRenamesSendsMovesAndSkips) {
    // The handheld already has 'Report' in Report.pdb. Report.txt and Report.doc share that title,
    // so each needs a new name.
    PutHandheldDocument("Report", DocRecords("old report\n", true), false, "Report.pdb");
    // Neither the subfolder nor the dot-file is sent; the dot-file is still in place afterwards.
    fs::create_directories(Download() / "sub");
    const std::string text = "Dear reader,\r\nthis is wrapped\r\ntext.\r\n\r\nNew paragraph.\r\n";
    WriteFile(Download() / "Report.txt", text);
    WriteFile(Download() / "Report.doc", "second file of that title\n");
    // An empty file is not a valid document: it gets a line starting with 9| and goes to Unsent
    // Items.
    WriteFile(Download() / "empty.txt", "");
    WriteFile(Download() / ".hidden", "not sent");

    ASSERT_EQ(Run(), 0);
    const auto log = Log();
    EXPECT_EQ(log.front(), "19|");
    EXPECT_EQ(log[1], "-1|Scribbet! scanning download folder for documents.");
    EXPECT_EQ(log.back(), "20|ScribbetConduit");
    // The settings file holds the folders in the older mixed style ("...\\Scribbet!"); the log
    // shows every path in the one style.
    const std::string dl = user.string() + "/Scribbet!";
    // Report.doc is processed first and takes Report_1, since 'Report' exists. Report.txt then
    // finds Report_1 taken as well and goes on to Report_2.
    EXPECT_TRUE(Contains(log, "-1|Processing document '" + dl + "/Report.doc'"));
    EXPECT_TRUE(Contains(log, "-1| - RENAMED 'Report' to 'Report_1' (already exists on device)"));
    EXPECT_TRUE(Contains(log, "-1| - RENAMED 'Report' to 'Report_1' (already exists on device)"));
    EXPECT_TRUE(Contains(log, "-1| - RENAMED 'Report_1' to 'Report_2' (already exists on device)"));
    EXPECT_TRUE(Contains(log,
                         "9| - SKIPPED file 'empty.txt' because it could not be read or because it does not "
                         "appear to be a valid text or DOC file"));
    EXPECT_TRUE(Contains(log, "-1| - MOVED file 'empty.txt' to '" + dl + "/Unsent Items/empty.txt'"));
    EXPECT_TRUE(Contains(log, "-1| - MOVED file 'Report.txt' to '" + dl + "/Sent Items/Report.txt'"));

    const auto dbs = HandheldDatabases();
    const auto* first = FindDatabase(dbs, "Report_1");
    const auto* second = FindDatabase(dbs, "Report_2");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(TextOf(*first), "second file of that title\r\n");
    // Automatic joining: the hard-wrapped lines become one paragraph line.
    EXPECT_EQ(TextOf(*second), CrLf("Dear reader, this is wrapped text.\n\nNew paragraph.\n"));
    // Header values of a new document database. Record 0's second byte is 2 with compression on
    // and 1 with it off (see DeleteOptionRemovesTheSentFileOnly).
    EXPECT_EQ(second->type, 0x54455874u);
    EXPECT_EQ(second->creator, 0x52454164u);
    EXPECT_EQ(second->version, 1);
    EXPECT_EQ(second->records[0].data[1], 2) << "compressed by default";
    // The existing database keeps its two records: a title clash renames the new document and
    // never touches the old one.
    EXPECT_EQ(FindDatabase(dbs, "Report")->records.size(), 2u) << "the existing database is left alone";

    EXPECT_TRUE(fs::exists(Download() / "Sent Items" / "Report.txt"));
    EXPECT_TRUE(fs::exists(Download() / "Sent Items" / "Report.doc"));
    EXPECT_TRUE(fs::exists(Download() / "Unsent Items" / "empty.txt"));
    EXPECT_TRUE(fs::exists(Download() / ".hidden"));
    // The new databases were written dirty, so the upload pass of the same run brings them back.
    EXPECT_EQ(ReadFile(Upload() / "Report_2.txt"), TextOf(*second));
}

TEST_F(DocConduit, SecondRunChangesNothing) {
    // In the first run 'Changed' is uploaded and note.txt is sent. The new 'note' database is
    // written changed and so is uploaded in the same run. With every mark reset, the second run
    // must leave both folder trees byte for byte as they were.
    PutHandheldDocument("Changed", DocRecords("edited\non the handheld\n", true), true);
    fs::create_directories(Download());
    WriteFile(Download() / "note.txt", "a note\r\n");
    ASSERT_EQ(Run(), 0);
    ASSERT_EQ(ReadFile(Upload() / "Changed.txt"), "edited\r\non the handheld\r\n");
    const auto desktopBefore = Snapshot(user);
    const auto handheldBefore = Snapshot(handheld);
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(Snapshot(user), desktopBefore);
    EXPECT_EQ(Snapshot(handheld), handheldBefore);
    const auto log = Log();
    EXPECT_TRUE(Contains(log, "-1| - SKIPPED 'Changed' (unchanged)"));
    EXPECT_TRUE(Contains(log, "-1| - SKIPPED 'note' (unchanged)"));
    // Only informational "-1|" lines and the fixed start and end lines are allowed: an idle run
    // reports nothing else.
    for (const auto& line : log)
        EXPECT_TRUE(line.rfind("-1|", 0) == 0 || line == "19|" || line == "20|ScribbetConduit") << line;
}

// A synchronisation that ended after storing a document and before moving its desktop file:
// the next one finds the same document on the handheld and moves the file, without sending it
// again as "<name>_1"; the temporary file of a save it cut off in the upload folder (here one
// outside the user folder) is removed.
TEST_F(DocConduit, ADocumentStoredBeforeItsFileMovedIsMovedNotSentAgain) {
    // Each pass has its own upload folder outside the user folder and its own document name.
    // Nothing left by one pass can satisfy the checks of the next.
    for (int lineJoin : {0, 1, 2}) {
        SCOPED_TRACE("line join " + std::to_string(lineJoin));
        const fs::path upload = root / ("elsewhere" + std::to_string(lineJoin));
        fs::create_directories(upload);
        fs::create_directories(Download());
        WriteFile(user / "ScribbetPrefs.txt",
                  PrefsRecord(user.string() + "\\Scribbet!", upload.string(), 1, 0, lineJoin));
        const std::string text = "Dear reader,\r\nthis is wrapped\r\ntext.\r\n\r\nNew paragraph.\r\n";
        const std::string name = "Report" + std::to_string(lineJoin);
        WriteFile(Download() / (name + ".txt"), text);
        ASSERT_EQ(Run(), 0);
        ASSERT_TRUE(fs::exists(Download() / "Sent Items" / (name + ".txt")));
        // Moving the sent file back mimics a sync cut off after storing the database and before
        // moving the file.
        fs::rename(Download() / "Sent Items" / (name + ".txt"), Download() / (name + ".txt"));
        // A dot-named .tmp file beside the target stands for a save cut off in the upload folder;
        // the next run must delete it.
        WriteFile(upload / ("." + name + ".txt.tmp123456"), "cut off");

        ASSERT_EQ(Run(), 0);
        // No RENAMED line: the 'Report<n>' already on the handheld is taken as this same document
        // under every line join setting.
        for (const auto& line : Log()) EXPECT_EQ(line.find("RENAMED"), std::string::npos) << line;
        EXPECT_TRUE(Contains(Log(), "-1| - MOVED file '" + name + ".txt' to '" + user.string() +
                                        "/Scribbet!/Sent Items/" + name + ".txt'"));
        EXPECT_EQ(ReadFile(Download() / "Sent Items" / (name + ".txt")), text);
        EXPECT_FALSE(fs::exists(Download() / (name + ".txt")));
        EXPECT_EQ(FindDatabase(HandheldDatabases(), name + "_1"), nullptr);
        EXPECT_FALSE(fs::exists(upload / ("." + name + ".txt.tmp123456")));
    }
}

TEST_F(DocConduit, DeleteOptionRemovesTheSentFileOnly) {
    // Compression off, delete after download, line join 2. As checked below, CR LF becomes LF and
    // the two lines stay apart.
    WritePrefs(0, 1, 2);
    WriteFile(Download() / "gone.txt", "line one\r\nline two\r\n");
    // The empty bad.txt is not sent and is moved to Unsent Items, even though sent files are
    // deleted.
    WriteFile(Download() / "bad.txt", "");
    ASSERT_EQ(Run(), 0);
    const auto log = Log();
    EXPECT_TRUE(Contains(log, "-1| - DELETED file 'gone.txt' from desktop"));
    EXPECT_FALSE(fs::exists(Download() / "gone.txt"));
    // With deletion no Sent Items folder is made at all.
    EXPECT_FALSE(fs::exists(Download() / "Sent Items"));
    EXPECT_TRUE(fs::exists(Download() / "Unsent Items" / "bad.txt"));
    const auto dbs = HandheldDatabases();
    const auto* db = FindDatabase(dbs, "gone");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->records[0].data[1], 1) << "compression off";
    EXPECT_EQ(std::string(db->records[1].data.begin(), db->records[1].data.end()), "line one\nline two\n");
}

TEST_F(DocConduit, RecordWriteFailureKeepsTheDesktopFile) {
    WritePrefs(1, 1, 0);
    WriteFile(Download() / "partial.txt", "text\r\n");
    // The second record write fails with 0x4008, which is 16392 in the logged line. The line names
    // record 1, the first text record after record 0.
    FailCall(SyncCall::kWriteRecord, 2, 0x4008);
    ASSERT_EQ(Run(), 0);
    EXPECT_TRUE(Contains(Log(),
                         "9| - ERROR : Record 1 of document 'partial' could not be created because of an "
                         "error (16392).  This document was not completely transferred."));
    // An incompletely sent document is not deleted from the desktop, even with the delete option
    // on. The database is closed, so no handle stays open.
    EXPECT_TRUE(fs::exists(Download() / "partial.txt"));
    EXPECT_EQ(hhs::sync::testing::OpenDatabaseCount(), 0);
}

// The handheld copy is stored when the database is closed; when that fails the desktop file is
// neither moved nor deleted, whatever the after-download option says, and a line names the
// handheld file and the cause.
class DocStoreFailure : public DocConduit, public ::testing::WithParamInterface<int> {};

TEST_P(DocStoreFailure, KeepsTheDesktopFileInPlace) {
    // A parameter of 0 means move after download and 1 means delete; in both cases the file must
    // stay.
    WritePrefs(1, GetParam(), 0);
    WriteFile(Download() / "report.txt", "quarterly report\r\n");
    hhs::FaultyFileSystem faulty;
    // Only the first rename involving report.pdb fails; every other file operation goes through.
    faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kRename, 1).OnlyPaths("report.pdb"));
    hhs::sync::UseFileSystem(&faulty);
    ASSERT_EQ(Run(), 0);
    EXPECT_TRUE(Contains(Log(),
                         "9| - ERROR : The document 'report' could not be stored on the device because of an "
                         "error (16392).  This document was not transferred."));
    EXPECT_TRUE(Contains(Log(), "8|The handheld file 'report.pdb' could not be written: I/O error"))
        << ::testing::PrintToString(Log());
    EXPECT_TRUE(fs::exists(Download() / "report.txt"));
    EXPECT_FALSE(fs::exists(Download() / "Sent Items" / "report.txt"));
    EXPECT_EQ(FindDatabase(HandheldDatabases(), "report"), nullptr);
    // The next synchronisation sends it.
    hhs::sync::UseFileSystem(nullptr);
    ASSERT_EQ(Run(), 0);
    EXPECT_NE(FindDatabase(HandheldDatabases(), "report"), nullptr);
    EXPECT_FALSE(fs::exists(Download() / "report.txt"));
}

INSTANTIATE_TEST_SUITE_P(AfterDownload, DocStoreFailure, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 0 ? "Move" : "Delete");
                         });

// "Sent Items" may hold an older copy of the same name: the move replaces it in one step.
TEST_F(DocConduit, AnOlderSentCopyIsReplaced) {
    // Move after download, with Sent Items already holding an older weekly.txt.
    WritePrefs(1, 0, 0);
    fs::create_directories(Download() / "Sent Items");
    WriteFile(Download() / "Sent Items" / "weekly.txt", "last week\r\n");
    WriteFile(Download() / "weekly.txt", "this week\r\n");
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(ReadFile(Download() / "Sent Items" / "weekly.txt"), "this week\r\n");
    EXPECT_FALSE(fs::exists(Download() / "weekly.txt"));
}

// A handheld file that cannot be read is not skipped in silence.
TEST_F(DocConduit, UnreadableHandheldFileIsLogged) {
    // 21 bytes, fewer than the 78 of a database header. The file is skipped with a line giving
    // both counts and counted once, and the valid 'Fine' is still uploaded.
    WriteFile(handheld / "junk.pdb", "not a database at all");
    PutHandheldDocument("Fine", DocRecords("fine\n", true), true);
    ASSERT_EQ(Run(), 0);
    EXPECT_TRUE(Contains(Log(), "8|Skipped handheld file 'junk.pdb': truncated header (21 of 78 bytes)"));
    EXPECT_EQ(hhs::sync::SkippedDatabaseFiles(), 1);
    EXPECT_EQ(ReadFile(Upload() / "Fine.txt"), "fine\r\n");
}

TEST_F(DocConduit, CreateFailureKeepsTheDesktopFile) {
    WritePrefs(1, 0, 0);
    WriteFile(Download() / "later.txt", "text\r\n");
    // The first create fails with 0x4001, which is 16385 in the line; the desktop file stays for
    // the next sync.
    FailCall(SyncCall::kCreate, 1, 0x4001);
    ASSERT_EQ(Run(), 0);
    EXPECT_TRUE(Contains(Log(),
                         "9| - ERROR : The document 'later' could not be created on the device because of an "
                         "error (16385)."));
    EXPECT_TRUE(fs::exists(Download() / "later.txt"));
}

TEST_F(DocConduit, DesktopPalmDocIsSentRecordForRecord) {
    WritePrefs(0, 0, 0);  // compression off: the stored records go as they are anyway
    std::string text = MakeEnglishText(9000, 4, "\n");
    std::vector<BYTE> image;
    ASSERT_TRUE(BuildDocImage(reinterpret_cast<BYTE*>(text.data()), static_cast<DWORD>(text.size()), "inside",
                              2, TRUE, 0, image));
    WriteFile(Download() / "Stored.pdb", std::string(image.begin(), image.end()));
    ASSERT_EQ(Run(), 0);
    const auto dbs = HandheldDatabases();
    const auto* db = FindDatabase(dbs, "Stored");
    ASSERT_NE(db, nullptr);
    const std::string imageBytes(image.begin(), image.end());
    ASSERT_EQ(db->records.size(), 4u);
    // The stored image goes to the handheld as it is. Each handheld record must equal the span
    // DocImageRecordSpan finds for it in the file. Record 0 still says 2, though the prefs turn
    // compression off.
    for (size_t i = 0; i < db->records.size(); ++i) {
        DWORD offset = 0, length = 0;
        ASSERT_TRUE(DocImageRecordSpan(image.data(), static_cast<DWORD>(image.size()), static_cast<DWORD>(i),
                                       &offset, &length));
        EXPECT_EQ(db->records[i].data,
                  std::vector<std::uint8_t>(image.begin() + offset, image.begin() + offset + length));
    }
    EXPECT_EQ(db->records[0].data[1], 2);
}

TEST_F(DocConduit, DamagedDesktopPalmDocGoesToUnsentItems) {
    WritePrefs(0, 0, 0);
    std::string text = MakeEnglishText(9000, 4, "\n");
    std::vector<BYTE> image;
    ASSERT_TRUE(BuildDocImage(reinterpret_cast<BYTE*>(text.data()), static_cast<DWORD>(text.size()), "inside",
                              2, TRUE, 0, image));
    // The second record's offset points past the end of the file.
    const size_t entry = kDocImageHeaderSize + kDocRecordListEntrySize;
    image[entry] = 0x7F;
    WriteFile(Download() / "Broken.pdb", std::string(image.begin(), image.end()));
    ASSERT_EQ(Run(), 0);
    EXPECT_TRUE(Contains(Log(),
                         "9| - SKIPPED file 'Broken.pdb' because it could not be read or because it does "
                         "not appear to be a valid text or DOC file"));
    EXPECT_TRUE(fs::exists(Download() / "Unsent Items" / "Broken.pdb"));
    EXPECT_EQ(FindDatabase(HandheldDatabases(), "Broken"), nullptr) << "no partial database is left behind";
}

TEST_F(DocConduit, UploadsChangedDocumentsWithCrLf) {
    // 'a/b:c' is saved as a_b_c.txt. 'Quiet' has no change marks and gets no file.
    PutHandheldDocument("a/b:c", DocRecords("first line\nsecond line\n\nlast", true), true);
    PutHandheldDocument("Quiet", DocRecords("untouched\n", false), false);
    ASSERT_EQ(Run(), 0);
    const auto log = Log();
    EXPECT_TRUE(Contains(log, "-1|Scribbet! looking for modified documents to upload."));
    EXPECT_TRUE(Contains(log, "-1|Checking document 'a/b:c'"));
    EXPECT_TRUE(Contains(log, "-1| - UPLOADING 'a/b:c' from device"));
    EXPECT_TRUE(Contains(log, "-1| - SKIPPED 'Quiet' (unchanged)"));
    // Text with no final line end keeps none: only each LF becomes CR LF.
    EXPECT_EQ(ReadFile(Upload() / "a_b_c.txt"), "first line\r\nsecond line\r\n\r\nlast");
    EXPECT_FALSE(fs::exists(Upload() / "Quiet.txt"));
    // The change marks are reset on the handheld.
    for (const auto& db : HandheldDatabases()) {
        // Bit 0x0004 of the database attributes and bit 0x40 of each record's attributes are the
        // change marks these tests set. Both must be clear after the upload.
        EXPECT_EQ(db.attributes & 0x0004, 0) << db.name;
        for (const auto& r : db.records) EXPECT_EQ(r.attributes & 0x40, 0) << db.name;
    }
}

TEST_F(DocConduit, ChangedDatabaseWithUnchangedRecord0IsSkippedAndReset) {
    // Stored without change marks; the marks are then set by hand on the database and record 1
    // only.
    PutHandheldDocument("Half", DocRecords("text\n", true), false);
    // Mark the database and its text record as changed, but not record 0.
    const fs::path file = HandheldFileOf("Half");
    hhs::pdb::Database db;
    ASSERT_EQ(hhs::pdb::Parse(Bytes(ReadFile(file)), db, nullptr), hhs::pdb::ParseResult::kOk);
    db.attributes |= 0x0004;
    db.records[1].attributes = 0x40;
    // Serialize writes the edited attributes back into the very file the conduit reads.
    const auto image = hhs::pdb::Serialize(db);
    WriteFile(file, std::string(image.begin(), image.end()));
    ASSERT_EQ(Run(), 0);
    EXPECT_TRUE(Contains(Log(), "-1|Checking document 'Half'"));
    // Record 0 is unchanged, so the document counts as unchanged and no file is written. All the
    // same, the marks are cleared, as checked below.
    EXPECT_TRUE(Contains(Log(), "-1| - SKIPPED 'Half' (unchanged)"));
    EXPECT_FALSE(fs::exists(Upload() / "Half.txt"));
    ASSERT_EQ(hhs::pdb::Parse(Bytes(ReadFile(file)), db, nullptr), hhs::pdb::ParseResult::kOk);
    EXPECT_EQ(db.attributes & 0x0004, 0);
    EXPECT_EQ(db.records[1].attributes & 0x40, 0);
}

TEST_F(DocConduit, HandheldNamesNeverLeaveTheUploadFolder) {
    const std::vector<std::string> names = {
        "..",       "../../escape",      "..\\..\\up", "C:evil",    "c:\\windows\\x",
        ".profile", "\\\\server\\share", "a\tb",       "/abs/path", "*?<>|\""};
    for (const auto& n : names) PutHandheldDocument(n, DocRecords("payload of " + n + "\n", true), true);
    ASSERT_EQ(Run(), 0);
    std::vector<std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // users.txt is excluded. Every other .txt under root must sit directly in the upload
        // folder, whatever the handheld name held.
        if (e.path().extension() == ".txt" && e.path().filename() != "users.txt") {
            EXPECT_EQ(e.path().parent_path(), Upload()) << e.path();
            written.push_back(e.path().filename().string());
        }
    }
    // Separators, the drive colon, tab, the characters * ? < > | and the double quote, and leading
    // dots become '_'. So '..' gives '__' and 'C:evil' gives 'C_evil'. '../../escape' gives
    // '___.._escape', keeping the dots after the first separator.
    std::vector<std::string> expected = {
        "__.txt",       "___.._escape.txt",   "___.._up.txt", "C_evil.txt",    "c__windows_x.txt",
        "_profile.txt", "__server_share.txt", "a_b.txt",      "_abs_path.txt", "______.txt"};
    std::sort(written.begin(), written.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written, expected);
}

TEST_F(DocConduit, EmptyDocumentIsNotAnError) {
    // Record 0 alone: 18 bytes, zero except byte 1 = 2 and byte 11 = 0x10. No text records follow.
    std::vector<std::uint8_t> record0(18, 0);
    record0[1] = 2;
    record0[11] = 0x10;  // 4096
    PutHandheldDocument("Blank", {record0}, true);
    ASSERT_EQ(Run(), 0);
    ASSERT_TRUE(fs::exists(Upload() / "Blank.txt"));
    // Uploaded as an empty file, not as an error. The second run sees it unchanged and logs no
    // ERROR.
    EXPECT_EQ(fs::file_size(Upload() / "Blank.txt"), 0u);
    ASSERT_EQ(Run(), 0);
    const auto log = Log();
    EXPECT_TRUE(Contains(log, "-1| - SKIPPED 'Blank' (unchanged)"));
    for (const auto& line : log) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
}

TEST_F(DocConduit, UnreadableRecord0SkipsTheDocumentAndKeepsItsMarks) {
    PutHandheldDocument("Flaky", DocRecords("x\n", true), true);
    PutHandheldDocument("Later", DocRecords("later\n", true), true);
    // Only the first record read by index on 'Flaky' fails, which is record 0. This is not fatal:
    // the run returns 0 and 'Later' is uploaded. Flaky keeps its marks, so the next run with
    // faults cleared uploads it.
    FailCall(SyncCall::kReadRecordByIndex, 1, 0x4008, "Flaky");
    EXPECT_EQ(Run(), 0);
    const auto log = Log();
    EXPECT_TRUE(Contains(log,
                         "13| - ERROR - the document 'Flaky' could not be converted because an unexpected "
                         "end-of-file error"));
    EXPECT_TRUE(Contains(log, "-1| - SKIPPED document 'Flaky' because of an error"));
    EXPECT_FALSE(fs::exists(Upload() / "Flaky.txt"));
    EXPECT_EQ(ReadFile(Upload() / "Later.txt"), "later\r\n");
    ResetFaults();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(ReadFile(Upload() / "Flaky.txt"), "x\r\n");
}

// A text record that cannot be read after record 0 was: the sync error is fatal, ends the upload
// pass and the sync, and nothing of the document is saved; its change marks stay for next time.
TEST_F(DocConduit, UnreadableTextRecordEndsTheUploadPass) {
    PutHandheldDocument("Flaky", DocRecords("x\n", true), true);
    PutHandheldDocument("Zzz later", DocRecords("y\n", true), true);
    // The second read on 'Flaky' fails, after record 0 was read. This is fatal: the run returns
    // 0x4008, logs the fatal line and stops before 'Zzz later'.
    FailCall(SyncCall::kReadRecordByIndex, 2, 0x4008, "Flaky");
    EXPECT_EQ(Run(), 0x4008);
    const auto log = Log();
    EXPECT_TRUE(Contains(log, "-1| - UPLOADING 'Flaky' from device"));
    EXPECT_TRUE(Contains(log,
                         "8| - ERROR : A fatal error occurred (16392) attempting to transfer the document "
                         "'Flaky'"));
    EXPECT_FALSE(Contains(log, "-1| - SKIPPED document 'Flaky' because of an error"));
    EXPECT_FALSE(Contains(log, "-1|Checking document 'Zzz later'"));
    // A run ended by a fatal error closes with a 21| line instead of the 20| of a normal end.
    EXPECT_EQ(log.back(), "21|ScribbetConduit");
    EXPECT_FALSE(fs::exists(Upload() / "Flaky.txt"));
    // Every database opened was closed before unregistering, even though the pass ended early.
    EXPECT_EQ(hhs::sync::testing::DatabasesLeftOpenAtUnregister(), 0);
    ResetFaults();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(ReadFile(Upload() / "Flaky.txt"), "x\r\n");
    EXPECT_EQ(ReadFile(Upload() / "Zzz later.txt"), "y\r\n");
}

TEST_F(DocConduit, DamagedDocumentIsSkippedAndLaterOnesStillUpload) {
    std::vector<std::uint8_t> record0(18, 0);
    record0[1] = 2;
    record0[7] = 100;  // 100 bytes in
    record0[9] = 2;    // two text records, but only one follows
    // Record 0 claims two text records, but only {0x41, 0x42} follows. The missing record counts
    // as an end-of-file error, and only this document is skipped.
    PutHandheldDocument("Broken", {record0, {0x41, 0x42}}, true);
    PutHandheldDocument("Fine", DocRecords("fine\n", true), true);
    ASSERT_EQ(Run(), 0);
    const auto log = Log();
    EXPECT_TRUE(Contains(log,
                         "13| - ERROR - the document 'Broken' could not be converted because an unexpected "
                         "end-of-file error"));
    EXPECT_TRUE(Contains(log, "-1| - SKIPPED document 'Broken' because of an error"));
    EXPECT_EQ(ReadFile(Upload() / "Fine.txt"), "fine\r\n");
}

TEST_F(DocConduit, FatalOpenErrorEndsTheSync) {
    PutHandheldDocument("Doomed", DocRecords("x\n", true), true);
    PutHandheldDocument("Zzz later", DocRecords("y\n", true), true);
    // Opening 'Doomed' fails with 0x4008. The run returns that code, logs a fatal line,
    // unregisters and never checks 'Zzz later'.
    FailCall(SyncCall::kOpen, 1, 0x4008, "Doomed");
    EXPECT_EQ(Run(), 0x4008);
    const auto log = Log();
    EXPECT_TRUE(Contains(log,
                         "8| - ERROR : A fatal error occurred (16392) attempting to transfer the document "
                         "'Doomed'"));
    EXPECT_EQ(log.back(), "21|ScribbetConduit");
    EXPECT_FALSE(Contains(log, "-1|Checking document 'Zzz later'")) << "the pass stops at the fatal error";
    EXPECT_FALSE(hhs::sync::testing::IsRegistered());
    EXPECT_EQ(hhs::sync::testing::DatabasesLeftOpenAtUnregister(), 0);
}

TEST_F(DocConduit, UnsavedUploadKeepsTheChangeMarks) {
    PutHandheldDocument("Keep", DocRecords("precious\n", true), true);
    fs::create_directories(Download());
    WriteFile(
        user / "ScribbetPrefs.txt",
        PrefsRecord(user.string() + "\\Scribbet!", user.string() + "\\Scribbet!\\blocked\\deeper", 1, 0, 0));
    WriteFile(Download() / "blocked", "a file where the upload folder's parent should be");
    // The unsaved document is skipped with an error line and keeps its change marks.
    ASSERT_EQ(Run(), 0);
    EXPECT_TRUE(Contains(Log(), "-1| - SKIPPED document 'Keep' because of an error"));
    // The first run's download pass took the file 'blocked' as a desktop document, so both it and
    // its Sent Items copy are removed before the real folder is made.
    fs::remove(Download() / "Sent Items" / "blocked");
    fs::remove(Download() / "blocked");
    fs::create_directories(Download() / "blocked");
    ASSERT_EQ(Run(), 0);
    // With the marks kept, the second run uploads 'Keep', creating 'deeper' under the new folder.
    EXPECT_EQ(ReadFile(Download() / "blocked" / "deeper" / "Keep.txt"), "precious\r\n");
}

TEST_F(DocConduit, ComStartFailureEndsBeforeAnyPass) {
    // HHS_COM_INIT_RESULT, set here to 8007000e, is taken as the result of starting COM. The
    // conduit still returns 0 but logs only the start line, the abort line with that value and the
    // end line.
    setenv("HHS_COM_INIT_RESULT", "8007000e", 1);
    EXPECT_EQ(Run(), 0);
    // Unset right after the run, so later tests start COM normally.
    unsetenv("HHS_COM_INIT_RESULT");
    EXPECT_EQ(
        Log(),
        (std::vector<std::string>{
            "19|",
            "21|Scribbet! conduit aborted because of an error initializing the COM subsystem (8007000e)",
            "20|ScribbetConduit"}));
}

// ---- files of another PalmDOC tool ----

bool HaveTxt2pdbdoc() {
    // Runs txt2pdbdoc -V with its output discarded. Exit status 0 means the tool is installed;
    // otherwise the tests below are skipped.
    return std::system("txt2pdbdoc -V >/dev/null 2>&1") == 0;
}

// Returns std::system's raw status, which is 0 only when the command ran and exited with 0.
int Shell(const std::string& command) {
    return std::system(command.c_str());
}

TEST_F(DocConduit, DatabasesWrittenHereDecodeWithTxt2pdbdoc) {
    if (!HaveTxt2pdbdoc()) GTEST_SKIP() << "txt2pdbdoc is not installed";
    const std::string text = MakeEnglishText(20000, 9, "\n");
    // Compression off, then on, with delete after download and line join 2. The handheld text
    // keeps the source's LF line ends, so txt2pdbdoc -d must give back exactly the file sent.
    for (int compress : {0, 1}) {
        const std::string name = compress ? "Packed" : "Plain";
        // The prefs are rewritten each pass, so the second pass sends with compression on.
        WritePrefs(compress, 1, 2);
        WriteFile(Download() / (name + ".txt"), text);
        ASSERT_EQ(Run(), 0);
        const fs::path file = HandheldFileOf(name);
        ASSERT_FALSE(file.empty());
        const fs::path decoded = root / (name + ".decoded");
        ASSERT_EQ(Shell("txt2pdbdoc -d '" + file.string() + "' '" + decoded.string() + "'"), 0);
        EXPECT_EQ(ReadFile(decoded), text) << name;
    }
}

TEST_F(DocConduit, Txt2pdbdocFilesDownloadAndUpload) {
    if (!HaveTxt2pdbdoc()) GTEST_SKIP() << "txt2pdbdoc is not installed";
    const std::string text = MakeEnglishText(12000, 11, "\n");
    const fs::path source = root / "source.txt";
    WriteFile(source, text);
    // Download: a desktop file written by the other tool goes to the handheld as stored.
    WritePrefs(1, 0, 0);
    // txt2pdbdoc writes Tool.pdb straight into the download folder under its own database name
    // 'Other Tool'. The handheld database is still found as 'Tool', the file's title.
    ASSERT_EQ(Shell("txt2pdbdoc 'Other Tool' '" + source.string() + "' '" +
                    (Download() / "Tool.pdb").string() + "'"),
              0);
    const std::string stored = ReadFile(Download() / "Tool.pdb");
    ASSERT_EQ(Run(), 0);
    const auto dbs = HandheldDatabases();
    const auto* db = FindDatabase(dbs, "Tool");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(TextOf(*db), CrLf(text));
    EXPECT_EQ(ReadFile(Upload() / "Tool.txt"), CrLf(text));
    // Every record must equal the file's record byte for byte: the file is sent as stored, not
    // recoded.
    hhs::pdb::Database original;
    ASSERT_EQ(hhs::pdb::Parse(Bytes(stored), original, nullptr), hhs::pdb::ParseResult::kOk);
    ASSERT_EQ(db->records.size(), original.records.size());
    for (size_t i = 0; i < db->records.size(); ++i) EXPECT_EQ(db->records[i].data, original.records[i].data);

    // Upload: a database of the other tool that was changed on the handheld (compressed and not).
    for (const char* flag : {"", "-c "}) {
        // One database is made with the -c option and one without, and both must upload to the
        // same text.
        const std::string name = *flag ? "ToolPlain" : "ToolPacked";
        const fs::path made = root / (name + ".pdb");
        ASSERT_EQ(Shell(std::string("txt2pdbdoc ") + flag + "'" + name + "' '" + source.string() + "' '" +
                        made.string() + "'"),
                  0);
        hhs::pdb::Database edited;
        ASSERT_EQ(hhs::pdb::Parse(Bytes(ReadFile(made)), edited, nullptr), hhs::pdb::ParseResult::kOk);
        // Marks the database and every record as changed, as an edit on the handheld would, before
        // placing the file in the handheld folder.
        edited.attributes |= 0x0004;
        for (auto& r : edited.records) r.attributes |= 0x40;
        const auto image = hhs::pdb::Serialize(edited);
        WriteFile(handheld / (name + ".pdb"), std::string(image.begin(), image.end()));
    }
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(ReadFile(Upload() / "ToolPacked.txt"), CrLf(text));
    EXPECT_EQ(ReadFile(Upload() / "ToolPlain.txt"), CrLf(text));
}

// One damaged byte in the name stored in "Reading List.pdb" ("Reading Lisx"): the line names both
// names, and the desktop document "Reading List" is not sent into a second file beside it; it
// stays on the desktop for the next sync.
TEST_F(DocConduit, AMisnamedHandheldFileIsSaidAndNoSecondFileIsMadeBesideIt) {
    WritePrefs(1, 0, 0);
    // The file Reading List.pdb holds a database named 'Reading Lisx', without change marks. Its
    // bytes are kept to show the file is never rewritten.
    PutHandheldDocument("Reading Lisx", DocRecords("chapter one\n", true), false, "Reading List.pdb");
    const std::string before = ReadFile(handheld / "Reading List.pdb");
    WriteFile(Download() / "Reading List.txt", "chapter two\r\n");
    ASSERT_EQ(Run(), 0);
    const auto log = Log();
    // The mismatch line must appear exactly once in the run, not once for every lookup of the
    // name.
    EXPECT_EQ(
        std::count(log.begin(), log.end(),
                   "8|Handheld file 'Reading List.pdb' holds the database 'Reading Lisx', not 'Reading "
                   "List' as its file name says: it is synchronised as 'Reading Lisx', and no database "
                   "'Reading List' is opened or created while this file holds another (rename or repair "
                   "the file if it is damaged)"),
        1)
        << ::testing::PrintToString(log);
    // Creating 'Reading List' is refused with error 16393, because the file of that name holds
    // another database.
    EXPECT_TRUE(
        Contains(log,
                 "9| - ERROR : The document 'Reading List' could not be created on the device because "
                 "of an error (16393)."))
        << ::testing::PrintToString(log);
    std::vector<std::string> files;
    // Dot-named files are left out: the only other file allowed is Reading List.pdb, and it must
    // be unchanged.
    for (const auto& entry : fs::directory_iterator(handheld))
        if (entry.path().filename().string()[0] != '.') files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"Reading List.pdb"});
    EXPECT_EQ(ReadFile(handheld / "Reading List.pdb"), before);
    EXPECT_TRUE(fs::exists(Download() / "Reading List.txt"));
}

// A database renamed on purpose on the handheld keeps its file and still syncs under its name.
TEST_F(DocConduit, ARenamedDatabaseStillSyncsUnderItsNewName) {
    // 'Trip Notes' lives in Notes.pdb. The upload uses the database name, giving Trip Notes.txt,
    // and the mismatch line with the prefix below appears once.
    PutHandheldDocument("Trip Notes", DocRecords("packed\n", true), true, "Notes.pdb");
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(ReadFile(Upload() / "Trip Notes.txt"), "packed\r\n");
    const auto log = Log();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) {
                                return line.rfind(
                                           "8|Handheld file 'Notes.pdb' holds the database 'Trip Notes', "
                                           "not 'Notes'",
                                           0) == 0;
                            }),
              1)
        << ::testing::PrintToString(log);
}

}  // namespace

// The handheld's "Notes" was saved into Incoming; then either the sync ended before it reset the
// handheld's marks (the reset fails, as when the sync is cut off there: the next sync uploads the
// same text again) or it finished and the handheld changed the text since. Between the two syncs
// the user edits, removes or renames the Incoming copy, or leaves it alone. Nothing the user wrote
// is overwritten, a copy the user removed or renamed does not come back unsaid, the conduit's own
// copy is still replaced, and every case says what happened.
enum class IncomingChange { kNone, kEdited, kRemoved, kRenamed };

struct IncomingCase {
    std::string what;
    bool resetCut;
    IncomingChange change;
    std::map<std::string, std::string> incoming;  // the upload folder afterwards
    std::string line;                             // the line about the copy ("" = none)
};

class DocIncomingCopy : public DocConduit, public ::testing::WithParamInterface<IncomingCase> {};

TEST_P(DocIncomingCopy, NothingTheUserWroteIsOverwrittenAndEveryCaseIsSaid) {
    const IncomingCase& c = GetParam();
    PutHandheldDocument("Notes", DocRecords("from the handheld\n", true), true, "notes.pdb");
    // With resetCut, the first reset of change marks on 'Notes' fails with SYNC_ERR_FILE_IO.
    // 'Notes' stays changed, so the second run has the same text to upload; the run itself still
    // returns 0.
    if (c.resetCut) FailCall(SyncCall::kResetSyncFlags, 1, SYNC_ERR_FILE_IO, "Notes");
    ASSERT_EQ(Run(), 0);
    // Faults are cleared so the second run's reset succeeds and the third run finds nothing
    // changed.
    ResetFaults();
    ASSERT_EQ(ReadFile(Upload() / "Notes.txt"), "from the handheld\r\n");
    // When the first run finished, the handheld text changes instead, so the second run has new
    // text to save.
    if (!c.resetCut)
        PutHandheldDocument("Notes", DocRecords("changed on the handheld\n", true), true, "notes.pdb");
    switch (c.change) {
        case IncomingChange::kNone:
            break;
        case IncomingChange::kEdited:
            WriteFile(Upload() / "Notes.txt", "from the handheld\r\nand the user's own line\r\n");
            break;
        case IncomingChange::kRemoved:
            fs::remove(Upload() / "Notes.txt");
            break;
        case IncomingChange::kRenamed:
            fs::rename(Upload() / "Notes.txt", Upload() / "Mine.txt");
            break;
    }
    ASSERT_EQ(Run(), 0);
    const std::vector<std::string> log = Log();
    std::map<std::string, std::string> incoming;
    // Every file in the upload folder, name and content, is compared with the expected map. An
    // extra Notes_1.txt or a leftover temporary file fails the case.
    for (const auto& e : fs::directory_iterator(Upload()))
        incoming[e.path().filename().string()] = ReadFile(e.path());
    EXPECT_EQ(incoming, c.incoming);
    // The first line mentioning KEPT, NOT SAVED or "no longer there" is the case's report. The
    // empty string stands for none, as expected when the copy is left alone.
    const auto said = std::find_if(log.begin(), log.end(), [](const std::string& l) {
        return l.find("KEPT") != std::string::npos || l.find("NOT SAVED") != std::string::npos ||
               l.find("no longer there") != std::string::npos;
    });
    EXPECT_EQ(said == log.end() ? std::string() : *said, c.line) << ::testing::PrintToString(log);
    // The handheld's marks were reset: the next sync leaves everything as it is.
    ASSERT_EQ(Run(), 0);
    EXPECT_TRUE(Contains(Log(), "-1| - SKIPPED 'Notes' (unchanged)")) << ::testing::PrintToString(Log());
}

// The upload folder texts: the first upload, the user's edit of it, and the changed handheld text.
const std::string kFirst = "from the handheld\r\n";
const std::string kEdit = "from the handheld\r\nand the user's own line\r\n";
const std::string kSecond = "changed on the handheld\r\n";

// Reset cut and renamed: Mine.txt keeps the first text, and Notes.txt is not made again for the
// text already saved once. Finished and renamed: the handheld has new text, so Notes.txt comes
// back with it beside Mine.txt.
INSTANTIATE_TEST_SUITE_P(
    Cases, DocIncomingCopy,
    ::testing::Values(
        IncomingCase{"reset cut, left alone", true, IncomingChange::kNone, {{"Notes.txt", kFirst}}, ""},
        IncomingCase{
            "reset cut, edited",
            true,
            IncomingChange::kEdited,
            {{"Notes.txt", kEdit}, {"Notes_1.txt", kFirst}},
            "-1| - KEPT 'Notes.txt': it is not what the conduit last saved there; 'Notes' is saved as "
            "'Notes_1.txt'"},
        IncomingCase{
            "reset cut, removed",
            true,
            IncomingChange::kRemoved,
            {},
            "-1| - NOT SAVED 'Notes' again: its copy 'Notes.txt', saved by an earlier synchronization, "
            "was removed since"},
        IncomingCase{
            "reset cut, renamed",
            true,
            IncomingChange::kRenamed,
            {{"Mine.txt", kFirst}},
            "-1| - NOT SAVED 'Notes' again: its copy 'Notes.txt', saved by an earlier synchronization, "
            "was renamed to 'Mine.txt' since"},
        IncomingCase{"finished, left alone", false, IncomingChange::kNone, {{"Notes.txt", kSecond}}, ""},
        IncomingCase{
            "finished, edited",
            false,
            IncomingChange::kEdited,
            {{"Notes.txt", kEdit}, {"Notes_1.txt", kSecond}},
            "-1| - KEPT 'Notes.txt': it is not what the conduit last saved there; 'Notes' is saved as "
            "'Notes_1.txt'"},
        IncomingCase{"finished, removed",
                     false,
                     IncomingChange::kRemoved,
                     {{"Notes.txt", kSecond}},
                     "-1| - 'Notes.txt', saved by an earlier synchronization, is no longer there: 'Notes' is "
                     "saved there again"},
        IncomingCase{"finished, renamed",
                     false,
                     IncomingChange::kRenamed,
                     {{"Mine.txt", kFirst}, {"Notes.txt", kSecond}},
                     "-1| - 'Notes.txt', saved by an earlier synchronization, is no longer there: 'Notes' is "
                     "saved there again"}),
    testsupport::NameFromField<&IncomingCase::what>());

// The copy one document got under a "_<n>" name is not another document's to replace: a handheld
// document of that very name finds the file the conduit saved there, but for "Notes".
TEST_F(DocConduit, ACopySavedForOneDocumentIsNotReplacedByAnotherOfItsName) {
    // Run 1 saves Notes.txt, and the user then overwrites it. Run 2 keeps that file and saves the
    // changed text as Notes_1.txt. In run 3 a new document named 'Notes_1' must not take over that
    // file and goes to Notes_2.txt.
    PutHandheldDocument("Notes", DocRecords("from the handheld\n", true), true, "notes.pdb");
    ASSERT_EQ(Run(), 0);
    WriteFile(Upload() / "Notes.txt", "the user's notes\r\n");
    PutHandheldDocument("Notes", DocRecords("changed on the handheld\n", true), true, "notes.pdb");
    ASSERT_EQ(Run(), 0);
    ASSERT_EQ(ReadFile(Upload() / "Notes_1.txt"), "changed on the handheld\r\n");
    PutHandheldDocument("Notes_1", DocRecords("a document of its own\n", true), true, "notes_1.pdb");
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(ReadFile(Upload() / "Notes.txt"), "the user's notes\r\n");
    EXPECT_EQ(ReadFile(Upload() / "Notes_1.txt"), "changed on the handheld\r\n");
    EXPECT_EQ(ReadFile(Upload() / "Notes_2.txt"), "a document of its own\r\n");
    EXPECT_TRUE(Contains(Log(),
                         "-1| - KEPT 'Notes_1.txt': it holds the copy of another document; 'Notes_1' is "
                         "saved as 'Notes_2.txt'"))
        << ::testing::PrintToString(Log());
}

// A file in Incoming the conduit never saved (made by the user, or left by an older conduit) is
// not replaced either: the text goes beside it, past the names already taken.
TEST_F(DocConduit, AnIncomingFileTheConduitDidNotSaveIsKeptAndTheTextGoesBeside) {
    // Both files exist before any sync, so the conduit never saved either. 'Notes' passes
    // Notes.txt and Notes_1.txt and lands on Notes_2.txt.
    fs::create_directories(Upload());
    WriteFile(Upload() / "Notes.txt", "the user's notes\r\n");
    WriteFile(Upload() / "Notes_1.txt", "more of the user's notes\r\n");
    PutHandheldDocument("Notes", DocRecords("from the handheld\n", true), true, "notes.pdb");
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(ReadFile(Upload() / "Notes.txt"), "the user's notes\r\n");
    EXPECT_EQ(ReadFile(Upload() / "Notes_1.txt"), "more of the user's notes\r\n");
    EXPECT_EQ(ReadFile(Upload() / "Notes_2.txt"), "from the handheld\r\n");
    EXPECT_TRUE(Contains(Log(),
                         "-1| - KEPT 'Notes.txt': it is not what the conduit last saved there; 'Notes' "
                         "is saved as 'Notes_2.txt'"))
        << ::testing::PrintToString(Log());
}
