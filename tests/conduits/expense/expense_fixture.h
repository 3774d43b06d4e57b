// A temporary user, handheld folder and desktop data file (a copy of the empty template) for running
// the expense conduit through the sync layer, with helpers that put expense records on the
// handheld, read them back, and read the desktop data file through the expense library.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chunk_block.h"
#include "conduit_interface.h"
#include "conduit_prefs.h"
#include "expense_app_info.h"
#include "expense_databases.h"
#include "hhs/byte_order.h"
#include "pdb_format.h"
#include "registry_api.h"
#include "sample_records.h"
#include "sync_host.h"
#include "sync_testing.h"
#include "tbxdb2.h"

namespace expense_testing {

namespace fs = std::filesystem;
using namespace tbconduit::sample;

// Reads the whole file as raw bytes; a file that cannot be opened leaves the stream failed, so the
// result is an empty string rather than an error.
inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The plug-in and the expense library it links against, both loaded by file name.
struct ExpenseLibraries {
    // Handles from dlopen; either stays null when its library fails to load, and then the
    // constructor leaves every function pointer null.
    void* conduit = nullptr;
    void* tbx = nullptr;
    OpenConduitFn open = nullptr;
    decltype(&OpenTBX) openTbx = nullptr;
    decltype(&CloseTBX) closeTbx = nullptr;
    decltype(&TBXBeginEnvIter) beginEnvelopes = nullptr;
    decltype(&TBXGetNextEnvelope) nextEnvelope = nullptr;
    decltype(&TBXBeginTransIter) beginTransactions = nullptr;
    decltype(&TBXGetNextTrans) nextTransaction = nullptr;
    decltype(&TBXBeginSplitIter) beginSplits = nullptr;
    decltype(&TBXGetNextSplit) nextSplit = nullptr;
    decltype(&TBXGetMultiGuests) guests = nullptr;
    decltype(&TBXBeginCityListIteration) beginCities = nullptr;
    decltype(&TBXGetNextCity) nextCity = nullptr;
    decltype(&TBXGetNumTxn) transactionCount = nullptr;
    decltype(&TBXAddCity) addCity = nullptr;
    decltype(&TBXAddEnvelope) addEnvelope = nullptr;

    // RTLD_NOW resolves every symbol when the library loads, so a missing dependency fails here
    // and not at a later call; RTLD_LOCAL keeps each library's symbols out of the global
    // namespace.
    ExpenseLibraries() {
        conduit = dlopen(TB_CONDUIT_PATH, RTLD_NOW | RTLD_LOCAL);
        tbx = dlopen(TBXDB2_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!conduit || !tbx) return;
        // Only OpenConduit comes from the plug-in; every other entry point is looked up in the
        // expense library through Bind.
        open = reinterpret_cast<OpenConduitFn>(dlsym(conduit, "OpenConduit"));
        Bind(openTbx, "OpenTBX");
        Bind(closeTbx, "CloseTBX");
        Bind(beginEnvelopes, "TBXBeginEnvIter");
        Bind(nextEnvelope, "TBXGetNextEnvelope");
        Bind(beginTransactions, "TBXBeginTransIter");
        Bind(nextTransaction, "TBXGetNextTrans");
        Bind(beginSplits, "TBXBeginSplitIter");
        Bind(nextSplit, "TBXGetNextSplit");
        Bind(guests, "TBXGetMultiGuests");
        Bind(beginCities, "TBXBeginCityListIteration");
        Bind(nextCity, "TBXGetNextCity");
        Bind(transactionCount, "TBXGetNumTxn");
        Bind(addCity, "TBXAddCity");
        Bind(addEnvelope, "TBXAddEnvelope");
    }
    // The pointer type is deduced from the field passed in, so each name is cast to the signature
    // its field declares; a symbol that is not found leaves the field null.
    template <typename F>
    void Bind(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(tbx, name));
    }
    // Only these seven pointers are checked; the envelope, transaction, split, guest and
    // city-start iterators are not part of the result.
    bool ok() const {
        return open && openTbx && closeTbx && nextCity && transactionCount && addCity && addEnvelope;
    }
};

// A function-local static is built once, on the first call in the process, and is never unloaded,
// so every test shares the same handles and whatever state the libraries keep.
inline const ExpenseLibraries& Libraries() {
    static ExpenseLibraries libraries;
    return libraries;
}

// What the desktop data file holds, read through the expense library.
struct DesktopTransaction {
    // Value-initialised, so any field the library does not fill reads as zero.
    TBXTransRecord record{};
    std::vector<TBXSplitRecord> splits;
    std::string guests;  // the attendee list, entries "name TAB third TAB second" joined by '|'
};
struct DesktopEnvelope {
    TBXEnvelopeRecord record{};
    std::vector<DesktopTransaction> transactions;
};
// When opened is false, OpenTBX returned 0 and both vectors stay empty.
struct DesktopContents {
    bool opened = false;
    std::vector<DesktopEnvelope> envelopes;  // of "Main Folder"
    std::vector<std::string> cities;
};

// Fixed-size text fields may fill their whole array with no terminating NUL; strnlen stops at
// size. For example, a 32-byte merchant of 32 letters gives 32 characters, and "Taxi" followed by
// zeros gives "Taxi".
inline std::string Field(const char* text, std::size_t size) {
    return std::string(text, strnlen(text, size));
}

// Handheld record attributes and expense categories.
constexpr BYTE kDirty = SYNC_REC_DIRTY;
// Category bits of a handheld record; combined as 0x01 | 0x08 they give 0x09, the category the
// envelope cases use for a linked record.
constexpr std::uint8_t kChangedOnHandheld = 0x01;
constexpr std::uint8_t kWrittenByDesktop = 0x08;

// The folders, settings and log of one expense sync, for a conduit reached either way: loaded by
// file name (ExpenseConduitTest) or linked in.
class ExpenseFolders : public ::testing::Test {
protected:
    // The registry key that WriteSettings saves preferences under and that RunConduit passes to
    // the plug-in in props.registryKey.
    static constexpr char kKey[] = "Software\\Teskavo\\Tabrio";
    // HHS_DRIVE_C points at root/c, where SetUp places TBX.DAT, so this path and dataFile name the
    // same file.
    static constexpr char kDataFile[] = "C:\\Tabrio\\TBX.DAT";

    // mkdtemp rewrites the XXXXXX in place, so pattern must be writable and afterwards holds the
    // created folder's name. The environment is set before ConfigureSession and WriteSettings so
    // that both see the temporary folders. DISPLAY is removed so that no desktop window is found
    // unless a test sets one.
    void SetUp() override {
        std::string pattern = TempBase() + "/tbconduit-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        handheld = root / "handheld";
        syncRoot = root / "sync";
        user = syncRoot / "Demo";
        for (const fs::path& p : {handheld, user, root / "desktop", root / "config", root / "c" / "Tabrio"})
            fs::create_directories(p);
        dataFile = root / "c" / "Tabrio" / "TBX.DAT";
        // copy_file throws if the destination exists; the folder is freshly made each time, so it
        // never does here.
        fs::copy_file(TBX_TEMPLATE_PATH, dataFile);
        std::ofstream(syncRoot / "users.txt") << "7\tDemo User\tDemo\n";
        setenv("HHS_DESKTOP_DIR", (root / "desktop").c_str(), 1);
        setenv("HHS_CONFIG_DIR", (root / "config").c_str(), 1);
        setenv("HHS_DRIVE_C", (root / "c").c_str(), 1);
        setenv("HHS_PRESENTER", "scripted", 1);
        unsetenv("DISPLAY");
        // Clears faults armed by an earlier test before the session is configured.
        hhs::sync::testing::ResetFaults();
        hhs::sync::ConfigureSession({handheld.string(), syncRoot.string(), user.string()});
        WriteSettings();
    }
    // The error_code overload keeps a failed removal from throwing during teardown; Restart relies
    // on calling TearDown and then SetUp.
    void TearDown() override {
        hhs::sync::testing::ResetFaults();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // The folder the session's folders are made in.
    virtual std::string TempBase() const { return "/tmp"; }

    // The key is created before the preferences are saved into it. An ASSERT failing inside this
    // void helper returns only from the helper, so SetUp carries on after it.
    void WriteSettings() {
        HKEY handle = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &handle, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(handle);
        conduit::ConduitPrefs prefs{};
        conduit::CopyField(prefs.outputPath, sizeof prefs.outputPath, kDataFile);
        prefs.flags = conduit::kDefaultPrefsFlags;
        ASSERT_TRUE(conduit::SaveConduitPrefs(prefs, kKey, conduit::PrefsKind::kExpense));
    }

    // The log is cleared first so that Log() reports this run alone. The callback answers 0 to
    // every message. The props struct is zeroed, and snprintf truncates a long path while always
    // leaving it terminated.
    long RunConduit(OpenConduitFn open) {
        SyncProperties props{};
        std::snprintf(props.userFolder, sizeof props.userFolder, "%s", user.c_str());
        std::snprintf(props.registryKey, sizeof props.registryKey, "%s", kKey);
        hhs::sync::ClearLogLines();
        return open([](const char*) -> long { return 0; }, &props);
    }

    // Log lines of the last run as "code|text".
    std::vector<std::string> Log() const {
        std::vector<std::string> out;
        for (const auto& line : hhs::sync::LogLinesOfThisRun())
            out.push_back(std::to_string(line.activity) + "|" + line.text);
        return out;
    }
    // Only a whole line matches exactly; a prefix or substring does not.
    bool Logged(const std::string& line) const {
        const auto log = Log();
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    // The handheld database `name` (empty name when it is not there).
    hhs::pdb::Database HandheldDb(const std::string& name) const {
        for (const auto& entry : fs::directory_iterator(handheld)) {
            const std::string bytes = ReadFile(entry.path());
            hhs::pdb::Database db;
            if (hhs::pdb::Parse(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), db, nullptr) ==
                    hhs::pdb::ParseResult::kOk &&
                db.name == name)
                return db;
        }
        return {};
    }
    fs::path HandheldPath(const std::string& name) const { return handheld / (name + ".pdb"); }
    // First removes every file whose header holds the same database name, so a copy under another
    // file name is not left beside the one written as name + ".pdb".
    void PutHandheldDb(const hhs::pdb::Database& db) {
        for (const auto& entry : fs::directory_iterator(handheld))
            if (HandheldDbNameOf(entry.path()) == db.name) fs::remove(entry.path());
        const auto image = hhs::pdb::Serialize(db);
        std::ofstream(HandheldPath(db.name), std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    // Parses only the header; a file whose header does not parse yields an empty name.
    static std::string HandheldDbNameOf(const fs::path& p) {
        const std::string bytes = ReadFile(p);
        hhs::pdb::Database db;
        if (hhs::pdb::ParseHeader(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), db, nullptr) !=
            hhs::pdb::ParseResult::kOk)
            return {};
        return db.name;
    }
    // Marks transactions pending in the transaction database's application-info block, as the
    // handheld does when one is entered.
    static void MarkPending(hhs::pdb::Database& transactions) {
        // A missing or too-short block is replaced by a fresh one and its old bytes are dropped; a
        // block long enough is kept and only the pending byte is set.
        if (transactions.appInfo.size() < tbconduit::kExpenseAppInfoSize) {
            const auto fresh = tbconduit::NewExpenseAppInfo();
            transactions.appInfo.assign(fresh.begin(), fresh.end());
        }
        transactions.hasAppInfo = true;
        transactions.appInfo[tbconduit::kAppInfoTransactionsPending] = 1;
    }

    // All of these are set by SetUp and remain valid until TearDown removes root.
    fs::path root, handheld, syncRoot, user, dataFile;
};

// The plug-in and the expense library loaded by file name, the desktop read back through them.
class ExpenseConduitTest : public ExpenseFolders {
protected:
    // The libraries are checked before any folder is made, so a failed load stops the test with
    // dlerror's text and leaves nothing on disk.
    void SetUp() override {
        ASSERT_TRUE(Libraries().ok()) << dlerror();
        ExpenseFolders::SetUp();
    }

    long Run() { return RunConduit(Libraries().open); }

    // Envelopes of "Main Folder" are read first, then each envelope's transactions. Their ids are
    // kept in a parallel vector, so ids[i] belongs to transactions[i] when splits and guests are
    // fetched in a second loop.
    DesktopContents Desktop() const {
        const ExpenseLibraries& l = Libraries();
        DesktopContents out;
        if (l.openTbx(dataFile.c_str()) == 0) return out;
        out.opened = true;
        l.beginEnvelopes("Main Folder");
        TBXEnvelopeRecord envelope{};
        while (l.nextEnvelope(&envelope) > 0) out.envelopes.push_back({envelope, {}});
        for (DesktopEnvelope& e : out.envelopes) {
            const std::string name = Field(e.record.name, sizeof e.record.name);
            l.beginTransactions("Main Folder", name.c_str());
            TBXTransRecord trans{};
            std::vector<std::int32_t> ids;
            std::int32_t id;
            // A positive return is the transaction's id; zero or a negative value ends the
            // iteration.
            while ((id = l.nextTransaction(&trans)) > 0) {
                e.transactions.push_back({trans, {}, {}});
                ids.push_back(id);
            }
            for (std::size_t i = 0; i < ids.size(); ++i) {
                DesktopTransaction& t = e.transactions[i];
                if (l.beginSplits(ids[i]) > 0) {
                    TBXSplitRecord split{};
                    while (l.nextSplit(&split) > 0) t.splits.push_back(split);
                }
                // The buffer is zero-filled, so the list of NUL-separated entries always ends in
                // an empty one. The loop joins the entries with '|'; for example, "Ana\0Joe\0\0"
                // becomes "Ana|Joe".
                std::vector<char> list(4096, '\0');
                if (l.guests(ids[i], 0, list.data(), static_cast<std::int32_t>(list.size())) > 0)
                    for (const char* p = list.data(); *p; p += std::strlen(p) + 1)
                        t.guests += (t.guests.empty() ? "" : "|") + std::string(p);
            }
        }
        l.beginCities();
        // This single buffer is reused for every city without being cleared between calls.
        char city[256] = {};
        while (l.nextCity(city) > 0) out.cities.emplace_back(city);
        // The file is closed after each read so that the plug-in can open it in the next run.
        l.closeTbx();
        return out;
    }

    // Adds a city to the desktop data file, as the desktop program would.
    void AddDesktopCity(const std::string& name) const {
        const ExpenseLibraries& l = Libraries();
        // A failed open returns from this helper only; the calling test continues with the failure
        // recorded.
        ASSERT_NE(l.openTbx(dataFile.c_str()), 0);
        EXPECT_GT(l.addCity(name.c_str()), 0);
        l.closeTbx();
    }

    // Adds an envelope of `status` (0 new, 1 in progress, 2 submitted) to "Main Folder".
    void AddDesktopEnvelope(const std::string& name, std::uint16_t status) const {
        const ExpenseLibraries& l = Libraries();
        ASSERT_NE(l.openTbx(dataFile.c_str()), 0);
        TBXEnvelopeRecord envelope{};
        envelope.status = status;
        // snprintf cuts a name longer than the record's field and always terminates it.
        std::snprintf(envelope.name, sizeof envelope.name, "%s", name.c_str());
        EXPECT_GT(l.addEnvelope("Main Folder", &envelope), 0);
        l.closeTbx();
    }
};

}  // namespace expense_testing
