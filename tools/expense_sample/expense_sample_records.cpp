/*
 * Builds handheld expense records as chunk blocks and writes them into handheld database files.
 * The three record builders each start from a new ChunkBlock. Envelopes and transactions get a
 * 28-byte fixed part plus text tags, and list items get one byte string. RecordOf wraps a block's
 * bytes with an id, a category and a dirty flag. NewExpenseDatabase makes an empty database, and
 * WriteHandheldDatabase serializes one database into a .pdb file inside a folder.
 */
#include "expense_sample_records.h"

#include <cstring>
#include <fstream>
#include <string>

#include "expense_app_info.h"
#include "hhs/byte_order.h"
#include "win_path.h"

namespace tbsample {
namespace {

using tbconduit::ChunkBlock;

// Packs years since 1904 into bits 9 and up, the month into bits 5–8 and the day into bits 0–4,
// stored big-endian. For 2026-12-7 the value is (122 << 9) | (12 << 5) | 7 = 62855.
void PutDateWord(BYTE* at, int year, int month, int day) {
    hhs::PutBe16(at, static_cast<std::uint16_t>(((year - 1904) << 9) | (month << 5) | day));
}

void Text(ChunkBlock& block, WORD tag, const char* text) {
    tbconduit::ChunkBlockSetText(block, tag, text);
}

}  // namespace

// The fixed part holds only the date, at offset 2, and its other bytes stay zero. Purpose,
// employee and mileage-rate texts are the same for every envelope.
ChunkBlock EnvelopeRecord(const char* name, const char* folder, int year, int month, int day) {
    ChunkBlock block = *tbconduit::ChunkBlockNew();
    BYTE fixed[28] = {};
    PutDateWord(fixed + 2, year, month, day);
    tbconduit::ChunkBlockSet(block, 4199, nullptr, fixed, sizeof fixed, true);
    Text(block, 8293, name);
    Text(block, 8294, folder);
    Text(block, 8296, "Customer workshop");
    Text(block, 8301, "Demo User");
    Text(block, 8304, "0.325");
    return block;
}

ChunkBlock TransactionRecord(std::uint32_t envelopeId, int year, int month, int day, const char* amount,
                             const char* expenseType, const char* merchant, const char* attendees,
                             const char* splits) {
    // Fixed layout: the envelope's record id big-endian at 0, the date at 4, and the amount text
    // at 6.
    ChunkBlock block = *tbconduit::ChunkBlockNew();
    BYTE fixed[28] = {};
    hhs::PutBe32(fixed, envelopeId);
    PutDateWord(fixed + 4, year, month, day);
    // At most 17 bytes are copied, into bytes 6–22, so zeroed byte 23 always ends the text.
    std::strncpy(reinterpret_cast<char*>(fixed + 6), amount, 17);
    fixed[25] = 2;
    tbconduit::ChunkBlockSet(block, 4296, nullptr, fixed, sizeof fixed, true);
    Text(block, 8393, expenseType);
    Text(block, 8394, merchant);
    Text(block, 8402, "Lisbon");
    Text(block, 8413, amount);
    // Attendees and splits are stored as raw bytes including their terminator. A null pointer
    // leaves that tag out.
    if (attendees)
        tbconduit::ChunkBlockSet(block, 8399, nullptr, attendees, std::strlen(attendees) + 1, true);
    if (splits) tbconduit::ChunkBlockSet(block, 8410, nullptr, splits, std::strlen(splits) + 1, true);
    return block;
}

// Data is kind, extra, name and a NUL. Kind 106 with "Sintra" gives 1 + 1 + 6 + 1 = 9 bytes.
ChunkBlock ListItemRecord(unsigned char kind, const char* name, unsigned char extra) {
    ChunkBlock block = *tbconduit::ChunkBlockNew();
    std::string data;
    data += static_cast<char>(kind);
    data += static_cast<char>(extra);
    data += name;
    data += '\0';
    tbconduit::ChunkBlockSet(block, 4396, nullptr, data.data(), data.size(), true);
    return block;
}

hhs::pdb::Record RecordOf(const ChunkBlock& block, std::uint32_t id, std::uint8_t category, bool dirty) {
    hhs::pdb::Record record;
    record.uniqueId = id;
    record.category = category;
    // A record that is not dirty gets attributes 0.
    record.attributes = dirty ? SYNC_REC_DIRTY : 0;
    record.data = block.bytes;
    return record;
}

hhs::pdb::Database NewExpenseDatabase(const tbconduit::ExpenseDatabase& which) {
    hhs::pdb::Database db;
    db.name = which.name;
    db.type = which.type;
    db.creator = tbconduit::kExpenseCreator;
    db.attributes = SYNC_DB_BACKUP;
    db.version = 1;
    // Only the transaction database gets an application-info block. The other kinds have none.
    if (which.type == tbconduit::kTransactionDb.type) {
        db.hasAppInfo = true;
        const tbconduit::ExpenseAppInfo info = tbconduit::NewExpenseAppInfo();
        db.appInfo.assign(info.begin(), info.end());
    }
    return db;
}

// Overwrites any file of that name. Success is the stream's state after the flush, so a failed
// open or write returns false.
bool WriteHandheldDatabase(const char* folder, const hhs::pdb::Database& db) {
    const std::string path = hhs::JoinPath(folder, hhs::ToSafeFileName(db.name) + ".pdb");
    const std::vector<std::uint8_t> image = hhs::pdb::Serialize(db);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return static_cast<bool>(out.flush());
}

}  // namespace tbsample
