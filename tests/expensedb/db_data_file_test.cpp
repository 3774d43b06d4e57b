// The data file: open, create and close with the engine, the version check, the eight-slot table,
// the error mapping, and failures of the file layer reaching the caller as exceptions.
#include "db_data_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <memory>
#include <vector>

#include "db_file_header.h"
#include "db_test_support.h"
#include "faulty_file_system.h"
#include "indexfile.h"

namespace {

using dbtest::Catch;
using dbtest::CDbTestRecord;
using dbtest::FileError;
using dbtest::IndexError;
using dbtest::Raised;

std::vector<std::uint8_t> HeaderBytes(const char magic[6], int major, int minor) {
    std::vector<std::uint8_t> bytes(magic, magic + 6);
    bytes.push_back(static_cast<std::uint8_t>(major));
    bytes.push_back(static_cast<std::uint8_t>(major >> 8));
    bytes.push_back(static_cast<std::uint8_t>(minor));
    bytes.push_back(static_cast<std::uint8_t>(minor >> 8));
    bytes.resize(26, 0);
    return bytes;
}

class DataFileTest : public testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(CDbDataFile::GetOpenFileCount(), 0) << "a slot stayed taken"; }

    Raised OpenFile(CDbDataFile& file, const std::string& path, unsigned flags = 0) {
        return Catch([&] { file.Open(nullptr, path.c_str(), flags); });
    }

    dbtest::TempDir dir;
    std::string path = dir.File("data.tbx");
};

TEST_F(DataFileTest, CreateWritesTheHeaderAndReopenReadsIt) {
    {
        CDbDataFile file;
        ASSERT_EQ(OpenFile(file, path, DB_OPEN_CREATE), Raised{});
        EXPECT_TRUE(file.IsOpen());
        EXPECT_EQ(CDbDataFile::GetOpenFileCount(), 1);
        ASSERT_NE(file.GetControlBlock(), nullptr);
        EXPECT_EQ(file.GetControlBlock()->writeMode, 4);
        EXPECT_EQ(file.GetHeader()->GetMajorVersion(), 3);
        EXPECT_EQ(Catch([&] { file.Close(); }), Raised{});
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(file.GetHeader(), nullptr);
        EXPECT_EQ(file.GetRecordBuffer(), nullptr);
        // Closing again changes nothing.
        EXPECT_EQ(Catch([&] { file.Close(); }), Raised{});
    }
    EXPECT_EQ(dbtest::GetUserData(path), HeaderBytes("RODIZE", 3, 0));
    CDbDataFile again;
    ASSERT_EQ(OpenFile(again, path), Raised{});
    EXPECT_EQ(again.GetHeader()->GetMinorVersion(), 0);
    EXPECT_STREQ(again.GetHeader()->GetPassword(), "");
}

struct VersionCase {
    const char* name;
    std::vector<std::uint8_t> userData;
    unsigned flags;
    Raised expected;
};

class DataFileVersionTest : public DataFileTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(DataFileVersionTest, OnlyTheMajorVersionDecides) {
    ASSERT_TRUE(dbtest::CreateEngineFile(path));
    ASSERT_TRUE(dbtest::SetUserData(path, GetParam().userData));
    {
        CDbDataFile file;
        EXPECT_EQ(OpenFile(file, path, GetParam().flags), GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, DataFileVersionTest,
    testing::Values(
        VersionCase{"Version29Refused", HeaderBytes("RODIZE", 2, 9), 0, FileError(DB_ERR_OLD_VERSION)},
        VersionCase{"Version29AcceptedOnRequest", HeaderBytes("RODIZE", 2, 9), DB_OPEN_ANY_VERSION, {}},
        VersionCase{"Version37Opens", HeaderBytes("RODIZE", 3, 7), 0, {}},
        VersionCase{"Version40Refused", HeaderBytes("RODIZE", 4, 0), 0, FileError(DB_ERR_NEW_VERSION)},
        VersionCase{"MagicNotCompared", HeaderBytes("XXXXXX", 3, 0), 0, {}},
        VersionCase{"NoUserDataIsVersion30", {}, 0, {}},
        // Only the stored bytes replace the defaults: the major version 3 stays.
        VersionCase{"ShortUserData", {'R', 'O', 'D'}, 0, {}},
        VersionCase{"LongerUserDataRefused", std::vector<std::uint8_t>(27, 3), 0,
                    IndexError(IDX_ERR_BUFFER_TOO_SHORT)}),
    [](const testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

TEST_F(DataFileTest, MissingFileIsAFileExceptionWithCauseMinus4) {
    CDbDataFile file;
    EXPECT_EQ(OpenFile(file, dir.File("missing.tbx")), FileError(IDX_ERR_SEEK));
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(DataFileTest, UnusablePathsAreRefused) {
    // A path too long for the engine and a folder cannot be opened: the missing-file exception.
    for (const std::string& bad : {dir.File(std::string(300, 'p') + ".tbx"), dir.path()}) {
        CDbDataFile file;
        EXPECT_EQ(OpenFile(file, bad), FileError(IDX_ERR_SEEK)) << bad;
        CDbDataFile created;
        EXPECT_NE(OpenFile(created, bad, DB_OPEN_CREATE).kind, Raised::kNothing) << bad;
    }
    // No name at all is refused by the engine as a bad argument.
    CDbDataFile empty;
    EXPECT_NE(OpenFile(empty, "").kind, Raised::kNothing);
    CDbDataFile none;
    EXPECT_NE(Catch([&] { none.Open(nullptr, nullptr, 0); }).kind, Raised::kNothing);
}

TEST_F(DataFileTest, FileHeldOpenIsRefusedAndNeverCreatedAnew) {
    CDbDataFile holder;
    ASSERT_EQ(OpenFile(holder, path, DB_OPEN_CREATE), Raised{});
    CDbTestRecord record(&holder);
    record.name = "kept";
    const LONG id = record.Store();
    // The file exists but cannot be opened exclusively: a create must not replace it.
    CDbDataFile second;
    EXPECT_EQ(OpenFile(second, path), FileError(IDX_ERR_SEEK));
    CDbDataFile creating;
    EXPECT_NE(OpenFile(creating, path, DB_OPEN_CREATE).kind, Raised::kNothing);
    creating.Close();
    second.Close();
    CDbTestRecord reread(&holder);
    EXPECT_EQ(reread.Seek(static_cast<std::uint32_t>(id)), id);
    EXPECT_STREQ(reread.name, "kept");
    holder.Close();
}

TEST_F(DataFileTest, EightFilesOpenAtOnceAndTheNinthIsRefused) {
    std::vector<std::unique_ptr<CDbDataFile>> files;
    std::vector<bool> slotSeen(8, false);
    for (int i = 0; i < 8; ++i) {
        files.push_back(std::make_unique<CDbDataFile>());
        ASSERT_EQ(OpenFile(*files.back(), dir.File("f" + std::to_string(i) + ".tbx"), DB_OPEN_CREATE),
                  Raised{});
        slotSeen[files.back()->GetSlot()] = true;
    }
    EXPECT_EQ(std::count(slotSeen.begin(), slotSeen.end(), true), 8);
    CDbDataFile ninth;
    EXPECT_EQ(OpenFile(ninth, dir.File("f8.tbx"), DB_OPEN_CREATE), dbtest::UserError());
    EXPECT_EQ(CDbDataFile::GetOpenFileCount(), 8);
    EXPECT_EQ(ninth.GetControlBlock(), nullptr);
    // A freed slot is taken again.
    const int freed = files[3]->GetSlot();
    files[3].reset();
    EXPECT_EQ(OpenFile(ninth, dir.File("f8.tbx"), DB_OPEN_CREATE), Raised{});
    EXPECT_EQ(ninth.GetSlot(), freed);
    ninth.Close();
    files.clear();
}

struct ReportCase {
    const char* name;
    std::vector<int> codes;
    Raised::Kind kind;
};

class ReportErrorTest : public testing::TestWithParam<ReportCase> {};

TEST_P(ReportErrorTest, MapsEveryStatus) {
    for (int code : GetParam().codes) {
        Raised raised = Catch([&] { CDbDataFile::ReportError(code); });
        EXPECT_EQ(raised.kind, GetParam().kind) << "code " << code;
        if (raised.kind == Raised::kFile || raised.kind == Raised::kIndex) {
            EXPECT_EQ(raised.code, code);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReportErrorTest,
    testing::Values(ReportCase{"Silent", {-1004, -1006, -1007, -1008}, Raised::kNothing},
                    ReportCase{"Memory", {-34, -1000, -1001}, Raised::kMemory},
                    ReportCase{"File", {-1, -4, -5, -8, -9, -1002, -1003}, Raised::kFile},
                    ReportCase{
                        "Index", {-2, -3, -6, -7, -20, -21, -40, -1005, -1009, 1, 2, 12211}, Raised::kIndex}),
    [](const testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

TEST(IndexExceptionTest, IsOneInstanceThatHandlersNeverFree) {
    CException* first = nullptr;
    CException* second = nullptr;
    try {
        CDbDataFile::ReportError(-2);
    } catch (CException* e) {
        first = e;
        e->Delete();
    }
    try {
        CDbDataFile::ReportError(-20);
    } catch (CException* e) {
        second = e;
        e->Delete();
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, CIndexException::Instance());
    EXPECT_STREQ(first->GetRuntimeClass()->m_lpszClassName, "CIndexException");
    EXPECT_EQ(CIndexException::Instance()->m_lastStatus, -20);
}

// Failures of the file layer, injected through the file double.
class DataFileFaultTest : public DataFileTest {
protected:
    void SetUp() override {
        CDbDataFile file;
        ASSERT_EQ(OpenFile(file, path, DB_OPEN_CREATE), Raised{});
        file.Close();
    }

    // Stores one test record through `file`.
    static Raised StoreOne(CDbDataFile& file) {
        return Catch([&] {
            CDbTestRecord record(&file);
            record.name = "kept";
            record.Store();
        });
    }

    hhs::FaultyFileSystem faulty;
};

TEST_F(DataFileFaultTest, FailedOpenOfTheFileFreesItsSlot) {
    hhs::ScopedFileSystem use(faulty);
    faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kOpen, 1));
    CDbDataFile file;
    EXPECT_EQ(OpenFile(file, path), FileError(IDX_ERR_SEEK));
    EXPECT_EQ(CDbDataFile::GetOpenFileCount(), 1);  // released with the object, as for every failed open
}

TEST_F(DataFileFaultTest, ShortHeaderReadIsRefused) {
    hhs::ScopedFileSystem use(faulty);
    faulty.Arm(hhs::Fault::ShortenNth(hhs::FaultOp::kRead, 1, 100));
    CDbDataFile file;
    Raised raised = OpenFile(file, path);
    EXPECT_NE(raised.kind, Raised::kNothing) << raised;
}

TEST_F(DataFileFaultTest, FailedCreateIsReported) {
    hhs::ScopedFileSystem use(faulty);
    faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kWrite, 1).AndEveryLater());
    CDbDataFile file;
    Raised raised = OpenFile(file, dir.File("new.tbx"), DB_OPEN_CREATE);
    EXPECT_NE(raised.kind, Raised::kNothing) << raised;
}

TEST_F(DataFileFaultTest, FailedEndOfBracketIsRaisedAndTheChangeIsNotOnDisk) {
    {
        hhs::ScopedFileSystem use(faulty);  // before the open: earlier handles are never failed
        CDbDataFile file;
        ASSERT_EQ(OpenFile(file, path), Raised{});
        ASSERT_EQ(Catch([&] { file.BeginWrite(); }), Raised{});
        ASSERT_EQ(StoreOne(file), Raised{});  // inside the bracket the pages stay in the cache
        faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kWrite, 1).AndEveryLater());
        Raised raised = Catch([&] { file.EndWrite(); });
        EXPECT_NE(raised.kind, Raised::kNothing) << "a failed end of bracket read as success";
        EXPECT_NE(Catch([&] { file.Close(); }).kind, Raised::kNothing);
        EXPECT_EQ(CDbDataFile::GetOpenFileCount(), 0);
        EXPECT_EQ(file.GetControlBlock(), nullptr);
    }
    // Nothing reached the disk: the file opens as before, without the record.
    CDbDataFile file;
    ASSERT_EQ(OpenFile(file, path), Raised{});
    CDbTestRecord record(&file);
    EXPECT_EQ(record.Seek(IDX_SEEK_FIRST), 0);
    file.Close();
}

// The file is left marked in update; without its journal the next open refuses it, with the
// journal the next open rolls the update back and opens the file as it was before.
TEST_F(DataFileFaultTest, PageWriteFailingAfterTheMarkerLeavesTheFileMarkedInUpdate) {
    {
        hhs::ScopedFileSystem use(faulty);
        CDbDataFile file;
        ASSERT_EQ(OpenFile(file, path), Raised{});
        file.BeginWrite();
        ASSERT_EQ(StoreOne(file), Raised{});
        faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kWrite, 2).AndEveryLater());  // the marker goes
        EXPECT_NE(Catch([&] { file.EndWrite(); }).kind, Raised::kNothing);
        // The destructor releases the file without raising.
    }
    EXPECT_EQ(CDbDataFile::GetOpenFileCount(), 0);
    const std::string alone = path + ".alone";
    std::filesystem::copy_file(path, alone);
    {
        CDbDataFile file;
        EXPECT_EQ(OpenFile(file, alone), IndexError(IDX_ERR_IN_UPDATE));
    }
    CDbDataFile file;
    ASSERT_EQ(OpenFile(file, path), Raised{});
    CDbTestRecord record(&file);
    EXPECT_EQ(record.Seek(IDX_SEEK_FIRST), 0) << "the record of the update that failed is gone";
    file.Close();
}

TEST_F(DataFileFaultTest, ChangeOutsideABracketReportsItsFailedWrite) {
    hhs::ScopedFileSystem use(faulty);
    CDbDataFile file;
    ASSERT_EQ(OpenFile(file, path), Raised{});
    {
        faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kWrite, 1).AndEveryLater());
        EXPECT_NE(StoreOne(file).kind, Raised::kNothing);
        faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kFlush, 1).AndEveryLater());
        EXPECT_NE(Catch([&] { file.Close(); }).kind, Raised::kNothing);
    }
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(DataFileFaultTest, DestructorWithAFailingCloseNeverRaises) {
    hhs::ScopedFileSystem use(faulty);
    auto file = std::make_unique<CDbDataFile>();
    ASSERT_EQ(OpenFile(*file, path), Raised{});
    file->BeginWrite();
    ASSERT_EQ(StoreOne(*file), Raised{});
    faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kWrite, 1).AndEveryLater());
    file.reset();  // would end the process if the failure escaped the destructor
    EXPECT_EQ(CDbDataFile::GetOpenFileCount(), 0);
}

}  // namespace

namespace {

// Every failing call of the file layer, one at a time, in each phase of a data file's life: the
// failure either reaches the caller as an exception or the phase succeeds; the slot is free again
// afterwards; and whatever happened, the file on disk still opens (unless it was never created) or
// is refused as an interrupted update, with every record that a successful phase reported present.
enum class Phase { kCreate, kOpen, kBufferedStore, kStoreAndClose };

struct SweepCase {
    const char* name;
    Phase phase;
    hhs::FaultOp op;
};

class DataFileFaultSweepTest : public testing::TestWithParam<SweepCase> {
protected:
    // Runs the phase with the nth matching call failing; true when the fault was hit.
    bool RunWithFault(std::uint64_t nth, Raised& raised, bool& phaseStored) {
        hhs::FaultyFileSystem faulty;
        hhs::ScopedFileSystem use(faulty);
        const std::string path = dir.File("sweep.tbx");
        faulty.Arm(hhs::Fault::FailNth(GetParam().op, nth).OnlyPaths("sweep.tbx"));
        phaseStored = false;
        raised = Catch([&] {
            CDbDataFile file;
            file.Open(nullptr, path.c_str(),
                      GetParam().phase == Phase::kCreate ? unsigned{DB_OPEN_CREATE} : 0u);
            if (GetParam().phase == Phase::kBufferedStore || GetParam().phase == Phase::kStoreAndClose) {
                const bool buffered = GetParam().phase == Phase::kBufferedStore;
                if (buffered) file.BeginWrite();
                CDbTestRecord record(&file);
                record.name = "swept";
                record.Store();
                if (buffered) file.EndWrite();
            }
            file.Close();
            phaseStored = GetParam().phase != Phase::kCreate && GetParam().phase != Phase::kOpen;
        });
        return faulty.FaultsHit() > 0;
    }

    dbtest::TempDir dir;
};

TEST_P(DataFileFaultSweepTest, EveryFailureIsReportedAndFreesTheSlot) {
    const std::string path = dir.File("sweep.tbx");
    int hits = 0;
    for (std::uint64_t nth = 1; nth < 200; ++nth) {
        std::remove(path.c_str());
        if (GetParam().phase != Phase::kCreate) {
            CDbDataFile file;
            file.Open(nullptr, path.c_str(), DB_OPEN_CREATE);
            file.Close();
        }
        Raised raised;
        bool stored = false;
        const bool hit = RunWithFault(nth, raised, stored);
        ASSERT_EQ(CDbDataFile::GetOpenFileCount(), 0) << "fault " << nth;
        if (!hit) break;
        ++hits;
        if (raised.kind == Raised::kNothing) continue;  // a failure the engine may ignore (e.g. a late flush)

        // After a reported failure the file is either fine, marked as interrupted, or (create only)
        // not a data file yet; it never opens as something else.
        CDbDataFile check;
        Raised reopened = Catch([&] { check.Open(nullptr, path.c_str(), 0); });
        if (reopened.kind == Raised::kNothing) {
            EXPECT_EQ(check.GetHeader()->GetMajorVersion(), 3) << "fault " << nth;
            check.Close();
        } else if (GetParam().phase != Phase::kCreate) {
            EXPECT_EQ(reopened, IndexError(IDX_ERR_IN_UPDATE)) << "fault " << nth << " raised " << raised;
        }
    }
    EXPECT_GT(hits, 0);
}

TEST_P(DataFileFaultSweepTest, ARecordReportedStoredIsOnDisk) {
    if (GetParam().phase == Phase::kCreate || GetParam().phase == Phase::kOpen) GTEST_SKIP();
    const std::string path = dir.File("sweep.tbx");
    for (std::uint64_t nth = 1; nth < 200; ++nth) {
        std::remove(path.c_str());
        {
            CDbDataFile file;
            file.Open(nullptr, path.c_str(), DB_OPEN_CREATE);
            file.Close();
        }
        Raised raised;
        bool stored = false;
        const bool hit = RunWithFault(nth, raised, stored);
        if (!hit) break;
        if (!stored) continue;
        CDbDataFile check;
        ASSERT_EQ(Catch([&] { check.Open(nullptr, path.c_str(), 0); }), Raised{}) << "fault " << nth;
        CDbTestRecord record(&check);
        EXPECT_GT(record.Seek(IDX_SEEK_FIRST), 0) << "fault " << nth << ": success reported, record lost";
        EXPECT_STREQ(record.name, "swept");
        check.Close();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Phases, DataFileFaultSweepTest,
    testing::Values(SweepCase{"CreateWrite", Phase::kCreate, hhs::FaultOp::kWrite},
                    SweepCase{"CreateFlush", Phase::kCreate, hhs::FaultOp::kFlush},
                    SweepCase{"OpenRead", Phase::kOpen, hhs::FaultOp::kRead},
                    SweepCase{"OpenOpen", Phase::kOpen, hhs::FaultOp::kOpen},
                    SweepCase{"BufferedStoreWrite", Phase::kBufferedStore, hhs::FaultOp::kWrite},
                    SweepCase{"BufferedStoreFlush", Phase::kBufferedStore, hhs::FaultOp::kFlush},
                    SweepCase{"StoreAndCloseWrite", Phase::kStoreAndClose, hhs::FaultOp::kWrite},
                    SweepCase{"StoreAndCloseFlush", Phase::kStoreAndClose, hhs::FaultOp::kFlush},
                    SweepCase{"StoreAndCloseRead", Phase::kStoreAndClose, hhs::FaultOp::kRead}),
    [](const testing::TestParamInfo<SweepCase>& info) { return info.param.name; });

}  // namespace
