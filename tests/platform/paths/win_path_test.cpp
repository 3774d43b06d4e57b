/*
 * Tests the path helpers of the hhs namespace. Windows-style paths (drive letters, backslashes,
 * dot segments) map onto POSIX folders chosen from environment variables, and paths are joined
 * with one separator. Paths are rewritten into a slash style that still names the same file. Any
 * byte string is encoded into one file-name component and decoded back. Fixture tests change the
 * environment only through EnvironmentScope, so every variable a test touches is restored when the
 * fixture is destroyed.
 */
#include "win_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// Sets environment variables for one test and puts the old values back afterwards.
class EnvironmentScope {
public:
    // Remember runs before the change so the value restored later is the one seen before the first
    // change; a null value unsets the variable instead of setting it to an empty string.
    void Set(const char* name, const char* value) {
        Remember(name);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Puts back each remembered variable, setting those that had a value and unsetting those that
    // had none, so a test that unsets HHS_ROOT does not leak that into later tests.
    ~EnvironmentScope() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    void Remember(const char* name) {
        // Only the first call for a name records it; a second Set of the same name, as
        // DriveFolderSources does for HHS_DRIVE_C, must not save the fixture's value over the real
        // one.
        if (saved_.count(name)) return;
        const char* old = std::getenv(name);
        // The optional tells an unset variable from one set to an empty string, so the destructor
        // can unset it again.
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

class PathMappingTest : public ::testing::Test {
protected:
    // Drive C gets its own folder while D is unset, so D falls back under HHS_ROOT; HOME is fixed
    // so fallback paths are predictable.
    void SetUp() override {
        env_.Set("HHS_DRIVE_C", "/mnt/drive-c");
        env_.Set("HHS_DRIVE_D", nullptr);
        env_.Set("HHS_ROOT", "/srv/hhs");
        env_.Set("HOME", "/home/tester");
    }
    EnvironmentScope env_;
};

struct MappingCase {
    const char* input;
    const char* expected;
};

TEST_F(PathMappingTest, MapsWindowsAndPosixPaths) {
    // An expected "" marks an input the mapping refuses: UNC, device and "/\\" prefixes, and the
    // empty string. Traced example: "C:\\a\\.\\b\\..\\c" takes HHS_DRIVE_C, drops ".", lets ".."
    // remove "b" and gives /mnt/drive-c/a/c.
    const MappingCase cases[] = {
        {"C:\\Data\\Expenses.tbx", "/mnt/drive-c/Data/Expenses.tbx"},
        {"c:\\data\\x", "/mnt/drive-c/data/x"},                  // lower-case drive letter
        {"C:\\MiXeD\\Case.TBX", "/mnt/drive-c/MiXeD/Case.TBX"},  // letter case kept
        {"C:/forward/slashes", "/mnt/drive-c/forward/slashes"},
        {"C:\\\\a\\\\\\b", "/mnt/drive-c/a/b"},  // separator runs collapse
        {"C:", "/mnt/drive-c"},
        {"C:\\", "/mnt/drive-c"},
        {"C:file.txt", "/mnt/drive-c/file.txt"},
        {"C:\\dir\\", "/mnt/drive-c/dir/"},
        {"C:\\a\\.\\b\\..\\c", "/mnt/drive-c/a/c"},
        {"C:\\..\\..\\etc\\passwd", "/mnt/drive-c/etc/passwd"},  // cannot climb out of the drive
        {"D:\\x\\y", "/srv/hhs/drives/d/x/y"},
        {"\\Data\\x", "/mnt/drive-c/Data/x"},  // root of the current drive
        {"\\..\\x", "/mnt/drive-c/x"},         // no HHS_DRIVE_D: under HHS_ROOT
        {"/usr/lib/file", "/usr/lib/file"},    // POSIX passes through
        {"/usr//lib///file", "/usr/lib/file"},
        {"//double/start", "/double/start"},
        {"relative\\dir\\file", "relative/dir/file"},
        {"../up/../file", "../up/../file"},  // relative paths keep their parts
        {"1:\\x", "1:/x"},                   // not a drive letter
        {"\\\\server\\share\\file", ""},     // UNC refused
        {"\\\\?\\C:\\file", ""},
        {"\\\\.\\pipe\\name", ""},
        {"/\\server\\share", ""},
        {"", ""},
    };
    for (const MappingCase& c : cases)
        EXPECT_EQ(hhs::ToPosixPath(c.input), c.expected) << "input: " << c.input;
}

TEST_F(PathMappingTest, DriveFolderSources) {
    // Trailing separators in the variable are trimmed, so "/mnt/c//" yields "/mnt/c", and either
    // letter case finds the same variable.
    env_.Set("HHS_DRIVE_C", "/mnt/c//");
    EXPECT_EQ(hhs::DriveFolder('C'), "/mnt/c");
    EXPECT_EQ(hhs::DriveFolder('c'), "/mnt/c");
    EXPECT_EQ(hhs::ToPosixPath("C:\\x"), "/mnt/c/x");
    // A drive mapped to "/" joins without a doubled slash: "C:\\x" gives "/x".
    env_.Set("HHS_DRIVE_C", "/");
    EXPECT_EQ(hhs::ToPosixPath("C:\\x"), "/x");

    // With no HHS_DRIVE_E the folder is HHS_ROOT + "/drives/" + the lower-case letter; with
    // HHS_ROOT unset it falls back to HOME/.hhsuite/drives/e; a non-letter gets "".
    EXPECT_EQ(hhs::DriveFolder('e'), "/srv/hhs/drives/e");
    env_.Set("HHS_ROOT", nullptr);
    EXPECT_EQ(hhs::DriveFolder('E'), "/home/tester/.hhsuite/drives/e");
    EXPECT_EQ(hhs::DriveFolder('1'), "");
}

TEST_F(PathMappingTest, ConfigFolderSources) {
    // The order is HHS_CONFIG_DIR with its trailing slash trimmed, then an absolute
    // XDG_CONFIG_HOME plus "/hhsuite", then HOME/.config/hhsuite.
    env_.Set("HHS_CONFIG_DIR", "/etc/hhs-test/");
    env_.Set("XDG_CONFIG_HOME", "/xdg");
    EXPECT_EQ(hhs::ConfigFolder(), "/etc/hhs-test");
    env_.Set("HHS_CONFIG_DIR", nullptr);
    EXPECT_EQ(hhs::ConfigFolder(), "/xdg/hhsuite");
    env_.Set("XDG_CONFIG_HOME", "relative");  // only an absolute folder counts
    EXPECT_EQ(hhs::ConfigFolder(), "/home/tester/.config/hhsuite");
    env_.Set("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(hhs::ConfigFolder(), "/home/tester/.config/hhsuite");
}

TEST(JoinPath, OneSeparatorBetween) {
    // Each row is left, right, expected; separator runs meeting at the join shrink to one ("/a//"
    // + "//b/c" gives "/a/b/c"), and an empty side yields the other side unchanged.
    const std::vector<std::vector<std::string>> cases = {
        {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"/a", "/b", "/a/b"}, {"/a//", "//b/c", "/a/b/c"},
        {"", "b", "b"},      {"/a", "", "/a"},     {"/", "b", "/b"},
    };
    for (const auto& c : cases) EXPECT_EQ(hhs::JoinPath(c[0], c[1]), c[2]) << c[0] << " + " << c[1];
}

TEST_F(PathMappingTest, UserStyleHasOneSeparatorAndNamesTheSameFile) {
    const std::vector<std::vector<std::string>> cases = {
        {"/home/ann/sync/Demo\\Scribbet!", "/home/ann/sync/Demo/Scribbet!"},
        {"/home/ann/sync/Demo/Scribbet!\\Incoming", "/home/ann/sync/Demo/Scribbet!/Incoming"},
        {"c:\\PktMervane\\", "c:/PktMervane/"},
        {"\\Data\\x.tbx", "C:/Data/x.tbx"},  // the current drive's root, as the file calls read it
        {"relative\\name", "relative/name"},
        {"/already/posix", "/already/posix"},
        {"", ""},
        // Refused forms stay as they are, so they stay refused.
        {"\\\\server\\share", "\\\\server\\share"},
        {"/\\?\\x", "/\\?\\x"},
    };
    for (const auto& c : cases) {
        // Each row is checked twice: once for the exact rewritten text, and once to show that
        // mapping the rewrite gives the same POSIX path as mapping the input.
        EXPECT_EQ(hhs::ToUserPathStyle(c[0]), c[1]) << c[0];
        EXPECT_EQ(hhs::ToPosixPath(hhs::ToUserPathStyle(c[0])), hhs::ToPosixPath(c[0])) << c[0];
    }
}

TEST(SafeFileName, EncodesEverythingThatCouldEscape) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a/b:c", "a%2Fb%3Ac"},
        {"..", "%2E."},
        {".", "%2E"},
        {"", "%"},
        {"%", "%25"},
        {"%2F", "%252F"},
        {".hidden", "%2Ehidden"},
        {"a\\b", "a%5Cb"},
        {std::string("a\0b", 3), "a%00b"},
        {"tab\there\x7f", "tab%09here%7F"},
        {"TB Transactions", "TB Transactions"},
        {"name.with.dots", "name.with.dots"},
        {"caf\xc3\xa9 *?<>|\"", "caf\xc3\xa9 *?<>|\""},
    };
    std::set<std::string> outputs;
    for (const auto& [name, expected] : cases) {
        // Each name must encode to the expected text, pass the component check, decode back to
        // itself and differ from every earlier output. '/', ':', '\\', control bytes, DEL and '%'
        // become %XX. A leading '.' is escaped, so "." and ".." cannot appear, and an empty name
        // becomes a lone "%".
        const std::string safe = hhs::ToSafeFileName(name);
        EXPECT_EQ(safe, expected);
        EXPECT_TRUE(hhs::IsSafeFileNameComponent(safe)) << safe;
        EXPECT_EQ(hhs::FromSafeFileName(safe), name) << safe;
        EXPECT_TRUE(outputs.insert(safe).second) << "collision: " << safe;
    }
}

TEST(SafeFileName, EveryByteRoundTripsAndNeverYieldsASeparator) {
    std::set<std::string> outputs;
    // Every first byte is paired with six chosen second bytes, giving 1536 names; ASSERT stops at
    // the first failing pair so one fault does not flood the output.
    for (int first = 0; first < 256; ++first) {
        for (int second : {0, int{'.'}, int{'/'}, int{'a'}, int{'%'}, 0xFF}) {
            const std::string name{static_cast<char>(first), static_cast<char>(second)};
            const std::string safe = hhs::ToSafeFileName(name);
            ASSERT_TRUE(hhs::IsSafeFileNameComponent(safe)) << first << "," << second;
            ASSERT_NE(safe.front(), '.');
            ASSERT_EQ(hhs::FromSafeFileName(safe), name);
            ASSERT_TRUE(outputs.insert(safe).second);
        }
    }
}

TEST(SafeFileName, ComponentCheck) {
    // Empty, ".", "..", separators, ':', NUL and newline are refused, as is anything longer than
    // 255 bytes; a leading dot followed by more text is allowed.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"file.txt", true},
        {".profile", true},
        {"a%b", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {"c:", false},
        {std::string("a\0", 2), false},
        {"line\n", false},
        {std::string(255, 'x'), true},
        {std::string(256, 'x'), false},
    };
    for (const auto& [name, safe] : cases) EXPECT_EQ(hhs::IsSafeFileNameComponent(name), safe) << name;
    // Malformed or truncated escapes are not decoded and come back unchanged.
    EXPECT_EQ(hhs::FromSafeFileName("bad%zz"), "bad%zz");  // not produced by the encoder: unchanged
    EXPECT_EQ(hhs::FromSafeFileName("end%2"), "end%2");
}

}  // namespace
