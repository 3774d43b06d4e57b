// QIF text of the finance export files (formats 0, 2 and 4-7): the header of an account and the
// items of its transactions. Every handheld text lands in one field of one line (fin_text.h).
#pragma once
#include <string>

#include "conduit_prefs.h"
#include "fin_record.h"
#include "text_file.h"

namespace finance {

// Writes `text` and flushes the file to stable storage; FALSE when either failed.
bool WriteTextLine(hhs::TextFile& file, const std::string& text);

// "!Account", N name, D description, T type, L limit (credit cards), $ balance, "^", "!Type:".
// `entry` is the account's entry (index 0: the scratch entry, named "Unfiled").
std::string QifAccountHeader(int accountIndex, const BYTE* entry);

// D date, T amount, C cleared, N number, P payee, M memo, L category/class, S/E/$ splits, "^".
std::string QifTransaction(const FinanceRecord& record, int dateOrder);

// The date order of the option word (bits 2-3).
inline int DateOrder(const conduit::ConduitPrefs& prefs) {
    return static_cast<int>((prefs.flags >> 2) & 3);
}

}  // namespace finance
