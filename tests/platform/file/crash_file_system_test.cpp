// The crash-state file system: which bytes and names a power cut keeps, the torn sectors, the cut
// points and a crash state written back into a folder.
#include "crash_file_system.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "win_file.h"

namespace hhs::test {
namespace {

// Read and write access for every handle the scenarios open.
constexpr DWORD kRW = GENERIC_READ | GENERIC_WRITE;
// Marker that stands for a folder's content, so folders and files compare in one map.
const std::string kFolder = "<folder>";

// A crash state as path -> content, folders as kFolder.
std::map<std::string, std::string> Describe(const CrashState& state) {
    std::map<std::string, std::string> described;
    for (const auto& [path, entry] : state)
        described[path] = entry.isFolder ? kFolder : std::string(entry.bytes.begin(), entry.bytes.end());
    return described;
}

// The calls a scenario makes, on files of one folder, through the current file system.
struct Steps {
    // POSIX path of the folder that the scenario's files live in.
    std::string folder;

    std::string Posix(const std::string& name) const { return folder + "/" + name; }
    // Default CREATE_ALWAYS makes the file or empties it. EXPECT is used because ASSERT cannot
    // appear in a function that returns a value.
    HANDLE Create(const std::string& name, DWORD disposition = CREATE_ALWAYS) const {
        HANDLE file = CreateFileA(("T:\\" + name).c_str(), kRW, 0, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE) << name;
        return file;
    }
    // SetFilePointer returns the new position, so comparing it with offset checks the seek. A
    // failed ASSERT here leaves only this helper.
    static void WriteAt(HANDLE file, DWORD offset, const std::string& text) {
        DWORD written = 0;
        ASSERT_EQ(SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN), offset);
        ASSERT_TRUE(WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    }
    // Writes `text` to `name` (made or emptied), flushed when `flush`, then closes it.
    void PutThrough(const std::string& name, const std::string& text, bool flush) const {
        HANDLE file = Create(name);
        WriteAt(file, 0, text);
        if (flush) {
            EXPECT_TRUE(FlushFileBuffers(file));
        }
        CloseHandle(file);
    }
    // With no name the test folder itself is flushed; with a name, that subfolder.
    void FlushFolder(const std::string& name = {}) const {
        EXPECT_EQ(CurrentFileSystem().FlushFolder(name.empty() ? folder : Posix(name)), ERROR_SUCCESS);
    }
    void Rename(const std::string& from, const std::string& to) const {
        EXPECT_EQ(CurrentFileSystem().Rename(Posix(from), Posix(to)), ERROR_SUCCESS);
    }
    void Remove(const std::string& name) const {
        EXPECT_EQ(CurrentFileSystem().Remove(Posix(name)), ERROR_SUCCESS);
    }
    void MakeFolder(const std::string& name) const {
        EXPECT_EQ(CurrentFileSystem().MakeFolder(Posix(name)), ERROR_SUCCESS);
    }
};

// What lies under `folder` on the disk, as Describe gives a crash state.
std::map<std::string, std::string> DescribeDisk(const std::string& folder) {
    // Keys are relative paths such as "sub/f.dat", the same form the crash state uses, so the two
    // maps compare directly.
    std::map<std::string, std::string> described;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string path = std::filesystem::relative(entry.path(), folder).string();
        if (entry.is_directory()) {
            described[path] = kFolder;
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            described[path].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return described;
}

// A fresh CrashFileSystem is made over folder_ for each test; only calls made after Start() are
// recorded, so files put before it form the starting state.
class CrashFileSystemTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        crash_ = std::make_unique<CrashFileSystem>(folder_);
        steps_.folder = folder_;
    }

    std::unique_ptr<CrashFileSystem> crash_;
    Steps steps_;
};

// A scenario run under the crash file system, and the state each kind of crash at its end leaves.
struct NameScenario {
    // One expected state for each of the three crash modes at the end of the run.
    const char* name;
    std::map<std::string, std::string> before;  // files under the folder when recording starts
    std::function<void(const Steps&)> run;
    std::map<std::string, std::string> writesKept;  // a killed process: every write and name
    std::map<std::string, std::string> dropped;     // unflushed writes dropped, names kept
    std::map<std::string, std::string> undone;      // names and writes as flushed
};

class CrashScenarioTest : public CrashFileSystemTest, public ::testing::WithParamInterface<NameScenario> {};

// The ScopedFileSystem scope ends before inspection, so only the scenario's calls are recorded.
// end is the number of recorded events. Because every call also reached the disk, the mode that
// keeps all data and names must equal the folder's actual content.
TEST_P(CrashScenarioTest, KeepsWhatWasMadeDurable) {
    const NameScenario& scenario = GetParam();
    for (const auto& [name, content] : scenario.before) PutFile(name, content);
    ASSERT_TRUE(crash_->Start());
    {
        ScopedFileSystem use(*crash_);
        scenario.run(steps_);
    }
    const std::size_t end = crash_->Now();
    // The mode that keeps everything is built inline with the label "kept"; the last argument, 1,
    // is the seed.
    EXPECT_EQ(Describe(crash_->StateAt(end, {CrashData::kKept, CrashNames::kKept, "kept"}, 1)),
              scenario.writesKept);
    EXPECT_EQ(DescribeDisk(folder_), scenario.writesKept)
        << "every write kept is the disk as the run left it";
    EXPECT_EQ(Describe(crash_->StateAt(end, kUnflushedDropped, 1)), scenario.dropped);
    EXPECT_EQ(Describe(crash_->StateAt(end, kNamesUndone, 1)), scenario.undone);
    // Before the first call everything is as it was.
    for (const CrashMode& mode : kCrashModes)
        EXPECT_EQ(Describe(crash_->StateAt(0, mode, 1)), scenario.before);
}

using Step = const Steps;
// Rule shown by the cases: under kNamesUndone a new, renamed or removed name survives only after
// its folder is flushed, and under kUnflushedDropped a file's bytes survive only after the file
// itself is flushed.
const NameScenario kNameScenarios[] = {
    {"WriteUnflushedDropped",
     {{"a.dat", "old"}},
     [](Step& t) { t.PutThrough("a.dat", "new bytes", false); },
     {{"a.dat", "new bytes"}},
     {{"a.dat", "old"}},
     {{"a.dat", "old"}}},
    {"FlushedSurvivesEveryCrash",
     {},
     [](Step& t) {
         // The file flush makes the bytes durable and the folder flush makes the name durable;
         // with both, every mode keeps "durable".
         t.PutThrough("a.dat", "durable", true);
         t.FlushFolder();
     },
     {{"a.dat", "durable"}},
     {{"a.dat", "durable"}},
     {{"a.dat", "durable"}}},
    {"CreateWithoutFolderFlushUndone",
     {},
     [](Step& t) { t.PutThrough("new.dat", "flushed data", true); },
     {{"new.dat", "flushed data"}},
     {{"new.dat", "flushed data"}},
     {}},
    {"RenameWithoutFolderFlushUndone",
     {{"t.dat", "old content"}},
     [](Step& t) {
         // Write a temporary file, then rename it: with its data flushed the rename survives when
         // only unflushed writes are dropped, but without a folder flush kNamesUndone brings the
         // old content back.
         t.PutThrough("t.tmp", "new content", true);
         t.Rename("t.tmp", "t.dat");
     },
     {{"t.dat", "new content"}},
     {{"t.dat", "new content"}},
     {{"t.dat", "old content"}}},
    {"RenameThenFolderFlushIsDurable",
     {{"t.dat", "old content"}},
     [](Step& t) {
         t.PutThrough("t.tmp", "new content", true);
         t.Rename("t.tmp", "t.dat");
         t.FlushFolder();
     },
     {{"t.dat", "new content"}},
     {{"t.dat", "new content"}},
     {{"t.dat", "new content"}}},
    {"UnlinkWithoutFolderFlushUndone",
     {{"gone.dat", "still here"}, {"kept.dat", "k"}},
     [](Step& t) { t.Remove("gone.dat"); },
     {{"kept.dat", "k"}},
     {{"kept.dat", "k"}},
     {{"gone.dat", "still here"}, {"kept.dat", "k"}}},
    {"FolderNameNeedsItsParentFlushed",
     {},
     [](Step& t) {
         // Flushing sub makes f.dat's name durable inside sub, but sub's own name in the test
         // folder is never flushed, so kNamesUndone leaves nothing.
         t.MakeFolder("sub");
         t.PutThrough("sub/f.dat", "inside", true);
         t.FlushFolder("sub");
     },
     {{"sub", kFolder}, {"sub/f.dat", "inside"}},
     {{"sub", kFolder}, {"sub/f.dat", "inside"}},
     {}},
    {"TruncatedAndRewrittenUnflushed",
     {{"a.dat", "0123456789"}},
     [](Step& t) {
         // The emptying is an unflushed change too, so when unflushed writes are dropped all ten
         // old bytes come back, not just "x".
         t.PutThrough("a.dat", "x", false);  // CREATE_ALWAYS empties it first
     },
     {{"a.dat", "x"}},
     {{"a.dat", "0123456789"}},
     {{"a.dat", "0123456789"}}},
};

// Each instance is named after its scenario.
INSTANTIATE_TEST_SUITE_P(Scenarios, CrashScenarioTest, ::testing::ValuesIn(kNameScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// The handle follows the file across the rename: the second write at offset 5 lands in a.dat,
// which gives "first+second" and no a.tmp.
TEST_F(CrashFileSystemTest, AWriteAfterARenameReachesTheFileItWasOpenedOn) {
    ASSERT_TRUE(crash_->Start());
    ScopedFileSystem use(*crash_);
    HANDLE file = steps_.Create("a.tmp");
    steps_.WriteAt(file, 0, "first");
    steps_.Rename("a.tmp", "a.dat");
    steps_.WriteAt(file, 5, "+second");
    CloseHandle(file);
    EXPECT_EQ(Describe(crash_->StateAt(crash_->Now(), {CrashData::kKept, CrashNames::kKept, "kept"}, 1)),
              (std::map<std::string, std::string>{{"a.dat", "first+second"}}));
}

// Four sectors of 'A' flushed, then four of 'B' written over them unflushed.
TEST_F(CrashFileSystemTest, TornSectorsAreWholeSectorsOfOldOrNewAndReplayBySeed) {
    // Exactly four sectors, so each torn result can be read as four letters.
    const std::string before(4 * kCrashSectorSize, 'A');
    PutFile("torn.dat", before);
    ASSERT_TRUE(crash_->Start());
    {
        ScopedFileSystem use(*crash_);
        HANDLE file = steps_.Create("torn.dat", OPEN_EXISTING);
        steps_.WriteAt(file, 0, std::string(4 * kCrashSectorSize, 'B'));
        CloseHandle(file);
    }
    std::set<std::string> patterns;
    // For 32 seeds each sector must be all 'A' or all 'B'. Its first byte gives one letter of a
    // pattern, and asking again with the same seed must give the same bytes.
    for (std::uint64_t seed = 1; seed <= 32; ++seed) {
        const std::vector<std::uint8_t> torn =
            crash_->StateAt(crash_->Now(), kTornSectors, seed)["torn.dat"].bytes;
        ASSERT_EQ(torn.size(), before.size());
        std::string pattern;
        for (std::size_t sector = 0; sector < 4; ++sector) {
            const auto first = torn.begin() + static_cast<std::ptrdiff_t>(sector * kCrashSectorSize);
            const std::uint8_t kept = *first;
            EXPECT_TRUE(
                std::all_of(first, first + kCrashSectorSize, [&](std::uint8_t b) { return b == kept; }))
                << "sector " << sector << " is not whole";
            pattern += static_cast<char>(kept);
        }
        patterns.insert(pattern);
        EXPECT_EQ(crash_->StateAt(crash_->Now(), kTornSectors, seed)["torn.dat"].bytes, torn) << "same seed";
    }
    EXPECT_GT(patterns.size(), 4u) << "the seeds should give many different mixes";
    // None of these four patterns is a run of new sectors followed by old ones, or the reverse, so
    // finding one shows that sectors are chosen independently.
    EXPECT_TRUE(patterns.count("ABAB") || patterns.count("BABA") || patterns.count("ABBA") ||
                patterns.count("BAAB"));
}

// A file grown by an unflushed append may keep its new length with the sectors not written: a run
// of zero bytes, as a disk leaves it.
TEST_F(CrashFileSystemTest, TornAppendMayKeepTheLengthButNotTheBytes) {
    PutFile("log.txt", "line 1\n");
    ASSERT_TRUE(crash_->Start());
    {
        ScopedFileSystem use(*crash_);
        HANDLE file = steps_.Create("log.txt", OPEN_EXISTING);
        // Three sectors appended right after the seven existing bytes.
        steps_.WriteAt(file, 7, std::string(3 * kCrashSectorSize, 'x'));
        CloseHandle(file);
    }
    bool zeroTail = false, shortFile = false;
    // Over 32 seeds the first seven bytes always survive; at least one seed loses the append
    // entirely, and at least one keeps the longer length with zero bytes in it.
    for (std::uint64_t seed = 1; seed <= 32; ++seed) {
        const std::vector<std::uint8_t> torn =
            crash_->StateAt(crash_->Now(), kTornSectors, seed)["log.txt"].bytes;
        ASSERT_GE(torn.size(), 7u);
        EXPECT_EQ(std::string(torn.begin(), torn.begin() + 7), "line 1\n");
        shortFile |= torn.size() == 7;
        zeroTail |= torn.size() > 7 && std::count(torn.begin(), torn.end(), 0) > 0;
    }
    EXPECT_TRUE(zeroTail);
    EXPECT_TRUE(shortFile);
}

// Each PutThrough makes one flush, and the rename adds one, so four events are flush or rename.
TEST_F(CrashFileSystemTest, CutsAreAroundEveryFlushAndRenameAndSampledBetween) {
    ASSERT_TRUE(crash_->Start());
    {
        ScopedFileSystem use(*crash_);
        for (int i = 0; i < 3; ++i) steps_.PutThrough("f" + std::to_string(i), std::string(100, 'x'), true);
        steps_.Rename("f0", "g0");
    }
    std::vector<FileEvent> log = crash_->Log();
    std::vector<std::size_t> barriers;
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i].kind == FileEventKind::kFlush || log[i].kind == FileEventKind::kRename)
            barriers.push_back(i);
    ASSERT_EQ(barriers.size(), 4u);
    // Asking for 1000 cut points from a shorter log returns every point from 0 to log.size(),
    // sorted, and it always includes each barrier and the point just after it.
    const std::vector<std::size_t> all = crash_->Cuts(1000, 7);
    for (std::size_t barrier : barriers) {
        EXPECT_TRUE(std::count(all.begin(), all.end(), barrier)) << barrier;
        EXPECT_TRUE(std::count(all.begin(), all.end(), barrier + 1)) << barrier + 1;
    }
    EXPECT_EQ(all.front(), 0u);
    EXPECT_EQ(all.back(), log.size());
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    // A log of N events has N+1 cut points, 0 through N.
    EXPECT_EQ(all.size(), log.size() + 1) << "asked for more than there are: every point";
    const std::vector<std::size_t> few = crash_->Cuts(5, 7);
    // Five sampled points with the start and end on top, so at most seven.
    EXPECT_LE(few.size(), 7u);  // the start and end come on top
    EXPECT_EQ(few, crash_->Cuts(5, 7)) << "same seed, same cuts";
    // From a point on: the rest of the run only, barriers after it all there.
    const std::vector<std::size_t> later = crash_->Cuts(1000, 7, barriers[2]);
    EXPECT_EQ(later.front(), barriers[2]);
    EXPECT_EQ(later.size(), log.size() - barriers[2] + 1);
}

TEST_F(CrashFileSystemTest, MaterialiseReplacesTheFolderWithTheCrashState) {
    PutFile("keep.dat", "kept");
    ASSERT_TRUE(crash_->Start());
    std::size_t afterFlush = 0;
    {
        ScopedFileSystem use(*crash_);
        steps_.MakeFolder("sub");
        steps_.PutThrough("sub/a.dat", "flushed", true);
        steps_.FlushFolder();
        // The event count just after the folder flush, used later as a cut point.
        afterFlush = crash_->Now();
        steps_.PutThrough("late.dat", "never flushed", false);
        ASSERT_EQ(CurrentFileSystem().SetPermissions(Posix("keep.dat"), 0600), ERROR_SUCCESS);
    }
    std::string error;
    // Under kNamesUndone at the end: keep.dat existed before recording and keeps its 0600 mode;
    // sub's name was flushed with the folder, but sub itself never was, so a.dat is lost;
    // late.dat's name was never flushed.
    ASSERT_TRUE(crash_->Materialise(crash_->Now(), kNamesUndone, 1, folder_, &error)) << error;
    EXPECT_EQ(FileContent("keep.dat"), "kept");
    EXPECT_TRUE(Exists("sub"));
    EXPECT_FALSE(Exists("sub/a.dat")) << "sub was never flushed";
    EXPECT_FALSE(Exists("late.dat"));
    EXPECT_EQ(std::filesystem::status(Posix("keep.dat")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // The same folder is rewritten from the recorded log. With only unflushed writes dropped,
    // names are kept, so sub/a.dat has its flushed bytes, and late.dat does not exist yet at this
    // point.
    ASSERT_TRUE(crash_->Materialise(afterFlush, kUnflushedDropped, 1, folder_, &error)) << error;
    EXPECT_EQ(FileContent("sub/a.dat"), "flushed");
    EXPECT_FALSE(Exists("late.dat"));

    // Another folder may take the state, the recorded one stays as it is.
    ASSERT_TRUE(crash_->Materialise(crash_->Now(), kUnflushedDropped, 1, Posix("elsewhere"), &error))
        << error;
    // Made empty by CREATE_ALWAYS and never flushed, so its bytes are dropped while its name
    // stays.
    EXPECT_EQ(FileContent("elsewhere/late.dat"), "") << "its name is kept, its bytes never flushed";
}

// Folders made by MakeFolders keep their names through a power cut: each one's parent is flushed.
TEST_F(CrashFileSystemTest, FoldersMadeByMakeFoldersSurviveWithTheirNames) {
    // The states are taken with names undone, so each of the four folders must have had its name
    // flushed in its parent to appear.
    ASSERT_TRUE(crash_->Start());
    {
        ScopedFileSystem use(*crash_);
        ASSERT_EQ(MakeFolders(CurrentFileSystem(), Posix("a/b/c"), false), ERROR_SUCCESS);
        ASSERT_EQ(MakeDurableFolder(CurrentFileSystem(), Posix("a/b/c/d"), true), ERROR_SUCCESS);
        // A second call on a folder that exists reports ERROR_ALREADY_EXISTS.
        EXPECT_EQ(MakeDurableFolder(CurrentFileSystem(), Posix("a/b/c/d"), true), ERROR_ALREADY_EXISTS);
    }
    const CrashState state = crash_->StateAt(crash_->Now(), kNamesUndone, 1);
    EXPECT_EQ(Describe(state),
              (std::map<std::string, std::string>{
                  {"a", kFolder}, {"a/b", kFolder}, {"a/b/c", kFolder}, {"a/b/c/d", kFolder}}));
    // The deepest folder, made by MakeDurableFolder with true, carries kPrivateFolderPermissions
    // in the crash state.
    EXPECT_EQ(state.at("a/b/c/d").permissions, kPrivateFolderPermissions);
}

}  // namespace
}  // namespace hhs::test
