// The expense sample as the main job makes and syncs it: the install folder registered with
// tbxinstall, the template copied as the data file, the handheld and settings written by
// make_expense_sample, then the sync manager host with the plug-in loaded by file name; a second
// run finds nothing new.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class TbSample : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tbsample-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work = pattern;
        for (const char* d : {"handheld", "sync/Demo", "config", "desktop", "drive_c/Tabrio"})
            fs::create_directories(work / d);
        std::ofstream(work / "sync" / "users.txt") << "7\tDemo User\tDemo\n";
        fs::copy_file(TBX_TEMPLATE_PATH, work / "drive_c" / "Tabrio" / "TBX.DAT");
        ASSERT_EQ(Sh("'" TBXINSTALL_PATH "' --dir '" + fs::path(TBXDB2_PATH).parent_path().string() + "'"),
                  0);
        ASSERT_EQ(Sh("'" MAKE_EXPENSE_SAMPLE_PATH "' '" + (work / "handheld").string() +
                     "' 'Software\\Teskavo\\Tabrio' 'C:\\Tabrio\\TBX.DAT'"),
                  0);
    }
    void TearDown() override { fs::remove_all(work); }

    // See doc_sample_test.cpp: the host unloads the plug-in, so its leak check is off.
    int Sh(const std::string& command) {
        const std::string line =
            "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" HHS_CONFIG_DIR='" + (work / "config").string() +
            "' HHS_DESKTOP_DIR='" + (work / "desktop").string() + "' HHS_DRIVE_C='" +
            (work / "drive_c").string() + "' HHS_PRESENTER=scripted DISPLAY= " + command + " >> '" +
            (work / "host.out").string() + "' 2>&1";
        const int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int Host() {
        fs::remove(work / "sync" / "Demo" / "HotSync.log");
        return Sh("'" SYNCHOST_PATH "' --quiet --sync-root '" + (work / "sync").string() + "' --handheld '" +
                  (work / "handheld").string() +
                  "' --conduit '" TB_CONDUIT_PATH "' --key 'Software\\Teskavo\\Tabrio'");
    }
    std::string Log() { return ReadFile(work / "sync" / "Demo" / "HotSync.log"); }
    fs::path work;
};

TEST_F(TbSample, PostsTheTripThenFindsNothingNew) {
    const std::string templateBytes = ReadFile(work / "drive_c" / "Tabrio" / "TBX.DAT");
    ASSERT_EQ(Host(), 0) << ReadFile(work / "host.out");
    std::string log = Log();
    EXPECT_NE(log.find("Synchronizing Tabrio transactions."), std::string::npos) << log;
    EXPECT_NE(log.find("20\tEnding Tabrio Sync"), std::string::npos) << log;
    EXPECT_EQ(log.find("could not be exported"), std::string::npos) << log;
    const std::string posted = ReadFile(work / "drive_c" / "Tabrio" / "TBX.DAT");
    EXPECT_NE(posted, templateBytes);

    ASSERT_EQ(Host(), 0) << ReadFile(work / "host.out");
    log = Log();
    EXPECT_NE(log.find("No changes to Tabrio data file detected."), std::string::npos) << log;
    EXPECT_NE(log.find("(No Tabrio transactions marked for posting)"), std::string::npos) << log;
    EXPECT_NE(log.find("20\tEnding Tabrio Sync"), std::string::npos) << log;
}

}  // namespace
