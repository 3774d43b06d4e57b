// The folders the document conduit makes keep their names through a power cut: the download folder
// and its "Incoming" folder are flushed into the folder above them when they are made, before a
// document is saved into "Incoming" and its change marks are reset on the handheld on the strength
// of that save. A folder that is there already costs no flush. The conduit is linked in, so the
// file layer's double sees every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "conduit_fixture.h"
#include "conduit_interface.h"
#include "doc_files.h"
#include "faulty_file_system.h"
#include "sync_testing.h"

CONDUIT_EXPORT long OpenConduit(ConduitProgressFn progress, SyncProperties* properties);

namespace {

using doc_testing::ConduitFolders;
namespace fs = std::filesystem;

long Progress(const char*) {
    return 0;
}

// Record 0 of an uncompressed PalmDOC text, then the text.
std::vector<std::vector<std::uint8_t>> PlainDocument(const std::string& text) {
    std::vector<std::uint8_t> header(16, 0);
    header[1] = 1;  // compression 1: none
    header[4] = static_cast<std::uint8_t>(text.size() >> 24);
    header[5] = static_cast<std::uint8_t>(text.size() >> 16);
    header[6] = static_cast<std::uint8_t>(text.size() >> 8);
    header[7] = static_cast<std::uint8_t>(text.size());
    header[9] = 1;      // one text record
    header[10] = 0x10;  // of 4096 bytes at most
    return {header, std::vector<std::uint8_t>(text.begin(), text.end())};
}

class DocDurableNames : public ConduitFolders {
protected:
    void TearDown() override {
        hhs::sync::UseFileSystem(nullptr);
        hhs::sync::testing::ResetFaults();
        ConduitFolders::TearDown();
    }
    // One sync through `faulty`; its log holds the folder flushes.
    void Run(hhs::FaultyFileSystem& faulty) {
        faulty.RecordNames(true);
        hhs::ScopedFileSystem use(faulty);
        hhs::sync::UseFileSystem(&faulty);
        SyncProperties props{};
        std::snprintf(props.userFolder, sizeof props.userFolder, "%s", user.c_str());
        std::snprintf(props.registryKey, sizeof props.registryKey, "Software\\Teskavo\\Scribbet");
        hhs::sync::ClearLogLines();
        ASSERT_EQ(OpenConduit(Progress, &props), 0) << ::testing::PrintToString(Log());
        hhs::sync::UseFileSystem(nullptr);
    }
    static std::size_t FolderFlushes(const std::vector<hhs::FileEvent>& log, const fs::path& folder) {
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const hhs::FileEvent& e) {
            return e.kind == hhs::FileEventKind::kFlushFolder && e.path == folder.string();
        }));
    }
};

TEST_F(DocDurableNames, TheFoldersMadeAreFlushedBeforeTheSaveAndTheResetRelyOnThem) {
    PutHandheldDocument("Notes", PlainDocument("edited on the handheld\n"), true);
    hhs::FaultyFileSystem faulty;
    Run(faulty);
    ASSERT_EQ(doc_testing::ReadFile(Upload() / "Notes.txt"), "edited on the handheld\r\n");

    const std::vector<hhs::FileEvent> log = faulty.Log();
    auto at = [&](auto match) {
        return static_cast<std::size_t>(std::find_if(log.begin(), log.end(), match) - log.begin());
    };
    const std::size_t incomingMade = at([&](const hhs::FileEvent& e) {
        return e.kind == hhs::FileEventKind::kFlushFolder && e.path == Download().string();
    });
    const std::size_t downloadMade = at([&](const hhs::FileEvent& e) {
        return e.kind == hhs::FileEventKind::kFlushFolder && e.path == user.string();
    });
    const std::size_t saved = at([&](const hhs::FileEvent& e) {
        return e.kind == hhs::FileEventKind::kRename && e.target == (Upload() / "Notes.txt").string();
    });
    ASSERT_LT(saved, log.size());
    const std::size_t reset =
        static_cast<std::size_t>(std::find_if(log.begin() + static_cast<long>(saved), log.end(),
                                              [&](const hhs::FileEvent& e) {
                                                  return e.kind == hhs::FileEventKind::kWrite &&
                                                         e.path.rfind(handheld.string(), 0) == 0;
                                              }) -
                                 log.begin());
    ASSERT_LT(reset, log.size()) << "the change marks were not reset";
    EXPECT_LT(downloadMade, saved) << "the download folder's name is not made durable before the save";
    EXPECT_LT(incomingMade, saved) << "the Incoming folder's name is not made durable before the save";
    // The user folder gets two: the download folder and the folder of the saved copies' records.
    EXPECT_EQ(FolderFlushes(log, user), 2u);
    EXPECT_EQ(FolderFlushes(log, Download()), 1u) << "once per folder made";

    // Once the folders are there, a sync makes none and flushes neither again.
    PutHandheldDocument("More", PlainDocument("more\n"), true);
    hhs::FaultyFileSystem again;
    Run(again);
    EXPECT_EQ(FolderFlushes(again.Log(), user), 0u);
    EXPECT_EQ(FolderFlushes(again.Log(), Download()), 0u);
}

// The record of a saved copy that cannot be written: the copy is saved and the line says the next
// upload goes beside it, which it then does (the conduit can no longer tell the copy is its own).
TEST_F(DocDurableNames, ACopyWhoseRecordCannotBeWrittenIsSaidAndTheNextUploadGoesBeside) {
    PutHandheldDocument("Notes", PlainDocument("from the handheld\n"), true, "notes.pdb");
    hhs::FaultyFileSystem faulty;
    faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kRename, 1).OnlyPaths("ScribbetSaved").AndEveryLater());
    Run(faulty);
    EXPECT_EQ(doc_testing::ReadFile(Upload() / "Notes.txt"), "from the handheld\r\n");
    const std::vector<std::string> log = Log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.rfind("9| - The record of the copy saved to '", 0) == 0 &&
               l.find("' could not be written (I/O error); the next upload of 'Notes' is saved beside it") !=
                   std::string::npos;
    })) << ::testing::PrintToString(log);

    PutHandheldDocument("Notes", PlainDocument("changed on the handheld\n"), true, "notes.pdb");
    hhs::FaultyFileSystem sound;
    Run(sound);
    EXPECT_EQ(doc_testing::ReadFile(Upload() / "Notes.txt"), "from the handheld\r\n");
    EXPECT_EQ(doc_testing::ReadFile(Upload() / "Notes_1.txt"), "changed on the handheld\r\n");
}

// A folder whose name cannot be made durable is not taken as made.
TEST_F(DocDurableNames, AFolderWhoseNameCannotBeFlushedIsNotTakenAsMade) {
    const fs::path folder = user / "Made";
    hhs::FaultyFileSystem faulty;
    hhs::ScopedFileSystem use(faulty);
    faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kFlush, 1).OnlyPaths(user.string()));
    EXPECT_FALSE(EnsureFolder(folder.c_str()));
    EXPECT_EQ(faulty.FaultsHit(), 1u);
}

}  // namespace
