// The repair tool end to end: a sound file verifies with exit 0; a damaged one lists its findings
// with their codes (exit 1) and salvages into a new sound file with a summary of what came back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "idx_keyops.h"
#include "idx_layout.h"
#include "idx_open.h"
#include "idx_test_support.h"
#include "tree_checker_fixture.h"

namespace {

struct ToolRun {
    int status;
    std::string out;
};

ToolRun Tool(const std::string& args) {
    ToolRun run{-1, {}};
    FILE* pipe = popen((std::string(IDXREPAIR_PATH) + " " + args + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return run;
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) run.out += chunk;
    const int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

class IdxRepairTool : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.File("data.tbx");
        IdxFile f;
        treecheck::ZeroBlock(&f);
        ASSERT_EQ(IdxCreateFile(&f, path_.c_str(), 'E', 1, treecheck::kTestKeys), IDX_OK);
        for (std::int32_t k = 0; k < 80; ++k) {
            auto data = treecheck::RecordBytes(static_cast<std::uint32_t>(k), 120);
            ASSERT_EQ(IdxAddKey(&f, treecheck::kIntKey, &k, 1, data.data(), 120), IDX_OK);
        }
        ASSERT_EQ(IdxClose(&f), IDX_OK);
    }
    idxtest::TempDir dir_;
    std::string path_;
};

TEST_F(IdxRepairTool, SoundFileVerifiesWithExitZero) {
    const ToolRun run = Tool("verify " + path_);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("sound"), std::string::npos) << run.out;
    EXPECT_EQ(Tool("").status, 2);
    EXPECT_EQ(Tool("verify " + dir_.File("missing.tbx")).status, 2);
}

TEST_F(IdxRepairTool, DamagedFileIsReportedAndSalvaged) {
    // The root (an inner node) destroyed: every leaf is still there.
    auto image = idxtest::ReadFileBytes(path_);
    const std::uint32_t root = idxtest::Get32(image, 12, false);
    for (std::size_t i = 0; i < 1024; ++i) image[1024 + 1024 * root + i] = 0xEE;
    ASSERT_TRUE(idxtest::WriteFileBytes(path_, image));

    const ToolRun verify = Tool("verify " + path_);
    EXPECT_EQ(verify.status, 1) << verify.out;
    EXPECT_NE(verify.out.find("finding -201"), std::string::npos) << verify.out;

    const std::string fresh = dir_.File("fresh.tbx");
    const ToolRun salvage = Tool("salvage " + path_ + " " + fresh);
    EXPECT_EQ(salvage.status, 0) << salvage.out;
    EXPECT_NE(salvage.out.find("80 records (80 entries) recovered whole"), std::string::npos) << salvage.out;
    EXPECT_NE(salvage.out.find("key 1: 80 records"), std::string::npos) << salvage.out;
    EXPECT_EQ(Tool("verify " + fresh).status, 0);
    // An existing target is never overwritten.
    EXPECT_EQ(Tool("salvage " + path_ + " " + fresh).status, 2);
}

// What is lost or guessed is said in the summary and in the exit status (3), beside a sound new file.
TEST_F(IdxRepairTool, LostOrGuessedIsSaidInTheExitStatus) {
    IdxFile f;
    treecheck::ZeroBlock(&f);
    ASSERT_EQ(IdxOpenWithKeys(&f, path_.c_str(), 'E', 2, treecheck::kTestKeys), IDX_OK);
    for (std::int32_t k = 100; k < 140; ++k) {  // three pieces each, some spanning two leaves
        auto data = treecheck::RecordBytes(static_cast<std::uint32_t>(k), 600);
        ASSERT_EQ(IdxAddKey(&f, treecheck::kIntKey, &k, 1, data.data(), 600), IDX_OK);
    }
    ASSERT_EQ(IdxClose(&f), IDX_OK);
    const auto sound = idxtest::ReadFileBytes(path_);

    auto image = sound;
    image[23] ^= 0x5A;  // the header's signature only
    ASSERT_TRUE(idxtest::WriteFileBytes(path_, image));
    const ToolRun guessed = Tool("salvage " + path_ + " " + dir_.File("guessed.tbx"));
    EXPECT_EQ(guessed.status, 3) << guessed.out;
    EXPECT_NE(guessed.out.find("signature is damaged"), std::string::npos) << guessed.out;
    EXPECT_NE(guessed.out.find("key 1: 120 records"), std::string::npos) << guessed.out;

    // The last leaf destroyed: records with pieces left elsewhere are set aside with their reason.
    image = sound;
    const std::uint32_t pages = idxtest::Get32(image, 36, false);
    std::uint32_t lastLeaf = 0;
    for (std::uint32_t n = 0; n < pages; ++n)
        if (idxtest::Get16(image, 1024 + 1024 * n + 12, false) == 0 &&
            idxtest::Get16(image, 1024 + 1024 * n + 14, false) > 0)
            lastLeaf = n;
    for (std::size_t i = 0; i < 1024; ++i) image[1024 + 1024 * lastLeaf + i] = 0xEE;
    ASSERT_TRUE(idxtest::WriteFileBytes(path_, image));
    const std::string lost = dir_.File("lost.tbx");
    const ToolRun cut = Tool("salvage " + path_ + " " + lost);
    EXPECT_EQ(cut.status, 3) << cut.out;
    EXPECT_NE(cut.out.find("1 pages of no known kind skipped"), std::string::npos) << cut.out;
    EXPECT_NE(cut.out.find("set aside: key 1"), std::string::npos) << cut.out;
    EXPECT_EQ(Tool("verify " + lost).status, 0);
}

}  // namespace
