// The bundled finance sample as the main job runs it: the sample maker writes the handheld
// databases, the host syncs the conduit twice; the first run posts every waiting transaction,
// the second posts nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // The search restarts one byte after each hit, so overlapping hits count too: "aa" occurs
    // twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class FinanceSample : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so pattern then holds the new folder's path.
        char pattern[] = "/tmp/finsample-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work = pattern;
        fs::copy(FIN_SAMPLE_DIR "/drive_c", work / "drive_c", fs::copy_options::recursive);
        fs::create_directories(work / "handheld");
        fs::create_directories(work / "sync/Demo");
        std::ofstream(work / "sync/users.txt") << "1\tDemo User\tDemo\n";
        // The sample maker writes the handheld databases into the new folder; its exit status must
        // be 0.
        ASSERT_EQ(std::system(("'" MAKE_SAMPLE_PATH "' '" + (work / "handheld").string() + "'").c_str()), 0);
    }
    void TearDown() override { fs::remove_all(work); }

    // The host's leak check is off, as for the document sample: the host unloads the plug-in.
    int Host() {
        // The host's output goes to host.out, so a failed run can print it in the assertion
        // message.
        const std::string command =
            "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" HHS_CONFIG_DIR='" + (work / "config").string() +
            "' HHS_DRIVE_C='" + (work / "drive_c").string() +
            "' HHS_PRESENTER=scripted '" SYNCHOST_PATH "' --quiet --sync-root '" + (work / "sync").string() +
            "' --handheld '" + (work / "handheld").string() +
            "' --conduit '" PM_CONDUIT_PATH "' --key 'Software\\Teskavo\\PocketMervane' > '" +
            (work / "host.out").string() + "' 2>&1";
        const int status = std::system(command.c_str());
        // A host killed by a signal reports -1 instead of an exit code.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    fs::path work;
};

TEST_F(FinanceSample, PostsTheWaitingTransactionsOnceAcrossTwoRuns) {
    ASSERT_EQ(Host(), 0) << ReadFile(work / "host.out");
    const std::string journal = ReadFile(work / "drive_c/Mervane/posted.jnl");
    // Six records are posted in all, three of them to Checking and one with two splits.
    EXPECT_EQ(Count(journal, "[Header]<*>"), 6u);
    EXPECT_EQ(Count(journal, "AcctName=Checking<*>"), 3u);
    EXPECT_EQ(Count(journal, "SplitCount=2<*>"), 1u);
    EXPECT_EQ(Count(journal, "Payee=Cafe"), 0u);  // uploaded before
    EXPECT_TRUE(fs::exists(work / "handheld/MervaneCategories.pdb"));
    const std::string log = ReadFile(work / "sync/Demo/HotSync.log");
    EXPECT_NE(log.find("\t22\tThe category 'Travel:Air:Seat' was not downloaded"), std::string::npos);
    EXPECT_NE(log.find("\t20\tEnding PocketMervane Sync"), std::string::npos);

    ASSERT_EQ(Host(), 0) << ReadFile(work / "host.out");
    // The second run must leave the journal byte for byte as the first run left it, so nothing is
    // posted twice.
    EXPECT_EQ(ReadFile(work / "drive_c/Mervane/posted.jnl"), journal);
}

}  // namespace
