// The expense sync killed with SIGKILL: synchost runs the plug-in over a handheld holding 200
// pending transactions, each with a description of its own, and is killed at moments spread over a
// clean run; then clean syncs run. Every transaction must then be in the data file exactly once
// and marked posted on the handheld: none lost, none doubled, none marked without being written;
// the envelope must have reached the desktop with its user information, and the cities new on the
// handheld must be in the data file once and in the handheld list once; an envelope the desktop no
// longer has, linked and changed on the handheld, must be gone from the handheld with every
// transaction of it.
// TB_SYNC_KILL_TRIALS sets the number of kills and TB_SYNC_KILL_TRANSACTIONS the transactions (the
// long runs under bench/sync_kills/ use 100 kills, and 600 transactions for several batches).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "expense_app_info.h"
#include "pdb_format.h"
#include "process_kill.h"
#include "sample_records.h"
#include "tbxdb2.h"
#include "upload_intent.h"
#include "readable_test_name.h"
#include "win_path.h"

namespace {

namespace fs = std::filesystem;
using namespace tbconduit::sample;

constexpr std::uint32_t kEnvelopeId = 0x2001;
constexpr char kEnvelopeName[] = "Kill Trip";
constexpr char kEmployee[] = "Kill Employee";  // the envelope's first user text
constexpr WORD kTagDescription = 8398;         // the desktop's freeText99
constexpr int kCities = 12;                    // new in the handheld's list
constexpr BYTE kKindCity = 106;
// The envelope the desktop does not have and its posted transactions: the sync deletes them.
constexpr std::uint32_t kGoneId = 0x2002;
constexpr std::uint32_t kFirstGoneTransactionId = 0x1001;
constexpr std::uint32_t kGoneTransactions = 5;

bool OfTheGoneEnvelope(std::uint32_t uniqueId) {
    return uniqueId >= kFirstGoneTransactionId && uniqueId < kFirstGoneTransactionId + kGoneTransactions;
}

int FromEnvironment(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

int Trials() {
    return FromEnvironment("TB_SYNC_KILL_TRIALS", 6);
}

// Transactions on the handheld; more than one upload batch with TB_SYNC_KILL_TRANSACTIONS above 256.
int Transactions() {
    return FromEnvironment("TB_SYNC_KILL_TRANSACTIONS", 200);
}

std::string Description(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "kill note %03d", n);
    return text;
}

std::string CityName(int n) {
    return "Kill City " + std::to_string(n);
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteDatabase(const fs::path& folder, const hhs::pdb::Database& db) {
    const std::vector<std::uint8_t> image = hhs::pdb::Serialize(db);
    std::ofstream(folder / (hhs::ToSafeFileName(db.name) + ".pdb"), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

// Transaction `n` of the trip; some have guests or splits.
TransactionFields FieldsOf(int n) {
    TransactionFields t;
    t.envelopeId = kEnvelopeId;
    t.day = 1 + n % 28;
    t.amount = std::to_string(10 + n) + ".25";
    t.merchant = "Merchant " + std::to_string(n % 7);
    t.texts = {{kTagDescription, Description(n)}};
    if (n % 10 == 3) t.attendees = "Ana Costa\\Acme\\Sales";
    if (n % 20 == 7) {
        t.type = "Hotels";
        t.handheldType = 5;
        t.splits = "0\\\\Room\\5.00\t0\\\\Breakfast\\5.25";
        t.amount = "10.25";
    }
    return t;
}

// The handheld of a long trip: one new envelope with 200 transactions, some with guests or splits;
// with `withGone`, also the envelope the desktop does not have, with its posted transactions.
void WriteHandheld(const fs::path& folder, bool withGone) {
    constexpr std::uint8_t changed = 0x01;
    hhs::pdb::Database envelopes = NewDatabase(tbconduit::kEnvelopeDb);
    EnvelopeFields trip;
    trip.name = kEnvelopeName;
    trip.employee = kEmployee;
    envelopes.records.push_back(RecordOf(Envelope(trip), kEnvelopeId, changed, SYNC_REC_DIRTY));
    envelopes.uniqueIdSeed = kEnvelopeId + 1;
    hhs::pdb::Database transactions = NewDatabase(tbconduit::kTransactionDb);
    if (withGone) {
        constexpr std::uint8_t writtenByDesktop = 0x08;
        EnvelopeFields gone;
        gone.name = "Gone Trip";
        envelopes.records.push_back(
            RecordOf(Envelope(gone), kGoneId, changed | writtenByDesktop, SYNC_REC_DIRTY));
        envelopes.uniqueIdSeed = kGoneId + 1;
        for (std::uint32_t n = 0; n < kGoneTransactions; ++n) {
            TransactionFields t;
            t.envelopeId = kGoneId;
            t.texts = {{kTagDescription, "posted long ago " + std::to_string(n)}};
            transactions.records.push_back(
                RecordOf(Transaction(t), kFirstGoneTransactionId + n, writtenByDesktop, 0));
        }
    }
    for (int n = 0; n < Transactions(); ++n)
        transactions.records.push_back(RecordOf(
            Transaction(FieldsOf(n)), 0x3001 + static_cast<std::uint32_t>(n), changed, SYNC_REC_DIRTY));
    transactions.uniqueIdSeed = 0x3001 + static_cast<std::uint32_t>(Transactions());
    const auto info = tbconduit::NewExpenseAppInfo();
    transactions.appInfo.assign(info.begin(), info.end());
    transactions.appInfo[tbconduit::kAppInfoTransactionsPending] = 1;
    transactions.hasAppInfo = true;

    hhs::pdb::Database lists = NewDatabase(tbconduit::kListDb);
    for (int n = 0; n < kCities; ++n)
        lists.records.push_back(RecordOf(ListItem(kKindCity, CityName(n)),
                                         0x4001 + static_cast<std::uint32_t>(n), changed, SYNC_REC_DIRTY));
    lists.uniqueIdSeed = 0x4001 + kCities;

    for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    WriteDatabase(folder, envelopes);
    WriteDatabase(folder, transactions);
    WriteDatabase(folder, lists);
}

// What one trial left, once the clean syncs ran.
struct Outcome {
    bool opened = false;
    std::map<std::string, int> onDesktop;       // description -> copies in the data file
    std::map<std::string, std::string> cityOf;  // description -> the city of (one of) its copies
    int unmarked = 0;                           // handheld transactions not marked posted
    int lost = 0, doubled = 0;
    int handheldRecords = 0;
    int gone = 0;          // records of the deleted envelope and its transactions left on the handheld
    std::string employee;  // the envelope's first user text on the desktop
    int citiesNotOnceOnDesktop = 0, citiesNotOnceOnHandheld = 0;
    bool Harmed() const {
        return !opened || unmarked > 0 || lost > 0 || doubled > 0 || gone > 0 || employee != kEmployee ||
               citiesNotOnceOnDesktop > 0 || citiesNotOnceOnHandheld > 0;
    }
};

class TbSyncKill : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tbkill-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work_ = pattern;
        for (const char* d : {"handheld", "sync/Demo", "config", "desktop", "drive_c/Tabrio", "pristine"})
            fs::create_directories(work_ / d);
        std::ofstream(work_ / "sync" / "users.txt") << "7\tDemo User\tDemo\n";
        ASSERT_EQ(Sh("'" TBXINSTALL_PATH "' --dir '" + fs::path(TBXDB2_PATH).parent_path().string() + "'"),
                  0);
        // The sample writes the conduit's settings; its handheld is replaced by the long trip.
        ASSERT_EQ(Sh("'" MAKE_EXPENSE_SAMPLE_PATH "' '" + (work_ / "handheld").string() +
                     "' 'Software\\Teskavo\\Tabrio' 'C:\\Tabrio\\TBX.DAT'"),
                  0);
        WriteHandheld(work_ / "handheld", WithGoneEnvelope());
        fs::copy(work_ / "handheld", work_ / "pristine" / "handheld");
        fs::copy(work_ / "config", work_ / "pristine" / "config", fs::copy_options::recursive);
        tbx_ = dlopen(TBXDB2_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(tbx_, nullptr) << dlerror();
    }
    // The kill tests timed on the batch marks leave the deleted envelope out: its deletions are
    // entries of the change log too.
    virtual bool WithGoneEnvelope() const { return true; }
    void TearDown() override {
        if (tbx_) dlclose(tbx_);
        std::error_code ec;
        fs::remove_all(work_, ec);
    }

    int Sh(const std::string& command) {
        const std::string line = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" HHS_CONFIG_DIR='" +
                                 (work_ / "config").string() + "' " + command + " >> '" +
                                 (work_ / "setup.out").string() + "' 2>&1";
        const int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Everything as before the first sync: handheld, data file, settings, no intent, no journal.
    void Fresh() {
        for (const char* d : {"handheld", "config"}) {
            fs::remove_all(work_ / d);
            fs::copy(work_ / "pristine" / d, work_ / d, fs::copy_options::recursive);
        }
        fs::remove_all(work_ / "sync" / "Demo");
        fs::create_directories(work_ / "sync" / "Demo");
        fs::remove_all(work_ / "drive_c" / "Tabrio");
        fs::create_directories(work_ / "drive_c" / "Tabrio");
        fs::copy_file(TBX_TEMPLATE_PATH, work_ / "drive_c" / "Tabrio" / "TBX.DAT");
    }

    std::vector<std::string> HostArgs(const char* host = SYNCHOST_PATH) const {
        return {host,          "--quiet",
                "--sync-root", (work_ / "sync").string(),
                "--handheld",  (work_ / "handheld").string(),
                "--conduit",   TB_CONDUIT_PATH,
                "--key",       "Software\\Teskavo\\Tabrio"};
    }
    std::vector<std::string> HostEnvironment() const {
        return {"ASAN_OPTIONS=detect_leaks=0",
                "HHS_CONFIG_DIR=" + (work_ / "config").string(),
                "HHS_DESKTOP_DIR=" + (work_ / "desktop").string(),
                "HHS_DRIVE_C=" + (work_ / "drive_c").string(),
                "HHS_PRESENTER=scripted",
                "DISPLAY="};
    }

    // Runs a sync that kills itself at its first call once the transactions' change log holds
    // `marks` entries; true when it was killed so.
    bool KilledAtMarks(std::size_t marks) {
        return testsupport::RunProgramToKillPoint(HostArgs(SYNCHOST_KILL_POINT_PATH), ChangeLog().string(),
                                                  marks, HostEnvironment(), (work_ / "host.out").string())
            .killed;
    }

    testsupport::ChildEnd Host(std::chrono::microseconds killAfter) {
        // The host may run the conduit in a process of its own: the whole group dies with the host.
        return testsupport::RunProgramKilledAfter(HostArgs(), killAfter, HostEnvironment(),
                                                  (work_ / "host.out").string(),
                                                  testsupport::KillScope::kProcessGroup);
    }

    template <class F>
    F Tbx(const char* name) {
        return reinterpret_cast<F>(dlsym(tbx_, name));
    }

    Outcome Check() {
        Outcome out;
        const std::string dataFile = (work_ / "drive_c" / "Tabrio" / "TBX.DAT").string();
        if (Tbx<decltype(&OpenTBX)>("OpenTBX")(dataFile.c_str()) == 1) {
            out.opened = true;
            if (Tbx<decltype(&TBXBeginTransIter)>("TBXBeginTransIter")("Main Folder", kEnvelopeName) == 1) {
                TBXTransRecord record{};
                while (Tbx<decltype(&TBXGetNextTrans)>("TBXGetNextTrans")(&record) > 0) {
                    const std::string description(record.freeText99, strnlen(record.freeText99, 100));
                    ++out.onDesktop[description];
                    out.cityOf[description] =
                        std::string(record.city, strnlen(record.city, sizeof record.city));
                    record = TBXTransRecord{};
                }
            }
            char texts[5][256] = {};
            Tbx<decltype(&TBXGetUserInfo)>("TBXGetUserInfo")("Main Folder", kEnvelopeName, texts[0], texts[1],
                                                             texts[2], texts[3], texts[4]);
            out.employee = texts[0];
            std::map<std::string, int> cities;
            char city[256] = {};
            if (Tbx<decltype(&TBXBeginCityListIteration)>("TBXBeginCityListIteration")() != 0)
                while (Tbx<decltype(&TBXGetNextCity)>("TBXGetNextCity")(city) > 0) ++cities[city];
            for (int n = 0; n < kCities; ++n) out.citiesNotOnceOnDesktop += cities[CityName(n)] != 1;
            Tbx<decltype(&CloseTBX)>("CloseTBX")();
        }
        for (int n = 0; n < Transactions(); ++n) {
            const int copies = out.onDesktop.count(Description(n)) ? out.onDesktop[Description(n)] : 0;
            if (copies == 0) ++out.lost;
            if (copies > 1) ++out.doubled;
        }
        out.citiesNotOnceOnHandheld = CitiesNotOnceOnHandheld();
        const std::string bytes =
            ReadFile(work_ / "handheld" / (hhs::ToSafeFileName("TB Transactions") + ".pdb"));
        hhs::pdb::Database db;
        if (hhs::pdb::Parse(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), db, nullptr) !=
            hhs::pdb::ParseResult::kOk) {
            out.unmarked = Transactions();
            return out;
        }
        for (const auto& record : db.records) {
            if (OfTheGoneEnvelope(record.uniqueId)) {
                out.gone += (record.attributes & SYNC_REC_DELETED) == 0;
                continue;
            }
            if ((record.category & 0x08) == 0 || (record.category & 0x01) != 0) ++out.unmarked;
        }
        out.handheldRecords = static_cast<int>(db.records.size());
        const std::string envelopeBytes =
            ReadFile(work_ / "handheld" / (hhs::ToSafeFileName(tbconduit::kEnvelopeDb.name) + ".pdb"));
        hhs::pdb::Database envelopes;
        if (hhs::pdb::Parse(std::vector<std::uint8_t>(envelopeBytes.begin(), envelopeBytes.end()), envelopes,
                            nullptr) != hhs::pdb::ParseResult::kOk)
            ++out.gone;
        for (const auto& record : envelopes.records)
            out.gone += record.uniqueId == kGoneId && (record.attributes & SYNC_REC_DELETED) == 0;
        return out;
    }

    // The new cities that the handheld list does not hold exactly once, taken over (not dirty).
    int CitiesNotOnceOnHandheld() const {
        const std::string bytes = ReadFile(work_ / "handheld" / (hhs::ToSafeFileName("TB Lists") + ".pdb"));
        hhs::pdb::Database db;
        if (hhs::pdb::Parse(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), db, nullptr) !=
            hhs::pdb::ParseResult::kOk)
            return kCities;
        std::map<std::string, int> copies;
        for (const auto& record : db.records)
            for (int n = 0; n < kCities; ++n)
                if (record.data == ListItem(kKindCity, CityName(n)).bytes &&
                    !(record.attributes & (SYNC_REC_DIRTY | SYNC_REC_DELETED)))
                    ++copies[CityName(n)];
        int notOnce = 0;
        for (int n = 0; n < kCities; ++n) notOnce += copies[CityName(n)] != 1;
        return notOnce;
    }

    fs::path HandheldFile() const {
        return work_ / "handheld" / (hhs::ToSafeFileName("TB Transactions") + ".pdb");
    }
    fs::path ChangeLog() const {
        return work_ / "handheld" / ("." + hhs::ToSafeFileName("TB Transactions") + ".pdb.changes");
    }

    fs::path work_;
    void* tbx_ = nullptr;
};

TEST_F(TbSyncKill, EveryTransactionOnceAfterKillsAndCleanSyncs) {
    Fresh();
    const testsupport::ChildEnd clean = Host(std::chrono::microseconds(-1));
    ASSERT_EQ(clean.exitStatus, 0) << ReadFile(work_ / "host.out");
    const Outcome reference = Check();
    ASSERT_FALSE(reference.Harmed()) << "a clean sync: lost " << reference.lost << ", doubled "
                                     << reference.doubled << ", unmarked " << reference.unmarked
                                     << ", left of the deleted envelope " << reference.gone << ", employee '"
                                     << reference.employee << "'";

    int killed = 0, harmed = 0;
    // Spread over three quarters of the clean run: a run under load may go faster than the first.
    for (const auto delay : testsupport::SpreadDelays(clean.elapsed * 3 / 4, Trials(), 22)) {
        Fresh();
        const testsupport::ChildEnd end = Host(delay);
        killed += end.killed ? 1 : 0;
        // The conduit's process, in a group of its own, ends a moment after its host: the clean
        // syncs start when it has (one started while it still holds the data file is refused).
        ASSERT_TRUE(
            testsupport::WaitUntilNoProcessHasEnvironment("HHS_CONFIG_DIR=" + (work_ / "config").string()));
        int cleanRuns = 0;
        for (; cleanRuns < 2; ++cleanRuns)
            if (Host(std::chrono::microseconds(-1)).exitStatus != 0) break;
        const Outcome outcome = Check();
        if (outcome.Harmed() || cleanRuns < 2) {
            ++harmed;
            ADD_FAILURE() << "killed after " << delay.count() << " us: opened " << outcome.opened << ", lost "
                          << outcome.lost << ", doubled " << outcome.doubled << ", unmarked "
                          << outcome.unmarked << ", left of the deleted envelope " << outcome.gone
                          << ", employee '" << outcome.employee << "', cities not once on the desktop "
                          << outcome.citiesNotOnceOnDesktop << " and on the handheld "
                          << outcome.citiesNotOnceOnHandheld << ", clean syncs that succeeded " << cleanRuns
                          << "\n"
                          << ReadFile(work_ / "sync" / "Demo" / "HotSync.log");
        }
    }
    RecordProperty("kills", killed);
    RecordProperty("harmed", harmed);
    std::printf("expense sync kills (%d transactions): trials %d, killed %d, harmed %d (clean run %lld us)\n",
                Transactions(), Trials(), killed, harmed, static_cast<long long>(clean.elapsed.count()));
    EXPECT_GT(killed, 0) << "no kill landed inside the sync";
}

// The kill placed after a batch reached the data file (while its marks are written), then the
// handheld side changes the last transaction of the batch the upload intent names, or removes it,
// before the clean syncs: the changed form is on the desktop once and the original not beside it,
// a removed one stays on the desktop once, every other transaction once, and the line says so.
enum class BatchChange { kDescription, kCity, kRemoved };

struct BatchChangeCase {
    std::string what;
    BatchChange change;
};

class TbSyncKillThenHandheldChange : public TbSyncKill,
                                     public ::testing::WithParamInterface<BatchChangeCase> {
protected:
    bool WithGoneEnvelope() const override { return false; }
    // Changes the last transaction of the intent's batch on the handheld; its number, or -1 when
    // the killed sync left no intent.
    int ChangeLastOfIntentBatch(BatchChange change) {
        conduit::UploadIntent intent;
        if (conduit::ReadUploadIntent((work_ / "sync" / "Demo" / "TBConduit.intent").string(), intent,
                                      nullptr) != conduit::IntentStatus::kFound ||
            intent.records.empty())
            return -1;
        const std::string bytes = ReadFile(HandheldFile());
        hhs::pdb::Database db;
        EXPECT_EQ(hhs::pdb::Parse(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), db, nullptr),
                  hhs::pdb::ParseResult::kOk);
        const std::uint32_t id = intent.records.back().id;
        const auto at = std::find_if(db.records.begin(), db.records.end(),
                                     [&](const hhs::pdb::Record& r) { return r.uniqueId == id; });
        if (at == db.records.end()) return -1;
        const int n = static_cast<int>(id - 0x3001);
        TransactionFields fields = FieldsOf(n);
        if (change == BatchChange::kDescription)
            fields.texts = {{kTagDescription, Description(n) + " edited"}};
        if (change == BatchChange::kCity) fields.city = "Porto";
        if (change == BatchChange::kRemoved)
            db.records.erase(at);
        else
            *at = RecordOf(Transaction(fields), id, 0x01, SYNC_REC_DIRTY);
        db.modificationNumber += 1;
        WriteDatabase(work_ / "handheld", db);
        return n;
    }
};

TEST_P(TbSyncKillThenHandheldChange, TheChangedFormIsPostedOnceAndTheLineSaysSo) {
    const BatchChange change = GetParam().change;
    for (const std::size_t marks : {std::size_t{1}, std::size_t{20}}) {
        SCOPED_TRACE("killed at " + std::to_string(marks) + " marks");
        // The sync kills itself at its first call once the log holds that many marks, so the batch
        // the intent names is in the data file and its marks are not all written.
        Fresh();
        ASSERT_TRUE(KilledAtMarks(marks)) << ReadFile(work_ / "host.out");
        const int n = ChangeLastOfIntentBatch(change);
        ASSERT_GE(n, 0) << "the killed sync left no upload intent whose batch could be changed";
        for (int run = 0; run < 2; ++run)
            ASSERT_EQ(Host(std::chrono::microseconds(-1)).exitStatus, 0) << ReadFile(work_ / "host.out");

        Outcome outcome = Check();
        ASSERT_TRUE(outcome.opened);
        EXPECT_EQ(outcome.unmarked, 0);
        EXPECT_EQ(outcome.handheldRecords, Transactions() - (change == BatchChange::kRemoved ? 1 : 0));
        int wrong = 0;
        for (int m = 0; m < Transactions(); ++m) {
            const int copies =
                outcome.onDesktop.count(Description(m)) ? outcome.onDesktop[Description(m)] : 0;
            const int expected = m == n && change == BatchChange::kDescription ? 0 : 1;
            wrong += copies != expected ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0) << "transactions not on the desktop exactly once";
        if (change == BatchChange::kDescription) {
            EXPECT_EQ(outcome.onDesktop[Description(n) + " edited"], 1);
        }
        if (change == BatchChange::kCity) {
            EXPECT_EQ(outcome.cityOf[Description(n)], "Porto");
        }
        const std::string log = ReadFile(work_ / "sync" / "Demo" / "HotSync.log");
        const std::string said =
            change == BatchChange::kRemoved
                ? "1 was removed from the handheld since and stays in the Tabrio data file."
                : "1 was changed on the handheld since: its posted copy was removed from the "
                  "Tabrio data file and the changed form is posted instead.";
        EXPECT_NE(log.find("the earlier synchronization had posted, " + said), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, TbSyncKillThenHandheldChange,
                         ::testing::Values(BatchChangeCase{"its description edited",
                                                           BatchChange::kDescription},
                                           BatchChangeCase{"its city edited", BatchChange::kCity},
                                           BatchChangeCase{"removed", BatchChange::kRemoved}),
                         testsupport::NameFromField<&BatchChangeCase::what>());

// The kill placed inside the marks of a batch that reached the data file (or no kill: the sync
// finishes), then the desktop removes transaction 5 of the batch, changes its amount or moves it
// to another envelope (stamping it, as the desktop program does), before the clean syncs: every
// transaction is then on the desktop once as the desktop holds it, none comes back or is doubled,
// every handheld one is marked, and the settling line counts the one the desktop changed.
enum class DesktopEdit { kRemoved, kAmountChanged, kMoved };

struct DesktopEditCase {
    std::string what;
    DesktopEdit edit;
};

class TbSyncKillThenDesktopChange : public TbSyncKill, public ::testing::WithParamInterface<DesktopEditCase> {
protected:
    bool WithGoneEnvelope() const override { return false; }
    static constexpr int kEdited = 5;
    static constexpr char kOtherEnvelope[] = "Other Trip";

    // Removes, changes or moves transaction kEdited on the desktop.
    void EditOnDesktop(DesktopEdit edit) {
        const std::string dataFile = (work_ / "drive_c" / "Tabrio" / "TBX.DAT").string();
        ASSERT_EQ(Tbx<decltype(&OpenTBX)>("OpenTBX")(dataFile.c_str()), 1);
        if (edit == DesktopEdit::kMoved) {
            TBXEnvelopeRecord other{};
            other.status = 1;
            std::snprintf(other.name, sizeof other.name, "%s", kOtherEnvelope);
            Tbx<decltype(&TBXAddEnvelope)>("TBXAddEnvelope")("Main Folder", &other);
        }
        ASSERT_EQ(Tbx<decltype(&TBXBeginTransIter)>("TBXBeginTransIter")("Main Folder", kEnvelopeName), 1);
        TBXTransRecord record{}, edited{};
        std::int32_t id = 0, editedId = 0;
        while ((id = Tbx<decltype(&TBXGetNextTrans)>("TBXGetNextTrans")(&record)) > 0) {
            if (std::string(record.freeText99) == Description(kEdited)) editedId = id, edited = record;
            record = TBXTransRecord{};
        }
        ASSERT_GT(editedId, 0);
        ASSERT_EQ(Tbx<decltype(&TBXDeleteTrans)>("TBXDeleteTrans")(editedId), 1);
        edited.modifiedTime = 1766000000;
        if (edit == DesktopEdit::kAmountChanged) std::snprintf(edited.amount, sizeof edited.amount, "999.99");
        if (edit != DesktopEdit::kRemoved) {
            EXPECT_GT(
                Tbx<decltype(&TBXAddTrans)>("TBXAddTrans")(
                    "Main Folder", edit == DesktopEdit::kMoved ? kOtherEnvelope : kEnvelopeName, &edited),
                0);
        }
        Tbx<decltype(&CloseTBX)>("CloseTBX")();
    }

    // "envelope/amount" of every desktop copy of transaction kEdited.
    std::multiset<std::string> CopiesOfEdited() {
        std::multiset<std::string> copies;
        const std::string dataFile = (work_ / "drive_c" / "Tabrio" / "TBX.DAT").string();
        if (Tbx<decltype(&OpenTBX)>("OpenTBX")(dataFile.c_str()) != 1) return copies;
        for (const char* envelope : {kEnvelopeName, kOtherEnvelope}) {
            if (Tbx<decltype(&TBXBeginTransIter)>("TBXBeginTransIter")("Main Folder", envelope) != 1)
                continue;
            TBXTransRecord record{};
            while (Tbx<decltype(&TBXGetNextTrans)>("TBXGetNextTrans")(&record) > 0) {
                if (std::string(record.freeText99) == Description(kEdited))
                    copies.insert(std::string(envelope) + "/" + record.amount);
                record = TBXTransRecord{};
            }
        }
        Tbx<decltype(&CloseTBX)>("CloseTBX")();
        return copies;
    }
};

TEST_P(TbSyncKillThenDesktopChange, EachTransactionOnceAsTheDesktopHoldsItAndTheLineSaysSo) {
    const DesktopEdit edit = GetParam().edit;
    const std::multiset<std::string> expected =
        edit == DesktopEdit::kRemoved ? std::multiset<std::string>{}
        : edit == DesktopEdit::kAmountChanged
            ? std::multiset<std::string>{std::string(kEnvelopeName) + "/999.99"}
            : std::multiset<std::string>{std::string(kOtherEnvelope) + "/" + FieldsOf(kEdited).amount};
    for (const std::size_t marks : {std::size_t{0}, std::size_t{1}, std::size_t{20}}) {
        SCOPED_TRACE(marks ? "killed at " + std::to_string(marks) + " marks" : std::string("not killed"));
        Fresh();
        if (marks == 0) {
            ASSERT_EQ(Host(std::chrono::microseconds(-1)).exitStatus, 0) << ReadFile(work_ / "host.out");
        } else {
            ASSERT_TRUE(KilledAtMarks(marks)) << ReadFile(work_ / "host.out");
            ASSERT_TRUE(fs::exists(work_ / "sync" / "Demo" / "TBConduit.intent"));
        }
        EditOnDesktop(edit);
        for (int run = 0; run < 2; ++run)
            ASSERT_EQ(Host(std::chrono::microseconds(-1)).exitStatus, 0) << ReadFile(work_ / "host.out");

        const Outcome outcome = Check();
        ASSERT_TRUE(outcome.opened);
        EXPECT_EQ(outcome.unmarked, 0);
        int wrong = 0;
        for (int n = 0; n < Transactions(); ++n)
            if (n != kEdited)
                wrong +=
                    outcome.onDesktop.count(Description(n)) == 1 && outcome.onDesktop.at(Description(n)) == 1
                        ? 0
                        : 1;
        EXPECT_EQ(wrong, 0) << "transactions not on the desktop exactly once";
        EXPECT_EQ(CopiesOfEdited(), expected);
        const std::string log = ReadFile(work_ / "sync" / "Demo" / "HotSync.log");
        const std::string line =
            "1 of that batch were removed or changed in the Tabrio data file since the last sync and are not "
            "posted again.";
        EXPECT_EQ(log.find(line) != std::string::npos, marks > 0) << log;
    }
}

// The data file put back to a copy taken before a batch that reached it: 600 transactions (three
// batches), a copy of the data file as it stood with the first batch alone, then the sync killed
// inside the second batch's marks (or not killed) and the copy put back. The handheld's posted transactions
// the file no longer has are counted in a line and not marked anew; the rest of the batch and the third go
// again: each transaction is then on the desktop at most once, and only the counted ones are missing.
TEST_F(TbSyncKill, ADataFilePutBackBelowTheBatchSaysWhatItNoLongerHas) {
    // Three batches for this test alone: the variable is as it was afterwards, whatever happens.
    struct SixHundred {
        const char* was = std::getenv("TB_SYNC_KILL_TRANSACTIONS");
        std::string before = was ? was : "";
        SixHundred() { setenv("TB_SYNC_KILL_TRANSACTIONS", "600", 1); }
        ~SixHundred() {
            if (was)
                setenv("TB_SYNC_KILL_TRANSACTIONS", before.c_str(), 1);
            else
                unsetenv("TB_SYNC_KILL_TRANSACTIONS");
        }
    } transactions;
    // Killed at a count of marks: without the deleted envelope, whose deletions are entries too.
    WriteHandheld(work_ / "handheld", false);
    fs::remove_all(work_ / "pristine" / "handheld");
    fs::copy(work_ / "handheld", work_ / "pristine" / "handheld");
    const fs::path dataFile = work_ / "drive_c" / "Tabrio" / "TBX.DAT";
    const fs::path copy = work_ / "TBX.first-batch";
    auto killAt = [&](std::size_t marks) {
        Fresh();
        ASSERT_TRUE(KilledAtMarks(marks)) << ReadFile(work_ / "host.out");
    };
    killAt(1);
    fs::copy_file(dataFile, copy);
    killAt(256 + 20);
    fs::copy_file(copy, dataFile, fs::copy_options::overwrite_existing);
    for (int run = 0; run < 2; ++run)
        ASSERT_EQ(Host(std::chrono::microseconds(-1)).exitStatus, 0) << ReadFile(work_ / "host.out");
    const auto expectPutBack = [&](int missing) {
        const Outcome outcome = Check();
        ASSERT_TRUE(outcome.opened);
        EXPECT_EQ(outcome.doubled, 0);
        EXPECT_EQ(outcome.lost, missing);
        EXPECT_EQ(outcome.unmarked, 0);
        const std::string log = ReadFile(work_ / "sync" / "Demo" / "HotSync.log");
        EXPECT_NE(
            log.find("The Tabrio data file holds fewer transactions than the earlier synchronization left "
                     "(it may have been restored from an older copy): " +
                     std::to_string(missing) +
                     " transactions the handheld holds as posted are not in it and are not posted again."),
            std::string::npos)
            << log;
    };
    expectPutBack(20);

    // Not killed: the sync finishes, then the copy is put back; the 344 posted after it are said.
    Fresh();
    ASSERT_EQ(Host(std::chrono::microseconds(-1)).exitStatus, 0) << ReadFile(work_ / "host.out");
    fs::copy_file(copy, dataFile, fs::copy_options::overwrite_existing);
    for (int run = 0; run < 2; ++run)
        ASSERT_EQ(Host(std::chrono::microseconds(-1)).exitStatus, 0) << ReadFile(work_ / "host.out");
    expectPutBack(600 - 256);
}

INSTANTIATE_TEST_SUITE_P(Edits, TbSyncKillThenDesktopChange,
                         ::testing::Values(DesktopEditCase{"removed", DesktopEdit::kRemoved},
                                           DesktopEditCase{"amount changed", DesktopEdit::kAmountChanged},
                                           DesktopEditCase{"moved", DesktopEdit::kMoved}),
                         testsupport::NameFromField<&DesktopEditCase::what>());

}  // namespace
