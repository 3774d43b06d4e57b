#include "fin_qif.h"

#include "category_table.h"

namespace finance {

bool WriteTextLine(hhs::TextFile& file, const std::string& text) {
    return file.Write(text) && file.Flush();
}

bool WriteQifAccountHeader(const conduit::ConduitPrefs&, const CCategory& account, const BYTE* entry,
                           hhs::TextFile& file) {
    return WriteTextLine(file, QifAccountHeader(account.GetIndex(), entry));
}

bool WriteQifTransaction(const conduit::ConduitPrefs& prefs, const FinanceRecord& record,
                         hhs::TextFile& file) {
    return WriteTextLine(file, QifTransaction(record, DateOrder(prefs)));
}

}  // namespace finance
