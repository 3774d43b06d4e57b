// Handheld expense records as a handheld writes them, for the sample and the conduit's tests: an
// envelope made on the handheld, transactions of it (with attendees or splits), list items, and
// the three databases holding them.
#pragma once
#include <cstdint>

#include "chunk_block.h"
#include "expense_databases.h"
#include "pdb_format.h"

namespace tbsample {

// An envelope record: fixed part with its first date, name, folder and a user text.
tbconduit::ChunkBlock EnvelopeRecord(const char* name, const char* folder, int year, int month, int day);

// A transaction record of the envelope with record id `envelopeId`. `attendees` and `splits`
// (may be null) are the handheld's tag texts: entries by TAB, fields by backslash.
tbconduit::ChunkBlock TransactionRecord(std::uint32_t envelopeId, int year, int month, int day,
                                        const char* amount, const char* expenseType, const char* merchant,
                                        const char* attendees, const char* splits);

// A list item of `kind` (106 city, 109 folder, ...).
tbconduit::ChunkBlock ListItemRecord(unsigned char kind, const char* name, unsigned char extra = 0);

hhs::pdb::Record RecordOf(const tbconduit::ChunkBlock& block, std::uint32_t id, std::uint8_t category,
                          bool dirty);

// An empty database of one of the three kinds; "TB Transactions" gets the application-info
// block of a new database (lists and posting wanted).
hhs::pdb::Database NewExpenseDatabase(const tbconduit::ExpenseDatabase& which);

// Writes the database into the handheld folder under its file name.
bool WriteHandheldDatabase(const char* folder, const hhs::pdb::Database& db);

}  // namespace tbsample
