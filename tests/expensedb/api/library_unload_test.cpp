// Loading the library, opening a data file (a plain one, or one an interrupted update left for the
// journal to heal), closing it and unloading the library leaves no memory behind: a host that
// loads the library for every sync must not grow. The memory in use is compared over several
// load-open-close-unload cycles (under the leak checker, the checker itself looks).
#include <gtest/gtest.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "readable_test_name.h"
#include "tbxdb2_library.h"
#include "test_folders.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kCycles = 5;
// What one cycle may add to the memory in use of the process (the loader's own bookkeeping
// varies by some hundred bytes); the engine's page cache alone is ten blocks of over 1 KB.
constexpr long kAllowedGrowthPerCycle = 3000;
constexpr int kMarkerOffset = 1010;
const char kMarkerBytes[2] = {'\xBD', '\x33'};  // the in-update marker, little-endian

struct UnloadCase {
    const char* what;
    bool interrupted;  // the file holds the in-update marker and its journal
};

class LibraryUnloadTest : public ::testing::TestWithParam<UnloadCase> {
protected:
    void SetUp() override {
        base_ = env_.root() + "/base.tbx";
        path_ = env_.root() + "/expenses.tbx";
        fs::copy_file(std::string(TBXDB2_DIR) + "/TBX.DAT", base_);
        if (GetParam().interrupted) MakeInterrupted();
    }

    // A data file and its journal as a crash in the middle of a long buffering bracket leaves them:
    // copied while the bracket has written pages (and the marker) but not ended.
    void MakeInterrupted() {
        tbxtest::Library tbx;
        ASSERT_TRUE(tbx.Load(TBXDB2_PATH)) << tbx.error;
        ASSERT_EQ(tbx.OpenTBX(base_.c_str()), 1);
        tbx.TBXBeginBuffering();
        for (int i = 0; i < 300; ++i) ASSERT_GT(tbx.TBXAddCity(("City " + std::to_string(i)).c_str()), 0);
        const std::string crashed = env_.root() + "/crashed.tbx";
        fs::copy_file(base_, crashed);
        fs::copy_file(base_ + ".jnl", crashed + ".jnl");
        std::ifstream copy(crashed, std::ios::binary);
        char marker[2] = {};
        copy.seekg(kMarkerOffset);
        copy.read(marker, 2);
        ASSERT_TRUE(marker[0] == kMarkerBytes[0] && marker[1] == kMarkerBytes[1]) << "no update in flight";
        tbx.TBXEndBuffering();
        ASSERT_EQ(tbx.CloseTBX(), 1);
        fs::rename(crashed, base_);
        fs::rename(crashed + ".jnl", base_ + ".jnl");
    }

    // One load of the library that opens the file (healing it when it must) and closes it.
    void Cycle() {
        fs::copy_file(base_, path_, fs::copy_options::overwrite_existing);
        fs::remove(path_ + ".jnl");
        if (fs::exists(base_ + ".jnl")) fs::copy_file(base_ + ".jnl", path_ + ".jnl");
        tbxtest::Library tbx;
        ASSERT_TRUE(tbx.Load(TBXDB2_PATH)) << tbx.error;
        ASSERT_EQ(tbx.OpenTBX(path_.c_str()), 1);
        ASSERT_EQ(tbx.CloseTBX(), 1);
    }

    testsupport::TestEnvironment env_;
    std::string base_, path_;
};

TEST_P(LibraryUnloadTest, LeavesNoMemoryBehind) {
    ASSERT_NO_FATAL_FAILURE(Cycle());  // the first load settles what the loader keeps for good
#if defined(__SANITIZE_ADDRESS__)
    for (int c = 0; c < kCycles; ++c) ASSERT_NO_FATAL_FAILURE(Cycle());
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the leak checker found memory left behind";
#else
    const auto before = static_cast<long>(mallinfo2().uordblks);
    for (int c = 0; c < kCycles; ++c) ASSERT_NO_FATAL_FAILURE(Cycle());
    const long growth = static_cast<long>(mallinfo2().uordblks) - before;
    EXPECT_LT(growth, kCycles * kAllowedGrowthPerCycle)
        << growth << " bytes more in use after " << kCycles << " loads of the library";
#endif
}

const UnloadCase kCases[] = {
    {"plain file", false},
    {"file the journal heals", true},
};

INSTANTIATE_TEST_SUITE_P(Files, LibraryUnloadTest, ::testing::ValuesIn(kCases),
                         testsupport::NameFromField<&UnloadCase::what>());

}  // namespace
