/*
 * Builds what the conduit hands the posting library: a text for each result number, the templates
 * extracted texts are read with, and one text record per transaction. A record is PostingHeader's
 * account lines followed by BuildPostingRecord's transaction lines, each written by Line as
 * "key=value<*>". PostingRecordCheck gives the CRC-32 of a record's text as posted.
 */
#include "fin_posting.h"

#include <cstdio>

#include "fin_text.h"
#include "hhs/crc32.h"
#include "handheld_date.h"

namespace finance {
namespace {

// Indexed by the library's result number. PostingErrorText takes its bounds from this array's
// length, so adding a text here widens the range of numbers it accepts.
const char* const kErrorTexts[] = {
    "OK",
    "File needs a password",
    "Bad Parameter passed to Mervane Interface",
    "Generic Mervane Interface Error",
    "Internal Mervane Error",
    "Out of Memory",
    "Could not load a required Mervane DLL",
    "Invalid Mervane session",
    "Invalid Mervane password",
    "Mervane file does not exist",
    "File is currently in use",
    "File is damaged - run Mervane 99 to repair",
    "File needs to be converted to Mervane 99 - run Mervane 99",
    "Generic Mervane file error",
    "Disk full: the posting journal posted.jnl in the Mervane data folder could not be written",
};

const PostShimTemplates kTemplates = {
    sizeof(PostShimTemplates),
    "!Account\nX%d\nN%s\nX%d\nT%s\nX%d\n$%s\nX%d\n/%s\nX%d\nL%s\n^\n",
    "X%d\n",
    "!Type:Cat\nX%d\nN%s\nX%d\n%s\n^\n",
    "X%d\n",
    "!Type:Class\nX%d\nN%s\n^\n",
    "X%d\n",
    0,
};

// Every line of a record has this shape. The value goes through PostingValueText, while the key is
// written as given.
std::string Line(const char* key, const std::string& value) {
    return std::string(key) + "=" + PostingValueText(value) + "<*>\n";
}

}  // namespace

// A negative number, or any at or past the table's end such as 15, gives the fallback text.
const char* PostingErrorText(long error) {
    if (error < 0 || error >= static_cast<long>(sizeof kErrorTexts / sizeof kErrorTexts[0]))
        return "Unknown Mervane error";
    return kErrorTexts[error];
}

const PostShimTemplates& ExtractionTemplates() {
    return kTemplates;
}

std::string PostingHeader(const std::string& accountName) {
    return "[Header]<*>\nNumTx=1<*>\n[Item0]<*>\nDataType=TX<*>\n" + Line("AcctName", accountName);
}

std::uint32_t PostingRecordCheck(const std::string& text) {
    return hhs::Crc32(text.data(), text.size());
}

PostingBuild BuildPostingRecord(const std::string& header, const FinanceRecord& record, int dateOrder,
                                std::string& out) {
    // Cleared first, so a transaction that is not posted leaves out empty.
    out.clear();
    if (record.Kind() == kNotPosted) return PostingBuild::kNotPosted;
    out = header;
    out += Line("TxType", record.Kind() == kDeposit ? "DEP" : "PMT");
    if (!record.payee.empty()) out += Line("Payee", record.payee);
    if (!record.memo.empty()) out += Line("MainMemo", record.memo);
    char date[conduit::kHandheldDateTextSize];
    conduit::FormatHandheldDate(record.date, dateOrder, date);
    out += Line("Date", date);
    if (!record.number.empty()) out += Line("Num", record.number);
    out += Line("Total", record.amount);
    if (record.HasSplits()) {
        const std::vector<std::string> categories = SplitEntries(record.splitCategories);
        const std::vector<std::string> amounts = SplitEntries(record.splitAmounts);
        // Splits beyond kMaxSplits are dropped, and a category with no matching amount is posted
        // as "0". For example, three categories with two amounts give Amount2=0.
        const std::size_t count = std::min<std::size_t>(categories.size(), kMaxSplits);
        std::string splits = Line("SplitCount", std::to_string(count));
        for (std::size_t i = 0; i < count; ++i) {
            const std::string n = std::to_string(i);
            splits += Line(("Category" + n).c_str(), categories[i]);
            splits += Line(("Amount" + n).c_str(), i < amounts.size() ? amounts[i] : "0");
        }
        // The split lines are measured on their own before being appended. When they overflow, out
        // keeps only the lines built before them.
        if (splits.size() >= kPostingSplitRoom) return PostingBuild::kTooLong;
        out += splits;
    } else {
        if (!record.category.empty()) out += Line("Category0", record.category);
        if (!record.klass.empty()) out += Line("Class0", record.klass);
    }
    if (record.flags & kFlagCleared) out += Line("Status", "c");
    // The whole record, header included, must stay under 2048 bytes.
    return out.size() < kPostingRecordRoom ? PostingBuild::kReady : PostingBuild::kTooLong;
}

}  // namespace finance
