/*
 * Converts between the byte image of a handheld transaction record and FinanceRecord, and splits
 * the CR-ended split texts into entries. Unpacking copies the fixed eight-byte head, then reads
 * the eight zero-terminated texts in a fixed order. Packing writes them back in that same order.
 */
#include "fin_record.h"

#include <cstring>

namespace finance {

bool UnpackFinanceRecord(const BYTE* record, std::size_t size, FinanceRecord& out) {
    // Out is reset first, but if unpacking fails partway, the texts read so far remain in it.
    out = {};
    if (!record || size < kRecordTextsAt) return false;
    std::memcpy(out.date, record, 2);
    std::memcpy(out.handheldValue, record + 2, 4);
    out.flags = record[6];
    std::string* texts[8] = {&out.amount,   &out.payee, &out.number,          &out.memo,
                             &out.category, &out.klass, &out.splitCategories, &out.splitAmounts};
    std::size_t at = kRecordTextsAt;
    for (std::string* text : texts) {
        // Every text must end in a zero within `size` bytes; otherwise the whole record is
        // rejected.
        if (at >= size) return false;
        const void* zero = std::memchr(record + at, 0, size - at);
        if (!zero) return false;
        const std::size_t length = static_cast<std::size_t>(static_cast<const BYTE*>(zero) - (record + at));
        text->assign(reinterpret_cast<const char*>(record + at), length);
        at += length + 1;
    }
    return true;
}

std::vector<BYTE> PackFinanceRecord(const FinanceRecord& record) {
    // Byte 7 stays zero, and the texts follow from offset 8, each one followed by its zero.
    std::vector<BYTE> data(kRecordTextsAt, 0);
    std::memcpy(data.data(), record.date, 2);
    std::memcpy(data.data() + 2, record.handheldValue, 4);
    data[6] = record.flags;
    for (const std::string* text :
         {&record.amount, &record.payee, &record.number, &record.memo, &record.category, &record.klass,
          &record.splitCategories, &record.splitAmounts}) {
        data.insert(data.end(), text->begin(), text->end());
        data.push_back(0);
    }
    return data;
}

std::vector<std::string> SplitEntries(const std::string& text) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\r', start);
        // Example: "a\rb" gives "a" and "b". "a\r" gives only "a". "\r" gives one empty entry, and
        // "a\r\rb" gives "a", "" and "b".
        if (end == std::string::npos) end = text.size();
        entries.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

}  // namespace finance
