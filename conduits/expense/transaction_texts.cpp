/*
 * Turns two delimited chunk texts of a handheld transaction into desktop data: attendees into
 * NUL-ended entries in a buffer, and splits into one added split record each. Both loops scan one
 * position past the chunk's end and treat it as a zero, so the last entry is always closed. A
 * backslash advances the field index modulo the field count, so surplus fields wrap onto the first
 * and append to it. A TAB or zero closes the entry, and each field is capped while it is built.
 */
#include "hhs/bounded_text.h"
#include "transaction_texts.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace tbconduit {
namespace {

constexpr WORD kTagAttendees = 8399;
constexpr WORD kTagSplits = 8410;

bool EndsField(char c) {
    return c == '\0' || c == '\t' || c == '\\';
}

bool EndsEntry(char c) {
    return c == '\0' || c == '\t';
}

}  // namespace

void UnpackGuestList(const ChunkBlock& block, char* out, std::size_t size) {
    if (!out || size == 0) return;
    // Zero-filling first leaves the written entries followed by zeros, which form the empty entry
    // that ends the list.
    std::memset(out, 0, size);
    const auto data = ChunkBlockGetData(block, kTagAttendees);
    if (!data) return;
    std::string fields[3];
    int field = 0;
    std::size_t written = 0;
    // The chunk's bytes, then one zero that ends the last entry whatever the handheld sent.
    for (std::size_t i = 0; i <= data->size(); ++i) {
        const char c = i < data->size() ? static_cast<char>((*data)[i]) : '\0';
        if (!EndsField(c)) {
            if (fields[field].size() < kAttendeeFieldLength) fields[field] += c;
            continue;
        }
        if (!EndsEntry(c)) {
            field = (field + 1) % 3;
            continue;
        }
        // An entry whose three fields are all empty, such as one between two TABs in a row, is
        // skipped.
        if (!fields[0].empty() || !fields[1].empty() || !fields[2].empty()) {
            // The entry needs its fields plus two TABs and a NUL, and the extra 3 keeps room for
            // the closing zeros; fields of 4, 0 and 5 characters need 12 bytes, so they are
            // written only while written + 15 < size.
            const std::size_t entry = fields[0].size() + fields[1].size() + fields[2].size() + 3;
            if (written + entry + 3 >= size) return;  // the rest does not fit; the list ends here
            const std::string text = fields[0] + '\t' + fields[2] + '\t' + fields[1];
            std::memcpy(out + written, text.c_str(), text.size() + 1);
            written += text.size() + 1;
        }
        for (auto& f : fields) f.clear();
        field = 0;
        if (c == '\0') return;
    }
}

BOOL AddHandheldSplits(std::int32_t transactionId, const ChunkBlock& block,
                       const TBXSplitRecord& splitTemplate) {
    const auto data = ChunkBlockGetData(block, kTagSplits);
    if (!data) return TRUE;
    // The template's amount, free text, bill-to and charge kind are cleared, so a field missing
    // from a split stays empty instead of inheriting the template's value.
    TBXSplitRecord base = splitTemplate;
    base.amount[0] = '\0';
    base.freeText31A[0] = '\0';
    base.billTo[0] = '\0';
    base.chargeKind = 0;
    std::string fields[4];
    int field = 0;
    for (std::size_t i = 0; i <= data->size(); ++i) {
        const char c = i < data->size() ? static_cast<char>((*data)[i]) : '\0';
        if (!EndsField(c)) {
            if (fields[field].size() < 64) fields[field] += c;
            continue;
        }
        if (!EndsEntry(c)) {
            field = (field + 1) % 4;
            continue;
        }
        // Unlike attendees, every closed entry becomes a split, even when all its fields are
        // empty.
        TBXSplitRecord split = base;
        // Only the first four characters are read as a number, and atoi stops at a non-digit; for
        // example, "12ab" gives 12 and "123456" gives 1234.
        split.chargeKind = static_cast<std::uint16_t>(std::atoi(fields[0].substr(0, 4).c_str()) & 0xFFFF);
        hhs::PutFieldText(split.billTo, fields[1]);
        hhs::PutFieldText(split.freeText31A, fields[2]);
        hhs::PutFieldText(split.amount, fields[3].substr(0, 20));
        // A failed add stops at once with FALSE; splits added before it are not removed here.
        if (TBXAddSplit(transactionId, &split) <= 0) return FALSE;
        for (auto& f : fields) f.clear();
        field = 0;
        if (c == '\0') return TRUE;
    }
    return TRUE;
}

}  // namespace tbconduit
