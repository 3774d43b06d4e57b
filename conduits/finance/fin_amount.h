// Amounts of the finance conduit: an unsigned 32-bit number of cents with a sign flag, read from
// and written as the texts the handheld and the desktop use ("-1,234.56").
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace finance {

struct Amount {
    std::uint32_t cents = 0;
    bool negative = false;
    bool operator==(const Amount&) const = default;
};

// Reads an amount text: an optional leading "+" or "-", then digits; "," and every other
// character are skipped. Digits after a "." are the decimals: missing ones count as zeros and
// those after the second are dropped, so "12.5" is 1250 cents and "1,234.56" 123456.
// FALSE when the value does not fit 32 bits of cents.
bool ParseAmountCents(const char* text, Amount& out);

// TRUE when `text` is an amount as a QIF reader takes one: an optional sign, whole units as plain
// digits or grouped by "," every three digits ("1,234,567"), then optionally "." and one or two
// decimals, with at least one digit. "1,2,3", "12,34" and "0.001" are not amounts.
bool IsAmountText(const char* text);

// The signed sum. FALSE when it does not fit 32 bits of cents.
bool AddSignedCents(Amount a, Amount b, Amount& sum);

// The text of an amount: digits from the right, `decimal` after the first two, `thousands` before
// every further group of three with more digits to come, `minus` in front when negative; "0" +
// decimal + two digits below one unit. Returns 0, 1 when `out` is missing, 2 when the text does
// not fit `outSize` bytes with its zero (nothing is written then).
int FormatAmount(std::uint32_t cents, bool negative, char* out, std::size_t outSize, char decimal = '.',
                 char thousands = ',', char minus = '-');
std::string FormatAmountText(Amount amount);

// Removes "," and cuts everything after the second decimal digit, in place.
void CleanAmountText(char* text);

}  // namespace finance
