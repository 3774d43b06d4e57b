// Handheld expense records as the handheld program writes them, field by field: used by
// make_expense_sample and by the tests that put expense data on a folder handheld.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "chunk_block.h"
#include "expense_databases.h"
#include "hhs/byte_order.h"
#include "pdb_format.h"

namespace tbconduit::sample {

// A handheld date word: years since 1904, month and day.
inline void PutDateWord(BYTE* at, int year, int month, int day) {
    hhs::PutBe16(at, static_cast<std::uint16_t>(((year - 1904) << 9) | (month << 5) | day));
}

inline hhs::pdb::Database NewDatabase(const ExpenseDatabase& which) {
    hhs::pdb::Database db;
    db.name = which.name;
    db.type = which.type;
    db.creator = kExpenseCreator;
    db.attributes = SYNC_DB_BACKUP;
    db.version = 1;
    return db;
}

inline hhs::pdb::Record RecordOf(const ChunkBlock& block, std::uint32_t id, std::uint8_t category,
                                 std::uint8_t attributes) {
    hhs::pdb::Record record;
    record.uniqueId = id;
    record.category = category;
    record.attributes = attributes;
    record.data = block.bytes;
    return record;
}

struct EnvelopeFields {
    std::string name;
    std::string folder = "Main Folder";
    std::string purpose;      // tag 8296
    std::string employee;     // tag 8301
    std::string mileageRate;  // tag 8304
};

inline ChunkBlock Envelope(const EnvelopeFields& f) {
    ChunkBlock block = *ChunkBlockNew();
    BYTE fixed[28] = {};
    PutDateWord(fixed + 2, 2026, 12, 7);
    ChunkBlockSet(block, 4199, nullptr, fixed, sizeof fixed, true);
    ChunkBlockSetText(block, 8293, f.name);
    ChunkBlockSetText(block, 8294, f.folder);
    if (!f.purpose.empty()) ChunkBlockSetText(block, 8296, f.purpose);
    if (!f.employee.empty()) ChunkBlockSetText(block, 8301, f.employee);
    if (!f.mileageRate.empty()) ChunkBlockSetText(block, 8304, f.mileageRate);
    return block;
}

// `type` and `handheldType` name one of the desktop's expense types (the template has "Meals" 1,
// "Hotels" 5).
struct TransactionFields {
    std::uint32_t envelopeId = 0;
    int day = 8;
    std::string amount = "42.80";
    std::string type = "Meals";
    BYTE handheldType = 1;
    std::string merchant = "Cervejaria Ramiro";
    std::string city = "Lisbon";
    const char* attendees = nullptr;  // tag 8399
    const char* splits = nullptr;     // tag 8410
    bool amountTag = true;            // tag 8413; without it the amount is the fixed part's text
    BYTE chargeKind = 0;
    std::vector<std::pair<WORD, std::string>> texts;  // further text tags
};

inline ChunkBlock Transaction(const TransactionFields& f) {
    ChunkBlock block = *ChunkBlockNew();
    BYTE fixed[28] = {};
    hhs::PutBe32(fixed, f.envelopeId);
    PutDateWord(fixed + 4, 2026, 12, f.day);
    std::strncpy(reinterpret_cast<char*>(fixed + 6), f.amount.c_str(), 17);
    fixed[24] = f.chargeKind;
    fixed[25] = f.handheldType;
    ChunkBlockSet(block, 4296, nullptr, fixed, sizeof fixed, true);
    ChunkBlockSetText(block, 8393, f.type);
    ChunkBlockSetText(block, 8394, f.merchant);
    ChunkBlockSetText(block, 8402, f.city);
    if (f.amountTag) ChunkBlockSetText(block, 8413, f.amount);
    for (const auto& [tag, text] : f.texts) ChunkBlockSetText(block, tag, text);
    if (f.attendees) ChunkBlockSetText(block, 8399, f.attendees);
    if (f.splits) ChunkBlockSetText(block, 8410, f.splits);
    return block;
}

// A list item of `kind`; `extra` is an expense type's handheld type.
inline ChunkBlock ListItem(BYTE kind, const std::string& name, BYTE extra = 0) {
    ChunkBlock block = *ChunkBlockNew();
    std::string data;
    data += static_cast<char>(kind);
    data += static_cast<char>(extra);
    data += name;
    data += '\0';
    ChunkBlockSet(block, 4396, nullptr, data.data(), data.size(), true);
    return block;
}

constexpr std::uint32_t kTripEnvelopeId = 0x2001;

// A trip entered on the handheld away from the desktop: the envelope "Lisbon Workshop" in
// "Main Folder" with two transactions (a meal with two guests, a hotel bill split in two) and the
// city "Sintra", all changed on the handheld and dirty. Appended to the three databases.
inline void AddTrip(hhs::pdb::Database& envelopes, hhs::pdb::Database& transactions,
                    hhs::pdb::Database& lists) {
    constexpr std::uint8_t changed = 0x01;  // changed on the handheld
    EnvelopeFields trip;
    trip.name = "Lisbon Workshop";
    trip.purpose = "Customer workshop";
    trip.employee = "Demo User";
    trip.mileageRate = "0.325";
    envelopes.records.push_back(RecordOf(Envelope(trip), kTripEnvelopeId, changed, SYNC_REC_DIRTY));
    envelopes.uniqueIdSeed = std::max<std::uint32_t>(envelopes.uniqueIdSeed, kTripEnvelopeId + 1);

    TransactionFields meal;
    meal.envelopeId = kTripEnvelopeId;
    meal.attendees = "Ana Costa\\Acme\\Sales\tJoe Pires\\\\Ops";
    transactions.records.push_back(RecordOf(Transaction(meal), 0x3001, changed, SYNC_REC_DIRTY));
    TransactionFields hotel;
    hotel.envelopeId = kTripEnvelopeId;
    hotel.day = 9;
    hotel.amount = "120.00";
    hotel.type = "Hotels";
    hotel.handheldType = 5;
    hotel.merchant = "Hotel Baixa";
    hotel.splits = "0\\\\Room\\100.00\t0\\\\Breakfast\\20.00";
    transactions.records.push_back(RecordOf(Transaction(hotel), 0x3002, changed, SYNC_REC_DIRTY));
    transactions.uniqueIdSeed = std::max<std::uint32_t>(transactions.uniqueIdSeed, 0x3003);

    lists.records.push_back(RecordOf(ListItem(106, "Sintra"), 0x4001, changed, SYNC_REC_DIRTY));
    lists.uniqueIdSeed = std::max<std::uint32_t>(lists.uniqueIdSeed, 0x4002);
}

}  // namespace tbconduit::sample
