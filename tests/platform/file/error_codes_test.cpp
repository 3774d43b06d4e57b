// Every call kind gives the true cause of a failure as one of the texts users read: an I/O error is
// "I/O error" whether a read, a write or another call (open, stat, lock, unlink, rename) met it.
#include "error_codes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "readable_test_name.h"
#include "win_file.h"

namespace {

struct CauseCase {
    std::string what;
    int error;
    const char* text;
};

class CauseTexts : public ::testing::TestWithParam<CauseCase> {};

TEST_P(CauseTexts, AreTheSameForEveryKindOfCall) {
    const CauseCase& c = GetParam();
    for (const DWORD ioFailure : {ERROR_READ_FAULT, ERROR_WRITE_FAULT, ERROR_IO_DEVICE})
        EXPECT_EQ(hhs::FileErrorText(hhs::ErrorFromErrno(c.error, ioFailure)), c.text)
            << "call kind " << ioFailure;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, CauseTexts,
    ::testing::Values(CauseCase{"io_error", EIO, "I/O error"},
                      CauseCase{"permission", EACCES, "permission denied (or not a regular file)"},
                      CauseCase{"read_only", EROFS, "permission denied (or not a regular file)"},
                      CauseCase{"no_space", ENOSPC, "disk full"}, CauseCase{"quota", EDQUOT, "disk full"},
                      CauseCase{"not_found", ENOENT, "no such file"}),
    testsupport::NameFromField<&CauseCase::what>());

TEST(FileErrorTexts, NoCodeOfAFailedCallIsSaidAsABareNumber) {
    for (const int error : {EIO, ENXIO, ENODEV, ESTALE, ETIMEDOUT, EBUSY})
        EXPECT_EQ(hhs::FileErrorText(hhs::ErrorFromErrno(error, ERROR_IO_DEVICE)).rfind("error ", 0),
                  std::string::npos)
            << "errno " << error;
    EXPECT_EQ(hhs::FileErrorText(ERROR_GEN_FAILURE), "failure of the device or file system");
}

}  // namespace
