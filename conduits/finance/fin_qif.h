// QIF text of the finance export files (formats 0, 2 and 4-7): the header of an account and the
// items of its transactions. Every handheld text lands in one field of one line (fin_text.h).
//
// The lines go through WriteTextLine into the batch of the upload (fin_upload_batch.h): a batch
// text takes them in order, and the batch reaches the export file in one write and one flush
// once it is whole, so an export file holds only whole batches that their intent announced.
#pragma once
#include <string>
#include <string_view>

#include "conduit_prefs.h"
#include "fin_record.h"
#include "text_file.h"

class CCategory;

namespace finance {

// The text of one upload batch, written as a file is: lines are added in order, and a flush is a
// step of the batch as a whole (it happens when the batch is written to the export file).
class BatchText {
public:
    bool Write(std::string_view text) {
        text_ += text;
        return true;
    }
    bool Flush() { return true; }
    const std::string& Text() const { return text_; }
    bool Empty() const { return text_.empty(); }
    void Clear() { text_.clear(); }

private:
    std::string text_;
};

// Writes `text` and flushes the file to stable storage; FALSE when either failed.
bool WriteTextLine(hhs::TextFile& file, const std::string& text);
// Adds `text` to the batch; its flush is the batch's single flush when it is written.
inline bool WriteTextLine(BatchText& file, const std::string& text) {
    return file.Write(text) && file.Flush();
}

// "!Account", N name, D description, T type, L limit (credit cards), $ balance, "^", "!Type:".
// `entry` is the account's entry in `block` (index 0: the scratch entry, named "Unfiled"). TRUE.
bool WriteQifAccountHeader(const conduit::ConduitPrefs& prefs, const CCategory& account, const BYTE* entry,
                           BatchText& file, const BYTE* block);

// D date (in the settings' date order), T amount, C cleared, N number, P payee, M memo,
// L category/class, S/E/$ splits, "^". TRUE.
bool WriteQifTransaction(const conduit::ConduitPrefs& prefs, const FinanceRecord& record, BatchText& file);

// The date order of the option word (bits 2-3).
inline int DateOrder(const conduit::ConduitPrefs& prefs) {
    return static_cast<int>((prefs.flags >> 2) & 3);
}

}  // namespace finance
