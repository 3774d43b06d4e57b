// The three handheld expense databases: all on card 0, creator 'PMEx', version 1, backup flag,
// opened read-write; a database that cannot be opened is created with these values.
#pragma once
#include "expense_app_info.h"
#include "sync_api.h"

namespace tbconduit {

struct ExpenseDatabase {
    const char* name;
    DWORD type;
};

inline constexpr ExpenseDatabase kTransactionDb = {"TB Transactions", SyncFourCC("Tran")};
inline constexpr ExpenseDatabase kListDb = {"TB Lists", SyncFourCC("List")};
inline constexpr ExpenseDatabase kEnvelopeDb = {"TB Envelopes", SyncFourCC("Enve")};
inline constexpr DWORD kExpenseCreator = SyncFourCC("PMEx");

// Handheld records are read into buffers of this size; a larger record cannot be read.
constexpr WORD kRecordBufferSize = 4096;

// Opens `db`, creating it when it cannot be opened. 0 with the handle (and `created` set when
// it was made now), else the sync manager's error.
long OpenOrCreateExpenseDb(const ExpenseDatabase& db, BYTE& handle, bool* created = nullptr);

// Writes the application-info block (buffer size and write size 24).
long WriteExpenseAppInfo(BYTE handle, ExpenseAppInfo& info);
// Reads the application-info block into `info`; a block of another size is an error.
long ReadExpenseAppInfo(BYTE handle, ExpenseAppInfo& info);

}  // namespace tbconduit
