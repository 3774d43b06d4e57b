// The expense sync with one failed read or flush of the desktop data file: the conduit and the
// expense library linked in, so a fault-injecting file system reaches both. The handheld holds an envelope
// the desktop no longer has (deleted by the envelope pass) with posted transactions of its own, and
// new transactions of another envelope to post. Each read of the data file fails in turn; a clean
// sync follows. The failed sync names the file and the cause; after the clean one the handheld
// holds no transaction of the deleted envelope and every new transaction is on the desktop once.
#include <map>

#include "conduit_interface.h"
#include "expense_fixture.h"
#include "faulty_file_system.h"
#include "handheld_records.h"
#include "readable_test_name.h"
#include "sync_host.h"
#include "win_file.h"

CONDUIT_EXPORT long OpenConduit(ConduitProgressFn progress, SyncProperties* properties);

namespace {

using namespace expense_testing;
using hhs::Fault;
using hhs::FaultOp;

constexpr std::uint32_t kGoneId = 0x2001;  // on the handheld only: deleted by the sync
constexpr std::uint32_t kTripId = 0x2002;  // made on the handheld: added to the desktop
constexpr std::uint32_t kFirstTransactionId = 0x3001;
constexpr int kGoneTransactions = 5;
constexpr int kNewTransactions = 6;
constexpr WORD kTagDescription = 8398;

std::string Description(int n) {
    return "read note " + std::to_string(n);
}

class TbReadFailure : public ExpenseFolders {
protected:
    void SetUp() override {
        ExpenseFolders::SetUp();
        hhs::pdb::Database envelopes = NewDatabase(tbconduit::kEnvelopeDb);
        EnvelopeFields gone;
        gone.name = "Gone Trip";
        envelopes.records.push_back(
            RecordOf(Envelope(gone), kGoneId, kChangedOnHandheld | kWrittenByDesktop, kDirty));
        EnvelopeFields trip;
        trip.name = "Read Trip";
        envelopes.records.push_back(RecordOf(Envelope(trip), kTripId, kChangedOnHandheld, kDirty));
        envelopes.uniqueIdSeed = kTripId + 1;

        hhs::pdb::Database transactions = NewDatabase(tbconduit::kTransactionDb);
        std::uint32_t id = kFirstTransactionId;
        for (int n = 0; n < kGoneTransactions; ++n) {
            TransactionFields t;
            t.envelopeId = kGoneId;
            t.texts = {{kTagDescription, "posted " + std::to_string(n)}};
            transactions.records.push_back(RecordOf(Transaction(t), id++, kWrittenByDesktop, 0));
        }
        for (int n = 0; n < kNewTransactions; ++n) {
            TransactionFields t;
            t.envelopeId = kTripId;
            t.amount = std::to_string(10 + n) + ".25";
            t.texts = {{kTagDescription, Description(n)}};
            transactions.records.push_back(RecordOf(Transaction(t), id++, kChangedOnHandheld, kDirty));
        }
        transactions.uniqueIdSeed = id;
        MarkPending(transactions);
        PutHandheldDb(envelopes);
        PutHandheldDb(transactions);
        fs::copy(handheld, root / "pristine", fs::copy_options::recursive);
        fs::copy_file(dataFile, root / "pristine.dat");
    }

    void RestorePristine() {
        fs::remove_all(handheld);
        fs::copy(root / "pristine", handheld, fs::copy_options::recursive);
        for (const auto& entry : fs::directory_iterator(dataFile.parent_path())) fs::remove(entry.path());
        fs::copy_file(root / "pristine.dat", dataFile);
        fs::remove_all(user);
        fs::create_directories(user);
        WriteSettings();
    }

    long Run() { return RunConduit(OpenConduit); }

    // Runs the sync with `fileSystem` under the conduit, the expense library and the sync library.
    long RunOn(hhs::FaultyFileSystem& fileSystem) {
        hhs::ScopedFileSystem use(fileSystem);
        hhs::sync::UseFileSystem(&fileSystem);
        const long result = Run();
        hhs::sync::UseFileSystem(nullptr);
        return result;
    }

    // Calls of `op` on paths containing `where` in a clean sync from the pristine state.
    std::uint64_t CallsOfACleanSync(FaultOp op, const std::string& where) {
        RestorePristine();
        hhs::FaultyFileSystem counting;
        EXPECT_EQ(RunOn(counting), 0) << JoinedLog();
        return counting.Calls(op, where);
    }

    struct FaultedSync {
        long result = 0;
        std::string log;
    };
    // A sync from the pristine state with `fault` armed.
    FaultedSync SyncWith(const Fault& fault) {
        RestorePristine();
        hhs::FaultyFileSystem faulty;
        faulty.Arm(fault);
        FaultedSync out;
        out.result = RunOn(faulty);
        out.log = JoinedLog();
        return out;
    }

    // The clean sync after the failed one `which`: it succeeds and leaves nothing harmed.
    void ExpectTheCleanSyncMends(const std::string& which, const FaultedSync& failed) {
        EXPECT_EQ(Run(), 0) << which << ": the clean sync:\n"
                            << JoinedLog() << "the failed one:\n"
                            << failed.log;
        // A mark the failed sync said it could not record waits for the next sync that posts.
        const bool markNotRecorded =
            failed.log.find("Unable to record where the Tabrio data file stands") != std::string::npos;
        EXPECT_EQ(Harm(markNotRecorded), "") << which << "\nthe failed sync:\n" << failed.log;
    }

    std::string JoinedLog() const {
        std::string joined;
        for (const std::string& line : Log()) joined += line + "\n";
        return joined;
    }

    // What is wrong after the clean sync; "" when nothing. `markMayLack`: a failed sync said that
    // the record of where the data file stands was not written.
    std::string Harm(bool markMayLack = false) const {
        std::string harm;
        int orphans = 0;
        for (const auto& record : HandheldDb(tbconduit::kTransactionDb.name).records) {
            if (record.attributes & SYNC_REC_DELETED) continue;
            const auto data = record.data;
            // Tag 4296 follows the block header: its data starts with the envelope's record id.
            if (data.size() >= 12 && hhs::GetBe16(data.data() + 6) == 4296 &&
                hhs::GetBe32(data.data() + 8) == kGoneId)
                ++orphans;
        }
        if (orphans) harm += " " + std::to_string(orphans) + " transactions of the deleted envelope stay;";
        // Where the data file stands after the posting: what tells a data file put back later.
        if (!markMayLack && !fs::exists(user / "TBConduit.posted"))
            harm += " no record of where the data file stands;";
        for (const auto& record : HandheldDb(tbconduit::kEnvelopeDb.name).records)
            if (record.uniqueId == kGoneId && !(record.attributes & SYNC_REC_DELETED))
                harm += " the deleted envelope stays;";
        std::map<std::string, int> copies;
        for (const DesktopEnvelope& envelope : DesktopOf())
            for (const TBXTransRecord& t : envelope.second)
                ++copies[Field(t.freeText99, sizeof t.freeText99)];
        for (int n = 0; n < kNewTransactions; ++n)
            if (copies[Description(n)] != 1)
                harm += " " + Description(n) + " " + std::to_string(copies[Description(n)]) + " times;";
        return harm;
    }

    using DesktopEnvelope = std::pair<std::string, std::vector<TBXTransRecord>>;
    std::vector<DesktopEnvelope> DesktopOf() const {
        std::vector<DesktopEnvelope> out;
        if (OpenTBX(dataFile.c_str()) != 1) return out;
        TBXBeginEnvIter("Main Folder");
        TBXEnvelopeRecord envelope{};
        while (TBXGetNextEnvelope(&envelope) > 0)
            out.push_back({Field(envelope.name, sizeof envelope.name), {}});
        for (DesktopEnvelope& e : out) {
            TBXBeginTransIter("Main Folder", e.first.c_str());
            TBXTransRecord t{};
            while (TBXGetNextTrans(&t) > 0) e.second.push_back(t);
        }
        CloseTBX();
        return out;
    }
};

// The cause a failed read gives and the text that names it.
struct ReadFailureCase {
    std::string what;
    DWORD error;
    const char* cause;
};

class TbReadFailures : public TbReadFailure, public ::testing::WithParamInterface<ReadFailureCase> {};

TEST_P(TbReadFailures, EachIsSaidWithItsCauseAndTheNextSyncLeavesNoOrphans) {
    const std::string dataPath = dataFile.string();
    const std::uint64_t reads = CallsOfACleanSync(FaultOp::kRead, dataPath);
    ASSERT_EQ(Harm(), "") << "a clean sync";
    ASSERT_GT(reads, 2u);
    for (std::uint64_t k = 1; k <= reads; ++k) {
        const std::string which = "read " + std::to_string(k) + " of " + std::to_string(reads);
        const FaultedSync failed =
            SyncWith(Fault::FailNth(FaultOp::kRead, k, GetParam().error).OnlyPaths(dataPath));
        // A sync the failed read stopped names the file and the cause.
        if (failed.result != 0) {
            EXPECT_NE(failed.log.find("'C:\\Tabrio\\TBX.DAT'"), std::string::npos) << which << ":\n"
                                                                                   << failed.log;
            EXPECT_NE(failed.log.find(GetParam().cause), std::string::npos) << which << ":\n" << failed.log;
            EXPECT_EQ(failed.log.find("is damaged"), std::string::npos) << which << ":\n" << failed.log;
        }
        ExpectTheCleanSyncMends(which, failed);
    }
}

INSTANTIATE_TEST_SUITE_P(Causes, TbReadFailures,
                         ::testing::Values(ReadFailureCase{"io_error", ERROR_READ_FAULT, ": I/O error"},
                                           ReadFailureCase{"permission_denied", ERROR_ACCESS_DENIED,
                                                           ": permission denied"}),
                         testsupport::NameFromField<&ReadFailureCase::what>());

}  // namespace

namespace {

// Each flush of the data file and of its journal failing in turn: a flush that failed is never
// taken as done, so the sync never ends as a success, and a line names the file and the cause; the
// clean sync after it leaves nothing harmed.
TEST_F(TbReadFailure, EachFailedFlushOfTheDataFileOrItsJournalEndsTheSyncAsAFailureWithALine) {
    const std::string folder = dataFile.parent_path().string() + "/";
    const std::uint64_t flushes = CallsOfACleanSync(FaultOp::kFlush, folder);
    ASSERT_GT(flushes, 4u);
    for (std::uint64_t k = 1; k <= flushes; ++k) {
        const std::string which = "flush " + std::to_string(k) + " of " + std::to_string(flushes);
        const FaultedSync failed = SyncWith(Fault::FailNth(FaultOp::kFlush, k).OnlyPaths(folder));
        EXPECT_NE(failed.result, 0) << which << ":\n" << failed.log;
        EXPECT_NE(failed.log.find("Tabrio data file 'C:\\Tabrio\\TBX.DAT'"), std::string::npos)
            << which << ":\n"
            << failed.log;
        EXPECT_NE(failed.log.find(": I/O error"), std::string::npos) << which << ":\n" << failed.log;
        ExpectTheCleanSyncMends(which, failed);
    }
}

// Each flush in the user folder failing in turn (the record of the batch being posted, its
// removal, the record of where the data file stands): each is said with its cause, and the clean
// sync after it leaves nothing harmed, also the record a failed sync could not leave.
TEST_F(TbReadFailure, EachFailedFlushInTheUserFolderIsSaidAndTheNextSyncMendsIt) {
    // The folder's own flushes too, which make its names durable.
    const std::string folder = user.string();
    const std::uint64_t flushes = CallsOfACleanSync(FaultOp::kFlush, folder);
    ASSERT_EQ(Harm(), "") << "a clean sync";
    ASSERT_GT(flushes, 2u);
    for (std::uint64_t k = 1; k <= flushes; ++k) {
        const std::string which = "flush " + std::to_string(k) + " of " + std::to_string(flushes);
        const FaultedSync failed = SyncWith(Fault::FailNth(FaultOp::kFlush, k).OnlyPaths(folder));
        EXPECT_NE(failed.log.find(": I/O error"), std::string::npos) << which << ":\n" << failed.log;
        ExpectTheCleanSyncMends(which, failed);
    }
}

// Each read of the settings or of a handheld file failing in turn: a sync that still ends as a
// success says what failed and why (a read made again gets a line), and the clean sync after it
// leaves nothing harmed.
struct ReadPlace {
    std::string what;
    std::string folder;      // under the session's root
    std::string namedInLog;  // in the line that says the failure
};

class TbReadFailureOf : public TbReadFailure, public ::testing::WithParamInterface<ReadPlace> {};

TEST_P(TbReadFailureOf, EachIsSaidEvenWhenTheSyncEndsWell) {
    const std::string where = (root / GetParam().folder).string() + "/";
    const std::uint64_t reads = CallsOfACleanSync(FaultOp::kRead, where);
    ASSERT_GT(reads, 1u);
    for (std::uint64_t k = 1; k <= reads; ++k) {
        const std::string which = "read " + std::to_string(k) + " of " + std::to_string(reads);
        const FaultedSync failed = SyncWith(Fault::FailNth(FaultOp::kRead, k).OnlyPaths(where));
        const std::string said = which + " (ended " + std::to_string(failed.result) + "):\n" + failed.log;
        EXPECT_NE(failed.log.find(GetParam().namedInLog), std::string::npos) << said;
        EXPECT_NE(failed.log.find("I/O error"), std::string::npos) << said;
        ExpectTheCleanSyncMends(which, failed);
    }
}

INSTANTIATE_TEST_SUITE_P(Places, TbReadFailureOf,
                         ::testing::Values(ReadPlace{"settings", "config", "current_user.reg"},
                                           ReadPlace{"handheld_files", "handheld", ".pdb'"}),
                         testsupport::NameFromField<&ReadPlace::what>());

}  // namespace

namespace {

// The mileage rate an envelope takes on the handheld comes from the settings ("MileageRate") when
// they hold one: each read of the settings hive failing in turn, no envelope is ever written with
// the rate of the data file instead, a sync that could not read it does not end as a success and
// says why, and the clean sync after it writes the envelope with the settings' rate.
class TbMileageRateRead : public ExpenseFolders {
protected:
    static constexpr char kEnvelope[] = "Rate Trip";
    static constexpr char kSettingsRate[] = "0.55";

    void SetUp() override {
        ExpenseFolders::SetUp();
        ASSERT_EQ(OpenTBX(dataFile.c_str()), 1);
        TBXEnvelopeRecord envelope{};
        envelope.status = 1;
        std::snprintf(envelope.name, sizeof envelope.name, "%s", kEnvelope);
        ASSERT_GT(TBXAddEnvelope("Main Folder", &envelope), 0);
        ASSERT_EQ(TBXSetUserInfo("Main Folder", kEnvelope, "Rita", "", "", "0.30", "EUR"), 1);
        CloseTBX();
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Teskavo\\Tabrio\\Options", 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, "MileageRate", 0, REG_SZ, reinterpret_cast<const BYTE*>(kSettingsRate),
                                 sizeof kSettingsRate),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        fs::copy_file(dataFile, root / "pristine.dat");
        fs::copy(root / "config", root / "pristine-config", fs::copy_options::recursive);
    }
    void RestorePristine() {
        fs::remove_all(handheld);
        fs::create_directories(handheld);
        for (const auto& entry : fs::directory_iterator(dataFile.parent_path())) fs::remove(entry.path());
        fs::copy_file(root / "pristine.dat", dataFile);
        fs::remove_all(root / "config");
        fs::copy(root / "pristine-config", root / "config", fs::copy_options::recursive);
        fs::remove_all(user);
        fs::create_directories(user);
    }
    std::string JoinedLog() const {
        std::string joined;
        for (const std::string& line : Log()) joined += line + "\n";
        return joined;
    }
    // The rates of the envelope records on the handheld ("-" for one without a rate).
    std::vector<std::string> HandheldRates() const {
        std::vector<std::string> rates;
        for (const auto& record : HandheldDb(tbconduit::kEnvelopeDb.name).records) {
            tbconduit::ChunkBlock block;
            block.bytes = record.data;
            rates.push_back(tbconduit::ChunkBlockFind(block, 8304, nullptr, nullptr)
                                ? tbconduit::ChunkText(block, 8304, 19)
                                : "-");
        }
        return rates;
    }
};

TEST_F(TbMileageRateRead, NoEnvelopeIsWrittenWithARateTheSettingsDidNotGive) {
    std::uint64_t reads = 0;
    {
        hhs::FaultyFileSystem counting;
        hhs::ScopedFileSystem use(counting);
        ASSERT_EQ(RunConduit(OpenConduit), 0) << JoinedLog();
        reads = counting.Calls(FaultOp::kRead, "current_user.reg");
    }
    ASSERT_EQ(HandheldRates(), std::vector<std::string>{kSettingsRate});
    ASSERT_GT(reads, 1u);
    int saidTheRate = 0;
    for (std::uint64_t k = 1; k <= reads; ++k) {
        const std::string which = "read " + std::to_string(k) + " of " + std::to_string(reads);
        RestorePristine();
        long failed = 0;
        std::string failedLog;
        {
            hhs::FaultyFileSystem faulty;
            hhs::ScopedFileSystem use(faulty);
            faulty.Arm(Fault::FailNth(FaultOp::kRead, k).OnlyPaths("current_user.reg"));
            failed = RunConduit(OpenConduit);
            failedLog = JoinedLog();
        }
        for (const std::string& rate : HandheldRates())
            EXPECT_EQ(rate, kSettingsRate) << which << ":\n" << failedLog;
        if (failedLog.find("\"MileageRate\"") != std::string::npos) {
            ++saidTheRate;
            EXPECT_NE(failed, 0) << which << ":\n" << failedLog;
            EXPECT_NE(failedLog.find("could not be read (the settings file (registry hive) cannot be read)"),
                      std::string::npos)
                << which << ":\n"
                << failedLog;
        }
        EXPECT_EQ(RunConduit(OpenConduit), 0) << which << ": the clean sync:\n" << JoinedLog();
        EXPECT_EQ(HandheldRates(), std::vector<std::string>{kSettingsRate}) << which << ":\n" << failedLog;
    }
    EXPECT_GT(saidTheRate, 0);  // the sweep reached the library's read of the rate
}

}  // namespace
