// A power cut anywhere in an expense sync: the conduit and the expense library linked in, the sync
// recorded once by the crash-state file system over the whole session (handheld folder, data
// file and its journal, settings), then each sampled cut's crash state written back and the next
// sync run on it. A transaction the handheld holds as posted (its desktop mark set) must be in the
// data file, and so must a new handheld list item whose change flag is reset; after that sync
// every transaction and list item is there exactly once, the transactions marked and the items
// once on the handheld, the data file opens and verifies, no line says the desktop removed,
// changed or lost a transaction, and nothing is left of an envelope the sync deleted (its
// transactions go before it, so no cut leaves them without it). SUITE_LONG_SWEEPS=1 sweeps many
// more cuts.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "conduit_interface.h"
#include "crash_file_system.h"
#include "expense_fixture.h"
#include "indexfile.h"
#include "sync_host.h"

CONDUIT_EXPORT long OpenConduit(ConduitProgressFn progress, SyncProperties* properties);

namespace {

using namespace expense_testing;

constexpr std::uint32_t kTripId = 0x2001;
constexpr std::uint32_t kFirstTransactionId = 0x3001;
constexpr std::uint32_t kFirstCityId = 0x4001;
constexpr int kTransactions = 24;
// An envelope the desktop does not have, linked and changed on the handheld, with posted
// transactions of its own: the sync deletes it and them.
constexpr std::uint32_t kGoneId = 0x2002;
constexpr std::uint32_t kFirstGoneTransactionId = 0x3101;
constexpr int kGoneTransactions = 5;
constexpr WORD kTagDescription = 8398;
constexpr int kCities = 6;  // new on the handheld, added to the desktop by the list pass
constexpr BYTE kKindCity = 106;

std::string Description(int n) {
    return "sweep note " + std::to_string(n);
}

std::string CityName(int n) {
    return "Sweep City " + std::to_string(n);
}

// Copies of each city in the data file; empty when it does not open.
std::map<std::string, int> DesktopCities(const fs::path& dataFile) {
    std::map<std::string, int> copies;
    if (OpenTBX(dataFile.c_str()) != 1) return copies;
    char city[256] = {};
    if (TBXBeginCityListIteration() != 0)
        while (TBXGetNextCity(city) > 0) ++copies[city];
    CloseTBX();
    return copies;
}

// Copies of each description in the data file's envelopes of "Main Folder"; empty when it does
// not open.
std::map<std::string, int> PostedCopies(const fs::path& dataFile, bool* opened) {
    std::map<std::string, int> copies;
    *opened = OpenTBX(dataFile.c_str()) == 1;
    if (!*opened) return copies;
    std::vector<std::string> envelopes;
    TBXEnvelopeRecord envelope{};
    TBXBeginEnvIter("Main Folder");
    while (TBXGetNextEnvelope(&envelope) > 0) envelopes.push_back(Field(envelope.name, sizeof envelope.name));
    for (const std::string& name : envelopes) {
        TBXBeginTransIter("Main Folder", name.c_str());
        TBXTransRecord record{};
        while (TBXGetNextTrans(&record) > 0) ++copies[Field(record.freeText99, sizeof record.freeText99)];
    }
    CloseTBX();
    return copies;
}

IdxStatus VerifyDataFile(const fs::path& dataFile) {
    static IdxFile file;  // control blocks are large
    std::memset(static_cast<void*>(&file), 0, sizeof file);
    const IdxStatus opened = IdxOpenForMaintenance(&file, dataFile.c_str(), 1);
    if (opened != IDX_OK) return opened;
    const IdxStatus verified = IdxVerify(&file);
    IdxClose(&file);
    return verified;
}

class TbCrashSweep : public ExpenseFolders, public ::testing::WithParamInterface<hhs::CrashMode> {
protected:
    // Every crash state is synced again: where flushes cost nothing.
    std::string TempBase() const override { return hhs::CrashSweepFolder::Base(); }

    void SetUp() override {
        ExpenseFolders::SetUp();
        hhs::pdb::Database envelopes = NewDatabase(tbconduit::kEnvelopeDb);
        EnvelopeFields trip;
        trip.name = "Sweep Trip";
        envelopes.records.push_back(RecordOf(Envelope(trip), kTripId, kChangedOnHandheld, kDirty));
        EnvelopeFields gone;
        gone.name = "Gone Trip";
        envelopes.records.push_back(
            RecordOf(Envelope(gone), kGoneId, kChangedOnHandheld | kWrittenByDesktop, kDirty));
        envelopes.uniqueIdSeed = kGoneId + 1;
        hhs::pdb::Database transactions = NewDatabase(tbconduit::kTransactionDb);
        for (int n = 0; n < kGoneTransactions; ++n) {
            TransactionFields t;
            t.envelopeId = kGoneId;
            t.texts = {{kTagDescription, "posted long ago " + std::to_string(n)}};
            transactions.records.push_back(
                RecordOf(Transaction(t), kFirstGoneTransactionId + n, kWrittenByDesktop, 0));
        }
        for (int n = 0; n < kTransactions; ++n) {
            TransactionFields t;
            t.envelopeId = kTripId;
            t.day = 1 + n % 28;
            t.amount = std::to_string(10 + n) + ".25";
            t.texts = {{kTagDescription, Description(n)}};
            if (n % 5 == 2) t.attendees = "Ana Costa\\Acme\\Sales";
            transactions.records.push_back(
                RecordOf(Transaction(t), kFirstTransactionId + n, kChangedOnHandheld, kDirty));
        }
        transactions.uniqueIdSeed = kFirstTransactionId + kTransactions;
        MarkPending(transactions);
        hhs::pdb::Database lists = NewDatabase(tbconduit::kListDb);
        for (int n = 0; n < kCities; ++n)
            lists.records.push_back(
                RecordOf(ListItem(kKindCity, CityName(n)), kFirstCityId + n, kChangedOnHandheld, kDirty));
        lists.uniqueIdSeed = kFirstCityId + kCities;
        PutHandheldDb(envelopes);
        PutHandheldDb(transactions);
        PutHandheldDb(lists);
    }

    // The sweep's cities in the handheld list: copies of each, and those whose change flag is reset.
    struct HandheldCities {
        std::map<std::string, int> copies;
        std::vector<std::string> clean;
    };
    HandheldCities CitiesOnHandheld() const {
        HandheldCities out;
        for (const hhs::pdb::Record& record : HandheldDb(tbconduit::kListDb.name).records) {
            if (record.attributes & SYNC_REC_DELETED) continue;
            for (int n = 0; n < kCities; ++n) {
                const auto item = ListItem(kKindCity, CityName(n));
                if (record.data != item.bytes) continue;
                ++out.copies[CityName(n)];
                if (!(record.attributes & kDirty)) out.clean.push_back(CityName(n));
            }
        }
        return out;
    }

    // Descriptions of the handheld transactions marked as posted by the desktop; `parsed` false
    // when the transaction database is missing or does not parse.
    std::vector<std::string> MarkedOnHandheld(bool* parsed) const {
        std::vector<std::string> marked;
        const hhs::pdb::Database db = HandheldDb(tbconduit::kTransactionDb.name);
        *parsed = db.name == tbconduit::kTransactionDb.name;
        for (const hhs::pdb::Record& record : db.records) {
            if (!(record.category & kWrittenByDesktop) || (record.category & kChangedOnHandheld)) continue;
            const int n = static_cast<int>(record.uniqueId - kFirstTransactionId);
            if (n >= 0 && n < kTransactions) marked.push_back(Description(n));
        }
        return marked;
    }

    // Records of the deleted envelope and of its transactions still on the handheld (not marked
    // deleted).
    int LeftOfTheGoneEnvelope() const {
        int left = 0;
        for (const hhs::pdb::Record& record : HandheldDb(tbconduit::kTransactionDb.name).records)
            left += !(record.attributes & SYNC_REC_DELETED) && record.uniqueId >= kFirstGoneTransactionId &&
                    record.uniqueId < kFirstGoneTransactionId + kGoneTransactions;
        for (const hhs::pdb::Record& record : HandheldDb(tbconduit::kEnvelopeDb.name).records)
            left += !(record.attributes & SYNC_REC_DELETED) && record.uniqueId == kGoneId;
        return left;
    }

    std::string JoinedLog() const {
        std::string joined;
        for (const std::string& line : Log()) joined += line + "\n";
        return joined;
    }
};

TEST_P(TbCrashSweep, TheNextSyncKeepsEveryMarkedTransactionAndPostsTheRestOnce) {
    const hhs::CrashMode& mode = GetParam();
    hhs::CrashFileSystem crash(root.string());
    ASSERT_TRUE(crash.Start());
    {
        hhs::ScopedFileSystem use(crash);
        hhs::sync::UseFileSystem(&crash);
        const long result = RunConduit(OpenConduit);
        hhs::sync::UseFileSystem(nullptr);
        ASSERT_EQ(result, 0) << JoinedLog();
    }

    const int draws = mode.data == hhs::CrashData::kTorn ? 2 : 1;
    const std::vector<std::size_t> cuts = crash.Cuts(hhs::SweepCutCount(60, 1000), 0x7B);
    for (std::size_t cut : cuts)
        for (int draw = 0; draw < draws; ++draw) {
            const std::uint64_t seed = 0x7B00u + static_cast<std::uint64_t>(draw);
            SCOPED_TRACE("cut " + std::to_string(cut) + " of " + std::to_string(crash.Now()) + ", " +
                         mode.label + ", seed " + std::to_string(seed));
            std::string error;
            ASSERT_TRUE(crash.Materialise(cut, mode, seed, root.string(), &error)) << error;

            // What the handheld says the desktop holds must be there before any sync touches it.
            bool parsed = false, opened = false;
            const std::vector<std::string> marked = MarkedOnHandheld(&parsed);
            const std::map<std::string, int> before = PostedCopies(dataFile, &opened);
            for (const std::string& description : marked)
                EXPECT_TRUE(!opened || before.count(description))
                    << description << " is marked and not posted";
            const std::map<std::string, int> citiesBefore = DesktopCities(dataFile);
            for (const std::string& city : CitiesOnHandheld().clean)
                EXPECT_TRUE(!opened || citiesBefore.count(city))
                    << city << " is taken over and not on the desktop";

            EXPECT_EQ(RunConduit(OpenConduit), 0) << "the sync after the crash:\n" << JoinedLog();
            const std::map<std::string, int> after = PostedCopies(dataFile, &opened);
            ASSERT_TRUE(opened) << "the data file does not open after the next sync:\n" << JoinedLog();
            int lost = 0, doubled = 0;
            for (int n = 0; n < kTransactions; ++n) {
                const auto found = after.find(Description(n));
                lost += found == after.end();
                doubled += found != after.end() && found->second > 1;
            }
            EXPECT_EQ(lost, 0) << JoinedLog();
            EXPECT_EQ(doubled, 0) << JoinedLog();
            // Nothing changed on the desktop: the settling may not say it did.
            for (const std::string& line : Log())
                EXPECT_TRUE(line.find("of that batch") == std::string::npos &&
                            line.find("fewer transactions") == std::string::npos)
                    << line;
            EXPECT_EQ(MarkedOnHandheld(&parsed).size(), static_cast<std::size_t>(kTransactions));
            EXPECT_TRUE(parsed);
            const std::map<std::string, int> cities = DesktopCities(dataFile);
            const HandheldCities onHandheld = CitiesOnHandheld();
            for (int n = 0; n < kCities; ++n) {
                const auto found = cities.find(CityName(n));
                EXPECT_EQ(found == cities.end() ? 0 : found->second, 1) << CityName(n) << " on the desktop";
                const auto held = onHandheld.copies.find(CityName(n));
                EXPECT_EQ(held == onHandheld.copies.end() ? 0 : held->second, 1)
                    << CityName(n) << " on the handheld";
            }
            EXPECT_EQ(onHandheld.clean.size(), static_cast<std::size_t>(kCities));
            EXPECT_EQ(VerifyDataFile(dataFile), IDX_OK);
            EXPECT_EQ(LeftOfTheGoneEnvelope(), 0) << JoinedLog();
        }
    std::printf("[ sweep    ] %zu crash states (%s)\n", cuts.size() * draws, mode.label);
}

std::string ModeName(const ::testing::TestParamInfo<hhs::CrashMode>& info) {
    return hhs::CrashModeName(info.param);
}

// Torn sectors need the roll-back's check of each journal record; undone names need the journal's
// folder flushed after its create, before any update can set the marker.
INSTANTIATE_TEST_SUITE_P(Modes, TbCrashSweep,
                         ::testing::Values(hhs::kUnflushedDropped, hhs::kTornSectors, hhs::kNamesUndone),
                         ModeName);

}  // namespace
