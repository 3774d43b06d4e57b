// The expense sync with the disk of the desktop data file running full: the conduit and the expense
// library linked in, so a fault-injecting file system reaches both. Writes under the data file's
// folder fail with "disk full" from the K-th on, for K spread over a whole sync; then the disk has
// room again and clean syncs run. Every handheld transaction must then be in the data file exactly
// once and marked posted, what the handheld added to the lists and envelopes must be on the
// desktop, and the data file must verify. The lines of a full disk say "disk full" and name the
// file.
#include <functional>
#include <map>
#include <set>

#include "conduit_interface.h"
#include "expense_fixture.h"
#include "faulty_file_system.h"
#include "indexfile.h"
#include "long_sweeps.h"
#include "atomic_file.h"
#include "readable_test_name.h"
#include "sync_host.h"
#include "sync_test_records.h"
#include "win_file.h"

CONDUIT_EXPORT long OpenConduit(ConduitProgressFn progress, SyncProperties* properties);

namespace {

using namespace expense_testing;
using hhs::Fault;
using hhs::FaultOp;

constexpr std::uint32_t kTripId = 0x2001;
constexpr std::uint32_t kFirstTransactionId = 0x3001;
constexpr int kTransactions = 40;
constexpr WORD kTagDescription = 8398;
constexpr WORD kTagEmployee = 8301;
constexpr char kEmployee[] = "Rita Sousa";
// Added on the handheld: an expense type (handheld type 7) that every seventh transaction names,
// and a city.
constexpr char kHandheldType[] = "Parking";
constexpr BYTE kHandheldTypeNumber = 7;
constexpr char kHandheldCity[] = "Sintra";
constexpr BYTE kKindExpenseType = 100;
constexpr BYTE kKindCity = 106;

std::string Description(int n) {
    return "disk note " + std::to_string(n);
}
bool HasGuests(int n) {
    return n % 5 == 1;
}
int SplitsOf(int n) {
    return n % 9 == 4 ? 2 : 0;
}

// What the desktop data file holds, read through the linked-in library.
struct Posted {
    int copies = 0;
    int splits = 0;       // of the last copy
    bool guests = false;  // the last copy has attendees
};
struct Desktop {
    bool opened = false;
    std::map<std::string, Posted> posted;  // by description
    std::set<std::string> expenseTypes, cities;
    std::string employee;                      // first user text of the trip envelope
    std::map<std::string, unsigned> statuses;  // of the envelopes, by name
};

Desktop ReadDesktop(const fs::path& dataFile) {
    Desktop out;
    if (OpenTBX(dataFile.c_str()) != 1) return out;
    out.opened = true;
    TBXEnvelopeRecord envelope{};
    std::vector<std::string> envelopes;
    TBXBeginEnvIter("Main Folder");
    while (TBXGetNextEnvelope(&envelope) > 0) {
        envelopes.push_back(Field(envelope.name, sizeof envelope.name));
        out.statuses[envelopes.back()] = envelope.status;
    }
    std::vector<std::pair<std::int32_t, std::string>> transactions;
    for (const std::string& name : envelopes) {
        TBXBeginTransIter("Main Folder", name.c_str());
        TBXTransRecord record{};
        for (std::int32_t id; (id = TBXGetNextTrans(&record)) > 0;)
            transactions.emplace_back(id, Field(record.freeText99, sizeof record.freeText99));
    }
    for (const auto& [id, description] : transactions) {
        Posted& posted = out.posted[description];
        ++posted.copies;
        posted.splits = 0;
        TBXSplitRecord split{};
        if (TBXBeginSplitIter(id) > 0)
            while (TBXGetNextSplit(&split) > 0) ++posted.splits;
        char guests[512] = {};
        posted.guests = TBXGetMultiGuests(id, 0, guests, sizeof guests) > 0 && guests[0] != '\0';
    }
    char texts[5][256] = {};
    TBXGetUserInfo("Main Folder", "Disk Trip", texts[0], texts[1], texts[2], texts[3], texts[4]);
    out.employee = texts[0];
    char name[32] = {};
    std::int32_t id = 0;
    TBXBeginExpTypeIter();
    for (std::int32_t type; (type = TBXGetNextExpType(name, &id)) >= 0 && type != 255;)
        out.expenseTypes.insert(name);
    char city[256] = {};
    TBXBeginCityListIteration();
    while (TBXGetNextCity(city) > 0) out.cities.insert(city);
    CloseTBX();
    return out;
}

// The engine's structural check of the file: 0 when sound.
IdxStatus VerifyDataFile(const fs::path& dataFile) {
    IdxFile file{};
    const IdxStatus opened = IdxOpenForMaintenance(&file, dataFile.c_str(), 1);
    if (opened != IDX_OK) return opened;
    const IdxStatus verified = IdxVerify(&file);
    IdxClose(&file);
    return verified;
}

// The folders of a sync, kept as set up so that each trial starts from them again.
class DiskFullTrials : public ExpenseFolders {
protected:
    void KeepPristine() {
        fs::copy(handheld, root / "pristine", fs::copy_options::recursive);
        fs::copy_file(dataFile, root / "pristine.dat");
    }
    void RestorePristine() {
        fs::remove_all(handheld);
        fs::copy(root / "pristine", handheld, fs::copy_options::recursive);
        for (const auto& entry : fs::directory_iterator(root / "c" / "Tabrio")) fs::remove(entry.path());
        fs::copy_file(root / "pristine.dat", dataFile);
        fs::remove_all(user);
        fs::create_directories(user);
        WriteSettings();
    }
    std::string PosixDataFolder() const { return (root / "c" / "Tabrio").string() + "/"; }

    // "TB Transactions" holding `count` transactions entered on the handheld, the n-th as `fill`
    // makes it, marked pending.
    static hhs::pdb::Database PendingTransactions(int count,
                                                  const std::function<TransactionFields(int)>& fill) {
        hhs::pdb::Database transactions = NewDatabase(tbconduit::kTransactionDb);
        for (int n = 0; n < count; ++n)
            transactions.records.push_back(
                RecordOf(Transaction(fill(n)), kFirstTransactionId + n, kChangedOnHandheld, kDirty));
        transactions.uniqueIdSeed = kFirstTransactionId + count;
        MarkPending(transactions);
        return transactions;
    }
};

class TbDiskFull : public DiskFullTrials {
protected:
    void SetUp() override {
        ExpenseFolders::SetUp();
        PutHandheld();
    }

    long Run() { return RunConduit(OpenConduit); }

    // A trip entered on the handheld: a new envelope with its employee text, a new expense type and
    // city in the lists, and kTransactions pending transactions naming them, some with guests or
    // splits, each with a description of its own.
    void PutHandheld() {
        using namespace tbconduit::sample;
        hhs::pdb::Database envelopes = NewDatabase(tbconduit::kEnvelopeDb);
        EnvelopeFields trip;
        trip.name = "Disk Trip";
        trip.employee = kEmployee;
        envelopes.records.push_back(RecordOf(Envelope(trip), kTripId, kChangedOnHandheld, kDirty));
        envelopes.uniqueIdSeed = kTripId + 1;

        hhs::pdb::Database lists = NewDatabase(tbconduit::kListDb);
        lists.records.push_back(RecordOf(ListItem(kKindExpenseType, kHandheldType, kHandheldTypeNumber),
                                         0x4001, kChangedOnHandheld, kDirty));
        lists.records.push_back(
            RecordOf(ListItem(kKindCity, kHandheldCity), 0x4002, kChangedOnHandheld, kDirty));
        lists.uniqueIdSeed = 0x4003;

        const hhs::pdb::Database transactions = PendingTransactions(kTransactions, [](int n) {
            TransactionFields t;
            t.envelopeId = kTripId;
            t.day = 1 + n % 28;
            t.amount = std::to_string(10 + n) + ".50";
            t.city = n % 2 ? kHandheldCity : "City " + std::to_string(n % 5);
            t.texts = {{kTagDescription, Description(n)}};
            if (n % 7 == 2) {
                t.type = kHandheldType;
                t.handheldType = kHandheldTypeNumber;
            }
            if (HasGuests(n)) t.attendees = "Ana Costa\\Acme\\Sales";
            if (SplitsOf(n) > 0) {
                t.type = "Hotels";
                t.handheldType = 5;
                t.splits = "0\\\\Room\\5.00\t0\\\\Breakfast\\5.50";
                t.amount = "10.50";
            }
            return t;
        });
        PutHandheldDb(envelopes);
        PutHandheldDb(lists);
        PutHandheldDb(transactions);
    }

    // Handheld transactions not marked posted.
    int Unmarked() const {
        int unmarked = 0;
        for (const auto& record : HandheldDb(tbconduit::kTransactionDb.name).records)
            if (!(record.category & kWrittenByDesktop) || (record.category & kChangedOnHandheld)) ++unmarked;
        return unmarked;
    }

    // Everything the handheld holds reached the desktop once and the file is sound; "" when so.
    std::string Harm() const {
        std::string harm;
        if (const IdxStatus verified = VerifyDataFile(dataFile); verified != IDX_OK)
            harm += " the data file does not verify (" + std::to_string(verified) + ");";
        const Desktop desktop = ReadDesktop(dataFile);
        if (!desktop.opened) return harm + " the data file does not open;";
        int lost = 0, doubled = 0, incomplete = 0;
        for (int n = 0; n < kTransactions; ++n) {
            const auto found = desktop.posted.find(Description(n));
            const Posted posted = found == desktop.posted.end() ? Posted{} : found->second;
            lost += posted.copies == 0;
            doubled += posted.copies > 1;
            incomplete +=
                posted.copies > 0 && (posted.splits != SplitsOf(n) || posted.guests != HasGuests(n));
        }
        if (lost || doubled || incomplete)
            harm += " lost " + std::to_string(lost) + ", doubled " + std::to_string(doubled) +
                    ", without their splits or guests " + std::to_string(incomplete) + ";";
        if (const int unmarked = Unmarked()) harm += " unmarked " + std::to_string(unmarked) + ";";
        if (!desktop.expenseTypes.count(kHandheldType)) harm += " the handheld's expense type is missing;";
        if (!desktop.cities.count(kHandheldCity)) harm += " the handheld's city is missing;";
        if (desktop.employee != kEmployee) harm += " the envelope's employee is '" + desktop.employee + "';";
        return harm;
    }

    std::string JoinedLog() const {
        std::string joined;
        for (const std::string& line : Log()) joined += line + "\n";
        return joined;
    }
};

TEST_F(TbDiskFull, EveryTransactionOnceAfterTheDiskRanFullAtAnyWrite) {
    KeepPristine();
    std::uint64_t writes = 0;
    {
        hhs::FaultyFileSystem counting;
        hhs::ScopedFileSystem use(counting);
        ASSERT_EQ(Run(), 0) << JoinedLog();
        writes = counting.Calls(FaultOp::kWrite, PosixDataFolder());
    }
    ASSERT_EQ(Harm(), "") << "a clean sync";
    ASSERT_GT(writes, 20u);

    constexpr int kTrials = 12;
    for (int trial = 0; trial < kTrials; ++trial) {
        const std::uint64_t k = 1 + (writes - 1) * static_cast<std::uint64_t>(trial) / (kTrials - 1);
        RestorePristine();

        std::string fullLog;
        {
            hhs::FaultyFileSystem faulty;
            hhs::ScopedFileSystem use(faulty);
            faulty.Arm(Fault::FailNth(FaultOp::kWrite, k, ERROR_DISK_FULL)
                           .AndEveryLater()
                           .OnlyPaths(PosixDataFolder()));
            const long result = Run();
            fullLog = JoinedLog();
            // A sync the full disk stopped says so, naming the file; none calls the file damaged.
            if (result != 0 && faulty.FaultsHit() > 0) {
                EXPECT_NE(fullLog.find("disk full"), std::string::npos) << "K " << k << ":\n" << fullLog;
            }
            EXPECT_EQ(fullLog.find("is damaged"), std::string::npos) << "K " << k << ":\n" << fullLog;
        }
        {
            // Another sync while the disk is still full: refused at the open, said as such, and
            // nothing of what the first left is harmed by it.
            hhs::FaultyFileSystem faulty;
            hhs::ScopedFileSystem use(faulty);
            faulty.Arm(Fault::FailNth(FaultOp::kWrite, 1, ERROR_DISK_FULL)
                           .AndEveryLater()
                           .OnlyPaths(PosixDataFolder()));
            EXPECT_NE(Run(), 0);
            EXPECT_NE(JoinedLog().find("disk full"), std::string::npos) << "K " << k << ", still full:\n"
                                                                        << JoinedLog();
        }
        int clean = 0;
        for (; clean < 2; ++clean)
            if (Run() != 0) break;
        EXPECT_EQ(clean, 2) << "K " << k << ": a sync with room failed:\n"
                            << JoinedLog() << "the full one:\n"
                            << fullLog;
        const std::string harm = Harm();
        EXPECT_EQ(harm, "") << "K " << k << " of " << writes << ":" << harm << "\nthe full sync:\n"
                            << fullLog;
    }
}

// One or two writes or flushes under the data file's folder fail over a sync (the data file's and
// its journal's), each alone and pairs of them in turn: the failing sync may stop, but the file is
// never left refused. The syncs after it open the file as its last finished update left it (rolled
// back from its journal when needed), post everything once, and the file verifies. The normal suite
// takes about `budget` first calls spread over the sync, each alone and with each of the next two
// (a failure and the retry or the bracket after it); SUITE_LONG_SWEEPS=1 takes every pair.
struct FailedCallsCase {
    std::string what;
    FaultOp op;
    std::uint64_t budget;
};

class TbFailedCalls : public TbDiskFull, public ::testing::WithParamInterface<FailedCallsCase> {};

TEST_P(TbFailedCalls, TheFileOpensAsItsLastFinishedUpdateAfterAnyOneOrTwo) {
    const FaultOp op = GetParam().op;
    KeepPristine();
    std::uint64_t calls = 0;
    {
        hhs::FaultyFileSystem counting;
        hhs::ScopedFileSystem use(counting);
        ASSERT_EQ(Run(), 0) << JoinedLog();
        calls = counting.Calls(op, PosixDataFolder());
    }
    ASSERT_EQ(Harm(), "") << "a clean sync";
    ASSERT_GT(calls, 4u);

    const bool all = testsupport::LongSweeps();
    const std::uint64_t stride = all ? 1 : std::max<std::uint64_t>(1, calls / GetParam().budget);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;  // second 0: the first alone
    for (std::uint64_t first = 1; first <= calls; first += stride) {
        pairs.emplace_back(first, 0);
        for (std::uint64_t second = first + 1; second <= calls; ++second)
            if (all || second - first <= 2) pairs.emplace_back(first, second);
    }
    for (const auto& [first, second] : pairs) {
        const std::string which = GetParam().what + " " + std::to_string(first) +
                                  (second ? " and " + std::to_string(second) : std::string()) + " of " +
                                  std::to_string(calls);
        RestorePristine();
        std::string failedLog;
        {
            hhs::FaultyFileSystem faulty;
            hhs::ScopedFileSystem use(faulty);
            faulty.Arm(Fault::FailNth(op, first).OnlyPaths(PosixDataFolder()));
            if (second) faulty.Arm(Fault::FailNth(op, second).OnlyPaths(PosixDataFolder()));
            Run();
            failedLog = JoinedLog();
        }
        int clean = 0;
        for (; clean < 2; ++clean)
            if (Run() != 0) break;
        ASSERT_EQ(clean, 2) << which << ": a clean sync failed:\n"
                            << JoinedLog() << "the failed one:\n"
                            << failedLog;
        const std::string harm = Harm();
        ASSERT_EQ(harm, "") << which << ":" << harm << "\nthe failed sync:\n" << failedLog;
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, TbFailedCalls,
                         ::testing::Values(FailedCallsCase{"flush", FaultOp::kFlush, 64},
                                           FailedCallsCase{"write", FaultOp::kWrite, 10}),
                         testsupport::NameFromField<&FailedCallsCase::what>());

// A new desktop envelope (status 0) that the handheld changed and entered transactions in goes in
// progress on the desktop. The disk runs full at each write of the sync in turn; after room, the
// envelope is in progress and its transactions are there once.
class TbDiskFullNewDesktopEnvelope : public DiskFullTrials {
protected:
    static constexpr char kEnvelope[] = "Open Trip";
    static constexpr std::uint32_t kEnvelopeId = 0x2101;
    static constexpr int kEntered = 3;

    void SetUp() override {
        ExpenseFolders::SetUp();
        ASSERT_EQ(OpenTBX(dataFile.c_str()), 1);
        TBXEnvelopeRecord fresh{};
        std::snprintf(fresh.name, sizeof fresh.name, "%s", kEnvelope);
        ASSERT_GT(TBXAddEnvelope("Main Folder", &fresh), 0);
        CloseTBX();

        using namespace tbconduit::sample;
        hhs::pdb::Database envelopes = NewDatabase(tbconduit::kEnvelopeDb);
        EnvelopeFields open;
        open.name = kEnvelope;
        envelopes.records.push_back(
            RecordOf(Envelope(open), kEnvelopeId, kChangedOnHandheld | kWrittenByDesktop, kDirty));
        envelopes.uniqueIdSeed = kEnvelopeId + 1;
        PutHandheldDb(envelopes);
        PutHandheldDb(PendingTransactions(kEntered, [](int n) {
            TransactionFields t;
            t.envelopeId = kEnvelopeId;
            t.amount = std::to_string(20 + n) + ".00";
            t.texts = {{kTagDescription, Description(n)}};
            return t;
        }));
    }

    std::string Harm() const {
        const Desktop desktop = ReadDesktop(dataFile);
        if (!desktop.opened) return " the data file does not open;";
        std::string harm;
        const auto status = desktop.statuses.find(kEnvelope);
        if (status == desktop.statuses.end() || status->second != 1)
            harm += " the envelope is not in progress on the desktop;";
        for (int n = 0; n < kEntered; ++n) {
            const auto found = desktop.posted.find(Description(n));
            const int copies = found == desktop.posted.end() ? 0 : found->second.copies;
            if (copies != 1) harm += " " + Description(n) + " " + std::to_string(copies) + " times;";
        }
        return harm;
    }
};

TEST_F(TbDiskFullNewDesktopEnvelope, GoesInProgressWhereverTheDiskRanFull) {
    KeepPristine();
    const std::string folder = PosixDataFolder();
    std::uint64_t writes = 0;
    {
        hhs::FaultyFileSystem counting;
        hhs::ScopedFileSystem use(counting);
        ASSERT_EQ(RunConduit(OpenConduit), 0);
        writes = counting.Calls(FaultOp::kWrite, folder);
    }
    ASSERT_EQ(Harm(), "") << "a clean sync";
    for (std::uint64_t k = 1; k <= writes; ++k) {
        RestorePristine();
        {
            hhs::FaultyFileSystem faulty;
            hhs::ScopedFileSystem use(faulty);
            faulty.Arm(Fault::FailNth(FaultOp::kWrite, k, ERROR_DISK_FULL).AndEveryLater().OnlyPaths(folder));
            RunConduit(OpenConduit);
        }
        int clean = 0;
        for (; clean < 2; ++clean)
            if (RunConduit(OpenConduit) != 0) break;
        EXPECT_EQ(clean, 2) << "K " << k << ": a sync with room failed";
        EXPECT_EQ(Harm(), "") << "K " << k << " of " << writes;
    }
}

// The lines of a sync that met a full disk (or another write failure) under the data file's folder.
struct LineCase {
    const char* what;
    std::uint64_t failFrom;  // the first write under the folder that fails
    DWORD error;
    const char* expected;  // a line of the failed sync ("" = none says "disk full")
};

class TbDiskFullLines : public TbDiskFull, public ::testing::WithParamInterface<LineCase> {};

TEST_P(TbDiskFullLines, SayWhatHappenedNamingTheFile) {
    const LineCase& c = GetParam();
    {
        hhs::FaultyFileSystem faulty;
        hhs::ScopedFileSystem use(faulty);
        faulty.Arm(Fault::FailNth(FaultOp::kWrite, c.failFrom, c.error)
                       .AndEveryLater()
                       .OnlyPaths(PosixDataFolder()));
        EXPECT_NE(Run(), 0);
    }
    const std::string log = JoinedLog();
    if (*c.expected) {
        EXPECT_TRUE(Logged(c.expected)) << log;
        // What is wrong comes before the connection line's guess that the desktop program is open.
        const std::size_t connection = log.find("make sure the Tabrio application is not running");
        if (connection != std::string::npos) {
            EXPECT_LT(log.find(c.expected), connection) << log;
        }
    } else {
        EXPECT_EQ(log.find("disk full"), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("is damaged"), std::string::npos) << log;
    // The disk has room again: the next sync posts everything.
    EXPECT_EQ(Run(), 0) << JoinedLog();
    EXPECT_EQ(Harm(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TbDiskFullLines,
    ::testing::Values(
        LineCase{
            "no room for the journal of the open", 1, ERROR_DISK_FULL,
            "22|Cause: disk full: there is no room on the disk of the Tabrio data file "
            "'C:\\Tabrio\\TBX.DAT', "
            "not even for the journal that is made beside the file when it is opened; it was not opened. "
            "Make room on that disk and synchronize again."},
        LineCase{
            "the disk full while posting", 60, ERROR_DISK_FULL,
            "8|The Tabrio data file 'C:\\Tabrio\\TBX.DAT' could not be written: disk full. The file keeps "
            "the updates completed before the error; what was not written stays on the handheld. Make room "
            "on the disk of the file and synchronize again."},
        LineCase{"another write failure says nothing of a full disk", 60, ERROR_WRITE_FAULT, ""},
        LineCase{
            "a folder that cannot be written at the open is not called damaged", 1, ERROR_WRITE_FAULT,
            "22|Cause: the folder of the Tabrio data file 'C:\\Tabrio\\TBX.DAT' cannot be written, so no "
            "journal can be made beside the file and it cannot be opened safely; it was not opened."}),
    testsupport::NameFromField<&LineCase::what>());

}  // namespace

namespace {

// The handheld folder running full while a handheld database is stored or opened again: every
// write under the handheld folder fails with "disk full" from the K-th on, K at the moment the
// case names. The sync says that the handheld folder is full and names the file; once there is
// room, the next syncs post every transaction exactly once and the handheld files parse.
enum class HandheldFullAt {
    kFoldNote,    // the fold's note in the log an interrupted sync left of the transaction database
    kFoldStore,   // that fold's store of the database file, after the note
    kFirstStore,  // the first store of a handheld database file in the sync
    kLastStore,   // the last one
};

struct HandheldFullCase {
    const char* what;
    HandheldFullAt at;
    const char* expected;  // a line of the sync that met the full folder
    bool openLineBefore;   // the line of the failed open comes just before it
};

class TbHandheldFull : public TbDiskFull, public ::testing::WithParamInterface<HandheldFullCase> {
protected:
    std::string PosixHandheld() const { return handheld.string() + "/"; }
    bool LeftoverLog() const {
        return GetParam().at == HandheldFullAt::kFoldNote || GetParam().at == HandheldFullAt::kFoldStore;
    }

    // The writes under the handheld folder of a sync that has room, up to the one where the folder
    // is to become full. Handheld, data file and user folder are put back as they were.
    std::uint64_t FullFrom() {
        const fs::path pristine = root / "pristine";
        fs::copy(handheld, pristine, fs::copy_options::recursive);
        fs::copy_file(dataFile, root / "pristine.dat");
        hhs::FaultyFileSystem counting;
        {
            hhs::ScopedFileSystem use(counting);
            hhs::sync::UseFileSystem(&counting);
            EXPECT_EQ(Run(), 0) << JoinedLog();
            hhs::sync::UseFileSystem(nullptr);
        }
        fs::remove_all(handheld);
        fs::rename(pristine, handheld);
        fs::remove(dataFile);
        fs::rename(root / "pristine.dat", dataFile);
        fs::remove_all(user);
        fs::create_directories(user);
        WriteSettings();

        std::vector<std::uint64_t> stores;
        std::uint64_t firstLogWrite = 0, n = 0;
        for (const hhs::FileEvent& event : counting.Log()) {
            if (event.kind != hhs::FileEventKind::kWrite || event.path.rfind(PosixHandheld(), 0) != 0)
                continue;
            const std::string file = event.path.substr(PosixHandheld().size());
            ++n;
            if (hhs::IsAtomicTemporaryName(file)) stores.push_back(n);
            if (file == ".TB Transactions.pdb.changes" && firstLogWrite == 0) firstLogWrite = n;
        }
        EXPECT_FALSE(stores.empty());
        if (stores.empty()) return 1;
        switch (GetParam().at) {
            case HandheldFullAt::kFoldNote:
                return firstLogWrite ? firstLogWrite : 1;
            case HandheldFullAt::kFoldStore:
            case HandheldFullAt::kFirstStore:
                return stores.front();
            case HandheldFullAt::kLastStore:
                return stores.back();
        }
        return 1;
    }
};

TEST_P(TbHandheldFull, SaysTheFolderIsFullNamingTheFileAndLosesNothing) {
    const HandheldFullCase& c = GetParam();
    if (LeftoverLog()) {
        ASSERT_EQ(testsupport::LeaveChangeLogOf(tbconduit::kTransactionDb.name), 0);
    }
    const std::uint64_t k = FullFrom();
    SCOPED_TRACE("the handheld folder full from write " + std::to_string(k));
    {
        hhs::FaultyFileSystem faulty;
        faulty.Arm(
            Fault::FailNth(FaultOp::kWrite, k, ERROR_DISK_FULL).AndEveryLater().OnlyPaths(PosixHandheld()));
        hhs::ScopedFileSystem use(faulty);
        hhs::sync::UseFileSystem(&faulty);
        Run();
        hhs::sync::UseFileSystem(nullptr);
        EXPECT_GT(faulty.FaultsHit(), 0u);
    }
    const std::vector<std::string> lines = Log();
    const auto said = std::find(lines.begin(), lines.end(), c.expected);
    ASSERT_NE(said, lines.end()) << JoinedLog();
    if (c.openLineBefore) {
        ASSERT_NE(said, lines.begin());
        EXPECT_EQ(*(said - 1), "8|Unable to Create or Open Transaction Database") << JoinedLog();
    }
    int clean = 0;
    for (; clean < 3; ++clean)
        if (Run() == 0) break;
    ASSERT_LT(clean, 3) << JoinedLog();
    ASSERT_EQ(Run(), 0) << JoinedLog();
    EXPECT_EQ(Harm(), "");
    EXPECT_EQ(testsupport::UnparsedDatabaseFiles(handheld), "");
}

constexpr char kTransactionsFullLine[] =
    "8|The handheld folder is full (error 16402): the handheld file 'TB Transactions.pdb' could not be "
    "written; make room there and synchronize again";

INSTANTIATE_TEST_SUITE_P(
    Moments, TbHandheldFull,
    ::testing::Values(HandheldFullCase{"the fold of a log an interrupted sync left",
                                       HandheldFullAt::kFoldNote, kTransactionsFullLine, true},
                      HandheldFullCase{"the fold's store after its note in the log",
                                       HandheldFullAt::kFoldStore, kTransactionsFullLine, true},
                      HandheldFullCase{
                          "the first store of a handheld database", HandheldFullAt::kFirstStore,
                          "8|The handheld folder is full (error 16402): the handheld file 'TB Envelopes.pdb' "
                          "could not be written; make room there and synchronize again",
                          false},
                      HandheldFullCase{"the last store of a handheld database", HandheldFullAt::kLastStore,
                                       kTransactionsFullLine, false}),
    testsupport::NameFromField<&HandheldFullCase::what>());

}  // namespace

namespace {

// A first sync of a handheld with no expense databases yet: each database the sync makes reaches
// the handheld only when it is first stored. A store that fails (an I/O error on its file) is
// said with the file and the cause, the sync does not end as a success, and the clean syncs after
// it leave the handheld as a first sync that never failed: the desktop's lists and envelopes on it.
struct FirstStoreCase {
    std::string what;
    const char* file;  // the handheld file whose temporary copy cannot be written
};

// An expense sync with the conduit linked in, for failed handheld writes.
class TbHandheldWrites : public ExpenseFolders {
protected:
    long Run() { return RunConduit(OpenConduit); }

    // Every handheld database's records, as "name: data bytes" (unique ids and flags aside).
    std::multiset<std::string> HandheldRecords() const {
        std::multiset<std::string> out;
        for (const char* name : {"TB Transactions", "TB Lists", "TB Envelopes"}) {
            const hhs::pdb::Database db = HandheldDb(name);
            if (db.name.empty()) out.insert(std::string(name) + ": missing");
            for (const auto& record : db.records)
                out.insert(std::string(name) + ": " + std::string(record.data.begin(), record.data.end()));
        }
        return out;
    }

    std::string JoinedLog() const {
        std::string joined;
        for (const std::string& line : Log()) joined += line + "\n";
        return joined;
    }

    // A sync in which every write to a handheld file whose path holds `file` fails with an I/O
    // error; how many writes it failed.
    std::uint64_t SyncFailingWritesOf(const std::string& file) {
        hhs::FaultyFileSystem faulty;
        faulty.Arm(Fault::FailNth(FaultOp::kWrite, 1, ERROR_WRITE_FAULT)
                       .AndEveryLater()
                       .OnlyPaths(handheld.string() + "/" + file));
        hhs::ScopedFileSystem use(faulty);
        hhs::sync::UseFileSystem(&faulty);
        EXPECT_NE(Run(), 0) << JoinedLog();
        hhs::sync::UseFileSystem(nullptr);
        return faulty.FaultsHit();
    }
};

class TbHandheldWriteFails : public TbHandheldWrites, public ::testing::WithParamInterface<FirstStoreCase> {};

TEST_P(TbHandheldWriteFails, IsSaidWithItsCauseAndTheNextSyncsLeaveTheHandheldWhole) {
    // The desktop's own: an envelope in progress and a city, which a first sync brings over.
    ASSERT_EQ(OpenTBX(dataFile.c_str()), 1);
    TBXEnvelopeRecord envelope{};
    envelope.status = 1;
    std::snprintf(envelope.name, sizeof envelope.name, "Porto Visit");
    ASSERT_GT(TBXAddEnvelope("Main Folder", &envelope), 0);
    ASSERT_GT(TBXAddCity("Braga"), 0);
    CloseTBX();
    const fs::path pristine = root / "pristine.dat";
    fs::copy_file(dataFile, pristine);
    ASSERT_EQ(Run(), 0) << JoinedLog();
    const std::multiset<std::string> whole = HandheldRecords();
    ASSERT_EQ(whole.count("TB Envelopes: missing"), 0u);

    for (const auto& entry : fs::directory_iterator(handheld)) fs::remove_all(entry.path());
    fs::remove_all(user);
    fs::create_directories(user);
    fs::copy_file(pristine, dataFile, fs::copy_options::overwrite_existing);
    WriteSettings();
    EXPECT_GT(SyncFailingWritesOf("." + std::string(GetParam().file) + ".tmp"), 0u);
    EXPECT_TRUE(
        Logged("8|The handheld file '" + std::string(GetParam().file) + "' could not be written: I/O error"))
        << JoinedLog();
    EXPECT_TRUE(
        Logged("8|A handheld database this synchronization made could not be stored; the next "
               "synchronization makes it again."))
        << JoinedLog();
    int clean = 0;
    for (; clean < 3; ++clean)
        if (Run() == 0) break;
    ASSERT_LT(clean, 3) << JoinedLog();
    EXPECT_EQ(HandheldRecords(), whole);
}

// A write to a database already on the handheld that its change log refuses (a list item, the
// transaction database's block the sync stamps) is said with what it was, then with the handheld
// file and the cause, and the sync does not end as a success.
struct RefusedWriteCase {
    std::string what;
    const char* changeLog;  // of the database whose writes fail
    bool newCity;           // the desktop has a city the handheld lacks
    std::string said;
};

class TbRefusedWrite : public TbHandheldWrites, public ::testing::WithParamInterface<RefusedWriteCase> {};

TEST_P(TbRefusedWrite, IsSaidWithTheFileAndTheCause) {
    ASSERT_EQ(Run(), 0) << JoinedLog();
    if (GetParam().newCity) {
        ASSERT_EQ(OpenTBX(dataFile.c_str()), 1);
        ASSERT_GT(TBXAddCity("Braga"), 0);
        CloseTBX();
    }
    EXPECT_GT(SyncFailingWritesOf(GetParam().changeLog), 0u);
    const std::vector<std::string> log = Log();
    const auto said = std::find(log.begin(), log.end(), GetParam().said);
    ASSERT_NE(said, log.end()) << JoinedLog();
    ASSERT_NE(said + 1, log.end());
    EXPECT_EQ(*(said + 1), "8|The handheld file '" + std::string(GetParam().changeLog) +
                               "' could not be written: I/O error");
}

INSTANTIATE_TEST_SUITE_P(
    Writes, TbRefusedWrite,
    ::testing::Values(
        RefusedWriteCase{"a list item", ".TB Lists.pdb.changes", true,
                         "9|Unable to write list item Braga to the handheld because of error 16392."},
        RefusedWriteCase{"the stamped block", ".TB Transactions.pdb.changes", false,
                         "8|Unable to write the Tabrio transaction database header (App info "
                         "block) to the handheld because of error 16392."}),
    testsupport::NameFromField<&RefusedWriteCase::what>());

INSTANTIATE_TEST_SUITE_P(Databases, TbHandheldWriteFails,
                         ::testing::Values(FirstStoreCase{"transactions", "TB Transactions.pdb"},
                                           FirstStoreCase{"lists", "TB Lists.pdb"},
                                           FirstStoreCase{"envelopes", "TB Envelopes.pdb"}),
                         testsupport::NameFromField<&FirstStoreCase::what>());

}  // namespace
