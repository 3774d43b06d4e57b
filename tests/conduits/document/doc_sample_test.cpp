// The bundled document sample through the sync manager host: the conduit library loaded by
// file name, a first run that sends and receives, a second run that changes nothing, and the
// settings dialog run through the host with a dialog script.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // The log and the lock files a synchronisation holds change on every run by design.
        if (e.is_regular_file() && name != "HotSync.log" && name != "host.out" && name != ".hhsync.lock" &&
            name.rfind("current_user", 0) != 0)
            files[e.path().string()] = ReadFile(e.path());
    }
    return files;
}

class DocSample : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/docsample-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work = pattern;
        fs::copy(DOC_SAMPLE_DIR, work, fs::copy_options::recursive);
        fs::remove(work / "README.md");
    }
    void TearDown() override { fs::remove_all(work); }

    // In sanitizer builds the host's leak check is off: the host unloads the plug-in, and the
    // never-freed singletons of the layers inside it (kept alive on purpose for static
    // destructors) then look like leaks. The plug-in's own code is leak-checked in-process by
    // the other document tests, which load it without unloading it.
    int Host(const std::string& extra = {}, const std::string& env = {}) {
        const std::string command =
            "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" HHS_CONFIG_DIR='" + (work / "config").string() +
            "' HHS_DESKTOP_DIR='" + (work / "desktop").string() + "' " + env +
            " '" SYNCHOST_PATH "' --quiet --sync-root '" + (work / "sync").string() + "' --handheld '" +
            (work / "handheld").string() +
            "' --conduit '" SCRIBBET_CONDUIT_PATH "' --key 'Software\\Teskavo\\Scribbet' " + extra + " > '" +
            (work / "host.out").string() + "' 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    fs::path work;
};

TEST_F(DocSample, FirstRunSendsAndReceivesSecondChangesNothing) {
    ASSERT_EQ(Host(), 0) << ReadFile(work / "host.out");
    const fs::path dl = work / "sync" / "Demo" / "Scribbet!";
    EXPECT_TRUE(fs::exists(dl / "Sent Items" / "Meeting Notes.txt"));
    EXPECT_TRUE(fs::exists(dl / "Sent Items" / "Packing List.pdb"));
    EXPECT_TRUE(fs::exists(work / "handheld" / "Meeting Notes.pdb"));
    EXPECT_TRUE(fs::exists(work / "handheld" / "Packing List.pdb"));
    const std::string notes = ReadFile(dl / "Incoming" / "Field Notes.txt");
    EXPECT_EQ(notes.rfind("Field notes, Tuesday\r\n\r\nSaw two herons", 0), 0u) << notes;
    EXPECT_FALSE(fs::exists(dl / "Incoming" / "Reading List.txt"));
    const std::string log = ReadFile(work / "sync" / "Demo" / "HotSync.log");
    EXPECT_NE(log.find(" - UPLOADING 'Field Notes' from device"), std::string::npos) << log;
    EXPECT_NE(log.find("20\tScribbetConduit"), std::string::npos) << log;

    const auto before = Snapshot(work);
    ASSERT_EQ(Host(), 0) << ReadFile(work / "host.out");
    EXPECT_EQ(Snapshot(work), before);
}

TEST_F(DocSample, DoNothingTypeLeavesTheSampleAlone) {
    const auto before = Snapshot(work);
    ASSERT_EQ(Host("--sync-type 6"), 0) << ReadFile(work / "host.out");
    EXPECT_EQ(Snapshot(work), before);
    EXPECT_NE(ReadFile(work / "sync" / "Demo" / "HotSync.log").find("Scribbet! doing nothing"),
              std::string::npos);
}

// A handheld file that cannot be read drops out of the sync: the log names it and the host's
// result says the sync was not clean.
TEST_F(DocSample, AnUnreadableHandheldFileMakesTheSyncNotClean) {
    std::ofstream(work / "handheld" / "Broken.pdb") << "not a database";
    EXPECT_EQ(Host(), 1) << ReadFile(work / "host.out");
    EXPECT_NE(ReadFile(work / "host.out").find("not clean: 1 handheld database file could not be read"),
              std::string::npos)
        << ReadFile(work / "host.out");
    EXPECT_NE(
        ReadFile(work / "sync" / "Demo" / "HotSync.log").find("\t8\tSkipped handheld file 'Broken.pdb'"),
        std::string::npos);
}

TEST_F(DocSample, SettingsDialogThroughTheHost) {
    fs::create_directories(work / "desktop");  // the user's desktop exists; the conduit does not make it
    const fs::path script = work / "dialog.txt";
    std::ofstream(script) << "click 1011\ncheck 1007 0\ncheck 1008 1\ncheck 1012 1\nclick 1\n";
    ASSERT_EQ(Host("--configure", "HHS_PRESENTER=scripted HHS_DIALOG_SCRIPT='" + script.string() + "'"), 0)
        << ReadFile(work / "host.out");
    const std::string prefs = ReadFile(work / "sync" / "Demo" / "ScribbetPrefs.txt");
    ASSERT_EQ(prefs.size(), 544u);
    EXPECT_EQ(prefs[524], 0) << "compression turned off";
    EXPECT_TRUE(fs::exists(work / "desktop" / "Scribbet! Items (Demo User).lnk"));
    EXPECT_TRUE(fs::exists(work / "config" / "SendTo" / "Scribbet! (Demo User).lnk"));
}

}  // namespace
