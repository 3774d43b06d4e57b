// The posting library's "in use" probe, the look for the desktop program's lock file, failing for
// a cause other than "no such file" (an I/O error, no permission) cannot tell that the program
// does not hold its data: the sync stops with a line naming the lock file and the cause, and
// nothing is posted, whether the lock file is there or not and whichever session's probe fails.
// Once the probe can look again, a sync posts everything once (or says the file is in use).
#include <gtest/gtest.h>

#include <algorithm>

#include "faulty_file_system.h"
#include "fin_faulty_sync.h"
#include "readable_test_name.h"

namespace {

constexpr int kTransactions = 80;

struct ProbeCase {
    std::string what;
    bool lockFile;       // the desktop program holds its data
    std::uint64_t open;  // which open of the lock file fails: 1 the download's, 2 the upload's
    bool everyLater;     // and every open after it
    DWORD error;
    std::string cause;    // as the line says it
    std::string session;  // the session the line names
};

class PostingProbe : public fintest::FaultySync, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(PostingProbe, AProbeThatCannotLookStopsThePostingNamingTheFile) {
    const ProbeCase& c = GetParam();
    Fresh(3, kTransactions);
    if (c.lockFile) testsupport::WriteFileText(DesktopData("mervane.lck"), "");
    {
        hhs::FaultyFileSystem faulty;
        hhs::Fault fault = hhs::Fault::FailNth(hhs::FaultOp::kOpen, c.open, c.error).OnlyPaths("mervane.lck");
        if (c.everyLater) fault.AndEveryLater();
        faulty.Arm(fault);
        EXPECT_EQ(RunWith(faulty), -1);
        EXPECT_EQ(faulty.FaultsHit(), 1u);  // the sync stops at the first probe that fails
    }
    const std::string line =
        "13|Unable to open a transaction posting session (" + c.session +
        ") with Mervane 99 (err #13 - 'Generic Mervane file error'): C:\\Mervane\\mervane.lck: " + c.cause;
    const std::vector<std::string> log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << ::testing::PrintToString(log);
    EXPECT_FALSE(std::filesystem::exists(DesktopData("posted.jnl")));
    for (const auto& t : Transactions()) EXPECT_TRUE(t.NotUploaded());

    // The probe can look again: the program still holding its data refuses, else all go once.
    if (c.lockFile) {
        EXPECT_EQ(Run(), -1);
        EXPECT_FALSE(std::filesystem::exists(DesktopData("posted.jnl")));
        std::filesystem::remove(DesktopData("mervane.lck"));
    }
    EXPECT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    EXPECT_EQ(Harm(true, kTransactions), "");
}

INSTANTIATE_TEST_SUITE_P(
    Probes, PostingProbe,
    ::testing::Values(ProbeCase{"lock file there, every probe an I/O error", true, 1, true, ERROR_READ_FAULT,
                                "I/O error", "for data import"},
                      ProbeCase{"lock file there, every probe refused", true, 1, true, ERROR_ACCESS_DENIED,
                                "permission denied (or not a regular file)", "for data import"},
                      ProbeCase{"no lock file, the download's probe refused", false, 1, false,
                                ERROR_ACCESS_DENIED, "permission denied (or not a regular file)",
                                "for data import"},
                      ProbeCase{"no lock file, the upload's probe an I/O error", false, 2, false,
                                ERROR_READ_FAULT, "I/O error", "for exporting"}),
    testsupport::NameFromField<&ProbeCase::what>());

}  // namespace
