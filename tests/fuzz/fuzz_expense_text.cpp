// The expense library's text readers on any input: amount text, date text and the stored password
// field. Each stays within its input and its buffers, and what it accepts comes back the same way:
// a date read and written reads back as the same date, an amount's text is short and reads back
// close to the amount, and a password field unscrambled and scrambled again (when it fits) gives
// the same password.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db_amount.h"
#include "db_date.h"
#include "db_file_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // zero bytes end the C text

    double amount = 0.0;
    TextToAmount(text.c_str(), &amount);
    if (amount > 99999999.0) std::abort();
    char amountText[kAmountTextSize];
    const LONG decimals = size > 0 ? static_cast<LONG>(data[0] % 14) - 1 : 2;
    AmountToText(amountText, amount, decimals, size > 1 && (data[1] & 1));
    if (std::strlen(amountText) > 13) std::abort();
    const double rounded = RoundToCents(amount);
    if (!std::isfinite(rounded) ||
        std::fabs(rounded - amount) > 0.005000001 * std::fmax(1.0, std::fabs(amount)))
        std::abort();

    DbPackedDate date{};
    if (TextToDate(text.c_str(), &date)) {
        if (!IsValidDate(date, TRUE)) std::abort();
        char dateText[kDateTextSize];
        if (DateToText(dateText, date) == nullptr) std::abort();
        DbPackedDate again{};
        if (!TextToDate(dateText, &again) || std::memcmp(&again, &date, sizeof date) != 0) std::abort();
    } else if (date.day != 0 || date.month != 0 || date.year != 0) {
        std::abort();
    }

    std::uint8_t field[CDbFileHeader::kPasswordFieldSize] = {};
    std::memcpy(field, data, size < sizeof field ? size : sizeof field);
    char password[CDbFileHeader::kPasswordFieldSize + 1];
    CDbFileHeader::UnscramblePassword(field, password);
    std::uint8_t stored[CDbFileHeader::kPasswordFieldSize];
    if (CDbFileHeader::ScramblePassword(password, stored)) {
        char back[CDbFileHeader::kPasswordFieldSize + 1];
        CDbFileHeader::UnscramblePassword(stored, back);
        if (std::strcmp(back, password) != 0) std::abort();
    }
    return 0;
}
