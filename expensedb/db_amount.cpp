#include "db_amount.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kZeroMagnitude = 0.00000000001;  // 1e-11: shows as "0"
constexpr double kLargestShown = 999999999.0;     // above: "0"
constexpr double kLargestRead = 99999999.0;       // TextToAmount's upper limit
constexpr int kMaxDecimals = 10;
constexpr int kLongestText = 13;  // a text of 14 characters or more takes the "%.4G" form
constexpr int kReadLimit = 31;    // TextToAmount looks at this many characters

// Fixed-point work texts: the largest double has 309 integer digits, grouping adds a separator for
// every three, then a point and up to ten decimals.
constexpr int kFixedTextSize = 352;
constexpr int kGroupedTextSize = 480;

constexpr std::uint64_t kPowersOfTen[kMaxDecimals + 1] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000, 10000000000,
};
constexpr std::uint64_t kExactUnits = std::uint64_t{1} << 52;

// The "%.*f" text of a magnitude with 0 to kMaxDecimals decimals (a point after the integer digits
// when `decimals` is above 0). Amounts are kept to whole cents, and formatting every one of them
// through printf costs much of a walk: a magnitude that is the double nearest to a whole count of
// its last decimal is written from that count. Its exact value then lies within half an ulp of the
// count, and with a count below 2^52 half an ulp is below half a unit of the last decimal, where
// printf rounds to the same digits. Any other value goes through printf.
void FixedText(char* out, std::size_t size, double magnitude, int decimals) {
    const std::uint64_t scale = kPowersOfTen[decimals];
    const double scaled = std::nearbyint(magnitude * static_cast<double>(scale));
    if (scaled >= 0.0 && scaled < static_cast<double>(kExactUnits) &&
        scaled / static_cast<double>(scale) == magnitude) {
        const auto units = static_cast<std::uint64_t>(scaled);
        char digits[32];
        int at = sizeof digits;
        digits[--at] = '\0';
        std::uint64_t rest = units % scale;
        for (int i = 0; i < decimals; ++i, rest /= 10) digits[--at] = static_cast<char>('0' + rest % 10);
        if (decimals > 0) digits[--at] = '.';
        std::uint64_t whole = units / scale;
        do {
            digits[--at] = static_cast<char>('0' + whole % 10);
            whole /= 10;
        } while (whole != 0);
        const std::size_t length = sizeof digits - static_cast<std::size_t>(at);  // with the zero
        if (length <= size) {
            std::memcpy(out, digits + at, length);
            return;
        }
    }
    if (decimals > 0)
        std::snprintf(out, size, "%#.*f", decimals, magnitude);
    else
        std::snprintf(out, size, "%.0f", magnitude);
}

}  // namespace

char* AmountToText(char* out, double value, LONG decimals, BOOL groupThousands) {
    if (!std::isfinite(value) || std::fabs(value) <= kZeroMagnitude || value > kLargestShown) {
        std::strcpy(out, "0");
        return out;
    }
    if (decimals > kMaxDecimals) decimals = 2;
    const bool negative = value < 0.0;
    const double magnitude = negative ? -value : value;

    char fixed[kFixedTextSize];
    FixedText(fixed, sizeof fixed, magnitude, decimals > 0 ? static_cast<int>(decimals) : 0);
    if (decimals > 0) {
        // Beyond two decimals, trailing zeros go while more than two decimals remain.
        if (decimals > 2) {
            char* point = std::strchr(fixed, '.');
            std::size_t length = std::strlen(fixed);
            while (point != nullptr && length > static_cast<std::size_t>(point - fixed) + 3 &&
                   fixed[length - 1] == '0') {
                fixed[--length] = '\0';
            }
        }
    }

    // Rebuild from the end: decimals, the separator, then the integer digits in groups of three.
    char grouped[kGroupedTextSize];
    int at = kGroupedTextSize - 1;
    grouped[at] = '\0';
    const char* point = std::strchr(fixed, '.');
    const char* integerEnd = point != nullptr ? point : fixed + std::strlen(fixed);
    if (point != nullptr) {
        for (const char* p = fixed + std::strlen(fixed) - 1; p > point; --p) grouped[--at] = *p;
        grouped[--at] = '.';
    }
    int digits = 0;
    for (const char* p = integerEnd; p > fixed;) {
        if (groupThousands && digits > 0 && digits % 3 == 0) grouped[--at] = ',';
        grouped[--at] = *--p;
        ++digits;
    }
    if (negative) grouped[--at] = '-';

    const char* text = grouped + at;
    if (static_cast<int>(std::strlen(text)) > kLongestText) {
        std::snprintf(out, kAmountTextSize, "%.4G", value);
    } else {
        std::strcpy(out, text);
    }
    return out;
}

BOOL TextToAmount(const char* text, double* out) {
    if (text == nullptr) text = "";
    const bool negative = text[0] == '-' || text[0] == '(';
    char kept[kReadLimit + 1];
    int n = 0;
    for (int i = 0; i < kReadLimit && text[i] != '\0'; ++i) {
        const char ch = text[i];
        if ((ch >= '0' && ch <= '9') || ch == '.') kept[n++] = ch;
    }
    kept[n] = '\0';
    double value = std::strtod(kept, nullptr);
    if (negative) value = -value;
    if (value > kLargestRead) value = kLargestRead;
    *out = value;
    return 1;
}

double RoundToCents(double value) {
    // The whole cents are taken as a double, never as a 32-bit integer, so no amount overflows
    // (TextToAmount has no lower limit). Building the result from the cent count gives the double
    // nearest to the cent value.
    const double cents = value * 100.0;
    double whole = std::trunc(cents);
    const double fraction = cents - whole;
    if (fraction >= 0.5) {
        whole += 1.0;
    } else if (fraction <= -0.5) {
        whole -= 1.0;
    }
    return whole / 100.0;
}

CDbAmount::CDbAmount(const char* text) : m_decimals(2) {
    TextToAmount(text, &m_value);
}

const char* CDbAmount::ToText(BOOL groupThousands) const {
    static char buffer[kAmountTextSize];
    return AmountToText(buffer, m_value, m_decimals, groupThousands);
}
