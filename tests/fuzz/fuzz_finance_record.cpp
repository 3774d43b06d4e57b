// Handheld finance transaction records from anywhere: unpacking never reads outside the record,
// and the QIF item and posting record made of it keep their shape whatever the texts hold: every
// QIF line starts with one of the item's field letters and only the last is "^"; every posting
// line is one "key=value<*>" with a key of the record and no "<*>" inside the value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "fin_posting.h"
#include "fin_qif.h"
#include "fin_record.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) std::abort();  // every line ends with a line feed
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool KnownPostingKey(const std::string& key) {
    static const std::set<std::string> fixed = {"[Header]", "NumTx",      "[Item0]",  "DataType", "AcctName",
                                                "TxType",   "Payee",      "MainMemo", "Date",     "Num",
                                                "Total",    "SplitCount", "Class0",   "Status"};
    if (fixed.count(key)) return true;
    for (const char* prefix : {"Category", "Amount"}) {
        const std::string p = prefix;
        if (key.rfind(p, 0) == 0 && key.size() > p.size() &&
            key.find_first_not_of("0123456789", p.size()) == std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The record sits alone in a heap block of its exact size, so any read past it is seen.
    std::vector<std::uint8_t> record(data, data + size);
    finance::FinanceRecord unpacked;
    if (!finance::UnpackFinanceRecord(record.data(), record.size(), unpacked)) return 0;

    conduit::ConduitPrefs prefs{};
    prefs.flags = static_cast<DWORD>(size % 3) << 2;  // the date order
    finance::BatchText item;
    if (!finance::WriteQifTransaction(prefs, unpacked, item)) std::abort();
    const std::vector<std::string> qif = Lines(item.Text());
    if (qif.empty() || qif.back() != "^") std::abort();
    for (std::size_t i = 0; i + 1 < qif.size(); ++i) {
        const std::string& line = qif[i];
        if (line.empty() || std::string("DTCNPMLSE$").find(line[0]) == std::string::npos) std::abort();
        for (unsigned char c : line)
            if (c < 0x20 || c == 0x7F) std::abort();
    }

    std::string posted;
    if (finance::BuildPostingRecord(finance::PostingHeader(unpacked.payee), unpacked, 0, posted) !=
        finance::PostingBuild::kReady)
        return 0;
    for (const std::string& line : Lines(posted)) {
        if (line.size() < 3 || line.compare(line.size() - 3, 3, "<*>") != 0) std::abort();
        const std::string body = line.substr(0, line.size() - 3);
        if (body.find("<*>") != std::string::npos) std::abort();
        const std::size_t equals = body.find('=');
        if (!KnownPostingKey(equals == std::string::npos ? body : body.substr(0, equals))) std::abort();
    }
    return 0;
}
