// The repair tool end to end: a sound file verifies with exit 0; a damaged one lists its findings
// with their codes (exit 1) and salvages into a new sound file with a summary of what came back and
// of what could not be recovered (exit 3 when anything was lost).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "idx_keyops.h"
#include "idx_layout.h"
#include "idx_maintenance.h"
#include "idx_open.h"
#include "idx_test_support.h"
#include "hhs/crc32.h"
#include "process_kill.h"
#include "readable_test_name.h"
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
    // The file's pages, not the visits of the walk (a lookup passes some pages again).
    const std::size_t pages = idxtest::ReadFileBytes(path_).size() / 1024 - 1;
    EXPECT_NE(run.out.find("sound (" + std::to_string(pages) + " pages, "), std::string::npos) << run.out;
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

// ---- a file that is no index file ----------------------------------------------------------------------

struct NotAnIndexCase {
    const char* what;
    std::string bytes;
    const char* cause;  // what the refusal says of the file
};

const NotAnIndexCase kNotAnIndexCases[] = {
    {"an empty file", "", "the file is empty (an index file begins with a header of 1024 bytes)"},
    {"a short text", "hello, this is no index\n",
     "the file is 24 bytes, shorter than an index file's header (1024 bytes): not an index file, or one cut "
     "short"},
    {"two pages of text", std::string(2048, 'x'),
     "it is not an index file (its first bytes are not an index file's header)"},
};

class IdxRepairNotAnIndex : public ::testing::TestWithParam<NotAnIndexCase> {
protected:
    idxtest::TempDir dir_;
};

// Verify names what is wrong with the file instead of a bare status, with exit status 2.
TEST_P(IdxRepairNotAnIndex, VerifyNamesTheCause) {
    const std::string path = dir_.File("notidx.dat");
    const std::string& bytes = GetParam().bytes;
    ASSERT_TRUE(idxtest::WriteFileBytes(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
    const ToolRun run = Tool("verify " + path);
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_EQ(run.out, "idxrepair: cannot open " + path + ": " + GetParam().cause + "\n");
}

INSTANTIATE_TEST_SUITE_P(Files, IdxRepairNotAnIndex, ::testing::ValuesIn(kNotAnIndexCases),
                         testsupport::NameFromField<&NotAnIndexCase::what>());

// ---- a file another program holds ---------------------------------------------------------------------

struct InUseCase {
    const char* what;
    const char* command;  // "verify" or "salvage"
    int share;            // how the other program opened the file: 'E' exclusive, 'S' shared
};

const InUseCase kInUseCases[] = {
    {"verify while another program has it open alone", "verify", 'E'},
    {"verify while another program shares it", "verify", 'S'},
    {"salvage while another program has it open alone", "salvage", 'E'},
    {"salvage while another program shares it", "salvage", 'S'},
};

class IdxRepairInUse : public IdxRepairTool, public ::testing::WithParamInterface<InUseCase> {};

// A data file another process holds open through the engine is refused with the cause said (it is in
// use by another program, not "cannot open" alone), exit status 2, and nothing is made; once that
// process is gone the same command runs.
TEST_P(IdxRepairInUse, AFileAnotherProgramHoldsIsSaidToBeInUse) {
    const InUseCase c = GetParam();
    const std::string fresh = dir_.File("fresh.tbx");
    const std::string args = std::string(c.command) + " " + path_ + (c.command[0] == 's' ? " " + fresh : "");
    testsupport::HoldingChild holder([&] {
        static IdxFile held;
        treecheck::ZeroBlock(&held);
        return IdxOpenWithKeys(&held, path_.c_str(), c.share, 2, treecheck::kTestKeys) == IDX_OK &&
               held.shareMode == c.share;
    });
    ASSERT_TRUE(holder.Holding()) << "the other process has the file open";

    const ToolRun refused = Tool(args);
    EXPECT_EQ(refused.status, 2) << refused.out;
    EXPECT_NE(refused.out.find("cannot open " + path_ + ": the file is in use by another program"),
              std::string::npos)
        << refused.out;
    EXPECT_EQ(refused.out.find("status -1"), std::string::npos) << refused.out;
    EXPECT_FALSE(std::filesystem::exists(fresh)) << "nothing is made from a file in use";

    holder.End();
    const ToolRun after = Tool(args);
    EXPECT_EQ(after.status, 0) << after.out;
}

INSTANTIATE_TEST_SUITE_P(Holder, IdxRepairInUse, ::testing::ValuesIn(kInUseCases),
                         testsupport::NameFromField<&InUseCase::what>());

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
    EXPECT_NE(cut.out.find("1 damaged pages skipped"), std::string::npos) << cut.out;
    EXPECT_NE(cut.out.find("set aside: key 1"), std::string::npos) << cut.out;
    EXPECT_EQ(Tool("verify " + lost).status, 0);

    // The header destroyed: nothing of it is taken over (record numbers, user data, key types).
    image = sound;
    for (std::size_t i = 0; i < 1024; ++i) image[i] = 0xEE;
    ASSERT_TRUE(idxtest::WriteFileBytes(path_, image));
    const ToolRun headless = Tool("salvage " + path_ + " " + dir_.File("headless.tbx"));
    EXPECT_EQ(headless.status, 3) << headless.out;
    EXPECT_NE(headless.out.find("the header cannot be read"), std::string::npos) << headless.out;

    // Every page destroyed: no leaf chain is left, so nothing tells whether the pages held records.
    image = sound;
    for (std::size_t i = 1024; i < image.size(); ++i) image[i] = 0xEE;
    ASSERT_TRUE(idxtest::WriteFileBytes(path_, image));
    const ToolRun nothing = Tool("salvage " + path_ + " " + dir_.File("nothing.tbx"));
    EXPECT_EQ(nothing.status, 3) << nothing.out;
    EXPECT_NE(nothing.out.find("may have held records"), std::string::npos) << nothing.out;

    // The file cut short: the salvage fuzz finding (an inner node whose entries end at the page end)
    // as page 0 behind a header that counts 3 pages. Nothing of it is a record, but pages are missing.
    image = idxtest::NewFileImage(false, 2, {{1, kIdxKeyInt32}});
    image.resize(kIdxPageSize);
    const auto page = idxtest::ReadFileBytes(std::string(SALVAGE_CORPUS_DIR) + "/inner_ends_at_page_end");
    ASSERT_EQ(page.size(), kIdxPageSize);
    image.insert(image.end(), page.begin(), page.end());
    ASSERT_TRUE(idxtest::WriteFileBytes(path_, image));
    const ToolRun shortFile = Tool("salvage " + path_ + " " + dir_.File("short.tbx"));
    EXPECT_EQ(shortFile.status, 3) << shortFile.out;
    EXPECT_NE(
        shortFile.out.find("the header counts 3 pages and 1 is present: the file ends early, so pages 1 to 2"
                           " are missing"),
        std::string::npos)
        << shortFile.out;
    EXPECT_EQ(shortFile.out.find("short.tbx: sound\n"), std::string::npos) << shortFile.out;
}

// ---- what a salvage could not recover --------------------------------------------------------------

enum class Victim { kNumberedLeaf, kPlainLeaf, kRoot };
enum class Harm { kZeroed, kNoKind, kCopyOfAnother };

struct LossCase {
    const char* what;
    Victim victim;
    Harm harm;
    int exitStatus;
};

const LossCase kLossCases[] = {
    {"a leaf of numbered records zeroed", Victim::kNumberedLeaf, Harm::kZeroed, 3},
    {"a leaf of numbered records of no known kind", Victim::kNumberedLeaf, Harm::kNoKind, 3},
    {"a leaf of plain records zeroed", Victim::kPlainLeaf, Harm::kZeroed, 3},
    {"a leaf of plain records of no known kind", Victim::kPlainLeaf, Harm::kNoKind, 3},
    {"the root zeroed", Victim::kRoot, Harm::kZeroed, 0},
    {"the root of no known kind", Victim::kRoot, Harm::kNoKind, 0},
    // A misdirected write: the leaf holds a copy of another leaf of the same key.
    {"a leaf of numbered records written over with a copy of another", Victim::kNumberedLeaf,
     Harm::kCopyOfAnother, 3},
    {"a leaf of plain records written over with a copy of another", Victim::kPlainLeaf, Harm::kCopyOfAnother,
     3},
};

constexpr int kNumbered = 318;  // records of the record-number interface, which the header counts
constexpr int kPlain = 60;      // records under key 1, which nothing counts

class CountedFile : public ::testing::Test {
protected:
    // The file: plain records of 100 bytes under key 1, then numbered records of one piece each.
    void SetUp() override {
        path_ = dir_.File("counted.tbx");
        IdxFile f;
        treecheck::ZeroBlock(&f);
        std::vector<std::uint8_t> buffer(400);
        ASSERT_EQ(IdxCreateWithBuffer(&f, path_.c_str(), buffer.data(), 400, 'E', 1, treecheck::kTestKeys),
                  IDX_OK);
        for (std::int32_t k = 0; k < kPlain; ++k) {
            auto data = treecheck::RecordBytes(static_cast<std::uint32_t>(k), 100);
            ASSERT_EQ(IdxAddKey(&f, treecheck::kIntKey, &k, 1, data.data(), 100), IDX_OK);
        }
        std::uint8_t blob[180];
        const IdxFieldDesc fields[] = {{'B', 'N', 'N', sizeof blob, 0, blob}, {'E', 0, 0, 0, 0, nullptr}};
        for (int r = 0; r < kNumbered; ++r) {
            std::memset(blob, r & 0xFF, sizeof blob);
            ASSERT_EQ(IdxRecAdd(&f, fields), IDX_OK);
        }
        ASSERT_EQ(IdxClose(&f), IDX_OK);
        image_ = idxtest::ReadFileBytes(path_);
    }
    std::size_t At(std::uint32_t page) const { return 1024 + 1024 * static_cast<std::size_t>(page); }
    // A leaf between two others whose entries are all whole records of the key number: its page, and
    // in *records their count; in *other another such leaf.
    std::uint32_t LeafOf(int keyNumber, std::uint32_t* records, std::uint32_t* other) const {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> leaves;  // page, records
        const std::uint32_t pages = idxtest::Get32(image_, 36, false);
        for (std::uint32_t n = 0; n < pages; ++n) {
            const std::size_t p = At(n);
            const int count = idxtest::Get16(image_, p + 14, false);
            if (idxtest::Get16(image_, p + 12, false) != 0 || count == 0) continue;
            if (static_cast<std::int32_t>(idxtest::Get32(image_, p + 4, false)) == -1 ||
                static_cast<std::int32_t>(idxtest::Get32(image_, p + 8, false)) == -1)
                continue;
            bool whole = true;
            std::size_t e = p + 18;
            for (int i = 0; i < count; ++i) {
                whole = whole && image_[e + 1] == keyNumber && image_[e + 2] == 128;
                e += image_[e] + 1u;
            }
            if (whole) leaves.emplace_back(n, static_cast<std::uint32_t>(count));
        }
        EXPECT_GE(leaves.size(), 2u);
        if (leaves.size() < 2) return 0;
        *records = leaves[leaves.size() / 2].second;
        *other = leaves[leaves.size() / 2 - 1].first;
        return leaves[leaves.size() / 2].first;
    }
    idxtest::TempDir dir_;
    std::string path_;
    std::vector<std::uint8_t> image_;
};

class IdxRepairLosses : public CountedFile, public ::testing::WithParamInterface<LossCase> {};

// The summary says how many records could not be recovered (numbered records by the damaged header's
// count; of others, that they are lost without a count), counts a zeroed page, one of no known kind
// that the tree names as a leaf, or a leaf written over with a copy of another as damaged, and exits 3
// for it; a destroyed root loses nothing.
TEST_P(IdxRepairLosses, SalvageSaysWhatItCouldNotRecover) {
    const LossCase c = GetParam();
    std::uint32_t lost = 0, victim = 0, other = 0;
    if (c.victim == Victim::kRoot) {
        victim = idxtest::Get32(image_, 12, false);
        ASSERT_GT(idxtest::Get32(image_, 28, false), 1u) << "the root is an inner node";
    } else {
        victim = LeafOf(c.victim == Victim::kNumberedLeaf ? 58 : static_cast<int>(treecheck::kIntKey), &lost,
                        &other);
        ASSERT_GT(lost, 0u);
    }
    for (std::size_t i = 0; i < 1024; ++i)
        image_[At(victim) + i] = c.harm == Harm::kZeroed   ? 0
                                 : c.harm == Harm::kNoKind ? 0xEE
                                                           : image_[At(other) + i];
    ASSERT_TRUE(idxtest::WriteFileBytes(path_, image_));

    const std::string fresh = dir_.File("fresh.tbx");
    const ToolRun run = Tool("salvage " + path_ + " " + fresh);
    EXPECT_EQ(run.status, c.exitStatus) << run.out;
    const auto has = [&run](const std::string& text) {
        EXPECT_NE(run.out.find(text), std::string::npos) << "no \"" << text << "\" in\n" << run.out;
    };
    if (c.harm == Harm::kCopyOfAnother) has("1 leaf pages repeat the entries of another leaf in use");
    switch (c.victim) {
        case Victim::kNumberedLeaf:
            has("1 damaged pages skipped");
            has(std::to_string(lost) + " records could not be recovered (0 set aside, " +
                std::to_string(lost) + " lost); the header counts 318 numbered records, " +
                std::to_string(kNumbered - lost) + " of them recovered whole");
            has("key 58: " + std::to_string(kNumbered - lost) + " records");
            has("key 1: " + std::to_string(kPlain) + " records");
            break;
        case Victim::kPlainLeaf:
            has("1 damaged pages skipped");
            has("the file does not tell how many");
            has("key 1: " + std::to_string(kPlain - static_cast<int>(lost)) + " records");
            has("key 58: 318 records");
            break;
        case Victim::kRoot:
            has("0 damaged pages skipped");
            EXPECT_EQ(run.out.find("could not be recovered"), std::string::npos) << run.out;
            has("key 58: 318 records");
            has("key 1: " + std::to_string(kPlain) + " records");
            break;
    }
    EXPECT_EQ(Tool("verify " + fresh).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Damage, IdxRepairLosses, ::testing::ValuesIn(kLossCases),
                         testsupport::NameFromField<&LossCase::what>());

// ---- two pieces claiming one place -------------------------------------------------------------------

// Where the damaged copy lies: on an entry chosen by its record number, or at a boundary of two
// leaves, where a flipped low bit makes one leaf's last record claim the next leaf's first or the
// other way round (both copies then fit their places), with the intact copy on the higher or the
// lower page.
enum class Claimant { kChosen, kIntactOnHigherPage, kIntactOnLowerPage };

struct ContestCase {
    const char* what;
    Claimant claimant;
    std::uint32_t record;  // kChosen: the numbered record whose entry's position is changed ...
    std::uint8_t flip;     // ... by this bit of its low byte, so that it claims another record
    const char* reason;    // what the summary says of the record claimed twice
    int numberedInNew;     // numbered records in the new file
};

constexpr const char* kCannotTell = "which one is its own cannot be told";

const ContestCase kContestCases[] = {
    // The damaged copy lies far from the record it claims: its neighbours tell it does not belong.
    {"a far record claimed twice keeps the piece that fits", Claimant::kChosen, 10, 0x80,
     "two different pieces claim one place in it: the one that fits its other pieces is kept", kNumbered - 1},
    // Right beside it, both copies fit their places: the record goes aside with the reason.
    {"a neighbouring record claimed twice is set aside", Claimant::kChosen, 21, 0x01, kCannotTell,
     kNumbered - 2},
    // Across a leaf boundary; the first copy found lies on the lower page, whichever it is.
    {"a record claimed from the leaf before with its own piece on the higher page",
     Claimant::kIntactOnHigherPage, 0, 0x01, kCannotTell, kNumbered - 2},
    {"a record claimed from the leaf before with its own piece on the lower page",
     Claimant::kIntactOnLowerPage, 0, 0x01, kCannotTell, kNumbered - 2},
};

class IdxRepairContests : public CountedFile, public ::testing::WithParamInterface<ContestCase> {
protected:
    struct Numbered {
        std::uint32_t record;
        std::uint32_t page;
        std::size_t offset;  // in the image
    };
    // The numbered records' entries, leaf by leaf in the order of the tree (along the right siblings).
    std::vector<std::vector<Numbered>> Leaves() const {
        std::vector<std::vector<Numbered>> leaves;
        const std::uint32_t pages = idxtest::Get32(image_, 36, false);
        for (std::uint32_t n = 0; n < pages; ++n) {
            const std::size_t p = At(n);
            if (idxtest::Get16(image_, p + 12, false) != 0) continue;
            std::vector<Numbered> leaf;
            std::size_t e = p + 18;
            for (int i = 0; i < idxtest::Get16(image_, p + 14, false); ++i) {
                if (image_[e + 1] == 58) leaf.push_back({idxtest::Get32(image_, e + 3, false), n, e});
                e += image_[e] + 1u;
            }
            if (!leaf.empty()) leaves.push_back(leaf);
        }
        std::sort(leaves.begin(), leaves.end(),
                  [](const auto& a, const auto& b) { return a.front().record < b.front().record; });
        return leaves;
    }
    // The entry to damage: the chosen record's, or one at a leaf boundary (records r even and r + 1)
    // such that the intact copy of the record claimed lies on the page the case asks for.
    Numbered Victim(const ContestCase& c) const {
        const auto leaves = Leaves();
        if (c.claimant == Claimant::kChosen) {
            for (const auto& leaf : leaves)
                for (const Numbered& n : leaf)
                    if (n.record == c.record) return n;
        }
        for (std::size_t i = 0; c.claimant != Claimant::kChosen && i + 1 < leaves.size(); ++i) {
            const Numbered last = leaves[i].back(), first = leaves[i + 1].front();
            if (last.record % 2 != 0 || first.record != last.record + 1 || leaves[i].size() < 2 ||
                leaves[i + 1].size() < 2)
                continue;
            // Damaging the copy on the lower page leaves the intact one on the higher page.
            const bool lastOnLower = last.page < first.page;
            return (c.claimant == Claimant::kIntactOnHigherPage) == lastOnLower ? last : first;
        }
        ADD_FAILURE() << "no entry to damage for " << c.what;
        return {0, 0, 0};
    }
};

// One claim kept in the side file: the entry it holds, read back through the library.
struct Claim {
    std::uint32_t number;
    std::vector<std::uint8_t> entry;
};

std::vector<Claim> ClaimsIn(const std::string& side) {
    std::vector<Claim> claims;
    IdxFile f;
    treecheck::ZeroBlock(&f);
    if (IdxOpenForMaintenance(&f, side.c_str(), 1) != IDX_OK) return claims;
    std::vector<std::uint8_t> buffer(300);
    for (IdxStatus st = IdxFindKey(&f, kIdxSalvageClaimKey, kIdxSalvageClaimText, 1, buffer.data(), 300);
         st == IDX_OK && std::strcmp(static_cast<const char*>(f.keyValue), kIdxSalvageClaimText) == 0;
         st = IdxNextKey(&f, kIdxSalvageClaimKey, buffer.data(), 300))
        claims.push_back(
            {f.recordPosition, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + buffer[0] + 1)});
    IdxClose(&f);
    return claims;
}

// The record claimed twice is named in the summary, the exit is 3, and the new file holds the copy
// that belongs to the record; or, when which one it is cannot be told, neither, and every claimant
// is in the side file, from which the record is rebuilt with its own bytes.
TEST_P(IdxRepairContests, SalvageDoesNotPickOneInSilence) {
    const ContestCase c = GetParam();
    const Numbered victim = Victim(c);
    ASSERT_NE(victim.offset, 0u);
    const std::uint32_t claimed = victim.record ^ c.flip;
    const std::uint8_t zero[8] = {};
    IdxFile f;
    treecheck::ZeroBlock(&f);
    std::vector<std::uint8_t> own(400), record(400);
    ASSERT_EQ(IdxOpenForMaintenance(&f, path_.c_str(), 1), IDX_OK);
    ASSERT_EQ(IdxFindKey(&f, 58, zero, claimed, own.data(), 400), IDX_OK);
    IdxClose(&f);
    image_[victim.offset + 3] ^= c.flip;
    ASSERT_TRUE(idxtest::WriteFileBytes(path_, image_));

    const std::string fresh = dir_.File("fresh.tbx");
    const ToolRun run = Tool("salvage " + path_ + " " + fresh);
    EXPECT_EQ(run.status, 3) << run.out;
    const auto has = [&run](const std::string& text) {
        EXPECT_NE(run.out.find(text), std::string::npos) << "no \"" << text << "\" in\n" << run.out;
    };
    has("set aside: key 58, record position " + std::to_string(claimed) + ": two different pieces claim");
    has(c.reason);
    has("1 places of record pieces are claimed by two different pieces");
    has("key 58: " + std::to_string(c.numberedInNew) + " records");
    EXPECT_EQ(run.out.find("left out"), std::string::npos) << run.out;

    treecheck::ZeroBlock(&f);
    ASSERT_EQ(IdxOpenForMaintenance(&f, fresh.c_str(), 2), IDX_OK);
    EXPECT_EQ(IdxVerify(&f), IDX_OK);
    const IdxStatus found = IdxFindKey(&f, 58, zero, claimed, record.data(), 400);
    if (c.numberedInNew == kNumbered - 1) {
        EXPECT_EQ(found, IDX_OK);
        EXPECT_TRUE(record == own) << "the record's own bytes";
        IdxClose(&f);
        return;
    }
    EXPECT_NE(found, IDX_OK) << "neither copy is taken for the record";
    has("with every claimant of that place kept in the side file as a claim (key 56 \"CLAIM\", record"
        " positions 1 to 2)");
    has("2 pieces are kept in " + fresh + ".cut as claims");

    // Both claimants are in the side file; the one that holds the record's own bytes goes into the
    // new file as it is, and the record reads back whole.
    const std::vector<Claim> claims = ClaimsIn(fresh + ".cut");
    ASSERT_EQ(claims.size(), 2u);
    IdxFile side;
    treecheck::ZeroBlock(&side);
    ASSERT_EQ(IdxOpenForMaintenance(&side, (fresh + ".cut").c_str(), 1), IDX_OK);
    int owners = 0;
    for (const Claim& claim : claims) {
        EXPECT_EQ(idxtest::Get32(claim.entry, 3, false), claimed) << "claim " << claim.number;
        const std::size_t piece = 8;  // length, key number, tag, position, the empty key value
        const bool its = claim.entry.size() > piece &&
                         std::equal(claim.entry.begin() + piece, claim.entry.end(), own.begin());
        if (!its) continue;
        ++owners;
        ASSERT_EQ(IdxInsertRawEntry(&f, &side, claim.entry.data()), IDX_OK);
    }
    IdxClose(&side);
    EXPECT_EQ(owners, 1) << "exactly one claimant holds the record's bytes";
    ASSERT_EQ(IdxFindKey(&f, 58, zero, claimed, record.data(), 400), IDX_OK);
    EXPECT_TRUE(record == own) << "the record rebuilt with its own bytes";
    EXPECT_EQ(IdxVerify(&f), IDX_OK);
    IdxClose(&f);
}

INSTANTIATE_TEST_SUITE_P(Damage, IdxRepairContests, ::testing::ValuesIn(kContestCases),
                         testsupport::NameFromField<&ContestCase::what>());

// ---- a file left inside an update ----------------------------------------------------------------------

enum class Journal {
    kItsOwn,
    kNone,
    kOfAnotherUpdate,
    kWithATornRecord,
    kWithARecordWhoseTagIsLost,
    kWithADamagedRecord,
    kWithADamagedStamp,
    kWithAZeroedSector,
    kWithARecordDoubled,
    kOfTheUncheckedLayout,
    kAppliedToAFileThatStaysUnsound,
};

struct UpdateCase {
    const char* what;
    Journal journal;
    int exitStatus;
    const char* says;
};

const UpdateCase kUpdateCases[] = {
    {"its journal beside it rolls it back on open", Journal::kItsOwn, 4, "is the journal of that update"},
    {"no journal beside it", Journal::kNone, 1, "no journal of that update lies beside it"},
    {"a journal of another update beside it", Journal::kOfAnotherUpdate, 1,
     "no journal of that update lies beside it"},
    {"its journal ends in a record cut off before it reached the disk", Journal::kWithATornRecord, 4,
     "fails its check value, but the page it names, and the page of every record after it in the journal,"
     " still holds what that record held"},
    {"its journal ends in a record whose tag is lost", Journal::kWithARecordWhoseTagIsLost, 4,
     "it may have been cut off before it reached the disk"},
    {"its journal holds a record damaged on the disk", Journal::kWithADamagedRecord, 1,
     "although the update had already written the page it names: the record was damaged on the disk"},
    {"its journal holds a record whose stamp was damaged on the disk", Journal::kWithADamagedStamp, 1,
     "the record was damaged on the disk after it reached it"},
    {"its journal holds a sector read back as zeros", Journal::kWithAZeroedSector, 1,
     "the record was damaged on the disk after it reached it"},
    {"its journal holds a record twice", Journal::kWithARecordDoubled, 1,
     "lies at another record's place: a record of the journal was lost or doubled"},
    {"its journal is of the layout without check values", Journal::kOfTheUncheckedLayout, 4,
     "whose records carry no check values: a record damaged on the disk cannot be told from a whole one"},
    {"its journal was applied and left a file that does not verify", Journal::kAppliedToAFileThatStaysUnsound,
     1, "every page of it is in the file already (a roll-back from it was applied)"},
};

constexpr std::size_t kJournalRecord = 1048;
constexpr std::size_t kJournalImage = 24;  // the page image follows the record's tag
constexpr std::size_t kJournalSector = 512;

std::size_t RecordAt(std::size_t r) {
    return kIdxPageSize + r * kJournalRecord;
}

void Recheck(std::vector<std::uint8_t>& bytes, std::size_t r) {
    idxtest::Put32(bytes, RecordAt(r), hhs::Crc32(bytes.data() + RecordAt(r) + 4, kJournalRecord - 4), false);
}

// Puts the damage the case names into the journal written by the fixture, whose last record's page
// was not written yet and whose first records' pages were.
void DamageJournal(Journal kind, const std::string& path) {
    if (kind == Journal::kItsOwn || kind == Journal::kNone || kind == Journal::kOfAnotherUpdate) return;
    auto bytes = idxtest::ReadFileBytes(path);
    const std::size_t records = (bytes.size() - kIdxPageSize) / kJournalRecord;
    ASSERT_GE(records, 4u);
    const std::size_t last = RecordAt(records - 1);
    const auto zeroSector = [&bytes](std::size_t at) {
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at / kJournalSector * kJournalSector),
                    kJournalSector, 0);
    };
    switch (kind) {
        case Journal::kWithATornRecord:
            // The sectors of the last record after its first never reached the disk: other bytes.
            for (std::size_t at = (last / kJournalSector + 1) * kJournalSector; at < bytes.size(); ++at)
                bytes[at] = static_cast<std::uint8_t>(~bytes[at]);
            break;
        case Journal::kWithARecordWhoseTagIsLost:
            zeroSector(last + 8);
            break;
        case Journal::kWithADamagedRecord:
            bytes[RecordAt(0) + kJournalImage + 300] ^= 0x04;  // record 0, whose page was written
            break;
        case Journal::kWithADamagedStamp:
            bytes[RecordAt(0) + 20] ^= 0x01;
            break;
        case Journal::kWithAZeroedSector:
            zeroSector(RecordAt(0) + kJournalImage + 600);
            break;
        case Journal::kWithARecordDoubled:
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(RecordAt(1)),
                         bytes.begin() + static_cast<std::ptrdiff_t>(RecordAt(0)),
                         bytes.begin() + static_cast<std::ptrdiff_t>(RecordAt(1)));
            break;
        case Journal::kOfTheUncheckedLayout:
            for (std::size_t word : {std::size_t{1012}, std::size_t{1016}})
                idxtest::Put32(bytes, word, 0, false);
            for (std::size_t r = 0; r < records; ++r) {
                idxtest::Put32(bytes, RecordAt(r), 0, false);
                idxtest::Put32(bytes, RecordAt(r) + 4, 0, false);
            }
            break;
        case Journal::kAppliedToAFileThatStaysUnsound:
            // No disk does this: record 0's image given a byte after its last entry, with its check
            // value made again; rolled back from, it leaves a page that verify refuses.
            bytes[RecordAt(0) + kJournalImage + kIdxPageSize - 1] = 0xA5;
            Recheck(bytes, 0);
            break;
        default:
            break;
    }
    ASSERT_TRUE(idxtest::WriteFileBytes(path, bytes));
}

class IdxRepairLeftInUpdate : public ::testing::TestWithParam<UpdateCase> {
protected:
    // A file killed inside a long write bracket (write mode 4, its journal attached, pages written
    // as the cache evicts them): the marker and the journal stay behind, as after a crash.
    void SetUp() override {
        path_ = dir_.File("TBX.DAT");
        journal_ = path_ + ".jnl";
        IdxFile f, j;
        treecheck::ZeroBlock(&f);
        treecheck::ZeroBlock(&j);
        ASSERT_EQ(IdxCreateFile(&f, path_.c_str(), 'E', 1, treecheck::kTestKeys), IDX_OK);
        ASSERT_EQ(IdxSetWriteMode(&f, 4), IDX_OK);
        for (std::int32_t k = 0; k < 160; ++k) {
            auto data = treecheck::RecordBytes(static_cast<std::uint32_t>(k), 300);
            ASSERT_EQ(IdxAddKey(&f, treecheck::kIntKey, &k, 1, data.data(), 300), IDX_OK);
        }
        ASSERT_EQ(IdxCreateFile(&j, journal_.c_str(), 'E', 1, nullptr), IDX_OK);
        ASSERT_EQ(IdxAttachJournal(&f, &j), IDX_OK);
        ASSERT_EQ(IdxBeginWrite(&f), IDX_OK);
        for (std::int32_t k = 0; k < 160; k += 2) {
            auto data = treecheck::RecordBytes(static_cast<std::uint32_t>(k) + 7u, 500);
            ASSERT_EQ(IdxStoreKey(&f, treecheck::kIntKey, &k, 1, data.data(), 500), IDX_OK);
        }
        IdxAbandonFile(&f);
        IdxAbandonFile(&j);
        const auto image = idxtest::ReadFileBytes(path_);
        ASSERT_EQ(idxtest::Get16(image, kIdxMarkerOffset, false), kIdxInUpdateMarker) << "left in the update";
    }
    idxtest::TempDir dir_;
    std::string path_, journal_;
};

// verify says the file was left inside an update and whether its journal lies beside it; with it,
// that opening the file rolls the update back (not to salvage first), and after the roll-back the
// file is sound.
TEST_P(IdxRepairLeftInUpdate, VerifySaysWhatOpeningTheFileWillDo) {
    const UpdateCase c = GetParam();
    if (c.journal == Journal::kNone || c.journal == Journal::kOfAnotherUpdate) {
        ASSERT_EQ(std::remove(journal_.c_str()), 0);
    }
    if (c.journal == Journal::kOfAnotherUpdate) {
        IdxFile j;
        treecheck::ZeroBlock(&j);
        ASSERT_EQ(IdxCreateFile(&j, journal_.c_str(), 'E', 1, nullptr), IDX_OK);
        ASSERT_EQ(IdxClose(&j), IDX_OK);
    }
    ASSERT_NO_FATAL_FAILURE(DamageJournal(c.journal, journal_));
    if (c.journal == Journal::kAppliedToAFileThatStaysUnsound) {
        // What the library's open does with it: rolls back, finds the file unsound, keeps it marked.
        IdxFile f, j;
        treecheck::ZeroBlock(&f);
        treecheck::ZeroBlock(&j);
        ASSERT_EQ(IdxOpenForMaintenance(&f, path_.c_str(), 2), IDX_OK);
        ASSERT_EQ(IdxOpenForMaintenance(&j, journal_.c_str(), 1), IDX_OK);
        ASSERT_EQ(IdxRestoreFromJournalKeepingMarker(&f, &j), IDX_OK);
        EXPECT_NE(IdxVerify(&f), IDX_OK);
        IdxAbandonFile(&j);
        IdxAbandonFile(&f);
    }
    const auto before = idxtest::ReadFileBytes(path_);
    const auto journalBefore = idxtest::ReadFileBytes(journal_);
    const ToolRun run = Tool("verify " + path_);
    EXPECT_EQ(run.status, c.exitStatus) << run.out;
    EXPECT_NE(run.out.find("left inside an update"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    const bool rollsBack = c.exitStatus == 4;
    EXPECT_EQ(run.out.find("idxrepair salvage") == std::string::npos, rollsBack) << run.out;
    if (!rollsBack) {
        const bool damaged =
            c.journal == Journal::kWithADamagedRecord || c.journal == Journal::kWithADamagedStamp ||
            c.journal == Journal::kWithAZeroedSector || c.journal == Journal::kWithARecordDoubled;
        if (damaged) {
            // What verify said is what the roll-back does: it refuses, and changes nothing.
            IdxFile f, j;
            treecheck::ZeroBlock(&f);
            treecheck::ZeroBlock(&j);
            ASSERT_EQ(IdxOpenForMaintenance(&f, path_.c_str(), 2), IDX_OK);
            ASSERT_EQ(IdxOpenForMaintenance(&j, journal_.c_str(), 1), IDX_OK);
            EXPECT_EQ(IdxRestoreFromJournal(&f, &j), IDX_ERR_JOURNAL_DAMAGED);
            IdxAbandonFile(&j);
            IdxAbandonFile(&f);
            EXPECT_TRUE(idxtest::ReadFileBytes(path_) == before);
            EXPECT_TRUE(idxtest::ReadFileBytes(journal_) == journalBefore);
        }
        return;
    }

    // What opening the file through the library does: the roll-back from the journal.
    IdxFile f, j;
    treecheck::ZeroBlock(&f);
    treecheck::ZeroBlock(&j);
    ASSERT_EQ(IdxOpenForMaintenance(&f, path_.c_str(), 2), IDX_OK);
    ASSERT_EQ(IdxOpenForMaintenance(&j, journal_.c_str(), 1), IDX_OK);
    ASSERT_TRUE(IdxJournalOfUpdate(&f, &j));
    ASSERT_EQ(IdxRestoreFromJournal(&f, &j), IDX_OK);
    IdxAbandonFile(&j);
    ASSERT_EQ(IdxClose(&f), IDX_OK);
    const ToolRun after = Tool("verify " + path_);
    EXPECT_EQ(after.status, 0) << after.out;
    EXPECT_NE(after.out.find("160 records"), std::string::npos) << after.out;
}

INSTANTIATE_TEST_SUITE_P(Interrupted, IdxRepairLeftInUpdate, ::testing::ValuesIn(kUpdateCases),
                         testsupport::NameFromField<&UpdateCase::what>());

}  // namespace
