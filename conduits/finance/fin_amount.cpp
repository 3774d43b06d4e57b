/*
 * Parses, validates, sums and prints amounts held as a 32-bit count of cents plus a sign.
 * ParseAmountCents is lenient and refuses only overflow, while IsAmountText checks the strict
 * shape of grouping and decimals. AddSignedCents combines amounts, FormatAmount and
 * FormatAmountText turn them back into text, and CleanAmountText trims a text in place.
 */
#include "fin_amount.h"

#include <cstring>

namespace finance {
namespace {
// This is the uint32 maximum, 4294967295 cents, which is 42,949,672.95 units.
constexpr std::uint64_t kMaxCents = 0xFFFFFFFFu;
}

bool ParseAmountCents(const char* text, Amount& out) {
    out = {};
    // A null text parses as zero and succeeds.
    if (!text) return true;
    const char* p = text;
    // Only a leading sign is read; a later '-' is skipped like any other non-digit.
    if (*p == '+' || *p == '-') out.negative = *p++ == '-';
    std::uint64_t value = 0;
    int decimals = -1;  // -1 until the "."
    for (; *p; ++p) {
        if (*p == '.' && decimals < 0) {
            decimals = 0;
            continue;
        }
        if (*p < '0' || *p > '9') continue;
        // Third and later decimals are ignored, not rounded, so "1.239" gives 123.
        if (decimals >= 2) continue;
        if (decimals >= 0) ++decimals;
        value = value * 10 + static_cast<std::uint64_t>(*p - '0');
        // The check after each digit refuses overflow long before a uint64 could wrap.
        if (value > kMaxCents) return false;
    }
    // This pads to exactly two decimals: "12" is multiplied by 100, "12.5" by 10 and "12.50" not
    // at all.
    for (int missing = decimals < 0 ? 2 : 2 - decimals; missing > 0; --missing) {
        value *= 10;
        if (value > kMaxCents) return false;
    }
    out.cents = static_cast<std::uint32_t>(value);
    return true;
}

bool IsAmountText(const char* text) {
    if (!text) return false;
    const char* p = text;
    if (*p == '+' || *p == '-') ++p;
    auto digitsAt = [](const char* at) {
        std::size_t n = 0;
        while (at[n] >= '0' && at[n] <= '9') ++n;
        return n;
    };
    // Whole units: digits, or groups of three after a first group of one to three, split by ",".
    std::size_t run = digitsAt(p);
    const bool whole = run > 0;
    // A first group of four or more digits before ',' is refused, as in "1234,567".
    if (p[run] == ',' && run > 3) return false;
    p += run;
    while (*p == ',') {
        // Each ',' must be followed by exactly three digits, so "12,34" fails here.
        if (digitsAt(p + 1) != 3) return false;
        p += 4;
    }
    // Decimals: one or two after a ".".
    if (*p == '.') {
        run = digitsAt(p + 1);
        // A '.' needs one or two digits after it, so "1." and "0.001" fail.
        if (run == 0 || run > 2) return false;
        p += 1 + run;
    } else if (!whole) {
        return false;
    }
    return *p == '\0';
}

bool AddSignedCents(Amount a, Amount b, Amount& sum) {
    if (a.negative == b.negative) {
        const std::uint64_t total = std::uint64_t(a.cents) + b.cents;
        if (total > kMaxCents) return false;
        sum = {static_cast<std::uint32_t>(total), a.negative};
        return true;
    }
    // Opposite signs subtract the smaller from the larger and take the larger one's sign; equal
    // sizes give 0 cents carrying b's sign.
    if (a.cents > b.cents) {
        sum = {a.cents - b.cents, a.negative};
    } else {
        sum = {b.cents - a.cents, b.negative};
    }
    return true;
}

int FormatAmount(std::uint32_t cents, bool negative, char* out, std::size_t outSize, char decimal,
                 char thousands, char minus) {
    if (!out) return 1;
    char reversed[32];
    std::size_t n = 0;
    std::uint32_t rest = cents;
    int digits = 0;
    // Digits come out least significant first, and at least three are produced, so 5 cents becomes
    // "0.05".
    do {
        if (digits == 2) reversed[n++] = decimal;
        // A separator goes before every third whole-unit digit, so 123456 builds "65.432,1", which
        // reverses to "1,234.56".
        if (digits > 2 && (digits - 2) % 3 == 0) reversed[n++] = thousands;
        reversed[n++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
        ++digits;
    } while (rest != 0 || digits < 3);
    if (negative) reversed[n++] = minus;
    if (n + 1 > outSize) return 2;
    for (std::size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
    out[n] = '\0';
    return 0;
}

std::string FormatAmountText(Amount amount) {
    char text[32];
    // 32 bytes hold any uint32 value with its separators and sign, so the result code is ignored.
    FormatAmount(amount.cents, amount.negative, text, sizeof text);
    return text;
}

void CleanAmountText(char* text) {
    char* out = text;
    int decimals = -1;
    for (const char* p = text; *p; ++p) {
        // Commas are dropped before decimals are counted, so "1,234.567" becomes "1234.56".
        if (*p == ',') continue;
        if (decimals >= 2) break;
        if (*p == '.' && decimals < 0) {
            decimals = 0;
        } else if (decimals >= 0 && *p >= '0' && *p <= '9') {
            ++decimals;
        }
        *out++ = *p;
    }
    *out = '\0';
}

}  // namespace finance
