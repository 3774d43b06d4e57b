// The upload of handheld transactions, account by account, into each account's export target:
// a QIF or text file, a comma-separated file, or the posting session.
#pragma once
#include <string>

#include "category_table.h"
#include "conduit_interface.h"
#include "conduit_prefs.h"
#include "fin_amount.h"
#include "fin_record.h"

namespace finance {

// TRUE when every account was handled; FALSE when an export target could not be opened or the
// transaction database could not be reopened. `transactionDb` is closed and reopened for each
// account (that restarts the record walk) and holds the open handle afterwards.
BOOL UploadAccountTransactions(const SyncProperties& properties, conduit::ConduitPrefs& prefs, BYTE* block,
                               BYTE& transactionDb, CCategoryMgr& categories, const char* cookie);

// The text of a transaction that is not an amount: its own amount or one of its split amounts.
struct RefusedAmount {
    bool split = false;
    std::string text;
};

// The signed amount a transaction adds to its account's balance; FALSE when its amount or one of
// its split amounts is not an amount, or the amount does not fit 32 bits of cents (`refused`, when
// given, names the text that was refused).
bool TransactionAmount(const FinanceRecord& record, Amount& amount, RefusedAmount* refused = nullptr);

// The comma-separated lines of a transaction: account, date, signed amount, number, payee, memo,
// category, class, "X" when cleared; then one line per split with account and date empty and the
// split's signed amount, memo (empty) and category; fields with a comma or a quote are quoted.
std::string CsvTransaction(const std::string& account, const FinanceRecord& record, int dateOrder);

}  // namespace finance
