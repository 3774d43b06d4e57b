#include "fin_qif.h"

#include <strings.h>

#include <algorithm>

#include "fin_appinfo.h"
#include "fin_text.h"
#include "handheld_date.h"

namespace finance {
namespace {

// An amount text with a "0" before a leading ".".
std::string QifAmount(const std::string& text) {
    const std::string amount = OneLineText(text);
    return !amount.empty() && amount[0] == '.' ? "0" + amount : amount;
}

}  // namespace

std::string QifAccountHeader(int accountIndex, const BYTE* entry) {
    const std::string name = accountIndex == 0 ? "Unfiled" : EntryText(entry, kEntryName);
    const std::string type = kAccountTypeNames[entry[kEntryTypeAt] & 7];
    std::string text = "!Account\nN" + OneLineText(name) + "\nD" +
                       OneLineText(EntryText(entry, kEntryDescription)) + "\nT" + type + "\n";
    if (strcasecmp(type.c_str(), "CCard") == 0)
        text += "L" + OneLineText(EntryText(entry, kEntryLimit)) + "\n";
    const std::string balance = EntryText(entry, kEntryBalance);
    if (!balance.empty()) text += "$" + OneLineText(balance) + "\n";
    text += "^\n!Type:" + type + "\n";
    return text;
}

std::string QifTransaction(const FinanceRecord& record, int dateOrder) {
    char date[conduit::kHandheldDateTextSize];
    conduit::FormatHandheldDate(record.date, dateOrder, date);
    const std::string sign = record.IsPayment() ? "-" : "";
    std::string text = "D" + OneLineText(date) + "\n";
    text += "T" + sign + QifAmount(record.amount) + "\n";
    if (record.flags & kFlagCleared) text += "CX\n";
    if (!record.number.empty()) text += "N" + OneLineText(record.number) + "\n";
    if (!record.payee.empty()) text += "P" + OneLineText(record.payee) + "\n";
    if (!record.memo.empty()) text += "M" + OneLineText(record.memo) + "\n";
    if (!record.category.empty() || !record.klass.empty()) {
        text += "L";
        if (record.category != "--Split--") text += QifCategoryText(record.category);
        if (!record.klass.empty()) text += "/" + QifCategoryText(record.klass);
        text += "\n";
    }
    if (record.HasSplits()) {
        const std::vector<std::string> categories = SplitEntries(record.splitCategories);
        const std::vector<std::string> amounts = SplitEntries(record.splitAmounts);
        const std::size_t count = std::min<std::size_t>(categories.size(), kMaxSplits);
        for (std::size_t i = 0; i < count; ++i) {
            text += "S" + QifCategoryText(categories[i]) + "\nE\n$" + sign +
                    QifAmount(i < amounts.size() ? amounts[i] : "0") + "\n";
        }
    }
    text += "^\n";
    return text;
}

}  // namespace finance
