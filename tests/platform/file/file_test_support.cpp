/*
 * Gives each test its own new folder under /tmp and points HHS_DRIVE_T at it, so Windows-style
 * names on drive T: reach that folder. SetUp saves any earlier value of the variable, and TearDown
 * puts that value back or removes the variable, then deletes the folder. Open goes through
 * CreateFileA with the T: name, while PutFile, FileContent and Exists use the POSIX path directly.
 */
#include "file_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace hhs::test {

// mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array.
void TempFolderTest::SetUp() {
    char pattern[] = "/tmp/hhs-file-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    const char* old = std::getenv("HHS_DRIVE_T");
    hadDrive_ = old != nullptr;
    if (old) oldDrive_ = old;
    setenv("HHS_DRIVE_T", folder_.c_str(), 1);
}

void TempFolderTest::TearDown() {
    if (hadDrive_)
        setenv("HHS_DRIVE_T", oldDrive_.c_str(), 1);
    else
        unsetenv("HHS_DRIVE_T");
    std::error_code ignored;
    // The top folder gets its owner bits back before removal, even when a test narrowed them;
    // errors are ignored so cleanup never fails the test.
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(folder_, ignored);
}

HANDLE TempFolderTest::Open(const std::string& name, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileA(Windows(name).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// Truncates any older content and writes bytes as given, with no line-end translation.
void TempFolderTest::PutFile(const std::string& name, const std::string& content) const {
    std::ofstream out(Posix(name), std::ios::binary | std::ios::trunc);
    out << content;
}

std::string TempFolderTest::FileContent(const std::string& name) const {
    std::ifstream in(Posix(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool TempFolderTest::Exists(const std::string& name) const {
    struct stat info {};
    return ::stat(Posix(name).c_str(), &info) == 0;
}

}  // namespace hhs::test
