// The posting library called directly: sessions and their handles, the templates it accepts,
// extraction from the data folder, the journal, and the password check.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "posting_api.h"
#include "posting_data_folder.h"
#include "sha256.h"

namespace {

namespace fs = std::filesystem;

const PostShimTemplates kGood = {sizeof(PostShimTemplates),
                                 "!Account\nX%d\nN%s\nX%d\nT%s\nX%d\n$%s\nX%d\n/%s\nX%d\nL%s\n^\n",
                                 "X%d\n",
                                 "!Type:Cat\nX%d\nN%s\nX%d\n%s\n^\n",
                                 "X%d\n",
                                 "!Type:Class\nX%d\nN%s\n^\n",
                                 "X%d\n",
                                 0};

class PostingLibrary : public postingtest::DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        Write("data/accounts.txt", "Checking\tBank\t1,250.00\t12/01/2026\t\n");
        Write("data/categories.txt", "# comment\nFood\tE\n\nSalary\tI\n");
        Write("data/classes.txt", "Work\n");
    }
    DWORD Open() {
        DWORD session = 0;
        EXPECT_EQ(PostShimOpenSession(&session, nullptr, "", "test", (dir / "cookie.dat").c_str(), 0),
                  POSTSHIM_OK);
        return session;
    }
};

TEST_F(PostingLibrary, ExtractsWithTheTemplatesAndFreesTheTexts) {
    const DWORD session = Open();
    char *accounts = nullptr, *categories = nullptr, *classes = nullptr;
    EXPECT_EQ(PostShimExtract(session, 0, nullptr, &accounts, &categories, &classes, 0),
              POSTSHIM_BAD_PARAMETER);
    ASSERT_EQ(PostShimSetTemplates(session, &kGood), POSTSHIM_OK);
    EXPECT_EQ(PostShimPasswordNeeded(session, 0), 0);
    ASSERT_EQ(PostShimExtract(session, 0, nullptr, &accounts, &categories, &classes, 0), POSTSHIM_OK);
    EXPECT_STREQ(accounts, "!Account\nX1\nNChecking\nX2\nTBank\nX3\n$1,250.00\nX4\n/12/01/2026\nX5\nL\n^\n");
    EXPECT_STREQ(categories, "!Type:Cat\nX6\nNFood\nX7\nE\n^\n!Type:Cat\nX8\nNSalary\nX9\nI\n^\n");
    EXPECT_STREQ(classes, "!Type:Class\nX10\nNWork\n^\n");
    EXPECT_EQ(PostShimFreeBuffer(session, accounts), POSTSHIM_OK);
    EXPECT_EQ(PostShimFreeBuffer(session, accounts), POSTSHIM_BAD_PARAMETER);  // freed already
    EXPECT_EQ(PostShimCloseSession(session), POSTSHIM_OK);                     // frees the other two
    EXPECT_EQ(PostShimCloseSession(session), POSTSHIM_INVALID_SESSION);
    EXPECT_EQ(PostShimPasswordNeeded(session, 0), POSTSHIM_INVALID_SESSION);
}

TEST_F(PostingLibrary, RefusesTemplatesThatAreNotTheExpectedFormats) {
    const DWORD session = Open();
    const char* const badAccounts[] = {"%s%d%s%d%s%d%s%d%s%d", "%d%s%d%s%d%s%d%s%d", "%d%s%d%s%d%s%d%s%d%n",
                                       "%d%s%d%s%d%s%d%s%d%s%x", nullptr};
    for (const char* account : badAccounts) {
        PostShimTemplates t = kGood;
        t.account = account;
        EXPECT_EQ(PostShimSetTemplates(session, &t), POSTSHIM_BAD_PARAMETER) << (account ? account : "null");
    }
    PostShimTemplates t = kGood;
    t.size = 32;
    EXPECT_EQ(PostShimSetTemplates(session, &t), POSTSHIM_BAD_PARAMETER);
    t = kGood;
    t.klass = "!Type:Class\nX%d\nN%s %s\n";
    EXPECT_EQ(PostShimSetTemplates(session, &t), POSTSHIM_BAD_PARAMETER);
    t = kGood;
    t.category = "100%% %d%s%d%s";
    EXPECT_EQ(PostShimSetTemplates(session, &t), POSTSHIM_OK);
    PostShimCloseSession(session);
}

TEST_F(PostingLibrary, PostsWellFormedRecordsIntoTheJournal) {
    const DWORD session = Open();
    EXPECT_EQ(PostShimPostRecord(session, "[Header]<*>\nTotal=1.00<*>\n"), POSTSHIM_OK);
    for (const char* bad : {"", "Total=1.00\n", "Total=1.00<*>", "A=1<*>\nB=2\n"})
        EXPECT_EQ(PostShimPostRecord(session, bad), POSTSHIM_BAD_PARAMETER) << bad;
    EXPECT_EQ(PostShimPostRecord(session + 1, "A=1<*>\n"), POSTSHIM_INVALID_SESSION);
    EXPECT_EQ(Read("data/posted.jnl"), "[Header]<*>\r\nTotal=1.00<*>\r\n\r\n");
    PostShimCloseSession(session);
}

TEST_F(PostingLibrary, PasswordIsCheckedAgainstItsHash) {
    Write("data/mervane.ini", "Version=99\nPasswordSalt=pepper\nPasswordSha256=" +
                                  postshim::Sha256Hex("pepperopen sesame") + "\n");
    const DWORD session = Open();
    ASSERT_EQ(PostShimSetTemplates(session, &kGood), POSTSHIM_OK);
    EXPECT_EQ(PostShimPasswordNeeded(session, 0), 1);
    char *a = nullptr, *c = nullptr, *k = nullptr;
    EXPECT_EQ(PostShimExtract(session, 0, nullptr, &a, &c, &k, 0), POSTSHIM_INVALID_PASSWORD);
    EXPECT_EQ(PostShimExtract(session, 0, "open", &a, &c, &k, 0), POSTSHIM_INVALID_PASSWORD);
    EXPECT_EQ(PostShimExtract(session, 0, "open sesame", &a, &c, &k, 0), POSTSHIM_OK);
    PostShimCloseSession(session);
    // Known answers of the hash.
    EXPECT_EQ(postshim::Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(postshim::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(PostingLibrary, OpenRefusesBadArgumentsAndBadData) {
    DWORD session = 0;
    EXPECT_EQ(PostShimOpenSession(nullptr, nullptr, "", "t", "c", 0), POSTSHIM_BAD_PARAMETER);
    EXPECT_EQ(PostShimOpenSession(&session, nullptr, "", "", (dir / "cookie.dat").c_str(), 0),
              POSTSHIM_BAD_PARAMETER);
    EXPECT_EQ(PostShimOpenSession(&session, nullptr, "", "t", (dir / "nothing").c_str(), 0),
              POSTSHIM_MISSING_LIBRARY);
    Write("data/mervane.ini", "Version=99\nbroken line\n");
    EXPECT_EQ(PostShimOpenSession(&session, nullptr, "", "t", (dir / "cookie.dat").c_str(), 0),
              POSTSHIM_FILE_DAMAGED);
    Write("data/mervane.ini", "Version=99\nTestErrort=3\n");
    EXPECT_EQ(PostShimOpenSession(&session, nullptr, "", "t", (dir / "cookie.dat").c_str(), 0),
              POSTSHIM_GENERIC_ERROR);
    EXPECT_EQ(session, 0u);
    // Eight sessions at most.
    Write("data/mervane.ini", "Version=99\n");
    DWORD sessions[9] = {};
    for (DWORD& s : sessions) PostShimOpenSession(&s, nullptr, "", "t", (dir / "cookie.dat").c_str(), 0);
    EXPECT_EQ(sessions[8], 0u);
    for (DWORD s : sessions)
        if (s) PostShimCloseSession(s);
}

}  // namespace
