// Writes the expense sample: the three handheld expense databases of a handheld that has been used
// away from the desktop (a new envelope with two transactions, one with attendees and one split,
// and a city added on the handheld), and the expense conduit's settings naming the desktop data
// file. Usage: make_expense_sample <handheld folder> <settings key> <data file path>
#include <cstdio>

#include "conduit_prefs.h"
#include "expense_sample_records.h"
#include "handheld_records.h"
#include "registry_api.h"

namespace {

constexpr std::uint32_t kEnvelopeRecordId = 0x2001;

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
    using namespace tbsample;
    const WORD changed = tbconduit::kCategoryChangedOnHandheld;

    hhs::pdb::Database envelopes = NewExpenseDatabase(tbconduit::kEnvelopeDb);
    envelopes.records.push_back(RecordOf(EnvelopeRecord("Lisbon Workshop", "Main Folder", 2026, 12, 7),
                                         kEnvelopeRecordId, changed, true));
    envelopes.uniqueIdSeed = kEnvelopeRecordId + 1;

    hhs::pdb::Database transactions = NewExpenseDatabase(tbconduit::kTransactionDb);
    transactions.records.push_back(
        RecordOf(TransactionRecord(kEnvelopeRecordId, 2026, 12, 8, "42.80", "Meals", "Cervejaria Ramiro",
                                   "Ana Costa\\Acme\\Sales\tJoe Pires\\\\Ops", nullptr),
                 0x3001, changed, true));
    transactions.records.push_back(
        RecordOf(TransactionRecord(kEnvelopeRecordId, 2026, 12, 9, "120.00", "Lodging", "Hotel Baixa",
                                   nullptr, "0\\\\Room\\100.00\t0\\\\Breakfast\\20.00"),
                 0x3002, changed, true));
    transactions.uniqueIdSeed = 0x3003;

    hhs::pdb::Database lists = NewExpenseDatabase(tbconduit::kListDb);
    lists.records.push_back(RecordOf(ListItemRecord(106, "Sintra"), 0x4001, changed, true));
    lists.uniqueIdSeed = 0x4002;

    if (!WriteHandheldDatabase(argv[1], envelopes) || !WriteHandheldDatabase(argv[1], transactions) ||
        !WriteHandheldDatabase(argv[1], lists)) {
        std::fprintf(stderr, "make_expense_sample: cannot write into %s\n", argv[1]);
        return 1;
    }
    if (!WriteSettings(argv[2], argv[3])) {
        std::fprintf(stderr, "make_expense_sample: cannot write the settings under %s\n", argv[2]);
        return 1;
    }
    return 0;
}
