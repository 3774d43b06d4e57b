// Writes the expense sample: the three handheld expense databases of a handheld that has been used
// away from the desktop (a new envelope with two transactions, one with attendees and one split,
// and a city added on the handheld), and the expense conduit's settings naming the desktop data
// file. Usage: make_expense_sample <handheld folder> <settings key> <data file path>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "chunk_block.h"
#include "conduit_prefs.h"
#include "expense_app_info.h"
#include "expense_databases.h"
#include "handheld_records.h"
#include "hhs/byte_order.h"
#include "pdb_format.h"
#include "registry_api.h"
#include "win_path.h"

namespace {

using tbconduit::ChunkBlock;

constexpr std::uint32_t kEnvelopeRecordId = 0x2001;

void PutDateWord(BYTE* at, int year, int month, int day) {
    hhs::PutBe16(at, static_cast<std::uint16_t>(((year - 1904) << 9) | (month << 5) | day));
}

ChunkBlock NewBlock() {
    return *tbconduit::ChunkBlockNew();
}

void Text(ChunkBlock& block, WORD tag, const char* text) {
    tbconduit::ChunkBlockSetText(block, tag, text);
}

hhs::pdb::Record RecordOf(const ChunkBlock& block, std::uint32_t id, std::uint8_t category, bool dirty) {
    hhs::pdb::Record record;
    record.uniqueId = id;
    record.category = category;
    record.attributes = dirty ? SYNC_REC_DIRTY : 0;
    record.data = block.bytes;
    return record;
}

hhs::pdb::Database NewDatabase(const tbconduit::ExpenseDatabase& which) {
    hhs::pdb::Database db;
    db.name = which.name;
    db.type = which.type;
    db.creator = tbconduit::kExpenseCreator;
    db.attributes = SYNC_DB_BACKUP;
    db.version = 1;
    return db;
}

ChunkBlock Envelope() {
    ChunkBlock block = NewBlock();
    BYTE fixed[28] = {};
    PutDateWord(fixed + 2, 2026, 12, 7);
    tbconduit::ChunkBlockSet(block, 4199, nullptr, fixed, sizeof fixed, true);
    Text(block, 8293, "Lisbon Workshop");
    Text(block, 8294, "Main Folder");
    Text(block, 8296, "Customer workshop");
    Text(block, 8301, "Demo User");
    Text(block, 8304, "0.325");
    return block;
}

ChunkBlock Transaction(int day, const char* amount, const char* merchant, const char* attendees,
                       const char* splits) {
    ChunkBlock block = NewBlock();
    BYTE fixed[28] = {};
    hhs::PutBe32(fixed, kEnvelopeRecordId);
    PutDateWord(fixed + 4, 2026, 12, day);
    std::strncpy(reinterpret_cast<char*>(fixed + 6), amount, 17);
    fixed[25] = 2;  // handheld type of the expense type
    tbconduit::ChunkBlockSet(block, 4296, nullptr, fixed, sizeof fixed, true);
    Text(block, 8393, "Meals");
    Text(block, 8394, merchant);
    Text(block, 8402, "Lisbon");
    Text(block, 8413, amount);
    if (attendees)
        tbconduit::ChunkBlockSet(block, 8399, nullptr, attendees, std::strlen(attendees) + 1, true);
    if (splits) tbconduit::ChunkBlockSet(block, 8410, nullptr, splits, std::strlen(splits) + 1, true);
    return block;
}

ChunkBlock ListItem(BYTE kind, const char* name) {
    ChunkBlock block = NewBlock();
    std::string data;
    data += static_cast<char>(kind);
    data += '\0';
    data += name;
    data += '\0';
    tbconduit::ChunkBlockSet(block, 4396, nullptr, data.data(), data.size(), true);
    return block;
}

bool WriteDatabase(const std::string& folder, const hhs::pdb::Database& db) {
    const std::string path = hhs::JoinPath(folder, hhs::ToSafeFileName(db.name) + ".pdb");
    const std::vector<std::uint8_t> image = hhs::pdb::Serialize(db);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return static_cast<bool>(out.flush());
}

bool WriteSettings(const char* key, const char* dataFile) {
    HKEY handle = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &handle, nullptr) != ERROR_SUCCESS)
        return false;
    RegCloseKey(handle);
    conduit::ConduitPrefs prefs{};
    conduit::CopyField(prefs.outputPath, sizeof prefs.outputPath, dataFile);
    conduit::CopyField(prefs.outputFile, sizeof prefs.outputFile, conduit::kStandardPrefsDefaults.outputFile);
    conduit::CopyField(prefs.inputPath, sizeof prefs.inputPath, conduit::kStandardPrefsDefaults.inputPath);
    conduit::CopyField(prefs.inputFile, sizeof prefs.inputFile, conduit::kStandardPrefsDefaults.inputFile);
    prefs.flags = conduit::kDefaultPrefsFlags;
    return conduit::SaveConduitPrefs(prefs, key, conduit::PrefsKind::kExpense) != FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: make_expense_sample <handheld folder> <settings key> <data file path>\n");
        return 2;
    }
    const WORD changed = tbconduit::kCategoryChangedOnHandheld;

    hhs::pdb::Database envelopes = NewDatabase(tbconduit::kEnvelopeDb);
    envelopes.records.push_back(RecordOf(Envelope(), kEnvelopeRecordId, changed, true));
    envelopes.uniqueIdSeed = kEnvelopeRecordId + 1;

    hhs::pdb::Database transactions = NewDatabase(tbconduit::kTransactionDb);
    transactions.hasAppInfo = true;
    tbconduit::ExpenseAppInfo info = tbconduit::NewExpenseAppInfo();
    transactions.appInfo.assign(info.begin(), info.end());
    transactions.records.push_back(RecordOf(
        Transaction(8, "42.80", "Cervejaria Ramiro", "Ana Costa\\Acme\\Sales\tJoe Pires\\\\Ops", nullptr),
        0x3001, changed, true));
    transactions.records.push_back(
        RecordOf(Transaction(9, "120.00", "Hotel Baixa", nullptr, "0\\\\Room\\100.00\t0\\\\Breakfast\\20.00"),
                 0x3002, changed, true));
    transactions.uniqueIdSeed = 0x3003;

    hhs::pdb::Database lists = NewDatabase(tbconduit::kListDb);
    lists.records.push_back(RecordOf(ListItem(106, "Sintra"), 0x4001, changed, true));
    lists.uniqueIdSeed = 0x4002;

    const std::string folder = argv[1];
    if (!WriteDatabase(folder, envelopes) || !WriteDatabase(folder, transactions) ||
        !WriteDatabase(folder, lists)) {
        std::fprintf(stderr, "make_expense_sample: cannot write into %s\n", folder.c_str());
        return 1;
    }
    if (!WriteSettings(argv[2], argv[3])) {
        std::fprintf(stderr, "make_expense_sample: cannot write the settings under %s\n", argv[2]);
        return 1;
    }
    return 0;
}
