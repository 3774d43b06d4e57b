// A handheld transaction whose date word is no day of the calendar (month 0 or above 12, day 0 or
// past the month's last, the word 0) is not written into the export file, the text or
// comma-separated file, nor posted: it stays waiting on the handheld, and every sync names it
// (account, payee, amount, the date word) until its date is mended there; the rest goes up in
// its batches - also across a batch that fails on its way to the desktop and is settled by the
// next sync - and every QIF and text file reads with the strict reader.
#include <gtest/gtest.h>

#include <algorithm>

#include "faulty_file_system.h"
#include "fin_amount.h"
#include "fin_faulty_sync.h"
#include "readable_test_name.h"

namespace {

using fintest::Transaction;

constexpr int kTransactions = 140;  // in two accounts: batches of 64 with the bad dates among them

struct BadDate {
    int index;  // the transaction
    int year, month, day;
    const char* word;  // as the line says it: "0x.... (year y, month m, day d)"
};

// Around the first account's batch boundaries and in the second account.
const BadDate kBad[] = {
    {0, 2031, 15, 31, "0xFFFF (year 2031, month 15, day 31)"},
    {5, 1904, 0, 0, "0x0000 (year 1904, month 0, day 0)"},
    {63, 2026, 2, 30, "0xF45E (year 2026, month 2, day 30)"},
    {64, 2027, 2, 29, "0xF65D (year 2027, month 2, day 29)"},
    {65, 2026, 4, 0, "0xF480 (year 2026, month 4, day 0)"},
    {99, 2026, 13, 1, "0xF5A1 (year 2026, month 13, day 1)"},
    {130, 2026, 11, 31, "0xF57F (year 2026, month 11, day 31)"},
};

bool IsBad(int i) {
    return std::any_of(std::begin(kBad), std::end(kBad), [i](const BadDate& b) { return b.index == i; });
}

struct FormatCase {
    std::string what;
    int format;           // 0 QIF, 1 CSV, 2 text, 3 posting
    std::string failing;  // "" or the file whose second write (a batch) fails once
};

class NotADate : public fintest::FaultySync, public ::testing::WithParamInterface<FormatCase> {
protected:
    void SetUp() override {
        FaultySync::SetUp();
        std::vector<Transaction> transactions;
        for (int i = 0; i < kTransactions; ++i) {
            Transaction t;
            t.account = i < 100 ? 1 : 2;
            t.kind = i % 4 == 0 ? 1 : 0;
            t.amount = std::to_string(3 + i % 50) + ".75";
            t.payee = "Payee " + std::to_string(i);
            // Edge days that are dates: 29 February of a leap year, the first and last years.
            t.year = i == 1 ? 2028 : i == 2 ? 1904 : i == 3 ? 2031 : 2026;
            t.month = i == 1 ? 2 : i == 2 ? 1 : 12;
            t.day = i == 1 ? 29 : i == 2 ? 1 : 31;
            transactions.push_back(t);
        }
        for (const BadDate& b : kBad) {
            transactions[b.index].year = b.year;
            transactions[b.index].month = b.month;
            transactions[b.index].day = b.day;
        }
        Put(GetParam().format, "Checking\tBank\t1,000.00\t12/01/2026\t\nVisa\tCCard\t0.00\t\t500.00\n",
            {{1, "Checking", 0, "1,000.00"}, {2, "Visa", 2, "0.00", "500.00"}}, transactions);
        if (GetParam().format == 2)
            testsupport::WriteFileText(
                Export("accounts.qif"),
                "!Account\nNChecking\nTBank\n$1,000.00\n^\nNVisa\nTCCard\n$0.00\nL500.00\n^\n");
    }
    bool Posting() const { return GetParam().format == 3; }

    // The accounts' balances with the good transactions added to what they started from.
    static std::string GoodBalances() {
        finance::Amount balance[2] = {{100000, false}, {0, false}};
        for (int i = 0; i < kTransactions; ++i) {
            if (IsBad(i)) continue;
            const finance::Amount amount{static_cast<std::uint32_t>((3 + i % 50) * 100 + 75), i % 4 != 0};
            finance::Amount& into = balance[i < 100 ? 0 : 1];
            finance::AddSignedCents(into, amount, into);
        }
        std::string text[2];
        for (int a = 0; a < 2; ++a) {
            char formatted[32];
            finance::FormatAmount(balance[a].cents, balance[a].negative, formatted, sizeof formatted);
            text[a] = formatted;
        }
        return text[0] + " / " + text[1];
    }

    std::string Uploaded() const {
        switch (GetParam().format) {
            case 1:
                return testsupport::ReadFileText(Export("transactions.CSV"));
            case 2:
                return testsupport::ReadFileText(Export("transactions.TXT"));
            default:
                return UploadedText(Posting());
        }
    }
    // How often the transaction's payee stands on the desktop.
    std::size_t Times(int i) const {
        const std::string payee = "Payee " + std::to_string(i);
        const std::string text = Uploaded();
        switch (GetParam().format) {
            case 1:
                return fintest::CountOf(text, "," + payee + ",");
            case 3:
                return fintest::CountOf(text, "Payee=" + payee + "<*>");
            default:
                return fintest::CountOf(text, "P" + payee + "\r\n");
        }
    }

    // "" when each good transaction is up once and marked and each bad one is waiting, unwritten,
    // and named by the last sync's lines.
    std::string Harm() const {
        std::string harm;
        const std::vector<std::string> log = Log();
        const auto transactions = Transactions();
        for (int i = 0; i < kTransactions; ++i) {
            const bool pending = transactions.at(i).NotUploaded();
            if (Times(i) != (IsBad(i) ? 0u : 1u))
                harm += std::to_string(i) + " up " + std::to_string(Times(i)) + " times; ";
            if (pending != IsBad(i)) harm += std::to_string(i) + (pending ? " pending; " : " marked; ");
        }
        for (const BadDate& b : kBad) {
            const std::string line =
                "13|The transaction of " + std::string(b.index < 100 ? "Checking" : "Visa") + " to 'Payee " +
                std::to_string(b.index) + "' of " + std::to_string(3 + b.index % 50) +
                ".75 was not uploaded: its date word " + b.word +
                " is not a date; it stays on the handheld until its date is mended there";
            if (std::find(log.begin(), log.end(), line) == log.end()) harm += "not said: " + line + "; ";
        }
        return harm;
    }
};

TEST_P(NotADate, StaysOnTheHandheldNamedEverySyncAndTheRestGoesUp) {
    const FormatCase& c = GetParam();
    if (!c.failing.empty()) {
        hhs::FaultyFileSystem faulty;
        faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kWrite, 2, ERROR_WRITE_FAULT).OnlyPaths(c.failing));
        EXPECT_NE(RunWith(faulty), 0);
        EXPECT_EQ(faulty.FaultsHit(), 1u);
    }
    for (int sync = 0; sync < 2; ++sync) {
        ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
        EXPECT_EQ(Harm(), "") << "sync " << sync;
        // The balances count the transactions that went up (a balance download replaces them at
        // the second sync).
        if (sync == 0 || c.format < 2) {
            EXPECT_EQ(Balances(), GoodBalances());
        }
    }

    // Mended on the handheld: each goes up once, nothing is said of it.
    ASSERT_FALSE(std::filesystem::exists(env_.handheld() + "/.MervaneTransactions.pdb.changes"));
    hhs::pdb::Database db;
    ASSERT_TRUE(ReadDatabase("MervaneTransactions", db));
    for (const BadDate& b : kBad) fintest::PutDate(db.records.at(b.index).data.data(), 2026, 12, 24);
    WriteDatabase(db);
    ASSERT_EQ(Run(), 0) << ::testing::PrintToString(Log());
    EXPECT_EQ(Log().size(), 2u) << ::testing::PrintToString(Log());
    for (int i = 0; i < kTransactions; ++i) {
        EXPECT_EQ(Times(i), 1u) << i;
        EXPECT_FALSE(Transactions().at(i).NotUploaded()) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, NotADate,
                         ::testing::Values(FormatCase{"QIF", 0, ""}, FormatCase{"comma separated", 1, ""},
                                           FormatCase{"text", 2, ""}, FormatCase{"posting", 3, ""},
                                           FormatCase{"QIF with a failed batch", 0, "transactions.QIF"},
                                           FormatCase{"posting with a failed post", 3, "posted.jnl"}),
                         testsupport::NameFromField<&FormatCase::what>());

}  // namespace
