// The handheld finance formats: amount texts and arithmetic, transaction records bounded by
// their size, and the accounts of the application-info block as a category table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fin_amount.h"
#include "fin_appinfo.h"
#include "fin_record.h"

namespace {

using finance::Amount;

// One row of the parse table. name becomes the instance name, and fits says whether
// ParseAmountCents must succeed. cents and negative are checked only when it does.
struct ParseCase {
    const char* name;
    const char* text;
    bool fits;
    std::uint32_t cents;
    bool negative;
};
// gtest finds this by argument-dependent lookup, so a failing instance prints its case name rather
// than the struct's raw bytes.
void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << c.name;
}

class ParseAmount : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseAmount, ReadsCentsAndSign) {
    const ParseCase& c = GetParam();
    Amount amount;
    // ASSERT, not EXPECT: when the success result differs, amount holds nothing meaningful, so the
    // value checks are skipped.
    ASSERT_EQ(finance::ParseAmountCents(c.text, amount), c.fits);
    if (!c.fits) return;
    EXPECT_EQ(amount.cents, c.cents);
    EXPECT_EQ(amount.negative, c.negative);
}

// Worked rows: "1,234.56" gives 123456 cents and "12" gives 1200. "1.239" is truncated to 123, not
// rounded. "42,949,672.95" is 4294967295 cents, the largest 32-bit unsigned value, so one cent
// more must be refused rather than wrap. Empty text parses as zero and positive.
INSTANTIATE_TEST_SUITE_P(Texts, ParseAmount,
                         ::testing::Values(ParseCase{"Thousands", "1,234.56", true, 123456, false},
                                           ParseCase{"Negative", "-12.50", true, 1250, true},
                                           ParseCase{"Plus", "+0.05", true, 5, false},
                                           ParseCase{"OneDecimal", "12.5", true, 1250, false},
                                           ParseCase{"NoDecimals", "12", true, 1200, false},
                                           ParseCase{"ExtraDecimalsDropped", "1.239", true, 123, false},
                                           ParseCase{"LeadingPoint", ".75", true, 75, false},
                                           ParseCase{"Largest", "42,949,672.95", true, 4294967295u, false},
                                           ParseCase{"OneCentTooMany", "42,949,672.96", false, 0, false},
                                           ParseCase{"ManyDigits", "99999999999999999999", false, 0, false},
                                           ParseCase{"Empty", "", true, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Commas only every three digits before the point and at most two decimals: what a strict QIF
// reader accepts is what the balance counts.
TEST(AmountText, RecognisesHandheldAmountsOnly) {
    // Accepted forms include a leading sign, a leading point, comma groups of exactly three
    // digits, at most two decimals, and plain digit runs with no commas at all.
    for (const char* good :
         {"0.50", ".50", "1,234.56", "-3", "12", "1,234", "12,345,678.9", "+0.5", "1234567"})
        EXPECT_TRUE(finance::IsAmountText(good)) << good;
    // Refused forms include doubled or edge commas, groups of two or four digits, a trailing
    // point, three decimals, a leading space, a lone sign or point, and a comma used as the
    // decimal mark.
    for (const char* bad :
         {"",   "-",     "1.2.3", "12a",   "1,,000",   ",5",     "5,",     "12.", "1,2.5.", "1.000,00",
          " 5", "1,2,3", "12,34", "0.001", "1234,567", "1,2345", "1,234.", ".",   "-.",     "1,234.567"})
        EXPECT_FALSE(finance::IsAmountText(bad)) << bad;
}

TEST(AmountArithmetic, SignedSumKeepsTheLargerSign) {
    Amount sum;
    // Opposite signs subtract magnitudes: 1250 - 1000 = 250, and the sign of the larger magnitude
    // (negative) is kept.
    ASSERT_TRUE(finance::AddSignedCents({1000, false}, {1250, true}, sum));  // 10.00 - 12.50
    EXPECT_EQ(sum, (Amount{250, true}));
    ASSERT_TRUE(finance::AddSignedCents({500, true}, {500, false}, sum));
    EXPECT_EQ(sum, (Amount{0, false}));  // equal magnitudes: the second sign
    // Same signs add magnitudes: 4294967290 + 5 reaches exactly the 32-bit maximum and still
    // succeeds.
    ASSERT_TRUE(finance::AddSignedCents({4294967290u, true}, {5, true}, sum));
    EXPECT_EQ(sum, (Amount{4294967295u, true}));
    // One cent past the maximum makes AddSignedCents return false instead of wrapping around.
    EXPECT_FALSE(finance::AddSignedCents({4294967295u, false}, {1, false}, sum));
}

TEST(AmountArithmetic, FormatsGroupsAndRefusesTooSmallFields) {
    // 14 bytes hold "10,000,000.00" and its terminator, but no room is left for a leading minus.
    char text[14];
    const std::pair<Amount, const char*> cases[] = {
        {{123456789, false}, "1,234,567.89"},
        {{250, true}, "-2.50"},
        {{5, false}, "0.05"},
        {{0, false}, "0.00"},
        {{100000, false}, "1,000.00"},
        {{99999999, true}, "-999,999.99"},
    };
    for (const auto& [amount, expected] : cases) {
        // 0 means the text was written. The expected strings show comma groups every three digits
        // and always two decimals.
        ASSERT_EQ(finance::FormatAmount(amount.cents, amount.negative, text, sizeof text), 0);
        EXPECT_STREQ(text, expected);
    }
    // A null buffer returns 1, a code distinct from 2 for a field that is too small.
    EXPECT_EQ(finance::FormatAmount(5, false, nullptr, 10), 1);
    // Ten million needs 14 characters with its sign: it does not fit a 14-byte field.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(finance::FormatAmount(1000000000u, true, text, sizeof text), 2);
    // Still 'x': FormatAmount checks the length before writing anything.
    EXPECT_EQ(text[0], 'x');
    ASSERT_EQ(finance::FormatAmount(1000000000u, false, text, sizeof text), 0);
    EXPECT_STREQ(text, "10,000,000.00");
}

TEST(AmountArithmetic, CleaningDropsSeparatorsAndExtraDecimals) {
    char text[] = "-1,234.5678";
    // Cleaning happens in place. Commas are removed and decimals are truncated to two (.5678
    // becomes .56); the sign stays.
    finance::CleanAmountText(text);
    EXPECT_STREQ(text, "-1234.56");
}

// Builds one record with every text set. The test below expects these flag bits to read back as a
// deposit. The split categories end in \r and the split amounts do not, and both must still split
// into two entries.
finance::FinanceRecord Sample() {
    finance::FinanceRecord r;
    r.date[0] = 0x45;
    r.date[1] = 0x81;
    r.flags = 0x19;
    r.amount = "12.50";
    r.payee = "Shop";
    r.splitCategories = "A\rB\r";
    r.splitAmounts = "1.00\r2.00";
    return r;
}

TEST(FinanceRecords, PackAndUnpackRoundTrip) {
    // Pack builds the byte image; Unpack reads it back into a separate record.
    const std::vector<BYTE> image = finance::PackFinanceRecord(Sample());
    finance::FinanceRecord back;
    ASSERT_TRUE(finance::UnpackFinanceRecord(image.data(), image.size(), back));
    EXPECT_EQ(back.amount, "12.50");
    EXPECT_EQ(back.payee, "Shop");
    EXPECT_EQ(back.Kind(), finance::kDeposit);
    EXPECT_EQ(finance::SplitEntries(back.splitCategories), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(finance::SplitEntries(back.splitAmounts), (std::vector<std::string>{"1.00", "2.00"}));
}

TEST(FinanceRecords, TextsMustEndInsideTheRecord) {
    const std::vector<BYTE> image = finance::PackFinanceRecord(Sample());
    finance::FinanceRecord back;
    // Every cut before the last zero loses a text's end: the record is damaged, never over-read.
    for (std::size_t size = 0; size < image.size(); ++size) {
        // A prefix of the image, from empty up to one byte short of the whole.
        std::vector<BYTE> cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(finance::UnpackFinanceRecord(cut.data(), cut.size(), back)) << size;
    }
}

TEST(FinanceAppInfo, CategoriesLoadStoreAndFindAccounts) {
    // After Init, the test writes raw bytes into the category table's 16-byte slots. Slot 1 gets a
    // full 16-byte name with no terminator, and slot 2 gets "Savings" with ID 9.
    BYTE block[finance::kAppInfoSize];
    finance::InitFinanceAppInfo(block);
    // A name filling its 16 bytes without a zero is read within its slot only.
    std::memcpy(block + finance::kCategoryNamesAt + 16, "ABCDEFGHIJKLMNOP", 16);
    std::memcpy(block + finance::kCategoryNamesAt + 32, "Savings", 7);
    block[finance::kCategoryIdsAt + 2] = 9;
    // The account entry gets a longer name than the category. The lookup below matches a whole
    // entry name case-insensitively, so the category name alone is not found.
    finance::SetEntryText(finance::AccountEntry(block, 2), finance::kEntryName, "Savings Account");
    CCategoryMgr list;
    ASSERT_EQ(finance::LoadCategoriesFromAppInfo(list, block), 0);
    // Three categories: the Unfiled slot from Init plus slots 1 and 2. Slots with no name are not
    // counted.
    ASSERT_EQ(list.GetCount(), 3);
    // The unterminated 16-byte name comes back as its first 15 characters.
    EXPECT_EQ(list.FindByIndex(1)->GetName(), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(list.FindByIndex(2)->GetID(), 9u);
    EXPECT_EQ(finance::FindAccountByName(block, "savings ACCOUNT"), 1);
    EXPECT_EQ(finance::FindAccountByName(block, "Savings"), -1);

    // Deleting index 1 frees that slot. The added category takes slot 5 with ID 128 from
    // GetNextAddID, and slot 1 is then the free index reported.
    list.DeleteByIndex(1);
    ASSERT_EQ(list.Add(CCategory(5, "Cash", list.GetNextAddID())), kCategoryOk);
    EXPECT_EQ(list.FindByIndex(5)->GetID(), 128u);
    EXPECT_EQ(list.GetFreeIndex(), 1);
    // Storing writes the whole list back: the freed slot's name is zeroed, slot 5 gets Cash and
    // 128, and slot 0 is unchanged.
    finance::StoreCategoriesToAppInfo(list, block);
    EXPECT_EQ(block[finance::kCategoryNamesAt + 16], 0);
    EXPECT_STREQ(reinterpret_cast<char*>(block + finance::kCategoryNamesAt + 5 * 16), "Cash");
    EXPECT_EQ(block[finance::kCategoryIdsAt + 5], 128);
    EXPECT_STREQ(reinterpret_cast<char*>(block + finance::kCategoryNamesAt), "Unfiled");
}

TEST(FinanceAppInfo, EntryTextsStayInsideTheirFields) {
    BYTE block[finance::kAppInfoSize];
    finance::InitFinanceAppInfo(block);
    // Entries lie at a fixed stride, so the last one ends exactly at the end of the block; a write
    // past its fields would leave the block.
    BYTE* entry = finance::AccountEntry(block, 15);
    ASSERT_EQ(entry + finance::kAccountEntrySize,
              block + finance::kAppInfoSize);  // the last entry ends the block
    // 18 digits are cut to 13 characters, and the terminator stays inside the balance field.
    finance::SetEntryText(entry, finance::kEntryBalance, "123456789012345678");
    EXPECT_EQ(finance::EntryText(entry, finance::kEntryBalance), "1234567890123");
    EXPECT_EQ(entry[finance::kEntryTypeAt], 0);  // nothing spilled into the type
    // The name field is filled with no zero. EntryText returns exactly the field's width and reads
    // no further.
    std::memset(entry + finance::kEntryName.at, 'A', finance::kEntryName.width);
    EXPECT_EQ(finance::EntryText(entry, finance::kEntryName).size(), finance::kEntryName.width);
}

}  // namespace
