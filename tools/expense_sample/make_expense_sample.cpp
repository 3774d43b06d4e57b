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
#include "sample_records.h"
#include "win_path.h"

namespace {

using namespace tbconduit::sample;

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

    hhs::pdb::Database envelopes = NewDatabase(tbconduit::kEnvelopeDb);
    hhs::pdb::Database transactions = NewDatabase(tbconduit::kTransactionDb);
    hhs::pdb::Database lists = NewDatabase(tbconduit::kListDb);
    // A handheld with transactions waits for posting: the block as made on the handheld.
    transactions.hasAppInfo = true;
    tbconduit::ExpenseAppInfo info = tbconduit::NewExpenseAppInfo();
    transactions.appInfo.assign(info.begin(), info.end());
    AddTrip(envelopes, transactions, lists);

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
