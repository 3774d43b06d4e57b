// The expense conduit end to end: the built plug-in loaded by file name, synchronising a folder
// handheld with a copy of the empty desktop template, the desktop read back through the same
// expense library the plug-in uses.
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "expense_fixture.h"
#include "faulty_file_system.h"
#include "readable_test_name.h"
#include "unwritable_folder.h"
#include "upload_intent.h"
#include "upload_intent_v1.h"
#include "x_test_display.h"

namespace {

using namespace expense_testing;
using hhs::sync::testing::CallCount;
using hhs::sync::testing::FailCall;
using hhs::sync::testing::ResetFaults;
using hhs::sync::testing::SyncCall;

constexpr char kConnectionLine[] =
    "22|Unable to establish connection with desktop host application (make sure the Tabrio application is "
    "not running)";

// The line logged right after `line` in the last run, or "" when `line` is not there or last.
// The line just before `line` in `log` (empty when there is none).
std::string LineBefore(const std::vector<std::string>& log, const std::string& line) {
    const auto at = std::find(log.begin(), log.end(), line);
    return at == log.end() || at == log.begin() ? std::string() : *(at - 1);
}

class TbConduit : public ExpenseConduitTest {
protected:
    // A new envelope "Trip" and, pending in "TB Transactions", `meal` of it followed by `more`
    // records; returns the transaction database as put on the handheld.
    hhs::pdb::Database PutTripWith(TransactionFields meal,
                                   const std::vector<tbconduit::ChunkBlock>& more = {}) {
        hhs::pdb::Database envelopes = NewDatabase(tbconduit::kEnvelopeDb);
        envelopes.records.push_back(
            RecordOf(Envelope({"Trip", "Main Folder", "", "", ""}), 0x2001, kChangedOnHandheld, kDirty));
        PutHandheldDb(envelopes);
        hhs::pdb::Database transactions = NewDatabase(tbconduit::kTransactionDb);
        MarkPending(transactions);
        meal.envelopeId = 0x2001;
        std::uint32_t id = 0x3001;
        transactions.records.push_back(RecordOf(Transaction(meal), id++, kChangedOnHandheld, kDirty));
        for (const tbconduit::ChunkBlock& block : more)
            transactions.records.push_back(RecordOf(block, id++, kChangedOnHandheld, kDirty));
        PutHandheldDb(transactions);
        return transactions;
    }

    // Fresh folders and data file, for a flow that runs twice in one process.
    void Restart() {
        TearDown();
        SetUp();
    }

    // The handheld of a trip: a new envelope in "Main Folder" with two transactions, one with two
    // guests and one split in two, and a city added on the handheld.
    void PutTripOnHandheld() {
        hhs::pdb::Database envelopes = HandheldDb("TB Envelopes");
        hhs::pdb::Database transactions = HandheldDb("TB Transactions");
        hhs::pdb::Database lists = HandheldDb("TB Lists");
        ASSERT_FALSE(envelopes.name.empty() || transactions.name.empty() || lists.name.empty());
        AddTrip(envelopes, transactions, lists);
        MarkPending(transactions);
        PutHandheldDb(envelopes);
        PutHandheldDb(transactions);
        PutHandheldDb(lists);
    }

    // The desktop after the trip was posted: checked field by field.
    void ExpectTripOnDesktop() {
        const DesktopContents desktop = Desktop();
        ASSERT_TRUE(desktop.opened);
        ASSERT_EQ(desktop.envelopes.size(), 1u);
        const DesktopEnvelope& e = desktop.envelopes[0];
        EXPECT_EQ(Field(e.record.name, sizeof e.record.name), "Lisbon Workshop");
        ASSERT_EQ(e.transactions.size(), 2u);
        std::map<std::string, const DesktopTransaction*> byMerchant;
        for (const auto& t : e.transactions) byMerchant[Field(t.record.merchant, 32)] = &t;
        ASSERT_EQ(byMerchant.count("Cervejaria Ramiro"), 1u);
        ASSERT_EQ(byMerchant.count("Hotel Baixa"), 1u);
        const DesktopTransaction& meal = *byMerchant["Cervejaria Ramiro"];
        EXPECT_EQ(Field(meal.record.expenseType, 16), "Meals");
        EXPECT_EQ(Field(meal.record.amount, 21), "42.80");
        EXPECT_EQ(Field(meal.record.city, 256), "Lisbon");
        EXPECT_EQ(meal.record.handheldType, 1);
        EXPECT_EQ(meal.record.hasItemizedLines, 0);
        // The handheld's second and third guest fields change places on the desktop.
        EXPECT_EQ(meal.guests, "Ana Costa\tSales\tAcme|Joe Pires\tOps\t") << meal.guests;
        EXPECT_TRUE(meal.splits.empty());
        const DesktopTransaction& hotel = *byMerchant["Hotel Baixa"];
        EXPECT_EQ(Field(hotel.record.expenseType, 16), "Split");
        EXPECT_EQ(hotel.record.hasItemizedLines, 1);
        ASSERT_EQ(hotel.splits.size(), 2u);
        std::set<std::string> splits;
        for (const auto& s : hotel.splits)
            splits.insert(Field(s.expenseType, 16) + "/" + Field(s.freeText31A, 32) + "/" +
                          Field(s.freeText31B, 32) + "/" + Field(s.freeText99, 100) + "/" +
                          Field(s.amount, 21));
        EXPECT_EQ(splits.size(), 2u);
        for (const auto& s : hotel.splits) EXPECT_EQ(Field(s.expenseType, 16), "Hotels");
        std::string amounts;
        for (const auto& s : splits) amounts += s.substr(s.rfind('/') + 1) + ";";
        EXPECT_NE(amounts.find("100.00"), std::string::npos) << amounts;
        EXPECT_NE(amounts.find("20.00"), std::string::npos) << amounts;
        EXPECT_NE(std::find(desktop.cities.begin(), desktop.cities.end(), "Sintra"), desktop.cities.end());
    }

    // The handheld transactions after posting: linked to the desktop, no longer changed or dirty.
    void ExpectTripPostedOnHandheld() {
        const hhs::pdb::Database transactions = HandheldDb("TB Transactions");
        ASSERT_EQ(transactions.records.size(), 2u);
        for (const auto& r : transactions.records) {
            EXPECT_EQ(r.attributes & kDirty, 0) << r.uniqueId;
            EXPECT_EQ(r.category & kChangedOnHandheld, 0) << r.uniqueId;
            EXPECT_NE(r.category & kWrittenByDesktop, 0) << r.uniqueId;
        }
        ASSERT_GE(transactions.appInfo.size(), tbconduit::kExpenseAppInfoSize);
        EXPECT_EQ(transactions.appInfo[tbconduit::kAppInfoTransactionsPending], 0);
    }

    void ThreeRunFlow() {
        // 1. An empty handheld: the three databases are made and get the desktop's lists.
        ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
        EXPECT_TRUE(Logged("-1|Changes to Tabrio data file detected.  Envelopes will synchronize."));
        EXPECT_TRUE(Logged("-1|Synchronizing Tabrio lists."));
        EXPECT_EQ(Log().back(), "20|Ending Tabrio Sync") << ::testing::PrintToString(Log());
        for (const char* name : {"TB Transactions", "TB Lists", "TB Envelopes"})
            EXPECT_EQ(HandheldDb(name).name, name);
        const hhs::pdb::Database lists = HandheldDb("TB Lists");
        EXPECT_FALSE(lists.records.empty()) << "the desktop's expense types go to the handheld";
        DesktopContents desktop = Desktop();
        ASSERT_TRUE(desktop.opened);
        EXPECT_TRUE(desktop.envelopes.empty());

        // 2. The handheld comes back with a trip.
        PutTripOnHandheld();
        ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
        EXPECT_TRUE(Logged("-1|Synchronizing Tabrio transactions.")) << ::testing::PrintToString(Log());
        ExpectTripOnDesktop();
        ExpectTripPostedOnHandheld();

        // 3. Nothing new. Reading the desktop above touched the data file, so this run looks at the
        // envelopes again, and still posts nothing twice.
        ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
        EXPECT_TRUE(Logged("-1|(No Tabrio transactions marked for posting)"))
            << ::testing::PrintToString(Log());
        EXPECT_EQ(HandheldDb("TB Transactions").records.size(), 2u);
        EXPECT_EQ(HandheldDb("TB Envelopes").records.size(), 1u);
        // Once more with the data file untouched since: the envelopes are left alone too.
        ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
        EXPECT_TRUE(Logged("-1|No changes to Tabrio data file detected.")) << ::testing::PrintToString(Log());
        EXPECT_TRUE(Logged("-1|(No Tabrio envelopes marked for posting)"));
        ExpectTripOnDesktop();
        ExpectTripPostedOnHandheld();
    }
};

TEST_F(TbConduit, ThreeRunFlowTwiceInOneProcess) {
    ThreeRunFlow();
    Restart();
    ThreeRunFlow();
}

// The desktop program holds the data file while it runs: with its window on the display nothing is
// touched on either side; once it closes the run goes through.
TEST_F(TbConduit, DesktopWindowStopsTheRun) {
    if (!hhs::testing::XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    hhs::testing::OwnDisplay display;
    ASSERT_TRUE(display.ok());
    const std::string displayName = getenv("DISPLAY");
    // Another program's window stays open throughout, so the display server never resets between
    // its clients.
    hhs::testing::ClassWindow other("OTHERAPP");
    ASSERT_TRUE(other.ok());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        setenv("DISPLAY", displayName.c_str(), 1);  // a fresh fixture starts without a display
        const std::string dataBefore = ReadFile(dataFile);
        {
            hhs::testing::ClassWindow frame("TBXFRAME");
            ASSERT_TRUE(frame.ok());
            EXPECT_NE(Run(), 0);
            EXPECT_TRUE(
                Logged("22|The Tabrio application can not be running during synchronization.  Please "
                       "close the Tabrio application and try again."))
                << ::testing::PrintToString(Log());
            EXPECT_EQ(LineBefore(Log(), kConnectionLine),
                      "22|Cause: a window of the Tabrio application is open.")
                << ::testing::PrintToString(Log());
            EXPECT_EQ(Log().back().rfind("21|", 0), 0u) << ::testing::PrintToString(Log());
            for (const char* name : {"TB Transactions", "TB Lists", "TB Envelopes"})
                EXPECT_TRUE(HandheldDb(name).name.empty()) << name;
            EXPECT_EQ(ReadFile(dataFile), dataBefore);
        }
        ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
        EXPECT_EQ(HandheldDb("TB Lists").name, "TB Lists");
        Restart();
    }
}

// A failure of any one sync call during the trip's run: the run says it failed, nothing on either
// side is lost, and the next clean run finishes the work without posting anything twice.
TEST_F(TbConduit, AnyFailingSyncCallLosesNothing) {
    ASSERT_EQ(Run(), 0);
    PutTripOnHandheld();
    const fs::path seed = root.parent_path() / (root.filename().string() + "-seed");
    fs::copy(root, seed, fs::copy_options::recursive);
    ResetFaults();
    ASSERT_EQ(Run(), 0);
    std::map<SyncCall, int> counts;
    for (int call = 0; call < static_cast<int>(SyncCall::kCount_); ++call) {
        const auto kind = static_cast<SyncCall>(call);
        if (kind == SyncCall::kRegister || kind == SyncCall::kUnregister) continue;
        if (CallCount(kind) > 0) counts[kind] = CallCount(kind);
    }
    ASSERT_FALSE(counts.empty());

    for (const auto& [kind, count] : counts) {
        for (int nth = 1; nth <= count; ++nth) {
            SCOPED_TRACE("call " + std::to_string(static_cast<int>(kind)) + " #" + std::to_string(nth));
            fs::remove_all(root);
            fs::copy(seed, root, fs::copy_options::recursive);
            ResetFaults();
            hhs::sync::ConfigureSession({handheld.string(), syncRoot.string(), user.string()});
            FailCall(kind, nth, -4);
            const long result = Run();
            const auto log = Log();
            ASSERT_FALSE(log.empty());
            if (result != 0) {
                EXPECT_EQ(log.back().rfind("21|", 0), 0u) << ::testing::PrintToString(log);
            } else {
                // A failure the run may ride over (a read that is retried, a count) must still
                // leave the complete result.
                EXPECT_EQ(log.back(), "20|Ending Tabrio Sync") << ::testing::PrintToString(log);
            }
            // Nothing lost on the handheld: both transactions are still there.
            EXPECT_EQ(HandheldDb("TB Transactions").records.size(), 2u);
            // The next clean run completes the work, each transaction posted once.
            ResetFaults();
            hhs::sync::ConfigureSession({handheld.string(), syncRoot.string(), user.string()});
            ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
            ExpectTripOnDesktop();
            ExpectTripPostedOnHandheld();
            if (HasFailure()) return;
        }
    }
    fs::remove_all(seed);
}

// The list pass on one handheld city: dirty or clean on the handheld, on the desktop or not.
struct ListCase {
    const char* name;
    bool dirty;
    bool onDesktop;
    bool onDesktopAfter;
    int onHandheldAfter;  // records of that city in "TB Lists"
};

class TbListPass : public ExpenseConduitTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(TbListPass, ReconcilesOneCity) {
    const ListCase& c = GetParam();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round) {
            TearDown();
            SetUp();
        }
        if (c.onDesktop) AddDesktopCity("Sintra");
        hhs::pdb::Database lists = NewDatabase(tbconduit::kListDb);
        lists.records.push_back(RecordOf(ListItem(106, "Sintra"), 0x4001, 0, c.dirty ? kDirty : 0));
        PutHandheldDb(lists);

        ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
        const DesktopContents desktop = Desktop();
        EXPECT_EQ(std::count(desktop.cities.begin(), desktop.cities.end(), "Sintra"),
                  c.onDesktopAfter ? 1 : 0);
        int onHandheld = 0;
        for (const auto& r : HandheldDb("TB Lists").records) {
            tbconduit::ChunkBlock block{r.data};
            std::string name;
            if (auto data = tbconduit::ChunkBlockGetData(block, 4396);
                data && data->size() > 2 && (*data)[0] == 106)
                name = reinterpret_cast<const char*>(data->data() + 2);
            if (name == "Sintra") {
                ++onHandheld;
                EXPECT_EQ(r.attributes & kDirty, 0) << "the pass clears the handheld's change flags";
            }
        }
        EXPECT_EQ(onHandheld, c.onHandheldAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TbListPass,
                         ::testing::Values(ListCase{"DirtyAndOnTheDesktop", true, true, true, 1},
                                           ListCase{"DirtyAndNewToTheDesktop", true, false, true, 1},
                                           ListCase{"CleanAndOnTheDesktop", false, true, true, 1},
                                           ListCase{"CleanAndGoneFromTheDesktop", false, false, false, 0}),
                         [](const ::testing::TestParamInfo<ListCase>& info) {
                             return std::string(info.param.name);
                         });

// The envelope pass on one handheld envelope "Trip": its category, the desktop envelope of that
// name (none, or of a status), and whether an unposted handheld transaction waits in it.
enum class Desktop { kNone, kInProgress, kSubmitted };
struct EnvelopeCase {
    const char* name;
    std::uint8_t category;
    Desktop desktop;
    bool pending;
    std::string line;  // "code|text" the pass logs, empty for none
    bool kept;         // the record is still on the handheld
};

class TbEnvelopePass : public ExpenseConduitTest, public ::testing::WithParamInterface<EnvelopeCase> {};

TEST_P(TbEnvelopePass, HandlesOneEnvelope) {
    const EnvelopeCase& c = GetParam();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round) {
            TearDown();
            SetUp();
        }
        if (c.desktop != Desktop::kNone) AddDesktopEnvelope("Trip", c.desktop == Desktop::kSubmitted ? 2 : 1);
        hhs::pdb::Database envelopes = NewDatabase(tbconduit::kEnvelopeDb);
        envelopes.records.push_back(
            RecordOf(Envelope({"Trip", "Main Folder", "", "", ""}), 0x2001, c.category, 0));
        PutHandheldDb(envelopes);
        hhs::pdb::Database transactions = NewDatabase(tbconduit::kTransactionDb);
        MarkPending(transactions);
        if (c.pending) {
            TransactionFields meal;
            meal.envelopeId = 0x2001;
            transactions.records.push_back(RecordOf(Transaction(meal), 0x3001, kChangedOnHandheld, kDirty));
        }
        PutHandheldDb(transactions);

        ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
        const auto log = Log();
        for (const std::string& line : log)
            if (line.find("envelope 'Trip'") != std::string::npos) {
                EXPECT_EQ(line, c.line);
            }
        if (!c.line.empty()) {
            EXPECT_TRUE(Logged(c.line)) << ::testing::PrintToString(log);
        }
        const auto records = HandheldDb("TB Envelopes").records;
        bool kept = false;
        for (const auto& r : records)
            kept = kept || (r.uniqueId == 0x2001 && !(r.attributes & SYNC_REC_DELETED));
        EXPECT_EQ(kept, c.kept);
    }
}

const std::string kW = "22|Warning - the envelope 'Trip' (folder 'Main Folder') ";

INSTANTIATE_TEST_SUITE_P(
    Table, TbEnvelopePass,
    ::testing::Values(
        EnvelopeCase{"UnchangedIsLeftAlone", 0x00, Desktop::kNone, false, "", true},
        EnvelopeCase{"LinkedAndInProgressIsRewritten", 0x09, Desktop::kInProgress, false, "", true},
        EnvelopeCase{"LinkedSubmittedWithPendingStays", 0x09, Desktop::kSubmitted, true,
                     kW + "is no longer in progress on the desktop, but could not be deleted because it has "
                          "pending transactions.",
                     true},
        EnvelopeCase{"LinkedSubmittedIsDeleted", 0x09, Desktop::kSubmitted, false,
                     kW + "was deleted because the desktop envelope is no longer In Progress.", false},
        EnvelopeCase{"LinkedGoneWithPendingStays", 0x09, Desktop::kNone, true,
                     kW + "does not exist on the desktop, but could not be deleted because it has pending "
                          "transactions.",
                     true},
        EnvelopeCase{"LinkedGoneIsDeleted", 0x09, Desktop::kNone, false,
                     kW + "was deleted because it doesn't exist on the desktop.", false},
        EnvelopeCase{
            "NewButSubmittedOnTheDesktopIsSkipped", 0x01, Desktop::kSubmitted, false,
            "17|Error - The non-read-only envelope 'Trip' (folder 'Main Folder') and it's transactions "
            "cannot be written to the desktop, because the envelope of the same name on the desktop has "
            "already been submitted.  This envelope and it's transactions have been skipped.  Rename "
            "the envelope on the handheld to upload it as a new envelope.",
            true},
        EnvelopeCase{
            "NewAndInProgressOnTheDesktopIsOverwritten", 0x01, Desktop::kInProgress, false,
            "22|Warning - the information for the non-read-only envelope 'Trip' (folder 'Main Folder') "
            "was overwritten with information from the desktop envelope of the same name.",
            true},
        EnvelopeCase{"NewIsAddedToTheDesktop", 0x01, Desktop::kNone, false, "", true}),
    [](const ::testing::TestParamInfo<EnvelopeCase>& info) { return std::string(info.param.name); });

// A handheld transaction naming an expense type the data file lacks is refused by the library
// without anything failing to write: the line names the type, the transaction stays on the
// handheld, and once the type reaches the desktop it is posted once.
TEST_F(TbConduit, ATransactionOfAnExpenseTypeTheDesktopLacksWaitsAndTheLineNamesIt) {
    TransactionFields meal;
    meal.type = "Parking";
    meal.handheldType = 7;
    PutTripWith(meal);
    EXPECT_NE(Run(), 0);
    EXPECT_TRUE(
        Logged("13|A transaction could not be exported because the Tabrio data file has no expense "
               "type 'Parking'. It and the transactions after it stay on the handheld; add that "
               "expense type on the desktop and synchronize again."))
        << ::testing::PrintToString(Log());
    for (const std::string& line : Log())
        EXPECT_EQ(line.find("error occurred while writing"), std::string::npos);
    const auto transactionsOnDesktop = [&] {
        std::size_t count = 0;
        for (const DesktopEnvelope& e : Desktop().envelopes) count += e.transactions.size();
        return count;
    };
    EXPECT_EQ(transactionsOnDesktop(), 0u);

    hhs::pdb::Database lists = NewDatabase(tbconduit::kListDb);
    lists.records.push_back(RecordOf(ListItem(100, "Parking", 7), 0x4001, kChangedOnHandheld, kDirty));
    lists.uniqueIdSeed = 0x4002;
    PutHandheldDb(lists);
    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    EXPECT_EQ(transactionsOnDesktop(), 1u);
    for (const auto& r : HandheldDb("TB Transactions").records)
        EXPECT_NE(r.category & kWrittenByDesktop, 0) << r.uniqueId;
}

// The same refusal after a transaction of the batch was written: the one before is posted and the
// intent left for the next sync names it alone, so the refused one, found nowhere, is not taken
// for removed on the desktop and is posted once the type is there.
TEST_F(TbConduit, ATransactionRefusedInsideABatchIsPostedLaterNotTakenForRemoved) {
    TransactionFields parking;
    parking.envelopeId = 0x2001;
    parking.merchant = "Parque Central";
    parking.type = "Parking";
    parking.handheldType = 7;
    PutTripWith(TransactionFields{}, {Transaction(parking)});
    EXPECT_NE(Run(), 0);
    hhs::pdb::Database lists = NewDatabase(tbconduit::kListDb);
    lists.records.push_back(RecordOf(ListItem(100, "Parking", 7), 0x4001, kChangedOnHandheld, kDirty));
    lists.uniqueIdSeed = 0x4002;
    PutHandheldDb(lists);
    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    std::multiset<std::string> merchants;
    for (const DesktopEnvelope& e : Desktop().envelopes)
        for (const auto& t : e.transactions) merchants.insert(Field(t.record.merchant, 32));
    EXPECT_EQ(merchants, (std::multiset<std::string>{"Cervejaria Ramiro", "Parque Central"}));
    for (const std::string& line : Log()) EXPECT_EQ(line.find("of that batch"), std::string::npos) << line;
    for (const auto& r : HandheldDb("TB Transactions").records)
        EXPECT_NE(r.category & kWrittenByDesktop, 0) << r.uniqueId;
}

// Desktop envelopes the handheld lacks are written as new records, then again with their own id.
// When that second write fails, the sync says so and fails, so that the next one writes the
// envelopes not yet on the handheld.
TEST_F(TbConduit, AFailedOwnIdWriteFailsTheSyncAndTheOtherEnvelopesFollow) {
    AddDesktopEnvelope("Alpha", 1);
    AddDesktopEnvelope("Beta", 1);
    FailCall(SyncCall::kWriteRecord, 2, -4, "TB Envelopes");
    EXPECT_NE(Run(), 0) << ::testing::PrintToString(Log());
    EXPECT_TRUE(
        Logged("9|Unable to write envelope 'Alpha' (folder 'Main Folder') to the handheld because "
               "of error -4."))
        << ::testing::PrintToString(Log());
    EXPECT_EQ(HandheldDb("TB Envelopes").records.size(), 1u);
    ResetFaults();
    hhs::sync::ConfigureSession({handheld.string(), syncRoot.string(), user.string()});
    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    EXPECT_EQ(HandheldDb("TB Envelopes").records.size(), 2u) << ::testing::PrintToString(Log());
}

// How one handheld transaction lands in the desktop's record: each case changes the meal of a new
// envelope and names the desktop field it shows in.
struct TransactionCase {
    const char* name;
    void (*change)(TransactionFields&);
    std::string (*field)(const TBXTransRecord&);
    std::string expected;
};

class TbTransactionFields : public TbConduit, public ::testing::WithParamInterface<TransactionCase> {};

TEST_P(TbTransactionFields, MapOntoTheDesktopRecord) {
    const TransactionCase& c = GetParam();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round) {
            TearDown();
            SetUp();
        }
        TransactionFields meal;
        c.change(meal);
        PutTripWith(meal);

        ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
        const DesktopContents desktop = Desktop();
        ASSERT_EQ(desktop.envelopes.size(), 1u);
        ASSERT_EQ(desktop.envelopes[0].transactions.size(), 1u);
        EXPECT_EQ(c.field(desktop.envelopes[0].transactions[0].record), c.expected);
    }
}

template <std::size_t N>
std::string Text(const char (&field)[N]) {
    return Field(field, N);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TbTransactionFields,
    ::testing::Values(
        TransactionCase{"AmountFromItsTag", [](TransactionFields&) {},
                        [](const TBXTransRecord& t) { return Text(t.amount); }, "42.80"},
        TransactionCase{"AmountFromTheFixedPartWithoutTheTag",
                        [](TransactionFields& f) { f.amountTag = false; },
                        [](const TBXTransRecord& t) { return Text(t.amount); }, "42.80"},
        TransactionCase{"TypeSixteenMakesTheAmountNegative",
                        [](TransactionFields& f) { f.handheldType = 16; },
                        [](const TBXTransRecord& t) { return Text(t.amount); }, "-42.80"},
        TransactionCase{"TypeSixteenNegatesTheFixedPartAmount",
                        [](TransactionFields& f) {
                            f.handheldType = 16;
                            f.amountTag = false;
                        },
                        [](const TBXTransRecord& t) { return Text(t.amount); }, "-42.80"},
        TransactionCase{"TypeSixteenWithAnEmptyAmountChunkNegatesTheFixedPart",
                        [](TransactionFields& f) {
                            f.handheldType = 16;
                            f.texts = {{8413, ""}};
                        },
                        [](const TBXTransRecord& t) { return Text(t.amount); }, "-42.80"},
        TransactionCase{"EmptyAmountChunkTakesTheFixedPart",
                        [](TransactionFields& f) {
                            f.texts = {{8413, ""}};
                        },
                        [](const TBXTransRecord& t) { return Text(t.amount); }, "42.80"},
        TransactionCase{"MerchantIsCutToItsField",
                        [](TransactionFields& f) { f.merchant = std::string(40, 'm'); },
                        [](const TBXTransRecord& t) { return Text(t.merchant); }, std::string(31, 'm')},
        TransactionCase{"CityAsEntered", [](TransactionFields& f) { f.city = "Porto"; },
                        [](const TBXTransRecord& t) { return Text(t.city); }, "Porto"},
        TransactionCase{"DateOfTheFixedPart", [](TransactionFields& f) { f.day = 3; },
                        [](const TBXTransRecord& t) { return Text(t.date); }, "12/03'26"},
        TransactionCase{"ChargeKindOfTheFixedPart", [](TransactionFields& f) { f.chargeKind = 2; },
                        [](const TBXTransRecord& t) { return std::to_string(t.chargeKind); }, "2"},
        TransactionCase{"FreeTextNinetyNine",
                        [](TransactionFields& f) {
                            f.texts = {{8398, std::string(120, 'n')}};
                        },
                        [](const TBXTransRecord& t) { return Text(t.freeText99); }, std::string(99, 'n')},
        TransactionCase{"CurrencyName",
                        [](TransactionFields& f) {
                            f.texts = {{8404, "Euro"}};
                        },
                        [](const TBXTransRecord& t) { return Text(t.currency); }, "Euro"}),
    [](const ::testing::TestParamInfo<TransactionCase>& info) { return std::string(info.param.name); });

// Records whose fixed part cannot be found are named in the log and stay on the handheld as they
// are; the good transaction beside them is posted.
TEST_F(TbConduit, RecordsWithoutAFixedPartAreNamedAndKept) {
    TransactionFields meal;
    tbconduit::ChunkBlock empty;                         // a 0-length record
    tbconduit::ChunkBlock runsPast = Transaction(meal);  // the first chunk's length word says 0xFFF0
    hhs::PutBe16(runsPast.bytes.data() + tbconduit::kChunkBlockHeaderSize, 0xFFF0);
    tbconduit::ChunkBlock flipped = Transaction(meal);  // the fixed part's tag bytes flipped
    flipped.bytes[tbconduit::kChunkBlockHeaderSize + 2] ^= 0xFF;
    const hhs::pdb::Database transactions = PutTripWith(meal, {empty, runsPast, flipped});

    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    const std::vector<std::string> log = Log();
    EXPECT_EQ(
        std::count(log.begin(), log.end(),
                   "9|A transaction record on the handheld is damaged (its fixed part cannot be found) and "
                   "was skipped."),
        3)
        << ::testing::PrintToString(log);
    const DesktopContents desktop = Desktop();
    ASSERT_EQ(desktop.envelopes.size(), 1u);
    EXPECT_EQ(desktop.envelopes[0].transactions.size(), 1u);
    const hhs::pdb::Database after = HandheldDb("TB Transactions");
    ASSERT_EQ(after.records.size(), 4u);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(after.records[i].data, transactions.records[i].data) << i;
        EXPECT_EQ(after.records[i].category, kChangedOnHandheld) << i;
    }
}

// A transaction without a bill-to party makes no party named "" on the desktop, so none reaches
// the handheld's lists on the next sync.
TEST_F(TbConduit, NoEmptyBillToPartyIsMade) {
    TransactionFields meal;
    meal.splits = "1\\\\Taxi\\12.50";  // a split without bill-to as well
    PutTripWith(meal);
    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    ASSERT_EQ(Desktop().envelopes.at(0).transactions.size(), 1u);

    auto begin =
        reinterpret_cast<decltype(&TBXBeginBillToIter)>(dlsym(Libraries().tbx, "TBXBeginBillToIter"));
    auto next = reinterpret_cast<decltype(&TBXGetNextBillTo)>(dlsym(Libraries().tbx, "TBXGetNextBillTo"));
    ASSERT_TRUE(begin && next);
    ASSERT_NE(Libraries().openTbx(dataFile.c_str()), 0);
    begin();
    std::vector<std::string> names;
    for (char name[32] = {}; next(name) > 0; std::memset(name, 0, sizeof name)) names.push_back(name);
    Libraries().closeTbx();
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string()), 0) << ::testing::PrintToString(names);
}

// Browse keeps the letter case of the chosen data file: names differ by it here.
TEST_F(TbConduit, BrowseKeepsTheLetterCaseOfTheDataFile) {
    const fs::path script = root / "browse.script";
    std::ofstream(script) << "click 1002\ntext 1152 " << dataFile.string() << "\nclick 1\nclick 1\n";
    setenv("HHS_DIALOG_SCRIPT", script.c_str(), 1);
    auto configure = reinterpret_cast<ConfigureConduitFn>(dlsym(Libraries().conduit, "ConfigureConduit"));
    ASSERT_NE(configure, nullptr);
    ConduitConfig config{};
    std::snprintf(config.registryKey, sizeof config.registryKey, "%s", kKey);
    EXPECT_EQ(configure(&config), 0);
    unsetenv("HHS_DIALOG_SCRIPT");
    EXPECT_EQ(config.confirmed, 1);
    conduit::ConduitPrefs prefs{};
    ASSERT_TRUE(conduit::LoadConduitPrefs(prefs, conduit::kStandardPrefsDefaults, kKey,
                                          conduit::PrefsKind::kExpense));
    EXPECT_EQ(Field(prefs.outputPath, sizeof prefs.outputPath), dataFile.string());
    ASSERT_NE(dataFile.string().find("Tabrio/TBX.DAT"), std::string::npos);
}

// ---- a data file the expense library cannot open ----------------------------------------------------

// How a case leaves the data file; what it returns is kept until the run is over (a lock, say).
struct UnopenableCase {
    const char* what;
    std::function<std::shared_ptr<void>(const fs::path&)> prepare;
    const char* causeLine;
};

void WriteAt(const fs::path& file, std::streamoff offset, const std::string& bytes) {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(offset);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Takes the write permission of the data file's folder away while the case lasts.
std::shared_ptr<void> LockFolderOf(const fs::path& file) {
    auto locked = std::make_shared<testsupport::UnwritableFolder>(file.parent_path().string());
    EXPECT_TRUE(locked->Active()) << "the folder could not be made unwritable";
    return locked;
}

// A marked file nothing can roll back: the line names the file, what left it so, and the repair.
constexpr char kCannotRollBackLine[] =
    "22|Cause: the Tabrio data file 'C:\\Tabrio\\TBX.DAT' was left by an update that did not finish and "
    "cannot be rolled back; it was not opened. Repair it with idxrepair: 'idxrepair verify' tells what the "
    "file holds, 'idxrepair salvage' copies every whole record of it into a new file.";

// The same with a journal beside it that cannot roll it back: the line says where it is kept.
constexpr char kCannotRollBackJournalKeptLine[] =
    "22|Cause: the Tabrio data file 'C:\\Tabrio\\TBX.DAT' was left by an update that did not finish and "
    "cannot be rolled back; it was not opened. Its journal 'C:\\Tabrio\\TBX.DAT.jnl' is kept beside it for "
    "the repair. Repair it with idxrepair: 'idxrepair verify' tells what the file and its journal hold, "
    "'idxrepair salvage' copies every whole record of it into a new file.";

constexpr char kFolderNotWritableLine[] =
    "22|Cause: the folder of the Tabrio data file 'C:\\Tabrio\\TBX.DAT' cannot be written, so no journal can "
    "be "
    "made beside the file and it cannot be opened safely; it was not opened.";

const UnopenableCase kUnopenableCases[] = {
    {"missing",
     [](const fs::path& file) {
         fs::remove(file);
         return std::shared_ptr<void>();
     },
     "22|Cause: the Tabrio data file 'C:\\Tabrio\\TBX.DAT' does not exist."},
    {"marked interrupted without a journal",
     [](const fs::path& file) {
         WriteAt(file, 1010, std::string("\xBD\x33", 2));
         return std::shared_ptr<void>();
     },
     kCannotRollBackLine},
    {"marked interrupted with a journal that cannot roll it back",
     [](const fs::path& file) {
         WriteAt(file, 1010, std::string("\xBD\x33", 2));
         std::ofstream(file.string() + ".jnl") << "not the journal of any update";
         return std::shared_ptr<void>();
     },
     kCannotRollBackJournalKeptLine},
    {"damaged",
     [](const fs::path& file) {
         WriteAt(file, 0, std::string(16, 'x'));
         return std::shared_ptr<void>();
     },
     "22|Cause: the Tabrio data file 'C:\\Tabrio\\TBX.DAT' is damaged or is not a Tabrio data file; it was "
     "not "
     "opened."},
    {"in a folder that cannot be written", LockFolderOf, kFolderNotWritableLine},
    {"left in an update, with a journal, in a folder that cannot be written",
     [](const fs::path& file) {
         WriteAt(file, 1010, std::string("\xBD\x33", 2));
         std::ofstream(file.string() + ".jnl") << "the journal of the update";
         return LockFolderOf(file);
     },
     kFolderNotWritableLine},
    {"held by another program",
     [](const fs::path& file) {
         auto fd = std::shared_ptr<int>(new int(::open(file.c_str(), O_RDWR)), [](int* d) {
             ::close(*d);
             delete d;
         });
         EXPECT_EQ(::flock(*fd, LOCK_EX | LOCK_NB), 0);
         return std::static_pointer_cast<void>(fd);
     },
     "22|Cause: the Tabrio data file 'C:\\Tabrio\\TBX.DAT' is in use by another program or cannot be opened "
     "for writing."},
};

class TbUnopenableDataFile : public ExpenseConduitTest,
                             public ::testing::WithParamInterface<UnopenableCase> {};

// The connection line stays; the line before it says what is wrong, and nothing is touched on
// either side.
TEST_P(TbUnopenableDataFile, LogsTheCauseBeforeTheConnectionLine) {
    const std::shared_ptr<void> held = GetParam().prepare(dataFile);
    const std::string dataBefore = fs::exists(dataFile) ? ReadFile(dataFile) : std::string();
    EXPECT_NE(Run(), 0);
    const auto log = Log();
    EXPECT_EQ(LineBefore(log, kConnectionLine), GetParam().causeLine) << ::testing::PrintToString(log);
    for (const char* name : {"TB Transactions", "TB Lists", "TB Envelopes"})
        EXPECT_TRUE(HandheldDb(name).name.empty()) << name;
    EXPECT_EQ(fs::exists(dataFile) ? ReadFile(dataFile) : std::string(), dataBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, TbUnopenableDataFile, ::testing::ValuesIn(kUnopenableCases),
                         testsupport::NameFromField<&UnopenableCase::what>());

// An update of the data file cut off by a crash right after its in-update marker reached the disk:
// the journal holds the update's start. The open rolls it back, and the conduit says so once.
TEST_F(ExpenseConduitTest, AnUpdateThatDidNotFinishIsUndoneAndSaidInOneLine) {
    const ExpenseLibraries& libs = Libraries();
    auto beginBuffering =
        reinterpret_cast<decltype(&TBXBeginBuffering)>(dlsym(libs.tbx, "TBXBeginBuffering"));
    auto endBuffering = reinterpret_cast<decltype(&TBXEndBuffering)>(dlsym(libs.tbx, "TBXEndBuffering"));
    ASSERT_NE(beginBuffering, nullptr);
    ASSERT_NE(endBuffering, nullptr);
    const fs::path journal = dataFile.string() + ".jnl";
    ASSERT_EQ(libs.openTbx(dataFile.c_str()), 1);
    beginBuffering();
    ASSERT_GT(libs.addCity("Undone City"), 0);
    const std::string cutData = ReadFile(dataFile), cutJournal = ReadFile(journal);
    endBuffering();
    ASSERT_EQ(libs.closeTbx(), 1);
    std::ofstream(dataFile, std::ios::binary | std::ios::trunc) << cutData;
    std::ofstream(journal, std::ios::binary | std::ios::trunc) << cutJournal;
    WriteAt(dataFile, 1010, std::string("\xBD\x33", 2));

    const std::string line =
        "22|The Tabrio data file 'C:\\Tabrio\\TBX.DAT' was left by an update that did not finish; the "
        "changes "
        "of that update were undone from the file's journal when it was opened.";
    EXPECT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    const auto log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), line), 1) << ::testing::PrintToString(log);
    EXPECT_FALSE(Logged(kConnectionLine));

    // The next sync finds a sound file: nothing more is said.
    EXPECT_EQ(Run(), 0);
    EXPECT_FALSE(Logged(line));
}

// ---- an upload an earlier sync left unfinished --------------------------------------------------

// A sync that was cut off after a batch of the trip reached the data file (or before it did): the
// intent of the batch is on disk and the handheld records are still unposted. The next sync settles
// the intent before anything else: what reached the data file is marked, nothing is posted twice,
// what did not is posted now.
class TbUploadIntent : public TbConduit {
protected:
    void SetUp() override {
        TbConduit::SetUp();
        ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());  // the handheld databases are made
        PutTripOnHandheld();
        intentPath_ = conduit::UploadIntentPath(user.string(), "TBConduit");
    }

    // One sync with the handheld's transactions held back, so the trip's envelope alone reaches
    // the desktop; the transactions are put back for the next.
    void SyncTheTripWithoutItsTransactions() {
        const hhs::pdb::Database transactions = HandheldDb("TB Transactions");
        hhs::pdb::Database none = transactions;
        none.records.clear();
        PutHandheldDb(none);
        ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
        PutHandheldDb(transactions);
    }

    // An intent of the older version, which keeps the record ids alone: the records are settled
    // as the handheld holds them now.
    void WriteIntent(std::int32_t lastId) {
        conduit::UploadIntent intent;
        intent.kind = 1;
        intent.start = static_cast<std::uint64_t>(lastId);
        intent.target = kDataFile;
        intent.records = {{0x3001}, {0x3002}};
        testsupport::WriteUploadIntentV1(intentPath_, intent);
    }

    // The trip's handheld records as they were before the sync: unposted and changed.
    void UnmarkTrip() {
        hhs::pdb::Database transactions = HandheldDb("TB Transactions");
        for (auto& r : transactions.records) r.category = kChangedOnHandheld;
        MarkPending(transactions);
        PutHandheldDb(transactions);
    }

    std::size_t TripCopiesOnDesktop() {
        const DesktopContents desktop = Desktop();
        return desktop.envelopes.empty() ? 0 : desktop.envelopes[0].transactions.size();
    }

    std::string intentPath_;
};

TEST_F(TbUploadIntent, ABatchThatReachedTheDataFileIsMarkedNotPostedAgain) {
    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    ASSERT_EQ(TripCopiesOnDesktop(), 2u);
    UnmarkTrip();
    WriteIntent(0);  // the template holds no transaction: both are the batch's
    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    EXPECT_TRUE(
        Logged("-1|Completing the posting of Tabrio transactions that an earlier synchronization left "
               "unfinished."))
        << ::testing::PrintToString(Log());
    EXPECT_EQ(TripCopiesOnDesktop(), 2u) << "posted twice";
    ExpectTripPostedOnHandheld();
    EXPECT_FALSE(fs::exists(intentPath_));
}

TEST_F(TbUploadIntent, ABatchThatDidNotReachTheDataFileIsPosted) {
    WriteIntent(0);
    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    ExpectTripOnDesktop();
    ExpectTripPostedOnHandheld();
    EXPECT_FALSE(fs::exists(intentPath_));
}

// The trip's batch reached the data file and its marks failed (the intent stays, as after a sync
// cut off there); then the handheld side changed or removed the meal before the next sync. A clean
// sync posts a transaction changed before it was posted once, in its changed form: the settled
// intent gives the same, the original copy not left beside it; a removed one stays on the desktop.
struct ChangedSinceCase {
    std::string what;
    // The meal as the handheld then holds it (nullptr: removed).
    void (*change)(tbconduit::sample::TransactionFields&);
    std::string merchantCity;  // the meal's merchant and city on the desktop, "merchant/city"
    std::string amount;        // the meal's amount on the desktop
    std::string line;          // the line after the completing one ("" = none)
};

class TbChangedSincePosted : public TbUploadIntent, public ::testing::WithParamInterface<ChangedSinceCase> {};

TEST_P(TbChangedSincePosted, TheChangedFormIsOnTheDesktopOnceAndTheLineSaysSo) {
    const ChangedSinceCase& c = GetParam();
    FailCall(SyncCall::kWriteRecord, 1, SYNC_ERR_FILE_IO, "TB Transactions");
    EXPECT_NE(Run(), 0) << ::testing::PrintToString(Log());
    ResetFaults();
    ASSERT_TRUE(fs::exists(intentPath_));
    ASSERT_EQ(TripCopiesOnDesktop(), 2u);

    hhs::pdb::Database transactions = HandheldDb("TB Transactions");
    ASSERT_EQ(transactions.records.size(), 2u);
    if (c.change) {
        tbconduit::sample::TransactionFields meal;
        meal.envelopeId = tbconduit::sample::kTripEnvelopeId;
        meal.attendees = "Ana Costa\\Acme\\Sales\tJoe Pires\\\\Ops";
        c.change(meal);
        transactions.records[0] = RecordOf(Transaction(meal), 0x3001, kChangedOnHandheld, kDirty);
    } else {
        transactions.records.erase(transactions.records.begin());
    }
    transactions.modificationNumber += 1;
    PutHandheldDb(transactions);

    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    const DesktopContents desktop = Desktop();
    ASSERT_EQ(desktop.envelopes.size(), 1u);
    std::multiset<std::string> meals;
    for (const auto& t : desktop.envelopes[0].transactions)
        if (Field(t.record.merchant, 32) != "Hotel Baixa")
            meals.insert(Field(t.record.merchant, 32) + "/" + Field(t.record.city, 256) + " " +
                         Field(t.record.amount, 21));
    EXPECT_EQ(meals, std::multiset<std::string>{c.merchantCity + " " + c.amount});
    EXPECT_EQ(desktop.envelopes[0].transactions.size(), 2u);
    for (const auto& r : HandheldDb("TB Transactions").records) {
        EXPECT_EQ(r.category & kChangedOnHandheld, 0) << r.uniqueId;
        EXPECT_NE(r.category & kWrittenByDesktop, 0) << r.uniqueId;
    }
    const std::vector<std::string> log = Log();
    const auto settled = std::find_if(log.begin(), log.end(),
                                      [](const std::string& l) { return l.rfind("-1|Of the ", 0) == 0; });
    EXPECT_EQ(settled == log.end() ? std::string() : *settled, c.line) << ::testing::PrintToString(log);
    EXPECT_FALSE(fs::exists(intentPath_));
}

const std::string kPostedTwo = "-1|Of the 2 transactions the earlier synchronization had posted, ";

INSTANTIATE_TEST_SUITE_P(
    Cases, TbChangedSincePosted,
    ::testing::Values(
        ChangedSinceCase{"untouched", [](tbconduit::sample::TransactionFields&) {},
                         "Cervejaria Ramiro/Lisbon", "42.80", ""},
        ChangedSinceCase{
            "its amount changed", [](tbconduit::sample::TransactionFields& t) { t.amount = "51.30"; },
            "Cervejaria Ramiro/Lisbon", "51.30",
            kPostedTwo + "1 was changed on the handheld since: its posted copy was removed from the "
                         "Tabrio data file and the changed form is posted instead."},
        ChangedSinceCase{
            "its city changed", [](tbconduit::sample::TransactionFields& t) { t.city = "Porto"; },
            "Cervejaria Ramiro/Porto", "42.80",
            kPostedTwo + "1 was changed on the handheld since: its posted copy was removed from the "
                         "Tabrio data file and the changed form is posted instead."},
        ChangedSinceCase{
            "removed", nullptr, "Cervejaria Ramiro/Lisbon", "42.80",
            kPostedTwo + "1 was removed from the handheld since and stays in the Tabrio data file."}),
    testsupport::NameFromField<&ChangedSinceCase::what>());

// The trip's batch reached the data file, then the sync ended before its marks (the intent stays)
// or finished; then the desktop removed the meal, changed its amount, moved it to another envelope
// (the desktop program stamps what it edits), or the data file was put back to a copy taken before
// the batch. The next syncs leave each transaction once as the desktop now holds it: nothing the
// desktop removed or changed comes back or is doubled, and a settled batch says what it found.
enum class DesktopChange { kRemoved, kAmountChanged, kMoved, kRestored };

struct DesktopChangeCase {
    std::string what;
    bool marksCut;  // the sync ended before the batch's marks (else it finished)
    DesktopChange change;
    std::string meal;  // the meal on the desktop afterwards, "envelope/amount" ("" = none)
    bool hotelKept;    // the hotel is on the desktop afterwards
    std::string line;  // the line of the settled batch ("" = none)
};

class TbDesktopChangedSincePosted : public TbUploadIntent,
                                    public ::testing::WithParamInterface<DesktopChangeCase> {
protected:
    // Runs `edit` on the meal's desktop record (its id and record) with the data file open.
    template <class Edit>
    void EditMeal(Edit edit) {
        const ExpenseLibraries& l = Libraries();
        ASSERT_NE(l.openTbx(dataFile.c_str()), 0);
        ASSERT_EQ(l.beginTransactions("Main Folder", "Lisbon Workshop"), 1);
        TBXTransRecord record{};
        std::int32_t id = 0, meal = 0;
        TBXTransRecord found{};
        while ((id = l.nextTransaction(&record)) > 0) {
            if (Field(record.merchant, 32) == "Cervejaria Ramiro") meal = id, found = record;
            record = TBXTransRecord{};
        }
        ASSERT_GT(meal, 0);
        auto del = reinterpret_cast<decltype(&TBXDeleteTrans)>(dlsym(l.tbx, "TBXDeleteTrans"));
        auto add = reinterpret_cast<decltype(&TBXAddTrans)>(dlsym(l.tbx, "TBXAddTrans"));
        ASSERT_EQ(del(meal), 1);
        edit(found, [&](const char* envelope) { EXPECT_GT(add("Main Folder", envelope, &found), 0); });
        l.closeTbx();
    }
};

TEST_P(TbDesktopChangedSincePosted, EachTransactionOnceAsTheDesktopHoldsItAndTheLineSaysSo) {
    const DesktopChangeCase& c = GetParam();
    if (c.change == DesktopChange::kMoved) AddDesktopEnvelope("Porto Visit", 1);
    // The copy is taken once the trip's envelope is on the desktop, before its transactions.
    if (c.change == DesktopChange::kRestored) {
        ASSERT_NO_FATAL_FAILURE(SyncTheTripWithoutItsTransactions());
    }
    const fs::path backup = root / "TBX.before";
    fs::copy_file(dataFile, backup);
    if (c.marksCut) {
        // The second mark fails: the first reached the handheld, the intent stays.
        FailCall(SyncCall::kWriteRecord, 2, SYNC_ERR_FILE_IO, "TB Transactions");
        EXPECT_NE(Run(), 0) << ::testing::PrintToString(Log());
        ResetFaults();
        ASSERT_TRUE(fs::exists(intentPath_));
    } else {
        ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    }
    ASSERT_EQ(TripCopiesOnDesktop(), 2u);
    switch (c.change) {
        case DesktopChange::kRemoved:
            EditMeal([](TBXTransRecord&, auto) {});
            break;
        case DesktopChange::kAmountChanged:
            EditMeal([](TBXTransRecord& meal, auto add) {
                std::snprintf(meal.amount, sizeof meal.amount, "51.30");
                meal.modifiedTime = 1766000000;
                add("Lisbon Workshop");
            });
            break;
        case DesktopChange::kMoved:
            EditMeal([](TBXTransRecord& meal, auto add) {
                meal.modifiedTime = 1766000000;
                add("Porto Visit");
            });
            break;
        case DesktopChange::kRestored:
            fs::copy_file(backup, dataFile, fs::copy_options::overwrite_existing);
            break;
    }
    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    const std::vector<std::string> settling = Log();
    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());

    std::multiset<std::string> meals, hotels;
    for (const DesktopEnvelope& e : Desktop().envelopes)
        for (const auto& t : e.transactions)
            (Field(t.record.merchant, 32) == "Hotel Baixa" ? hotels : meals)
                .insert(Field(e.record.name, sizeof e.record.name) + "/" + Field(t.record.amount, 21));
    EXPECT_EQ(meals, c.meal.empty() ? std::multiset<std::string>{} : std::multiset<std::string>{c.meal});
    EXPECT_EQ(hotels, c.hotelKept ? std::multiset<std::string>{"Lisbon Workshop/120.00"}
                                  : std::multiset<std::string>{});
    ExpectTripPostedOnHandheld();
    EXPECT_FALSE(fs::exists(intentPath_));
    const auto said = std::find_if(settling.begin(), settling.end(), [](const std::string& l) {
        return l.find("of that batch") != std::string::npos ||
               l.find("fewer transactions") != std::string::npos;
    });
    EXPECT_EQ(said == settling.end() ? std::string() : *said, c.line) << ::testing::PrintToString(settling);
}

const std::string kFewer =
    "-1|The Tabrio data file holds fewer transactions than the earlier synchronization left (it may have "
    "been restored from an older copy): ";
const std::string kOneChangedOnDesktop =
    "-1|1 of that batch were removed or changed in the Tabrio data file since the last sync and are not "
    "posted again.";

INSTANTIATE_TEST_SUITE_P(
    Cases, TbDesktopChangedSincePosted,
    ::testing::Values(
        DesktopChangeCase{"marks cut, removed", true, DesktopChange::kRemoved, "", true,
                          kOneChangedOnDesktop},
        DesktopChangeCase{"marks cut, amount changed", true, DesktopChange::kAmountChanged,
                          "Lisbon Workshop/51.30", true, kOneChangedOnDesktop},
        DesktopChangeCase{"marks cut, moved", true, DesktopChange::kMoved, "Porto Visit/42.80", true,
                          kOneChangedOnDesktop},
        // The meal's mark reached the handheld: it is in no file, and the line says so; the hotel,
        // unmarked, goes again.
        DesktopChangeCase{"marks cut, file restored", true, DesktopChange::kRestored, "", true,
                          kFewer +
                              "1 transaction the handheld holds as posted is not in it and is not posted "
                              "again."},
        DesktopChangeCase{"finished, removed", false, DesktopChange::kRemoved, "", true, ""},
        DesktopChangeCase{"finished, amount changed", false, DesktopChange::kAmountChanged,
                          "Lisbon Workshop/51.30", true, ""},
        DesktopChangeCase{"finished, moved", false, DesktopChange::kMoved, "Porto Visit/42.80", true, ""},
        // Both were posted and marked: neither is in the file put back, and the line says so.
        DesktopChangeCase{"finished, file restored", false, DesktopChange::kRestored, "", false,
                          kFewer + "2 transactions the handheld holds as posted are not in it and are not "
                                   "posted again."}),
    testsupport::NameFromField<&DesktopChangeCase::what>());

// An earlier conduit's intent (version 3) keeps each record's key alone, without the as-written
// check, and still named the transactions of the batch refused after those the bracket committed.
// The meal reached the data file and the hotel, refused so, did not: the meal is marked and not
// posted again, and the hotel, found nowhere, stays unposted and is posted now instead of being
// taken for removed on the desktop.
TEST_F(TbUploadIntent, AnEarlierConduitsRecordFoundNowhereIsPostedNotTakenForRemoved) {
    FailCall(SyncCall::kWriteRecord, 1, SYNC_ERR_FILE_IO, "TB Transactions");
    EXPECT_NE(Run(), 0) << ::testing::PrintToString(Log());
    ResetFaults();
    conduit::UploadIntent intent;
    ASSERT_EQ(conduit::ReadUploadIntent(intentPath_, intent, nullptr), conduit::IntentStatus::kFound);
    ASSERT_EQ(intent.records.size(), 2u);
    for (conduit::IntentRecord& record : intent.records) {
        record.flags = 0;
        record.value = static_cast<std::uint32_t>(record.value);  // the key alone
    }
    testsupport::WriteUploadIntentAs(intentPath_, intent, conduit::kIntentVersionNoBatchBytes);
    {
        const ExpenseLibraries& l = Libraries();
        ASSERT_NE(l.openTbx(dataFile.c_str()), 0);
        ASSERT_EQ(l.beginTransactions("Main Folder", "Lisbon Workshop"), 1);
        TBXTransRecord record{};
        std::int32_t id = 0, hotel = 0;
        while ((id = l.nextTransaction(&record)) > 0) {
            if (Field(record.merchant, 32) == "Hotel Baixa") hotel = id;
            record = TBXTransRecord{};
        }
        auto del = reinterpret_cast<decltype(&TBXDeleteTrans)>(dlsym(l.tbx, "TBXDeleteTrans"));
        const int deleted = hotel > 0 ? del(hotel) : 0;
        l.closeTbx();
        ASSERT_EQ(deleted, 1);
    }
    ASSERT_EQ(TripCopiesOnDesktop(), 1u);

    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    ExpectTripOnDesktop();
    ExpectTripPostedOnHandheld();
    EXPECT_FALSE(fs::exists(intentPath_));
    for (const std::string& line : Log()) EXPECT_EQ(line.find("of that batch"), std::string::npos) << line;
}

// The trip's batch was cut off before its marks (the intent stays); it reached the data file, or
// the file was since put back to a copy taken before it. When the settling cannot read a record of
// the batch on the handheld (it could be one marked posted since), the line names the failure, the
// intent stays and nothing is posted; the next sync settles it, each transaction posted once.
struct UnreadableBatchRecordCase {
    std::string what;
    bool fileRestored;
};

class TbUnreadableBatchRecord : public TbUploadIntent,
                                public ::testing::WithParamInterface<UnreadableBatchRecordCase> {};

TEST_P(TbUnreadableBatchRecord, StopsTheSettlingWithALineAndTheIntentStays) {
    // The copy is taken once the trip's envelope is on the desktop, before its transactions.
    if (GetParam().fileRestored) {
        ASSERT_NO_FATAL_FAILURE(SyncTheTripWithoutItsTransactions());
    }
    const fs::path backup = root / "TBX.before";
    fs::copy_file(dataFile, backup);
    FailCall(SyncCall::kWriteRecord, 1, SYNC_ERR_FILE_IO, "TB Transactions");
    EXPECT_NE(Run(), 0) << ::testing::PrintToString(Log());
    ResetFaults();
    ASSERT_TRUE(fs::exists(intentPath_));
    if (GetParam().fileRestored) fs::copy_file(backup, dataFile, fs::copy_options::overwrite_existing);

    FailCall(SyncCall::kReadRecordById, 1, SYNC_ERR_FILE_IO, "TB Transactions");
    EXPECT_NE(Run(), 0) << ::testing::PrintToString(Log());
    ResetFaults();
    EXPECT_TRUE(Logged("9|Unable to read a transaction the earlier synchronization was posting (record " +
                       std::to_string(0x3001) + ") on the handheld because of error " +
                       std::to_string(SYNC_ERR_FILE_IO) +
                       "; that posting stays unfinished until a later synchronization can read it."))
        << ::testing::PrintToString(Log());
    EXPECT_TRUE(fs::exists(intentPath_));
    EXPECT_EQ(TripCopiesOnDesktop(), GetParam().fileRestored ? 0u : 2u);

    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    EXPECT_EQ(TripCopiesOnDesktop(), 2u);
    ExpectTripPostedOnHandheld();
    EXPECT_FALSE(fs::exists(intentPath_));
}

INSTANTIATE_TEST_SUITE_P(Cases, TbUnreadableBatchRecord,
                         ::testing::Values(UnreadableBatchRecordCase{"batch in the data file", false},
                                           UnreadableBatchRecordCase{"data file put back", true}),
                         testsupport::NameFromField<&UnreadableBatchRecordCase::what>());

// A killed batch is found by what the data file keeps of each transaction: texts as long as the
// handheld gives them (longer than the data file keeps some, or ending in blanks), a charge kind
// and guests still let each copy be found as it was written, so it is marked, not posted again,
// and no line says the desktop changed it.
TEST_F(TbUploadIntent, TransactionsWithTheirLongestTextsAreFoundAsWritten) {
    TransactionFields meal;
    meal.merchant = std::string(40, 'm');
    meal.city = std::string(60, 'c');
    meal.chargeKind = 3;
    meal.attendees = "Ana Costa\\Acme\\Sales";
    for (const WORD tag : {8409, 8397, 8398, 8400, 8403, 8408})
        meal.texts.push_back({tag, std::string(120, static_cast<char>('a' + tag % 26)) + " end"});
    TransactionFields blanks;  // texts ending in blanks
    blanks.envelopeId = 0x2001;
    blanks.merchant = "Taxi  ";
    blanks.texts = {{8409, " a  "}, {8397, "b "}, {8403, "c  "}, {8408, "d   "}, {8398, "taxi ride  "}};
    PutTripWith(meal, {Transaction(blanks)});
    FailCall(SyncCall::kWriteRecord, 1, SYNC_ERR_FILE_IO, "TB Transactions");
    EXPECT_NE(Run(), 0) << ::testing::PrintToString(Log());
    ResetFaults();
    ASSERT_TRUE(fs::exists(intentPath_));
    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    std::size_t copies = 0;
    for (const DesktopEnvelope& e : Desktop().envelopes) copies += e.transactions.size();
    EXPECT_EQ(copies, 2u) << "posted again";
    for (const std::string& line : Log()) EXPECT_EQ(line.find("of that batch"), std::string::npos) << line;
    for (const auto& r : HandheldDb("TB Transactions").records)
        EXPECT_NE(r.category & kWrittenByDesktop, 0) << r.uniqueId;
}

// An intent that cannot be read may name records whose transactions are already in the data file:
// nothing is posted while it stays, and it is never taken for no intent.
TEST_F(TbUploadIntent, ADamagedIntentStopsThePostingAndStays) {
    std::ofstream(intentPath_, std::ios::binary) << "not an intent";
    EXPECT_NE(Run(), 0);
    EXPECT_EQ(TripCopiesOnDesktop(), 0u);
    EXPECT_TRUE(fs::exists(intentPath_));
    const hhs::pdb::Database transactions = HandheldDb("TB Transactions");
    for (const auto& r : transactions.records) EXPECT_EQ(r.category & kWrittenByDesktop, 0) << r.uniqueId;
}

// An intent made by hand (its record's check value right) whose fields are no batch this conduit
// could have left for the data file the settings name is refused like a damaged one, with a line
// naming the field; nothing is posted while it stays.
struct IntentMisfitCase {
    std::string what;
    std::uint16_t kind;
    std::string target;
    std::uint64_t start, end;
    std::string why;
};

class TbIntentMisfit : public TbUploadIntent, public ::testing::WithParamInterface<IntentMisfitCase> {};

TEST_P(TbIntentMisfit, IsRefusedNamingTheFieldAndNothingIsPosted) {
    const IntentMisfitCase& c = GetParam();
    conduit::UploadIntent intent;
    intent.kind = c.kind;
    intent.target = c.target;
    intent.start = c.start;
    intent.end = c.end;
    intent.records = {{0x3001, 1, 2, 0}, {0x3002, 3, 4, 0}};
    std::string error;
    ASSERT_TRUE(conduit::WriteUploadIntent(intentPath_, intent, &error)) << error;
    EXPECT_NE(Run(), 0);
    EXPECT_TRUE(
        Logged("8|The record of the transactions being posted when an earlier synchronization ended "
               "does not fit (" +
               intentPath_ + ": " + c.why +
               "); no Tabrio transactions are posted until it fits the settings again or is removed."))
        << ::testing::PrintToString(Log());
    EXPECT_EQ(TripCopiesOnDesktop(), 0u);
    EXPECT_TRUE(fs::exists(intentPath_));
    for (const auto& r : HandheldDb("TB Transactions").records)
        EXPECT_EQ(r.category & kWrittenByDesktop, 0) << r.uniqueId;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TbIntentMisfit,
    ::testing::Values(
        IntentMisfitCase{"a kind of another target", 2, "C:\\Tabrio\\TBX.DAT", 0, 0,
                         "its kind (2) is not the Tabrio data file's (1)"},
        IntentMisfitCase{"another data file", 1, "C:\\Other\\TBX.DAT", 0, 0,
                         "its target 'C:\\Other\\TBX.DAT' is not the Tabrio data file the settings name "
                         "('C:\\Tabrio\\TBX.DAT')"},
        IntentMisfitCase{"a start that is no transaction id", 1, "C:\\Tabrio\\TBX.DAT",
                         std::uint64_t{1} << 31, 0, "its start (2147483648) is no transaction id"},
        IntentMisfitCase{"an end", 1, "C:\\Tabrio\\TBX.DAT", 0, 1, "its end (1) is not 0"}),
    testsupport::NameFromField<&IntentMisfitCase::what>());

// The handheld folder running out of room part way through the trip's sync (every write under it
// failing "disk full" from the K-th on, K spread over the whole sync), then room made: the next
// clean syncs post each transaction once and mark it, whatever the full folder stopped.
TEST_F(TbConduit, AHandheldFolderRunningOutOfRoomPostsNothingTwice) {
    ASSERT_EQ(Run(), 0);
    PutTripOnHandheld();
    const fs::path seed = root.parent_path() / (root.filename().string() + "-seed");
    fs::copy(root, seed, fs::copy_options::recursive);
    std::uint64_t writes = 0;
    {
        hhs::FaultyFileSystem counting;
        hhs::sync::UseFileSystem(&counting);
        ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
        hhs::sync::UseFileSystem(nullptr);
        writes = counting.Calls(hhs::FaultOp::kWrite, handheld.string());
    }
    ASSERT_GT(writes, 0u);
    constexpr int kTrials = 6;
    for (int trial = 0; trial < kTrials; ++trial) {
        const std::uint64_t k = 1 + (writes - 1) * static_cast<std::uint64_t>(trial) / (kTrials - 1);
        SCOPED_TRACE("full from write " + std::to_string(k) + " of " + std::to_string(writes));
        fs::remove_all(root);
        fs::copy(seed, root, fs::copy_options::recursive);
        ResetFaults();
        hhs::sync::ConfigureSession({handheld.string(), syncRoot.string(), user.string()});
        {
            hhs::FaultyFileSystem full;
            full.Arm(hhs::Fault::FailNth(hhs::FaultOp::kWrite, k, ERROR_DISK_FULL)
                         .AndEveryLater()
                         .OnlyPaths(handheld.string()));
            hhs::sync::UseFileSystem(&full);
            Run();
            hhs::sync::UseFileSystem(nullptr);
        }
        long status = -1;
        for (int run = 0; run < 3 && status != 0; ++run) status = Run();
        ASSERT_EQ(status, 0) << ::testing::PrintToString(Log());
        ExpectTripOnDesktop();
        ExpectTripPostedOnHandheld();
        EXPECT_FALSE(fs::exists(conduit::UploadIntentPath(user.string(), "TBConduit")));
        if (HasFailure()) break;
    }
    fs::remove_all(seed);
}

// A mark that cannot be stored because the handheld folder is full says so; the batch's intent
// stays, and the next sync marks what was posted without posting it again.
TEST_F(TbConduit, AMarkRefusedForAFullHandheldFolderIsSaidAndSettledLater) {
    ASSERT_EQ(Run(), 0);
    PutTripOnHandheld();
    FailCall(SyncCall::kWriteRecord, 1, SYNC_ERR_DISK_FULL, "TB Transactions");
    EXPECT_NE(Run(), 0);
    EXPECT_TRUE(
        Logged("8|Unable to mark the posted transactions of envelope 'Lisbon Workshop' (folder 'Main "
               "Folder') on the handheld: the handheld folder is full (error 16402); posting stops, "
               "and a synchronization once there is room marks them without posting them again."))
        << ::testing::PrintToString(Log());
    ResetFaults();
    hhs::sync::ConfigureSession({handheld.string(), syncRoot.string(), user.string()});
    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    ExpectTripOnDesktop();
    ExpectTripPostedOnHandheld();
}

// One damaged byte in the name stored in "TB Transactions.pdb": the run neither makes an empty
// "TB Transactions" beside it and posts nothing from it, nor drops handheld envelopes whose
// transactions it could not see; the line names both names.
TEST_F(TbConduit, AMisnamedTransactionFileIsNotReplacedByAnEmptyOne) {
    TransactionFields meal;
    PutTripWith(meal);
    const fs::path file = HandheldPath("TB Transactions");
    std::string bytes = ReadFile(file);
    bytes[14] = 'x';  // "TB Transactionx"
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    const hhs::pdb::Database envelopes = HandheldDb("TB Envelopes");

    EXPECT_NE(Run(), 0);
    const std::vector<std::string> log = Log();
    EXPECT_EQ(
        std::count(log.begin(), log.end(),
                   "8|Handheld file 'TB Transactions.pdb' holds the database 'TB Transactionx', not 'TB "
                   "Transactions' as its file name says: it is synchronised as 'TB Transactionx', and no "
                   "database 'TB Transactions' is opened or created while this file holds another (rename "
                   "or repair the file if it is damaged)"),
        1)
        << ::testing::PrintToString(log);
    EXPECT_TRUE(Logged("8|Unable to Create or Open Transaction Database")) << ::testing::PrintToString(log);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(handheld))
        if (entry.path().filename().string()[0] != '.') files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"TB Envelopes.pdb", "TB Transactions.pdb"}));
    EXPECT_EQ(ReadFile(file), bytes);
    EXPECT_EQ(HandheldDb("TB Envelopes").records, envelopes.records);
    EXPECT_TRUE(Desktop().envelopes.empty());
}

}  // namespace
