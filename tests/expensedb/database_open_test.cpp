// Opening a database: the password test of both open forms, the version refusal on request, an
// empty-only build, and closing twice.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "db_curr.h"
#include "db_data_file.h"
#include "db_file_header.h"
#include "db_open_fixture.h"
#include "db_status.h"
#include "indexfile.h"

namespace {

using dbtest::OpenDatabase;
using dbtest::Raised;

// Makes a data file whose header carries `password` and, when given, another major version.
void MakeFile(const std::string& path, const char* password, int majorVersion = kDbMajorVersion) {
    // The header is written with the password first, so the record later copied out of the user
    // data already carries it.
    CDbDataFile file;
    file.Open(nullptr, path.c_str(), DB_OPEN_CREATE);
    ASSERT_TRUE(file.GetHeader()->SetPassword(password));
    file.GetHeader()->Write();
    if (majorVersion != kDbMajorVersion) {
        // Bytes 6 and 7 of the header record hold the major version, low byte first as written
        // here; a version of 2 makes them 02 00.
        std::uint8_t record[CDbFileHeader::kRecordSize];
        std::memcpy(record, file.GetControlBlock()->userData, sizeof record);
        record[6] = static_cast<std::uint8_t>(majorVersion);
        record[7] = 0;
        // The changed record is written straight through the index engine, not through the header
        // object.
        ASSERT_EQ(IdxWriteUserData(file.GetControlBlock(), record, sizeof record), IDX_OK);
    }
    file.Close();
}

// One password case: the test-name suffix, the password stored in the header, the text given to
// the open, and whether that open should succeed.
struct PasswordCase {
    const char* name;
    const char* stored;
    const char* given;
    BOOL opens;
};

class OpenWithPasswordTest : public testing::TestWithParam<PasswordCase> {};

TEST_P(OpenWithPasswordTest, AdmitsOnlyTheExactText) {
    const PasswordCase& c = GetParam();
    dbtest::TempDir dir;
    const std::string path = dir.File("locked.tbx");
    MakeFile(path, c.stored);
    auto db = std::make_unique<CDbDatabase>();
    EXPECT_EQ(db->OpenWithPassword(path.c_str(), 0, c.given), c.opens);
    // A refused open leaves no data file attached to the database.
    EXPECT_EQ(db->GetDataFile() != nullptr, c.opens == TRUE) << "a refused open keeps nothing";
    db.reset();
    // Destroying the database closes an opened file too, so the count is zero in every case.
    EXPECT_EQ(CDbDataFile::GetOpenFileCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenWithPasswordTest,
                         testing::Values(PasswordCase{"Exact", "Secret", "Secret", TRUE},
                                         PasswordCase{"OtherCase", "Secret", "secret", FALSE},
                                         PasswordCase{"TrailingBlank", "Secret", "Secret ", FALSE},
                                         PasswordCase{"Empty", "Secret", "", FALSE},
                                         PasswordCase{"NoneStoredAdmitsAny", "", "whatever", TRUE},
                                         PasswordCase{"NoneStoredAdmitsEmpty", "", "", TRUE}),
                         [](const testing::TestParamInfo<PasswordCase>& info) { return info.param.name; });

TEST(DatabaseOpenTest, APasswordRefusesTheOpenThatDoesNotSkipTheTest) {
    dbtest::TempDir dir;
    const std::string path = dir.File("locked.tbx");
    MakeFile(path, "Secret");
    CDbDatabase db;
    // With the second argument FALSE the stored password refuses the open; with TRUE the same file
    // opens and still reports a password.
    EXPECT_FALSE(db.Open(path.c_str(), FALSE, 0));
    EXPECT_EQ(db.GetDataFile(), nullptr);
    EXPECT_TRUE(db.Open(path.c_str(), TRUE, 0));
    EXPECT_FALSE(db.IsPasswordEmpty());
}

TEST(DatabaseOpenTest, AnyVersionFlagStillRefusesAnotherMajorVersion) {
    dbtest::TempDir dir;
    const std::string path = dir.File("old.tbx");
    MakeFile(path, "", 2);
    CDbDatabase db;
    // Even with DB_OPEN_ANY_VERSION a major version of 2 returns FALSE; without the flag the same
    // open throws a file error carrying DB_ERR_OLD_VERSION instead.
    EXPECT_FALSE(db.Open(path.c_str(), TRUE, DB_OPEN_ANY_VERSION));
    EXPECT_EQ(db.GetDataFile(), nullptr);
    EXPECT_EQ(dbtest::Catch([&] { db.Open(path.c_str(), TRUE, 0); }), dbtest::FileError(DB_ERR_OLD_VERSION));
    // Close after the failed open still runs and leaves no data file open.
    db.Close();
    EXPECT_EQ(CDbDataFile::GetOpenFileCount(), 0);
}

TEST(DatabaseOpenTest, EmptyOnlyMakesTheListsWithoutReadingAndCloseRunsTwice) {
    OpenDatabase file;
    CDbDatabase& db = file.Create();
    auto* euro = new CDbCurr(db.GetDataFile());
    euro->SetName("Euro");
    euro->Store();
    file.Close();

    CDbDatabase again;
    ASSERT_TRUE(again.Open(file.path().c_str(), TRUE, 0));
    // With TRUE the lists are made empty without reading records, so the stored Euro currency does
    // not appear.
    again.BuildLists(file.path().c_str(), TRUE);
    EXPECT_TRUE(again.GetCurrencyList()->IsEmpty());
    EXPECT_EQ(again.GetItemizedTransList(), nullptr) << "exists only while a file loads";
    EXPECT_EQ(again.GetTempAttachList(), nullptr);
    again.Close();
    // Close frees the lists, and the second Close on the already closed database leaves the
    // open-file count at zero.
    EXPECT_EQ(again.GetCurrencyList(), nullptr);
    again.Close();
    EXPECT_EQ(CDbDataFile::GetOpenFileCount(), 0);
}

}  // namespace
