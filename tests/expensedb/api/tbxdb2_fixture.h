// A fresh data file made from the template for each test, through the library loaded by name: the
// registry store points into a temporary folder where the install folder (the build's bin folder,
// holding libTBXDB2.so and TBX.DAT) is registered as an installation does.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_folders.h"
#include "tbxdb2_library.h"

namespace tbxtest {

class TbxFileTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Closes the data file and opens it again: what the file holds, not what memory holds.
    void Reopen();

    Library& tbx = Tbx();
    testsupport::TestEnvironment env_;
    std::string path_;
};

// A fixed-field text of a record.
template <std::size_t N>
std::string Text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// Puts a text into a record field (cut to the field, always terminated).
template <std::size_t N>
void Put(char (&field)[N], const std::string& text) {
    const std::size_t length = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

}  // namespace tbxtest
