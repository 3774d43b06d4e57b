// The shell layer: component-model start-up, special folders and shell-link files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "shell_com.h"
#include "shell_folders.h"
#include "shell_link.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary directory that serves as both HOME and the config directory,
// with the desktop and COM-result variables cleared; TearDown deletes the whole tree.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, not a
        // string literal.
        char pattern[] = "/tmp/shelltest-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // These variables are set by some tests and would otherwise leak into later ones, since
        // setenv changes the whole process.
        for (const char* v : {"HHS_DESKTOP_DIR", "XDG_DESKTOP_DIR", "HHS_COM_INIT_RESULT"}) unsetenv(v);
        // Folder lookups resolve under root, e.g. SendTo becomes root/config/SendTo and the
        // default desktop becomes root/Desktop.
        setenv("HHS_CONFIG_DIR", (root / "config").c_str(), 1);
        setenv("HOME", root.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

TEST_F(ShellTest, ComStartIsCountedPerThreadAndCanBeMadeToFail) {
    EXPECT_FALSE(IsComInitializedOnThisThread());
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    // Starts are counted per thread: the second call reports S_FALSE, and one CoUninitialize
    // leaves the thread started until the count reaches zero.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    CoUninitialize();
    EXPECT_TRUE(IsComInitializedOnThisThread());
    CoUninitialize();
    EXPECT_FALSE(IsComInitializedOnThisThread());
    std::unique_ptr<CShellLink> link;
    // Creating a link needs a started thread; on failure the out pointer stays null.
    EXPECT_EQ(CShellLink::Create(link), CO_E_NOTINITIALIZED);
    EXPECT_EQ(link, nullptr);
    // With this variable set, the next start is expected to fail with E_OUTOFMEMORY and not count
    // the thread as started.
    setenv("HHS_COM_INIT_RESULT", "8007000E", 1);
    EXPECT_EQ(CoInitialize(nullptr), E_OUTOFMEMORY);
    EXPECT_FALSE(IsComInitializedOnThisThread());
}

TEST_F(ShellTest, SpecialFoldersFollowTheEnvironment) {
    EXPECT_EQ(SpecialFolderPath(CSIDL_SENDTO), (root / "config" / "SendTo").string());
    EXPECT_EQ(SpecialFolderPath(CSIDL_DESKTOPDIRECTORY), (root / "Desktop").string());
    setenv("XDG_DESKTOP_DIR", (root / "xdg").c_str(), 1);
    EXPECT_EQ(SpecialFolderPath(CSIDL_DESKTOPDIRECTORY), (root / "xdg").string());
    // A relative XDG value is ignored, so the lookup falls back to HOME/Desktop.
    setenv("XDG_DESKTOP_DIR", "relative/ignored", 1);
    EXPECT_EQ(SpecialFolderPath(CSIDL_DESKTOPDIRECTORY), (root / "Desktop").string());
    // The trailing slash is dropped from the chosen path.
    setenv("HHS_DESKTOP_DIR", (root / "chosen/").c_str(), 1);
    EXPECT_EQ(SpecialFolderPath(CSIDL_DESKTOPDIRECTORY), (root / "chosen").string());
    EXPECT_EQ(SpecialFolderPath(5), "");

    char buffer[MAX_PATH];
    // With create FALSE the desktop directory is not made, so the call either fails or names a
    // folder that does not exist.
    EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, buffer, CSIDL_DESKTOPDIRECTORY, FALSE) &&
                 fs::exists(buffer));
    // With create TRUE the folder is created on disk.
    EXPECT_TRUE(SHGetSpecialFolderPathA(nullptr, buffer, CSIDL_SENDTO, TRUE));
    EXPECT_TRUE(fs::is_directory(buffer));
    // A 300-character path must be refused rather than copied into the MAX_PATH buffer.
    setenv("HHS_DESKTOP_DIR", std::string(300, 'x').c_str(), 1);
    EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, buffer, CSIDL_DESKTOPDIRECTORY, FALSE));
}

TEST_F(ShellTest, LinkFilesRoundTripAndReplaceTheOldFile) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const fs::path target = root / "Ünïcode folder";
    fs::create_directories(target);
    std::unique_ptr<CShellLink> link;
    ASSERT_EQ(CShellLink::Create(link), S_OK);
    // Saving before SetPath fails with E_INVALIDARG.
    EXPECT_EQ(link->Save((root / "none.lnk").c_str(), TRUE), E_INVALIDARG) << "a link needs a target";
    ASSERT_EQ(link->SetPath((target.string() + "/").c_str()), S_OK);
    ASSERT_EQ(link->SetDescription("Scribbet! Items (A:B) — ü"), S_OK);
    const fs::path file = root / "link.lnk";
    { std::ofstream(file) << "old content that must go"; }
    ASSERT_EQ(link->Save(file.c_str(), TRUE), S_OK);

    std::unique_ptr<CShellLink> back;
    ASSERT_EQ(CShellLink::Create(back), S_OK);
    ASSERT_EQ(back->Load(file.c_str()), S_OK);
    // The trailing slash given to SetPath is not kept.
    EXPECT_EQ(back->GetPath(), target.string());
    EXPECT_EQ(back->GetDescription(), "Scribbet! Items (A:B) — ü");
    // A missing parent directory yields E_ACCESSDENIED, not a created path.
    EXPECT_EQ(link->Save((root / "no-such-folder" / "x.lnk").c_str(), TRUE), E_ACCESSDENIED);
    CoUninitialize();
}

TEST_F(ShellTest, ParserRejectsEveryCutOfAValidImageWithoutReadingPastIt) {
    const std::string image = BuildShellLinkImage("/some/target/folder", "a description", "/work");
    std::string target, description, working;
    ASSERT_TRUE(ParseShellLinkImage(image, &target, &description, &working));
    EXPECT_EQ(target, "/some/target/folder");
    EXPECT_EQ(working, "/work");
    // For a 200-byte image, n runs from 0 to 195, and every one of those prefixes must be
    // rejected.
    for (size_t n = 0; n + 4 < image.size(); ++n) {
        // The trailing terminal block is optional for a reader; anything shorter than the strings is not.
        EXPECT_FALSE(ParseShellLinkImage(image.substr(0, n), &target, &description, &working))
            << "cut at " << n;
    }
    std::string lying = image;
    lying[76] = '\xFF';  // link info size far beyond the image
    lying[77] = '\xFF';
    EXPECT_FALSE(ParseShellLinkImage(lying, &target, &description, &working));
}

// The published format is read by an independent tool when it is installed.
TEST_F(ShellTest, ReaderOfTheFormatFindsTargetAndDescription) {
    // The test is skipped when lnkinfo is not on PATH.
    if (std::system("command -v lnkinfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "lnkinfo is not installed";
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    fs::create_directories(root / "Scribbet!");
    std::unique_ptr<CShellLink> link;
    ASSERT_EQ(CShellLink::Create(link), S_OK);
    link->SetPath((root / "Scribbet!").c_str());
    link->SetDescription("Scribbet! Items (Demo User)");
    const fs::path file = root / "check.lnk";
    ASSERT_EQ(link->Save(file.c_str(), TRUE), S_OK);
    CoUninitialize();
    const fs::path out = root / "lnkinfo.txt";
    // Both paths are single-quoted for the shell, and the report captures stderr too, so a failing
    // run shows its message.
    ASSERT_EQ(std::system(("lnkinfo '" + file.string() + "' > '" + out.string() + "' 2>&1").c_str()), 0);
    std::ifstream in(out);
    const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(report.find("Scribbet! Items (Demo User)"), std::string::npos) << report;
    EXPECT_NE(report.find((root / "Scribbet!").string()), std::string::npos) << report;
    // The target exists as a directory, so the report is expected to flag it as one.
    EXPECT_NE(report.find("Is directory"), std::string::npos) << report;
}

}  // namespace
