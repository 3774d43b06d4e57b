// Amounts of money: 64-bit floating-point values kept to whole cents, their display text and the
// reading of an amount from text. Separators are fixed ('.' decimal, ',' thousands, leading '-');
// no currency symbol is ever written.
#pragma once

#include "win_types.h"

// Size of a buffer that holds any text AmountToText makes (at most 13 characters and the zero).
constexpr int kAmountTextSize = 16;

// The display text of `value` with `decimals` decimals (above 10: 2), grouped in thousands when
// asked: "0" for magnitudes up to 1e-11 and values above 999999999.0; "%.4G" when the text would
// reach 14 characters. Returns `out`.
char* AmountToText(char* out, double value, LONG decimals, BOOL groupThousands);
// Reads an amount: a leading '-' or '(' makes it negative; of the first 31 characters only digits
// and '.' count; above 99999999.0 gives 99999999.0. Always returns 1.
BOOL TextToAmount(const char* text, double* out);
// Rounded to two decimals, halves away from zero; exact for every value TextToAmount gives.
double RoundToCents(double value);

// The amount value of record members: the amount and the number of decimals it shows.
class CDbAmount {
public:
    CDbAmount() = default;
    explicit CDbAmount(double value) : m_value(value), m_decimals(2) {}
    explicit CDbAmount(const char* text);

    double GetValue() const { return m_value; }
    void SetValue(double value) { m_value = value; }
    LONG GetDecimals() const { return m_decimals; }
    void SetDecimals(LONG decimals) { m_decimals = decimals; }
    void Copy(const CDbAmount& other) { *this = other; }
    // The value's member, for a record image's 'D' descriptor.
    double* ValueSlot() { return &m_value; }

    // The display text in one library-wide buffer that the next call overwrites.
    const char* ToText(BOOL groupThousands) const;

private:
    double m_value = 0.0;
    LONG m_decimals = 2;
};
