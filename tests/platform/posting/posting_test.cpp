// The posting library called directly: sessions and their handles, the templates it accepts,
// extraction from the data folder, the journal, and the password: checked against its hash in the
// current form and in the older one, damaged hashes refused, and the settings file that holds the
// hash written private to the user, whole, also when the write is interrupted or killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "faulty_file_system.h"
#include "password_hash.h"
#include "posting_api.h"
#include "posting_data_folder.h"
#include "posting_store.h"
#include "readable_test_name.h"

namespace {

namespace fs = std::filesystem;

// The accepted template set, with the struct size first. Each %d receives a running number shared
// across all three texts (X1 to X10 below) and each %s receives one field. The account template
// must hold exactly five %d%s pairs in that order.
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
        // Tab-separated lines: the account line has five fields, the last empty (giving "L\n").
        // Comment lines and blank lines among the categories are skipped, so only Food and Salary
        // yield records.
        Write("data/accounts.txt", "Checking\tBank\t1,250.00\t12/01/2026\t\n");
        Write("data/categories.txt", "# comment\nFood\tE\n\nSalary\tI\n");
        Write("data/classes.txt", "Work\n");
    }
    DWORD Open() {
        // EXPECT instead of ASSERT because gtest's ASSERT needs a void function; a failed open
        // returns session 0.
        DWORD session = 0;
        EXPECT_EQ(PostShimOpenSession(&session, nullptr, "", "test", (dir / "cookie.dat").c_str(), 0),
                  POSTSHIM_OK);
        return session;
    }
};

TEST_F(PostingLibrary, ExtractsWithTheTemplatesAndFreesTheTexts) {
    const DWORD session = Open();
    char *accounts = nullptr, *categories = nullptr, *classes = nullptr;
    // Extraction is refused until templates are set.
    EXPECT_EQ(PostShimExtract(session, 0, nullptr, &accounts, &categories, &classes, 0),
              POSTSHIM_BAD_PARAMETER);
    ASSERT_EQ(PostShimSetTemplates(session, &kGood), POSTSHIM_OK);
    // 0 because the fixture's settings hold no password hash.
    EXPECT_EQ(PostShimPasswordNeeded(session, 0), 0);
    ASSERT_EQ(PostShimExtract(session, 0, nullptr, &accounts, &categories, &classes, 0), POSTSHIM_OK);
    EXPECT_STREQ(accounts, "!Account\nX1\nNChecking\nX2\nTBank\nX3\n$1,250.00\nX4\n/12/01/2026\nX5\nL\n^\n");
    EXPECT_STREQ(categories, "!Type:Cat\nX6\nNFood\nX7\nE\n^\n!Type:Cat\nX8\nNSalary\nX9\nI\n^\n");
    EXPECT_STREQ(classes, "!Type:Class\nX10\nNWork\n^\n");
    EXPECT_EQ(PostShimFreeBuffer(session, accounts), POSTSHIM_OK);
    // The library tracks the buffers it handed out, so freeing the same one twice is refused.
    EXPECT_EQ(PostShimFreeBuffer(session, accounts), POSTSHIM_BAD_PARAMETER);  // freed already
    EXPECT_EQ(PostShimCloseSession(session), POSTSHIM_OK);                     // frees the other two
    EXPECT_EQ(PostShimCloseSession(session), POSTSHIM_INVALID_SESSION);
    // A closed handle is invalid for every call.
    EXPECT_EQ(PostShimPasswordNeeded(session, 0), POSTSHIM_INVALID_SESSION);
}

TEST_F(PostingLibrary, RefusesTemplatesThatAreNotTheExpectedFormats) {
    const DWORD session = Open();
    // Each rejected account template breaks the shape: it starts with %s, is one conversion short,
    // adds %n, adds %x, or is null.
    const char* const badAccounts[] = {"%s%d%s%d%s%d%s%d%s%d", "%d%s%d%s%d%s%d%s%d", "%d%s%d%s%d%s%d%s%d%n",
                                       "%d%s%d%s%d%s%d%s%d%s%x", nullptr};
    for (const char* account : badAccounts) {
        PostShimTemplates t = kGood;
        t.account = account;
        EXPECT_EQ(PostShimSetTemplates(session, &t), POSTSHIM_BAD_PARAMETER) << (account ? account : "null");
    }
    PostShimTemplates t = kGood;
    // A size field that does not match the struct is refused.
    t.size = 32;
    EXPECT_EQ(PostShimSetTemplates(session, &t), POSTSHIM_BAD_PARAMETER);
    t = kGood;
    // An extra %s in the class template is refused.
    t.klass = "!Type:Class\nX%d\nN%s %s\n";
    EXPECT_EQ(PostShimSetTemplates(session, &t), POSTSHIM_BAD_PARAMETER);
    t = kGood;
    // "%%" is a literal and not a conversion, so this still has the two %d%s pairs the category
    // template needs.
    t.category = "100%% %d%s%d%s";
    EXPECT_EQ(PostShimSetTemplates(session, &t), POSTSHIM_OK);
    PostShimCloseSession(session);
}

TEST_F(PostingLibrary, PostsWellFormedRecordsIntoTheJournal) {
    const DWORD session = Open();
    // A record is lines that each end in "<*>"; the journal stores them with CRLF ends plus one
    // blank CRLF line. Refused: empty text, a line without the marker, or a last line without a
    // newline.
    EXPECT_EQ(PostShimPostRecord(session, "[Header]<*>\nTotal=1.00<*>\n"), POSTSHIM_OK);
    for (const char* bad : {"", "Total=1.00\n", "Total=1.00<*>", "A=1<*>\nB=2\n"})
        EXPECT_EQ(PostShimPostRecord(session, bad), POSTSHIM_BAD_PARAMETER) << bad;
    EXPECT_EQ(PostShimPostRecord(session + 1, "A=1<*>\n"), POSTSHIM_INVALID_SESSION);
    EXPECT_EQ(Read("data/posted.jnl"), "[Header]<*>\r\nTotal=1.00<*>\r\n\r\n");
    PostShimCloseSession(session);
}

TEST_F(PostingLibrary, OpenRefusesBadArgumentsAndBadData) {
    DWORD session = 0;
    // Checked in order: a null out-pointer, an empty fourth argument, then a missing cookie file.
    EXPECT_EQ(PostShimOpenSession(nullptr, nullptr, "", "t", "c", 0), POSTSHIM_BAD_PARAMETER);
    EXPECT_EQ(PostShimOpenSession(&session, nullptr, "", "", (dir / "cookie.dat").c_str(), 0),
              POSTSHIM_BAD_PARAMETER);
    EXPECT_EQ(PostShimOpenSession(&session, nullptr, "", "t", (dir / "nothing").c_str(), 0),
              POSTSHIM_MISSING_LIBRARY);
    // A settings line without '=' makes the data damaged.
    Write("data/mervane.ini", "Version=99\nbroken line\n");
    EXPECT_EQ(PostShimOpenSession(&session, nullptr, "", "t", (dir / "cookie.dat").c_str(), 0),
              POSTSHIM_FILE_DAMAGED);
    Write("data/mervane.ini", "Version=99\nTestErrort=3\n");
    EXPECT_EQ(PostShimOpenSession(&session, nullptr, "", "t", (dir / "cookie.dat").c_str(), 0),
              POSTSHIM_GENERIC_ERROR);
    // Failed opens leave the out-pointer at 0.
    EXPECT_EQ(session, 0u);
    // Eight sessions at most.
    Write("data/mervane.ini", "Version=99\n");
    // Nine opens against a limit of eight: the ninth stays 0, and only nonzero handles are closed.
    DWORD sessions[9] = {};
    for (DWORD& s : sessions) PostShimOpenSession(&s, nullptr, "", "t", (dir / "cookie.dat").c_str(), 0);
    EXPECT_EQ(sessions[8], 0u);
    for (DWORD s : sessions)
        if (s) PostShimCloseSession(s);
}

// The helpers of the password tests over the library's data folder.
class PasswordTest : public PostingLibrary {
protected:
    std::string Cookie() const { return (dir / "cookie.dat").string(); }
    fs::path Settings() const { return dir / "data" / "mervane.ini"; }
    long OpenData(postshim::DataFolder& data) { return postshim::OpenDataFolder(Cookie().c_str(), data); }
    // What an extraction with `password` gives through the library's entry points.
    long ExtractWith(const char* password) {
        // A fresh session each time, so settings rewritten since the last call are read. An open
        // error is returned as is, and every caller has a hash in place, so PasswordNeeded must
        // say 1.
        DWORD session = 0;
        const long opened = PostShimOpenSession(&session, nullptr, "", "test", Cookie().c_str(), 0);
        if (opened != POSTSHIM_OK) return opened;
        EXPECT_EQ(PostShimSetTemplates(session, &kGood), POSTSHIM_OK);
        EXPECT_EQ(PostShimPasswordNeeded(session, 0), 1);
        char *accounts = nullptr, *categories = nullptr, *classes = nullptr;
        const long result = PostShimExtract(session, 0, password, &accounts, &categories, &classes, 0);
        PostShimCloseSession(session);
        return result;
    }
};

// Few rounds keep the tests quick; the form is the same.
constexpr unsigned kTestIterations = 1000;

std::uint32_t ModeOf(const fs::path& path) {
    struct stat info {};
    // The mask keeps permission, setuid, setgid and sticky bits; a failed stat gives 0xFFFFFFFF,
    // which never equals 0600, so a missing file fails the mode checks.
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0xFFFFFFFFu;
}

struct PasswordForm {
    const char* what;
    std::string settings;  // the lines after "Version=99"; empty: written by SetPassword
    const char* password;
};

class PasswordForms : public PasswordTest, public ::testing::WithParamInterface<PasswordForm> {};

TEST_P(PasswordForms, OnlyTheRightPasswordOpensTheData) {
    const PasswordForm& form = GetParam();
    if (form.settings.empty()) {
        postshim::DataFolder data;
        ASSERT_EQ(OpenData(data), POSTSHIM_OK);
        ASSERT_EQ(postshim::SetPassword(data, form.password, kTestIterations), POSTSHIM_OK);
    } else {
        Write("data/mervane.ini", "Version=99\n" + form.settings);
    }
    // The wrong passwords are empty, the first character dropped, a trailing space and a prefixed
    // character; a null password is refused too, and only the exact text opens the data.
    const std::string password = form.password;
    for (const std::string& wrong : {std::string(), password.substr(1), password + " ", "x" + password})
        EXPECT_EQ(ExtractWith(wrong.c_str()), POSTSHIM_INVALID_PASSWORD) << wrong;
    EXPECT_EQ(ExtractWith(nullptr), POSTSHIM_INVALID_PASSWORD);
    EXPECT_EQ(ExtractWith(form.password), POSTSHIM_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PasswordForms,
    ::testing::Values(PasswordForm{"written now", "", "open sesame"},
                      // PBKDF2-HMAC-SHA-256 of "passwd" with salt "salt", one round (a published vector).
                      PasswordForm{"current form known answer",
                                   "PasswordHash=pbkdf2-sha256$1$73616c74$"
                                   "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc\n",
                                   "passwd"},
                      PasswordForm{"older form",
                                   "PasswordSalt=pepper\nPasswordSha256=" +
                                       postshim::Sha256Hex("pepperopen sesame") + "\n",
                                   "open sesame"},
                      PasswordForm{"older form without salt",
                                   "PasswordSha256=" + postshim::Sha256Hex("p@ss word") + "\n", "p@ss word"}),
    testsupport::NameFromField<&PasswordForm::what>());

TEST(PasswordHash, KnownAnswersAndFreshSalts) {
    EXPECT_EQ(postshim::Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(postshim::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Each call draws a new salt, so two hashes of one password differ. The rounds come first
    // after the scheme, the default is 600000, and zero rounds yields "".
    const std::string first = postshim::MakePasswordHash("secret", kTestIterations);
    const std::string second = postshim::MakePasswordHash("secret", kTestIterations);
    EXPECT_NE(first, second);  // a salt of its own each time
    EXPECT_TRUE(postshim::IsPasswordHash(first)) << first;
    EXPECT_EQ(first.rfind("pbkdf2-sha256$1000$", 0), 0u) << first;
    EXPECT_TRUE(postshim::PasswordHashMatches(first, "secret"));
    EXPECT_FALSE(postshim::PasswordHashMatches(first, "Secret"));
    // New data gets the full number of rounds.
    EXPECT_EQ(postshim::MakePasswordHash("secret").rfind("pbkdf2-sha256$600000$", 0), 0u);
    EXPECT_EQ(postshim::MakePasswordHash("secret", 0), "");
}

struct DamagedHash {
    const char* what;
    const char* value;
};

class DamagedHashes : public PasswordTest, public ::testing::WithParamInterface<DamagedHash> {};

// A hash that cannot be what was written makes the data damaged instead of letting no one or
// every password in.
TEST_P(DamagedHashes, MakeTheDataDamaged) {
    // The hash is read when the session opens, so a malformed one fails the open itself.
    Write("data/mervane.ini", std::string("Version=99\nPasswordHash=") + GetParam().value + "\n");
    DWORD session = 0;
    EXPECT_EQ(PostShimOpenSession(&session, nullptr, "", "test", Cookie().c_str(), 0), POSTSHIM_FILE_DAMAGED);
    EXPECT_FALSE(postshim::IsPasswordHash(GetParam().value));
}

constexpr const char* kKey = "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc";

// These cases show that a hash needs exactly four '$'-separated parts and the pbkdf2-sha256
// scheme. Its rounds must be nonzero with no leading zero and not above what the library allows.
// The salt here is two hex characters shorter than in the known answer, and the key must be 64
// lower-case hex characters.
INSTANTIATE_TEST_SUITE_P(
    Values, DamagedHashes,
    ::testing::Values(
        DamagedHash{"empty", ""}, DamagedHash{"scheme only", "pbkdf2-sha256"},
        DamagedHash{"no key", "pbkdf2-sha256$1$73616c74"},
        DamagedHash{"other scheme",
                    "argon2id$1$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"},
        DamagedHash{
            "zero rounds",
            "pbkdf2-sha256$0$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"},
        DamagedHash{
            "leading zero",
            "pbkdf2-sha256$01$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"},
        DamagedHash{"too many rounds",
                    "pbkdf2-sha256$10000001$73616c74$"
                    "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"},
        DamagedHash{
            "salt too short",
            "pbkdf2-sha256$1$73616c$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"},
        DamagedHash{
            "key too short",
            "pbkdf2-sha256$1$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dac"},
        DamagedHash{
            "upper-case key",
            "pbkdf2-sha256$1$73616c74$55AC046E56E3089FEC1691C22544B605F94185216DDE0465E68B9D57C20DACBC"},
        DamagedHash{"extra part",
                    "pbkdf2-sha256$1$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465"
                    "e68b9d57c20dacbc$00"}),
    testsupport::NameFromField<&DamagedHash::what>());

struct UmaskCase {
    const char* what;
    mode_t umask;
};

class SettingsWrite : public PasswordTest, public ::testing::WithParamInterface<UmaskCase> {
protected:
    void SetUp() override {
        // The umask is set before the base SetUp so the folder and files it makes get this mask;
        // it is restored after the base TearDown.
        previous_ = ::umask(GetParam().umask);
        PasswordTest::SetUp();
        PutOlderSettings();
    }
    // An older settings file with the password "old", as wide as the umask let it be.
    void PutOlderSettings() {
        // Older-form hash of salt "s" and password "old". The comment line and TestErrorPost show
        // what a rewrite keeps. With umask 000 the file starts at 0666, so the 0600 checks prove
        // the writer narrows the mode.
        Write("data/mervane.ini",
              "# kept by the desktop program\nVersion=99\nPasswordSalt=s\nPasswordSha256=" +
                  postshim::Sha256Hex("sold") + "\nTestErrorPost=0\n");
        fs::permissions(Settings(), static_cast<fs::perms>(0666 & ~GetParam().umask));
    }
    void TearDown() override {
        PasswordTest::TearDown();
        ::umask(previous_);
    }
    // Every file of the data folder that holds a hash (the settings and temporary files) 0600.
    void ExpectPrivate() {
        for (const auto& entry : fs::directory_iterator(dir / "data")) {
            // Matching a substring also catches temporary names such as ".mervane.ini.tmp...".
            if (entry.path().filename().string().find("mervane.ini") != std::string::npos) {
                EXPECT_EQ(ModeOf(entry.path()), 0600u) << entry.path();
            }
        }
    }

private:
    mode_t previous_ = 022;
};

TEST_P(SettingsWrite, ANewPasswordIsWrittenPrivateInTheCurrentForm) {
    postshim::DataFolder data;
    ASSERT_EQ(OpenData(data), POSTSHIM_OK);
    ASSERT_EQ(postshim::SetPassword(data, "new", kTestIterations), POSTSHIM_OK);
    EXPECT_EQ(ModeOf(Settings()), 0600u);
    const std::string text = Read("data/mervane.ini");
    // The rewrite uses CRLF, puts Version first and PasswordHash next with the rounds given, keeps
    // other keys and drops the older PasswordSha256 key.
    EXPECT_EQ(text.rfind("Version=99\r\nPasswordHash=pbkdf2-sha256$1000$", 0), 0u) << text;
    EXPECT_NE(text.find("\r\nTestErrorPost=0\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("PasswordSha256"), std::string::npos) << text;
    EXPECT_EQ(ExtractWith("old"), POSTSHIM_INVALID_PASSWORD);
    EXPECT_EQ(ExtractWith("new"), POSTSHIM_OK);

    // A rewrite stays private; no password leaves no hash.
    ASSERT_EQ(OpenData(data), POSTSHIM_OK);
    // A null password removes the hash; the folder is opened again so NeedsPassword sees the
    // rewritten file.
    ASSERT_EQ(postshim::SetPassword(data, nullptr), POSTSHIM_OK);
    ASSERT_EQ(OpenData(data), POSTSHIM_OK);
    EXPECT_FALSE(postshim::NeedsPassword(data));
    ExpectPrivate();
}

TEST_P(SettingsWrite, AFailedWriteKeepsTheOldSettings) {
    const std::string before = Read("data/mervane.ini");
    postshim::DataFolder data;
    ASSERT_EQ(OpenData(data), POSTSHIM_OK);
    // A value with a newline cannot be one settings line, so WriteSettings refuses it before
    // touching the file.
    data.settings["Note"] = "two\nlines";
    EXPECT_EQ(postshim::WriteSettings(data), POSTSHIM_BAD_PARAMETER);
    data.settings.erase("Note");
    {
        hhs::FaultyFileSystem faulty;
        hhs::ScopedFileSystem use(faulty);
        // The first rename fails, so the temporary file is never moved over the settings.
        faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kRename, 1));
        EXPECT_EQ(postshim::SetPassword(data, "new", kTestIterations), POSTSHIM_FILE_ERROR);
    }
    EXPECT_EQ(Read("data/mervane.ini"), before);
    EXPECT_EQ(ExtractWith("old"), POSTSHIM_OK);
}

// A real process killed at each step of the write: the settings are the old or the new ones,
// whole, and every file left that holds a hash is private.
TEST_P(SettingsWrite, AKilledWriteLeavesOneWholeSettingsFile) {
    // The points are the first write, the first flush, the rename and the second flush; each runs
    // in its own child.
    const hhs::Fault points[] = {
        hhs::Fault::KillNth(hhs::FaultOp::kWrite, 1), hhs::Fault::KillNth(hhs::FaultOp::kFlush, 1),
        hhs::Fault::KillNth(hhs::FaultOp::kRename, 1), hhs::Fault::KillNth(hhs::FaultOp::kFlush, 2)};
    for (const hhs::Fault& point : points) {
        // fork so SIGKILL ends only the child; _exit skips exit handlers and stdio buffers copied
        // from the parent.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            postshim::DataFolder data;
            // A failed open exits with 2, which the parent's SIGKILL assertion then reports.
            if (OpenData(data) != POSTSHIM_OK) _exit(2);
            hhs::FaultyFileSystem faulty;
            hhs::ScopedFileSystem use(faulty);
            faulty.Arm(point);
            postshim::SetPassword(data, "new", kTestIterations);
            _exit(0);  // not reached: the write passes every kill point
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        // Exactly one of the two passwords must work: a half-written or empty file would open with
        // neither.
        const bool replaced = ExtractWith("new") == POSTSHIM_OK;
        EXPECT_TRUE(replaced || ExtractWith("old") == POSTSHIM_OK);
        for (const auto& entry : fs::directory_iterator(dir / "data")) {
            // Leftover temporary files must already be 0600; they are removed so the next point
            // starts clean.
            if (entry.path().filename().string().rfind(".mervane.ini.tmp", 0) == 0) {
                EXPECT_EQ(ModeOf(entry.path()), 0600u) << entry.path();
                fs::remove(entry.path());
            }
        }
        // Only a completed replacement needs the old settings put back.
        if (replaced) {
            EXPECT_EQ(ModeOf(Settings()), 0600u);
            PutOlderSettings();  // the next kill point starts from the old settings again
        }
    }
}

// Each test runs under the usual 022 and under 000, where nothing narrows new files.
INSTANTIATE_TEST_SUITE_P(Umasks, SettingsWrite,
                         ::testing::Values(UmaskCase{"usual 022", 022}, UmaskCase{"none 000", 0}),
                         testsupport::NameFromField<&UmaskCase::what>());

}  // namespace
