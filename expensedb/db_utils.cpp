/*
 * Text helpers and the handheld expense-type map. CompareTrimmed copies both inputs into the
 * library's two shared work strings, so the callers' texts stay unchanged.
 */
#include "db_utils.h"

#include <strings.h>

#include <cstring>

#include "db_library.h"

void TrimString(char* text) {
    if (text == nullptr) return;
    std::size_t length = std::strlen(text);
    std::size_t first = 0;
    while (first < length && text[first] == ' ') ++first;
    while (length > first && text[length - 1] == ' ') --length;
    // memmove because source and destination overlap. For "  ab " first is 2 and length becomes 4,
    // so two characters move and the terminator lands at index 2.
    std::memmove(text, text + first, length - first);
    text[length - first] = '\0';
}

void TrimString(CString& text) {
    text.TrimLeft(' ');
    text.TrimRight(' ');
}

BOOL CompareTrimmed(const char* a, const char* b) {
    CString& left = CompareWorkText(0);
    CString& right = CompareWorkText(1);
    left = a;
    right = b;
    TrimString(left);
    TrimString(right);
    return strcasecmp(left, right) == 0 ? TRUE : FALSE;
}

WORD MapExpenseTypeCode(WORD handheldIndex) {
    static constexpr WORD kCodes[16] = {100, 101, 120, 125, 103, 108, 102, 119,
                                        111, 109, 110, 112, 124, 107, 114, 104};
    return handheldIndex < 16 ? kCodes[handheldIndex] : kDefaultExpenseTypeCode;
}
