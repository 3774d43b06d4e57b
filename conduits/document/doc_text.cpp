// Line-ending rules and the handheld clock.
#include "doc_text.h"

#include <ctime>

namespace {
constexpr BYTE kCr = 0x0D;
constexpr BYTE kLf = 0x0A;
}  // namespace

// Works in place with a write index that never passes the read index. Each CR LF pair becomes a
// single CR, and lone CR or LF bytes stay. Example: "a\r\nb" (4 bytes) becomes "a\rb" and 3 is
// returned.
DWORD CrLfToCr(BYTE* text, DWORD length) {
    DWORD out = 0;
    for (DWORD i = 0; i < length; ++i) {
        if (text[i] == kCr && i + 1 < length && text[i + 1] == kLf) {
            text[out++] = kCr;
            ++i;
        } else {
            text[out++] = text[i];
        }
    }
    return out;
}

// Counts the bytes since the last CR. A line is too long only when it exceeds kLongLineLimit and
// is ended by a CR, so a final unterminated line is not measured.
BOOL HasNoLongLines(const BYTE* text, DWORD length) {
    DWORD lineLength = 0;
    for (DWORD i = 0; i < length; ++i) {
        if (text[i] == kCr) {
            if (lineLength > kLongLineLimit) return FALSE;
            lineLength = 0;
        } else {
            ++lineLength;
        }
    }
    return TRUE;
}

// A lone CR inside the text becomes a space, joining wrapped lines, while runs of two or more CRs
// stay as paragraph breaks. Example: "a\rb\r\rc" becomes "a b\r\rc". A lone CR as the last byte is
// kept.
void JoinLines(BYTE* text, DWORD length) {
    for (DWORD i = 0; i < length; ++i) {
        if (text[i] != kCr) continue;
        DWORD runEnd = i;
        while (runEnd < length && text[runEnd] == kCr) ++runEnd;
        if (runEnd - i == 1 && runEnd < length) text[i] = ' ';
        i = runEnd - 1;
    }
}

void CrToLf(BYTE* text, DWORD length) {
    for (DWORD i = 0; i < length; ++i) {
        if (text[i] == kCr) text[i] = kLf;
    }
}

DWORD ConvertLineEndingsForHandheld(BYTE* text, DWORD length, int lineJoinMode) {
    length = CrLfToCr(text, length);
    // CR LF is folded first so that each pair counts as one break when lines are measured and
    // joined.
    if (lineJoinMode == kLineJoinAlways || (lineJoinMode == kLineJoinAuto && HasNoLongLines(text, length))) {
        JoinLines(text, length);
    }
    CrToLf(text, length);
    return length;
}

DWORD PalmSecondsFor(int year, int month, int day, int hour, int minute, int second) {
    static const int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    DWORD days = 0;
    // Counts days from the start of 1904, taking every year divisible by 4 as a leap year.
    // Example: 1905-03-01 00:00:00 gives 366 + 59 + 0 = 425 days, which is 36720000 seconds.
    for (int y = 1904; y < year; ++y) days += (y % 4 == 0) ? 366 : 365;
    if (year % 4 == 0 && month > 2) days += 1;
    if (month >= 1 && month <= 12) days += kDaysBeforeMonth[month - 1];
    days += static_cast<DWORD>(day - 1);
    return days * 86400u + static_cast<DWORD>(hour * 3600 + minute * 60 + second);
}

DWORD PalmSecondsNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Uses local time, so the value follows the desktop's time zone.
    localtime_r(&now, &local);
    return PalmSecondsFor(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec);
}
