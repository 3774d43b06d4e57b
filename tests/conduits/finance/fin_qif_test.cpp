// The texts the finance conduit writes: QIF items of a table of transactions (golden texts, each
// also run through the strict reader), account headers, comma-separated lines and posting
// records, and the strict reader's own refusals of lines the format does not allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fin_appinfo.h"
#include "fin_fixture.h"
#include "fin_posting.h"
#include "fin_qif.h"
#include "fin_upload.h"
#include "strict_qif.h"

namespace {

using fintest::Transaction;

// Puts a CR before every LF, because the strict reader requires CR LF at each line end. For
// example, "^\n" becomes "^\r\n". A CR already in the text is left as it is.
std::string Crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// An account header that the strict reader accepts: it has N and T, its balance is an amount, and
// its "!Type:Bank" line repeats the T. Each golden item appended to it must parse as the only
// transaction.
const char* const kBankHeader = "!Account\nNChecking\nDMain\nTBank\n$1,250.00\n^\n!Type:Bank\n";

// dateOrder is passed to the QIF writer. In the cases below, 0 puts the month first ("12/31/1999")
// and 2 puts the year first; the case names call 1 day-first.
struct QifCase {
    const char* name;
    Transaction transaction;
    int dateOrder;
    const char* expected;
};
// Lets gtest print a case by its name in failure messages.
void PrintTo(const QifCase& c, std::ostream* out) {
    *out << c.name;
}

// Every case uses account 1. The golden texts show that the untouched fields give the date
// 12/01/2026 and no other lines; kinds 0 and 2 write a minus sign, kinds 1 and 3 do not.
Transaction Tx(int kind, const char* amount) {
    Transaction t;
    t.account = 1;
    t.kind = kind;
    t.amount = amount;
    return t;
}

// Takes a copy, changes it and returns it, so a captureless lambda can set fields inside the array
// initializer below.
Transaction With(Transaction t, void (*change)(Transaction&)) {
    change(t);
    return t;
}

const QifCase kQifCases[] = {
    {"PaymentWithEverything",
     With(Tx(0, "45.20"),
          [](Transaction& t) {
              t.cleared = true, t.number = "101", t.payee = "Grocer", t.memo = "Weekly", t.category = "Food",
              t.klass = "Home";
          }),
     0, "D12/01/2026\nT-45.20\nCX\nN101\nPGrocer\nMWeekly\nLFood/Home\n^\n"},
    {"DepositBare", Tx(1, "1,800.00"), 0, "D12/01/2026\nT1,800.00\n^\n"},
    {"KindTwoIsAPayment", Tx(2, "3.00"), 0, "D12/01/2026\nT-3.00\n^\n"},
    {"KindThreeHasNoSign", Tx(3, "3.00"), 0, "D12/01/2026\nT3.00\n^\n"},
    {"LeadingPointGetsAZero", Tx(0, ".50"), 0, "D12/01/2026\nT-0.50\n^\n"},
    {"SplitAmountsRunOut",
     With(Tx(0, "10.00"),
          [](Transaction& t) {
              // Three categories but two amounts: the third split is still written, with "$-0".
              // The payment's minus sign goes on each split amount.
              t.category = "--Split--", t.splitCategories = "A\rB\rC\r", t.splitAmounts = "4.00\r.50\r";
          }),
     0, "D12/01/2026\nT-10.00\nL\nSA\nE\n$-4.00\nSB\nE\n$-0.50\nSC\nE\n$-0\n^\n"},
    {"SplitMarkerWithClass",
     With(Tx(1, "1.00"), [](Transaction& t) { t.category = "--Split--", t.klass = "Biz"; }), 0,
     "D12/01/2026\nT1.00\nL/Biz\n^\n"},
    {"Transfer", With(Tx(0, "100.00"), [](Transaction& t) { t.category = "[Savings]"; }), 0,
     "D12/01/2026\nT-100.00\nL[Savings]\n^\n"},
    {"DayFirstEarliestDate",
     With(Tx(1, "1.00"), [](Transaction& t) { t.year = 1904, t.month = 1, t.day = 1; }), 1,
     "D01/01/1904\nT1.00\n^\n"},
    {"YearFirstLatestDate",
     With(Tx(1, "1.00"), [](Transaction& t) { t.year = 2031, t.month = 12, t.day = 31; }), 2,
     "D2031/12/31\nT1.00\n^\n"},
    {"CenturyTurn", With(Tx(1, "1.00"), [](Transaction& t) { t.year = 1999, t.month = 12, t.day = 31; }), 0,
     "D12/31/1999\nT1.00\n^\n"},
    {"LargestAmount", Tx(0, "42,949,672.95"), 0, "D12/01/2026\nT-42,949,672.95\n^\n"},
    {"LineBreaksCannotForgeLines",
     With(Tx(0, "1.00"),
          [](Transaction& t) {
              // Each CR and LF becomes a space, so "\r\n" shows as two spaces and no "^", "D" or
              // "!Account" can start a line of its own.
              t.payee = "Evil\r\n^\nD01/01/2000\nT-999.00", t.memo = "a\nLForged", t.number = "\n!Account";
          }),
     0, "D12/01/2026\nT-1.00\nN !Account\nPEvil  ^ D01/01/2000 T-999.00\nMa LForged\n^\n"},
    {"CategoryCannotForgeAClass",
     With(Tx(0, "1.00"),
          [](Transaction& t) {
              // A "/" inside the category, class or split category becomes "-", leaving one "/" so
              // the reader's category check passes.
              t.category = "Food/Fake", t.klass = "Home/x", t.splitCategories = "S/x\r",
              t.splitAmounts = "1.00";
          }),
     0, "D12/01/2026\nT-1.00\nLFood-Fake/Home-x\nSS-x\nE\n$-1.00\n^\n"},
};

class QifGolden : public ::testing::TestWithParam<QifCase> {};

TEST_P(QifGolden, WritesTheItemAndTheStrictReaderAcceptsIt) {
    const QifCase& c = GetParam();
    const std::string item = fintest::QifTransactionText(fintest::ToRecord(c.transaction), c.dateOrder);
    EXPECT_EQ(item, c.expected);
    fintest::QifFile parsed;
    // An empty result means the reader found no fault. The header is joined to the item before the
    // line endings are converted, so both get CR LF.
    ASSERT_EQ(fintest::ReadStrictQif(Crlf(kBankHeader + item), parsed), "");
    ASSERT_EQ(parsed.accounts.size(), 1u);
    ASSERT_EQ(parsed.accounts[0].transactions.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Transactions, QifGolden, ::testing::ValuesIn(kQifCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each entry gives the number, name, type code, balance, limit and description. The expected texts
// map 2 to CCard, 3 to "Oth A" and 6 to Cash.
TEST(QifHeader, AccountTypesLimitsAndUnfiled) {
    const std::vector<BYTE> block = fintest::AppInfoOf({{1, "Visa", 2, "-320.40", "5000.00", "Card"},
                                                        {2, "House", 3, "", "999.00", ""},
                                                        {3, "Odd", 6, "1.00", "", "x\ny"}});
    // L is written only for the credit card: House has a limit but no L line. An empty balance
    // leaves out the "$" line, and an empty description still writes a bare D.
    EXPECT_EQ(fintest::QifHeaderText(1, finance::AccountEntry(block.data(), 1), block.data()),
              "!Account\nNVisa\nDCard\nTCCard\nL5000.00\n$-320.40\n^\n!Type:CCard\n");
    EXPECT_EQ(fintest::QifHeaderText(2, finance::AccountEntry(block.data(), 2), block.data()),
              "!Account\nNHouse\nD\nTOth A\n^\n!Type:Oth A\n");
    EXPECT_EQ(fintest::QifHeaderText(3, finance::AccountEntry(block.data(), 3), block.data()),
              "!Account\nNOdd\nDx y\nTCash\n$1.00\n^\n!Type:Cash\n");
    // Account 0 comes out as "Unfiled", type Bank, from an empty entry.
    BYTE scratch[finance::kAccountEntrySize] = {};
    EXPECT_EQ(fintest::QifHeaderText(0, scratch, block.data()),
              "!Account\nNUnfiled\nD\nTBank\n^\n!Type:Bank\n");
}

TEST(StrictQifReader, RefusesWhatTheFormatDoesNotAllow) {
    const std::string header = "!Account\nNA\nTBank\n^\n!Type:Bank\n";
    // "bare LF" is the only case not passed through Crlf, so it fails on its line ending; every
    // other case is refused by a single rule.
    const std::pair<const char*, std::string> cases[] = {
        {"bare LF", "!Account\nNA\n"},
        {"unknown field", Crlf(header + "D1/1/2000\nT1.00\nQ5\n^\n")},
        {"second amount", Crlf(header + "D1/1/2000\nT1.00\nT2.00\n^\n")},
        {"bad amount", Crlf(header + "D1/1/2000\nT1.2.3\n^\n")},
        {"no end of item", Crlf(header + "D1/1/2000\nT1.00\n")},
        {"item without date", Crlf(header + "T1.00\n^\n")},
        {"two classes", Crlf(header + "D1/1/2000\nT1.00\nLa/b/c\n^\n")},
        {"type section of another account", Crlf("!Account\nNA\nTBank\n^\n!Type:Cash\n")},
        {"split without amount", Crlf(header + "D1/1/2000\nT1.00\nSA\nSB\n$1\n^\n")},
        {"empty line", Crlf(header + "\nD1/1/2000\nT1.00\n^\n")},
    };
    for (const auto& [why, text] : cases) {
        fintest::QifFile parsed;
        // A non-empty result is a refusal; why names the case when the check fails.
        EXPECT_NE(fintest::ReadStrictQif(text, parsed), "") << why;
    }
}

TEST(CsvLines, QuotesFieldsAndKeepsOneLine) {
    Transaction t = Tx(0, "1,234.50");
    t.payee = "Smith, \"Jr\"\nX";
    t.cleared = true;
    // The comma in the amount and the payee makes those fields quoted, inner quotes are doubled,
    // and the LF becomes a space. Date order 2 gives "2026/12/01", and the trailing X marks
    // cleared.
    EXPECT_EQ(finance::CsvTransaction("Checking", fintest::ToRecord(t), 2),
              "Checking,2026/12/01,\"-1,234.50\",,\"Smith, \"\"Jr\"\" X\",,,,X\n");
}

// Every split keeps its category and signed amount on a line of its own after the transaction's,
// also one whose amount or category the handheld lacks, and past the 20 of a QIF file.
TEST(CsvLines, EachSplitOnItsOwnLine) {
    Transaction t = Tx(0, "30.00");
    t.category = "--Split--";
    t.klass = "Home";
    t.splitCategories = "Food\rGarden, \"big\"\rExtra";
    t.splitAmounts = "20.00\r.50";
    // Only the main line has the class. "Extra" still gets a line even though it has no amount,
    // and each split amount takes the payment's minus.
    EXPECT_EQ(finance::CsvTransaction("Checking", fintest::ToRecord(t), 2),
              "Checking,2026/12/01,-30.00,,,,--Split--,Home,\n"
              ",,-20.00,,,,Food,,\n"
              ",,-0.50,,,,\"Garden, \"\"big\"\"\",,\n"
              ",,,,,,Extra,,\n");
    std::string many, amounts;
    for (int i = 0; i < 25; ++i) {
        many += "C" + std::to_string(i) + "\r";
        amounts += "1.00\r";
    }
    t.splitCategories = many;
    t.splitAmounts = amounts;
    // Kind 1 is a deposit, so the split amounts carry no sign. 25 splits plus the main line make
    // the 26 line ends, which is more than a QIF file's 20 splits.
    t.kind = 1;
    const std::string lines = finance::CsvTransaction("Checking", fintest::ToRecord(t), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 26);
    EXPECT_NE(lines.find(",,1.00,,,,C24,,\n"), std::string::npos);
}

TEST(PostingRecords, LinesInTheirOrder) {
    Transaction t = Tx(0, "12.00");
    t.payee = "Shop";
    t.number = "101";
    t.category = "Food";
    t.klass = "Home";
    t.cleared = true;
    std::string record;
    ASSERT_EQ(
        finance::BuildPostingRecord(finance::PostingHeader("Checking"), fintest::ToRecord(t), 0, record),
        finance::PostingBuild::kReady);
    // Every line ends in "<*>\n". Kind 0 gives PMT, Total is written without a sign, date order 0
    // puts the month first, and cleared becomes "Status=c".
    EXPECT_EQ(
        record,
        "[Header]<*>\nNumTx=1<*>\n[Item0]<*>\nDataType=TX<*>\nAcctName=Checking<*>\nTxType=PMT<*>\n"
        "Payee=Shop<*>\nDate=12/01/2026<*>\nNum=101<*>\nTotal=12.00<*>\nCategory0=Food<*>\nClass0=Home<*>\n"
        "Status=c<*>\n");
}

TEST(PostingRecords, SplitsCountAndNumberFromZero) {
    Transaction t = Tx(1, "6.00");
    t.memo = "m";
    t.category = "Ignored";
    t.splitCategories = "A\rB\rC";
    t.splitAmounts = "1.00\r2.00\r3.00\r";
    std::string record;
    // Kind 1 gives DEP. The split list has no trailing CR and still counts three; the plain
    // category "Ignored" is not written because splits are present.
    ASSERT_EQ(finance::BuildPostingRecord(finance::PostingHeader("Cash"), fintest::ToRecord(t), 2, record),
              finance::PostingBuild::kReady);
    EXPECT_EQ(
        record.substr(finance::PostingHeader("Cash").size()),
        "TxType=DEP<*>\nMainMemo=m<*>\nDate=2026/12/01<*>\nTotal=6.00<*>\nSplitCount=3<*>\nCategory0=A<*>\n"
        "Amount0=1.00<*>\nCategory1=B<*>\nAmount1=2.00<*>\nCategory2=C<*>\nAmount2=3.00<*>\n");
}

TEST(PostingRecords, TextsCannotForgeKeysAndBoundsHold) {
    Transaction t = Tx(0, "1.00");
    t.payee = "x<*>\nTotal=999.00";
    std::string record;
    ASSERT_EQ(finance::BuildPostingRecord(finance::PostingHeader("A<*>\nB"), fintest::ToRecord(t), 0, record),
              finance::PostingBuild::kReady);
    // "<*>" inside a text becomes "<+>" and a newline becomes a space, so neither the account name
    // nor the payee can start a forged key line.
    EXPECT_NE(record.find("AcctName=A<+> B<*>\n"), std::string::npos);
    EXPECT_NE(record.find("Payee=x<+> Total=999.00<*>\n"), std::string::npos);
    EXPECT_EQ(record.find("\nTotal=999.00"), std::string::npos);

    t.kind = 3;
    // Kind 3 is not posted at all. A 2100-byte memo, and two split categories of 600 bytes each,
    // are refused as too long.
    EXPECT_EQ(finance::BuildPostingRecord("", fintest::ToRecord(t), 0, record),
              finance::PostingBuild::kNotPosted);
    t.kind = 0;
    t.memo = std::string(2100, 'm');
    EXPECT_EQ(finance::BuildPostingRecord("", fintest::ToRecord(t), 0, record),
              finance::PostingBuild::kTooLong);
    t.memo.clear();
    t.splitCategories = std::string(600, 'c') + "\r" + std::string(600, 'd');
    t.splitAmounts = "1\r2";
    EXPECT_EQ(finance::BuildPostingRecord("", fintest::ToRecord(t), 0, record),
              finance::PostingBuild::kTooLong);
}

TEST(PostingRecords, ErrorTexts) {
    // 0 and 13 have their own texts, the disk-full code names the journal file, and 15 and -1 both
    // fall back to the unknown text.
    EXPECT_STREQ(finance::PostingErrorText(0), "OK");
    EXPECT_STREQ(finance::PostingErrorText(13), "Generic Mervane file error");
    EXPECT_STREQ(finance::PostingErrorText(POSTSHIM_DISK_FULL),
                 "Disk full: the posting journal posted.jnl in the Mervane data folder could not be written");
    EXPECT_STREQ(finance::PostingErrorText(15), "Unknown Mervane error");
    EXPECT_STREQ(finance::PostingErrorText(-1), "Unknown Mervane error");
}

}  // namespace
