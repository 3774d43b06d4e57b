/*
 * Renders one account's header and each of its transactions as QIF lines added to an upload batch.
 * The header reads the account's entry in the block, and a transaction reads an unpacked
 * FinanceRecord. Every free text goes through OneLineText, so that it stays in a single field. The
 * header ends with the "!Type:" line, and the account's transactions follow under it.
 */
#include <strings.h>

#include <algorithm>

#include "category_table.h"
#include "fin_appinfo.h"
#include "fin_qif.h"
#include "fin_text.h"
#include "handheld_date.h"

namespace finance {
namespace {

// An amount text with a "0" before a leading ".".
std::string QifAmount(const std::string& text) {
    const std::string amount = OneLineText(text);
    // Example: ".5" becomes "0.5". An empty amount stays empty, so the T line then holds only the
    // sign.
    return !amount.empty() && amount[0] == '.' ? "0" + amount : amount;
}

}  // namespace

bool WriteQifAccountHeader(const conduit::ConduitPrefs&, const CCategory& account, const BYTE* entry,
                           BatchText& file, const BYTE*) {
    // Index 0 is the scratch entry, so its name is fixed here and not read from the entry.
    const std::string name = account.GetIndex() == 0 ? "Unfiled" : EntryText(entry, kEntryName);
    // Only the low three bits of the type byte are used, which keeps the index between 0 and 7.
    const std::string type = kAccountTypeNames[entry[kEntryTypeAt] & 7];
    WriteTextLine(file, "!Account\nN" + OneLineText(name) + "\nD" +
                            OneLineText(EntryText(entry, kEntryDescription)) + "\nT" + type + "\n");
    // The L limit line is written only for credit-card accounts, and the type is matched
    // case-insensitively.
    if (strcasecmp(type.c_str(), "CCard") == 0)
        WriteTextLine(file, "L" + OneLineText(EntryText(entry, kEntryLimit)) + "\n");
    const std::string balance = EntryText(entry, kEntryBalance);
    // An empty balance text gets no $ line.
    if (!balance.empty()) WriteTextLine(file, "$" + OneLineText(balance) + "\n");
    WriteTextLine(file, "^\n");
    WriteTextLine(file, "!Type:" + type + "\n");
    return true;
}

bool WriteQifTransaction(const conduit::ConduitPrefs& prefs, const FinanceRecord& record, BatchText& file) {
    char date[conduit::kHandheldDateTextSize];
    conduit::FormatHandheldDate(record.date, DateOrder(prefs), date);
    // Kinds 0 and 2 get a minus sign; kinds 1 and 3 get none. The same sign is also put before
    // every split amount below.
    const std::string sign = record.IsPayment() ? "-" : "";
    WriteTextLine(file, "D" + OneLineText(date) + "\n");
    WriteTextLine(file, "T" + sign + QifAmount(record.amount) + "\n");
    if (record.flags & kFlagCleared) WriteTextLine(file, "CX\n");
    if (!record.number.empty()) WriteTextLine(file, "N" + OneLineText(record.number) + "\n");
    if (!record.payee.empty()) WriteTextLine(file, "P" + OneLineText(record.payee) + "\n");
    if (!record.memo.empty()) WriteTextLine(file, "M" + OneLineText(record.memo) + "\n");
    if (!record.category.empty() || !record.klass.empty()) {
        std::string line = "L";
        // A split transaction's category is left out. So "--Split--" with class "Home" yields
        // "L/Home", and with no class it yields a bare "L".
        if (record.category != "--Split--") line += QifCategoryText(record.category);
        if (!record.klass.empty()) line += "/" + QifCategoryText(record.klass);
        WriteTextLine(file, line + "\n");
    }
    if (record.HasSplits()) {
        const std::vector<std::string> categories = SplitEntries(record.splitCategories);
        const std::vector<std::string> amounts = SplitEntries(record.splitAmounts);
        // The number of splits is counted by the categories and capped at kMaxSplits. A category
        // with no matching amount is written with "0".
        const std::size_t count = std::min<std::size_t>(categories.size(), kMaxSplits);
        for (std::size_t i = 0; i < count; ++i) {
            WriteTextLine(file, "S" + QifCategoryText(categories[i]) + "\nE\n$" + sign +
                                    QifAmount(i < amounts.size() ? amounts[i] : "0") + "\n");
        }
    }
    WriteTextLine(file, "^\n");
    return true;
}

}  // namespace finance
