// The document conduit's settings dialog, folder picker, shortcuts and its other exports, with
// the dialogs driven by the scripted presenter.
#include <cstring>

#include "conduit_fixture.h"
#include "conduit_interface.h"
#include "doc_prefs.h"
#include "doc_shortcuts.h"
#include "scripted_presenter.h"
#include "shell_com.h"
#include "shell_link.h"

extern "C" {
// The table test below checks that it writes at most `size` bytes, ends them with a zero, and
// returns 0 even when `size` is 0.
long GetConduitName(char* buffer, WORD size);
DWORD GetConduitVersion();
long ConfigureConduit(ConduitConfig* config);
long GetConduitInfo(int infoType, void* request, void* output, DWORD* size);
// Takes a 352-byte record whose fields the test below writes by byte offset, and checks the record
// before running the dialog.
long CfgConduit(int flag, void* record, DWORD* size);
long CreateDefaultShortcuts(const char* userName);
}

namespace {

using namespace doc_testing;

// Adds helpers to the folder fixture for dialog scripts, configuration records, the stored
// settings and the shortcut files the conduit makes.
class DocSettings : public ConduitFolders {
protected:
    // Runs the next dialogs from `script`; returns the presenter to read its record afterwards.
    hhs::dialog::ScriptedPresenter* Script(const std::string& script) {
        auto presenter = hhs::dialog::ScriptedPresenter::FromScriptText(script);
        // The raw pointer is taken before the move, because `presenter` is empty afterwards; tests
        // read it before another Script call installs a new presenter.
        hhs::dialog::ScriptedPresenter* raw = presenter.get();
        hhs::dialog::SetPresenter(std::move(presenter));
        return raw;
    }
    ConduitConfig Config(int syncType) {
        // Zero-initialised, so `confirmed` and every other field start at 0; the "%s" form cuts
        // the user folder to the field and always ends it with a zero.
        ConduitConfig c{};
        std::snprintf(c.userFolder, sizeof c.userFolder, "%s", user.c_str());
        c.syncType = syncType;
        return c;
    }
    DocPrefs Prefs() {
        DocPrefs p;
        // Reads through the conduit's own loader, so a missing or short file yields the defaults,
        // with their folders made, as the last test shows.
        LoadDocPrefs(p, user.c_str());
        return p;
    }
    fs::path DesktopLink(const std::string& userName = "Demo User") const {
        // The default name is the fixture's user; the colon test writes a users file with another
        // name to change it.
        return desktop / ("Scribbet! Items (" + userName + ").lnk");
    }
    fs::path SendToLink(const std::string& userName = "Demo User") const {
        return config / "SendTo" / ("Scribbet! (" + userName + ").lnk");
    }
    // Target and description of a shortcut file.
    std::pair<std::string, std::string> ReadLink(const fs::path& file) {
        std::string target, description, working;
        // EXPECT rather than ASSERT: a file that does not parse fails the test but still returns
        // empty strings; the working folder is read and dropped.
        EXPECT_TRUE(ParseShellLinkImage(ReadFile(file), &target, &description, &working)) << file;
        return {target, description};
    }
};

// Controls as the script uses them: 1000 the sync box, 1001 and 1003 the two folder fields, 1007
// compression, 1008 the Send To shortcut, 1012 the desktop shortcut, 1 OK and 2 Cancel; the clicks
// on 1010 and 1006 give the lineJoin 2 and afterDownload 1 checked below.
TEST_F(DocSettings, OkSavesEveryFieldAndMakesBothShortcuts) {
    const fs::path docs = root / "My Documents";
    Script(
        "check 1000 0\n"
        "text 1001 " +
        docs.string() +
        "\n"
        "text 1003 " +
        (root / "Back").string() +
        "\n"
        "click 1010\n"
        "click 1006\n"
        "check 1007 0\n"
        "check 1008 1\n"
        "check 1012 1\n"
        "click 1\n");
    ConduitConfig c = Config(0);
    EXPECT_EQ(ConfigureConduit(&c), 0);
    EXPECT_EQ(c.confirmed, 1);
    // Unticking 1000 turned the starting type 0 into 6.
    EXPECT_EQ(c.syncType, 6);
    const std::string file = ReadFile(user / "ScribbetPrefs.txt");
    // The file has a fixed size whatever the folder lengths; the host test reads compression at
    // byte 524 of it.
    ASSERT_EQ(file.size(), 544u);
    const DocPrefs p = Prefs();
    EXPECT_EQ(p.version, 1);
    EXPECT_STREQ(p.downloadFolder, docs.c_str());
    EXPECT_STREQ(p.uploadFolder, (root / "Back").c_str());
    EXPECT_EQ(p.lineJoin, 2);
    EXPECT_EQ(p.afterDownload, 1);
    EXPECT_EQ(p.compress, 0);
    EXPECT_EQ(p.sendToShortcut, 1);
    EXPECT_EQ(p.desktopShortcut, 1);
    // The download folder did not exist before OK; saving the settings makes it.
    EXPECT_TRUE(fs::is_directory(docs));
    EXPECT_EQ(ReadLink(DesktopLink()),
              std::make_pair(docs.string(), std::string("Scribbet! Items (Demo User)")));
    EXPECT_EQ(ReadLink(SendToLink()), std::make_pair(docs.string(), std::string("Scribbet! (Demo User)")));
    // Any COM set up for the shortcuts is released before ConfigureConduit returns.
    EXPECT_FALSE(IsComInitializedOnThisThread());
}

// Only OK is clicked, so the file must come back byte for byte; the shortcuts follow the stored
// flags, desktop on and Send To off.
TEST_F(DocSettings, DialogShowsTheStoredSettingsAndKeepsThemOnOk) {
    DocPrefs stored = Prefs();  // defaults, folders made
    stored.lineJoin = 1;
    stored.afterDownload = 1;
    stored.compress = 0;
    stored.sendToShortcut = 0;
    stored.desktopShortcut = 1;
    ASSERT_TRUE(SaveDocPrefs(stored, user.c_str()));
    const std::string before = ReadFile(user / "ScribbetPrefs.txt");
    Script("click 1\n");
    ConduitConfig c = Config(6);
    EXPECT_EQ(ConfigureConduit(&c), 0);
    EXPECT_EQ(c.syncType, 6) << "the box was not ticked, as the sync type was 6";
    EXPECT_EQ(ReadFile(user / "ScribbetPrefs.txt"), before);
    EXPECT_TRUE(fs::exists(DesktopLink()));
    EXPECT_FALSE(fs::exists(SendToLink()));
}

TEST_F(DocSettings, FoldersAreShownAndStoredInOnePathStyle) {
    // A settings file written before, with "\\" after the user folder, and a folder typed with
    // backslashes: the dialog shows, and the file then stores, '/' throughout.
    DocPrefs old = Prefs();
    SetDocFolder(old.downloadFolder, user.string() + "\\Scribbet!");
    SetDocFolder(old.uploadFolder, user.string() + "\\Scribbet!\\Incoming");
    ASSERT_TRUE(SaveDocPrefs(old, user.c_str()));
    ASSERT_NE(ReadFile(user / "ScribbetPrefs.txt").find("\\Scribbet!\\Incoming"), std::string::npos);
    const std::string typed = root.string() + "\\Back\\Up";
    // "snapshot" puts every control into the record before the typed change, so the record shows
    // the folders as the dialog first displayed them, each as `  <id> edit "<text>"`.
    hhs::dialog::ScriptedPresenter* p = Script("snapshot\ntext 1003 " + typed + "\nclick 1\n");
    ConduitConfig c = Config(0);
    EXPECT_EQ(ConfigureConduit(&c), 0);
    const std::string record = p->RecordText();
    EXPECT_NE(record.find("  1001 edit \"" + user.string() + "/Scribbet!\""), std::string::npos) << record;
    EXPECT_NE(record.find("  1003 edit \"" + user.string() + "/Scribbet!/Incoming\""), std::string::npos)
        << record;
    const std::string file = ReadFile(user / "ScribbetPrefs.txt");
    // No backslash is left anywhere in the file, neither the converted old folder nor the typed
    // one.
    EXPECT_EQ(file.find('\\'), std::string::npos);
    const DocPrefs stored = Prefs();
    EXPECT_EQ(std::string(stored.downloadFolder), user.string() + "/Scribbet!");
    EXPECT_EQ(std::string(stored.uploadFolder), root.string() + "/Back/Up");
    // The shortcuts point at the same folder, in the same style.
    EXPECT_EQ(ReadLink(DesktopLink()).first, user.string() + "/Scribbet!");
}

TEST_F(DocSettings, CancelLeavesTheSettingsFileAndRecordUntouched) {
    DocPrefs stored = Prefs();
    ASSERT_TRUE(SaveDocPrefs(stored, user.c_str()));
    const std::string before = ReadFile(user / "ScribbetPrefs.txt");
    // A changed folder and an unticked box, then Cancel: neither may reach the file, the record or
    // the disk.
    Script("text 1001 " + (root / "elsewhere").string() + "\ncheck 1012 0\nclick 2\n");
    ConduitConfig c = Config(0);
    // Cancel returns -1 and leaves `confirmed` and `syncType` as they were set.
    EXPECT_EQ(ConfigureConduit(&c), -1);
    EXPECT_EQ(c.confirmed, 0);
    EXPECT_EQ(c.syncType, 0);
    EXPECT_EQ(ReadFile(user / "ScribbetPrefs.txt"), before);
    EXPECT_FALSE(fs::exists(root / "elsewhere"));
    EXPECT_FALSE(fs::exists(DesktopLink()));
}

TEST_F(DocSettings, FolderThatCannotBeCreatedKeepsTheUserInTheDialog) {
    // The parent "missing" does not exist, so making "deeper" fails.
    const std::string impossible = (root / "missing" / "deeper").string();
    const fs::path fine = root / "fine";
    // The first OK fails and the dialog stays open, so the script goes on with the second text and
    // OK, which succeeds.
    auto* presenter =
        Script("text 1001 " + impossible + "\nclick 1\ntext 1001 " + fine.string() + "\nclick 1\n");
    ConduitConfig c = Config(0);
    EXPECT_EQ(ConfigureConduit(&c), 0);
    const std::string record = presenter->RecordText();
    EXPECT_NE(record.find("ERROR : The directory '" + impossible +
                          "' could not be created.  Please check the path and try again, or use the 'Browse' "
                          "button to select an existing directory"),
              std::string::npos)
        << record;
    // The message box is titled "ERROR".
    EXPECT_NE(record.find("\"ERROR\""), std::string::npos) << record;
    EXPECT_STREQ(Prefs().downloadFolder, fine.c_str());
    EXPECT_EQ(c.confirmed, 1);
}

// Settings that are there but cannot be read are not shown as defaults, which OK would store over
// them: a message names the file and the cause, and the dialog is not shown.
TEST_F(DocSettings, SettingsThatCannotBeReadAreNamedAndNotReplaced) {
    // A directory in place of the file makes every read fail while the path still exists.
    fs::create_directories(user / "ScribbetPrefs.txt");  // nothing can read a file there
    auto* presenter = Script("click 1\n");
    ConduitConfig c = Config(0);
    EXPECT_EQ(ConfigureConduit(&c), -1);
    const std::string record = presenter->RecordText();
    EXPECT_NE(
        record.find(
            "Unable to read the settings in " + (user / "ScribbetPrefs.txt").string() +
            ": permission denied (or not a regular file). Nothing was done and no setting was changed; "),
        std::string::npos)
        << record;
    EXPECT_EQ(c.confirmed, 0);
    EXPECT_TRUE(fs::is_directory(user / "ScribbetPrefs.txt"));
    // The default download folder is neither made nor used when the settings cannot be read.
    EXPECT_FALSE(fs::exists(Download()));
    EXPECT_FALSE(fs::exists(DesktopLink()));
}

TEST_F(DocSettings, UntickingTheDesktopBoxRemovesItsShortcut) {
    // The first run stores both shortcut flags on; the second clears only the desktop one.
    Script("check 1012 1\ncheck 1008 1\nclick 1\n");
    ConduitConfig c = Config(0);
    ASSERT_EQ(ConfigureConduit(&c), 0);
    ASSERT_TRUE(fs::exists(DesktopLink()));
    Script("check 1012 0\nclick 1\n");
    ASSERT_EQ(ConfigureConduit(&c), 0);
    EXPECT_FALSE(fs::exists(DesktopLink()));
    // The Send To shortcut, still wanted by the stored flag, stays.
    EXPECT_TRUE(fs::exists(SendToLink()));
}

TEST_F(DocSettings, ShortcutThatCannotBeMadeShowsAMessageAndKeepsTheSettings) {
    // With no desktop folder the desktop shortcut fails; the message is shown, yet the return is
    // 0, the settings are saved and the Send To shortcut is still made.
    fs::remove_all(desktop);  // the desktop folder is the user's and is not made here
    auto* presenter = Script("check 1007 0\nclick 1\n");
    ConduitConfig c = Config(0);
    EXPECT_EQ(ConfigureConduit(&c), 0);
    const std::string record = presenter->RecordText();
    EXPECT_NE(record.find("An unexpected error occurred attempting to create the desktop shortcut"),
              std::string::npos)
        << record;
    EXPECT_EQ(Prefs().compress, 0);
    EXPECT_TRUE(fs::exists(SendToLink()));
}

TEST_F(DocSettings, BrowsePicksAFolderAndKeepsItsLetterCase) {
    const fs::path start = root / "pick";
    fs::create_directories(start / "CamelCase");
    fs::create_directories(start / "other");
    // The picker opens in the folder of the field: its list holds the folders from "/" down to it,
    // then its sub-folders.
    int depth = 1;
    for (const auto& part : start.relative_path()) {
        (void)part;
        ++depth;
    }
    // The double-click picks the first sub-folder, the first OK closes the picker and the second
    // closes the settings dialog.
    Script("text 1001 " + start.string() + "\nclick 1002\ndblclick 1121 " + std::to_string(depth) +
           "\nclick 1\nclick 1\n");
    ConduitConfig c = Config(0);
    EXPECT_EQ(ConfigureConduit(&c), 0);
    EXPECT_STREQ(Prefs().downloadFolder, (start / "CamelCase").c_str());
}

TEST_F(DocSettings, ColonInTheUserNameIsReplacedInTheFileNameOnly) {
    // A users file line is number, tab, user name, tab, user folder.
    WriteFile(syncRoot / "users.txt", "7\tA:B\tDemo\n");
    Script("click 1\n");
    ConduitConfig c = Config(0);
    ASSERT_EQ(ConfigureConduit(&c), 0);
    ASSERT_TRUE(fs::exists(desktop / "Scribbet! Items (A_B).lnk"));
    // The colon becomes '_' in the file name only; the description keeps "A:B".
    EXPECT_EQ(ReadLink(desktop / "Scribbet! Items (A_B).lnk").second, "Scribbet! Items (A:B)");
}

TEST_F(DocSettings, CfgConduitChecksItsRecordThenRunsTheDialog) {
    // Record layout as written here: version at 0, user folder of 260 bytes at 80, sync type at
    // 340, new sync type at 344, confirmed at 348.
    BYTE record[352] = {};
    DWORD size = 352;
    auto put = [&](size_t at, std::int32_t v) { std::memcpy(record + at, &v, 4); };
    put(0, 1);
    std::snprintf(reinterpret_cast<char*>(record + 80), 260, "%s", user.c_str());
    put(340, 6);
    DWORD wrong = 351;
    struct Case {
        int flag;
        void* record;
        DWORD* size;
        long expected;
    };
    // Each check has its own code: null record 4212, null size 4216, size other than 352 is 4218,
    // flag 1 is 4217.
    for (const Case& k : {Case{0, nullptr, &size, 4212}, Case{0, record, nullptr, 4216},
                          Case{0, record, &wrong, 4218}, Case{1, record, &size, 4217}}) {
        EXPECT_EQ(CfgConduit(k.flag, k.record, k.size), k.expected);
    }
    put(0, 2);
    // A version other than 1 is refused with 4219 before any dialog.
    EXPECT_EQ(CfgConduit(0, record, &size), 4219);
    put(0, 1);
    Script("check 1000 1\nclick 1\n");
    EXPECT_EQ(CfgConduit(0, record, &size), 0);
    std::int32_t newType = -1, confirmed = -1;
    std::memcpy(&newType, record + 344, 4);
    std::memcpy(&confirmed, record + 348, 4);
    // Ticking 1000 gives the new type 0, written back into the record along with confirmed.
    EXPECT_EQ(newType, 0);
    EXPECT_EQ(confirmed, 1);
    Script("click 2\n");
    // Cancel returns -1 through CfgConduit as through ConfigureConduit.
    EXPECT_EQ(CfgConduit(0, record, &size), -1);
}

TEST(DocExports, GetConduitInfoTable) {
    // A request is two words, a version that must be 1 and a size that must be 80; a change to
    // either gives 4213.
    std::int32_t goodRequest[2] = {1, 80};
    std::int32_t badVersion[2] = {2, 80};
    std::int32_t badSize[2] = {1, 81};
    struct Case {
        int type;
        void* request;
        DWORD size;
        bool output;
        bool sizePointer;
        long expected;
        std::uint32_t value;  // first word of the output after the call (0xA5A5A5A5 = unchanged)
    };
    // Type 0 needs an output (4209), a size pointer (4215) and a request (4212); types 1 and 2
    // take exactly four bytes, else 4211; type 3 is unknown, 4208; every failure leaves the output
    // unchanged.
    const Case cases[] = {
        {0, goodRequest, 16, false, true, 4209, 0xA5A5A5A5u},
        {0, goodRequest, 16, true, false, 4215, 0xA5A5A5A5u},
        {0, nullptr, 16, true, true, 4212, 0xA5A5A5A5u},
        {0, badVersion, 16, true, true, 4213, 0xA5A5A5A5u},
        {0, badSize, 16, true, true, 4213, 0xA5A5A5A5u},
        {1, nullptr, 8, true, true, 4211, 0xA5A5A5A5u},
        {1, nullptr, 4, true, true, 0, 1536},
        {2, nullptr, 4, true, true, 0, 0},
        {2, nullptr, 2, true, true, 4211, 0xA5A5A5A5u},
        {3, nullptr, 4, true, true, 4208, 0xA5A5A5A5u},
    };
    for (const Case& c : cases) {
        std::uint8_t out[16];
        std::memset(out, 0xA5, sizeof out);
        DWORD size = c.size;
        EXPECT_EQ(
            GetConduitInfo(c.type, c.request, c.output ? out : nullptr, c.sizePointer ? &size : nullptr),
            c.expected)
            << "type " << c.type << " size " << c.size;
        std::uint32_t first;
        std::memcpy(&first, out, 4);
        EXPECT_EQ(first, c.value) << "type " << c.type << " size " << c.size;
    }
    char name[12];
    std::memset(name, 0x5A, sizeof name);
    DWORD size = 6;
    // With size 6 the name is cut to five characters plus its zero, and byte 6 is left alone.
    EXPECT_EQ(GetConduitInfo(0, goodRequest, name, &size), 0);
    EXPECT_EQ(std::string(name, 6), std::string("Scrib\0", 6));
    EXPECT_EQ(name[6], 0x5A);
}

TEST(DocExports, GetConduitNameNeverWritesPastTheSize) {
    struct Case {
        WORD size;
        std::string expected;
    };
    // Room left after the name is zero-filled, as with size 20: nine characters and eleven zeros;
    // size 0 writes nothing.
    for (const Case& c : {Case{1, std::string("\0", 1)}, Case{4, std::string("Scr\0", 4)},
                          Case{20, std::string("Scribbet!") + std::string(11, '\0')}, Case{0, ""}}) {
        char buffer[24];
        std::memset(buffer, 0x5A, sizeof buffer);
        EXPECT_EQ(GetConduitName(buffer, c.size), 0);
        EXPECT_EQ(std::string(buffer, c.size), c.expected);
        EXPECT_EQ(buffer[c.size], 0x5A) << "size " << c.size;
    }
    EXPECT_EQ(GetConduitVersion(), 257u);
}

TEST_F(DocSettings, CreateDefaultShortcutsResults) {
    // Success makes the default folder under the user folder and points both shortcuts at it.
    EXPECT_EQ(CreateDefaultShortcuts("demo user"), 0);  // the name is matched ignoring case
    EXPECT_TRUE(fs::is_directory(user / "Scribbet!"));
    EXPECT_EQ(ReadLink(DesktopLink()).first, (user / "Scribbet!").string());
    EXPECT_EQ(ReadLink(SendToLink()).second, "Scribbet! (Demo User)");
    // -3 for a user the users file does not hold.
    EXPECT_EQ(CreateDefaultShortcuts("Nobody"), -3);

    setenv("HHS_COM_INIT_RESULT", "80004005", 1);
    // A failed COM start comes back as its own result code.
    EXPECT_EQ(CreateDefaultShortcuts("Demo User"), static_cast<long>(E_FAIL));
    unsetenv("HHS_COM_INIT_RESULT");

    fs::remove_all(desktop);
    // -6 when the desktop folder is missing, -7 when the configuration folder cannot be used.
    EXPECT_EQ(CreateDefaultShortcuts("Demo User"), -6);
    fs::create_directories(desktop);
    setenv("HHS_CONFIG_DIR", "/proc/no-config-here", 1);
    EXPECT_EQ(CreateDefaultShortcuts("Demo User"), -7);
    setenv("HHS_CONFIG_DIR", config.c_str(), 1);

    // A folder in drive form names that drive's folder; it is not joined onto the root folder.
    fs::create_directories(root / "c" / "Users" / "win");
    setenv("HHS_DRIVE_C", (root / "c").c_str(), 1);
    // The drive letter is mapped through HHS_DRIVE_C, so "c:\Users\win" names root/c/Users/win.
    WriteFile(syncRoot / "users.txt", "7\tDemo User\tc:\\Users\\win\n");
    EXPECT_EQ(CreateDefaultShortcuts("Demo User"), 0);
    EXPECT_EQ(ReadLink(DesktopLink()).first, (root / "c" / "Users" / "win" / "Scribbet!").string());
    unsetenv("HHS_DRIVE_C");

    WriteFile(syncRoot / "users.txt", "7\tDemo User\tGone\n");
    // -5 when the user folder does not exist; -3 again with no users file and -2 with no root
    // folder.
    EXPECT_EQ(CreateDefaultShortcuts("Demo User"), -5);
    hhs::sync::ConfigureSession({handheld.string(), (root / "no-root").string(), user.string()});
    EXPECT_EQ(CreateDefaultShortcuts("Demo User"), -3) << "no users file";
    unsetenv("HHS_SYNC_ROOT");
    hhs::sync::ConfigureSession({handheld.string(), "", user.string()});
    EXPECT_EQ(CreateDefaultShortcuts("Demo User"), -2) << "no root folder";
    EXPECT_FALSE(IsComInitializedOnThisThread());
}

TEST_F(DocSettings, SettingsFileFieldsAreAlwaysTerminated) {
    // A file holding no zero bytes at all, and a short one.
    WriteFile(user / "ScribbetPrefs.txt", std::string(544, 'x'));
    DocPrefs p = Prefs();
    EXPECT_EQ(std::strlen(p.downloadFolder), 259u);
    EXPECT_EQ(std::strlen(p.uploadFolder), 259u);
    // A file shorter than 544 bytes is treated as no file: the defaults come back, compression on,
    // with the upload folder made.
    WriteFile(user / "ScribbetPrefs.txt", std::string(100, 'x'));
    p = Prefs();
    EXPECT_EQ(std::string(p.downloadFolder), user.string() + "/Scribbet!");
    EXPECT_EQ(std::string(p.uploadFolder), user.string() + "/Scribbet!/Incoming");
    EXPECT_EQ(p.compress, 1);
    EXPECT_TRUE(fs::is_directory(Upload()));
}

}  // namespace
