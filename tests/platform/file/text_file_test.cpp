// Text files in the C runtime's text mode over the file layer: line ends, appending, reading
// lines of any ending, long lines, and the file system double reaching every write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "faulty_file_system.h"
#include "system_folder.h"
#include "text_file.h"

namespace {

namespace fs = std::filesystem;

class TextFileTest : public ::testing::Test {
protected:
    // Each test gets its own new folder, so file names can repeat between tests.
    void SetUp() override {
        char pattern[] = "/tmp/textfile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Bytes(const std::string& name) {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string Path(const std::string& name) { return (dir / name).string(); }
    fs::path dir;
};

// "wt" writes each \n as \r\n, and "a+t" adds to the end; TextModeSize gives the size after that
// translation: 14 characters plus 3 added \r make 17 bytes.
TEST_F(TextFileTest, WritesCrLfAppendsAndReadsEveryLineEnd) {
    {
        hhs::TextFile file;
        ASSERT_TRUE(file.Open(Path("a.txt").c_str(), "wt"));
        ASSERT_TRUE(file.Write("one\ntwo\n"));
        ASSERT_TRUE(file.Flush());
    }
    {
        hhs::TextFile file;
        ASSERT_TRUE(file.Open(Path("a.txt").c_str(), "a+t"));
        ASSERT_TRUE(file.Write("three\n"));
    }
    EXPECT_EQ(Bytes("a.txt"), "one\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(hhs::TextModeSize("one\ntwo\nthree\n"), Bytes("a.txt").size());
    {
        hhs::TextFile file;
        ASSERT_TRUE(file.Open(Path("a.txt").c_str(), "wt"));  // "wt" empties the file
    }
    EXPECT_EQ(Bytes("a.txt"), "");

    // Mixed LF, CRLF and lone CR endings, an unended last line, and a line longer than the limit
    // of 4 passed to ReadLine.
    std::ofstream(dir / "b.txt", std::ios::binary) << "lf\ncrlf\r\ncr\rlong line here\r\n\nlast";
    hhs::TextFile file;
    ASSERT_TRUE(file.Open(Path("b.txt").c_str(), "rt"));
    std::string line;
    std::vector<std::string> lines;
    while (file.ReadLine(line, 4)) lines.push_back(line);
    // The overlong line gives only its first 4 characters, and the rest of it does not come back
    // as a line of its own.
    EXPECT_EQ(lines, (std::vector<std::string>{"lf", "crlf", "cr", "long", "", "last"}));
    // Reaching the end of the file is not an error.
    EXPECT_EQ(file.LastError(), 0u);
}

TEST_F(TextFileTest, RefusesUnknownModesAndMissingFiles) {
    hhs::TextFile file;
    // A mode without "t" is refused, and Write on a file that never opened fails.
    EXPECT_FALSE(file.Open(Path("x.txt").c_str(), "w"));
    EXPECT_FALSE(file.Open(Path("missing.txt").c_str(), "rt"));
    EXPECT_FALSE(hhs::TextFileExists(Path("missing.txt").c_str()));
    EXPECT_FALSE(file.Write("x"));
}

TEST_F(TextFileTest, FailedAndShortWritesAreReported) {
    hhs::FaultyFileSystem faulty;
    hhs::ScopedFileSystem use(faulty);
    hhs::TextFile file;
    ASSERT_TRUE(file.Open(Path("c.txt").c_str(), "wt"));
    faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kWrite, 1));
    // A failed write and a write cut to 1 byte both make Write return false.
    EXPECT_FALSE(file.Write("a\n"));
    faulty.Arm(hhs::Fault::ShortenNth(hhs::FaultOp::kWrite, 1, 1));
    EXPECT_FALSE(file.Write("bc\n"));
    faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kFlush, 1));
    // This Write still succeeds, since only the flush fault is armed; FailNth fails one flush, so
    // the next Flush succeeds.
    EXPECT_TRUE(file.Write("d\n"));
    EXPECT_FALSE(file.Flush());
    EXPECT_TRUE(file.Flush());
}

TEST(SystemFolder, DefaultsToDriveCAndFollowsTheSetting) {
    unsetenv("HHS_SYSTEM_DIR");
    char buffer[64];
    // The count is the length without the ending zero; with a buffer of exactly 17 there is no
    // room for the zero, so it returns 18.
    EXPECT_EQ(GetSystemDirectoryA(buffer, sizeof buffer), 17u);
    EXPECT_STREQ(buffer, "C:\\WINDOWS\\SYSTEM");
    EXPECT_EQ(GetSystemDirectoryA(buffer, 17), 18u);  // no room for the zero: the size needed
    setenv("HHS_SYSTEM_DIR", "/opt/sys/", 1);
    // The trailing slash of the setting is dropped, which leaves 8 characters.
    EXPECT_EQ(GetSystemDirectoryA(buffer, sizeof buffer), 8u);
    EXPECT_STREQ(buffer, "/opt/sys");
    unsetenv("HHS_SYSTEM_DIR");
}

}  // namespace
