// Shared helpers of the file layer tests: a temporary folder mapped as drive T:.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "win_file.h"

namespace hhs::test {

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // POSIX path of `name` inside the folder.
    std::string Posix(const std::string& name) const { return folder_ + "/" + name; }
    // The same file as a Windows-style name on drive T:.
    std::string Windows(const std::string& name) const { return "T:\\" + name; }

    HANDLE Open(const std::string& name, DWORD access, DWORD share, DWORD disposition);
    void PutFile(const std::string& name, const std::string& content) const;
    std::string FileContent(const std::string& name) const;
    bool Exists(const std::string& name) const;

    std::string folder_;

private:
    std::string oldDrive_;
    bool hadDrive_ = false;
};

}  // namespace hhs::test
