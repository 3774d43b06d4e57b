// Text fields of fixed-size records handed over by another program.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace hhs {

// The text of a field of `size` bytes: up to its first zero, and never past the field, so a field
// that a caller left without its zero is read whole instead of running into the next field.
inline std::string BoundedText(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

// The same for a field array.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
    return BoundedText(field, N);
}

// Puts `text` into a field of N bytes: at most N - 1 characters and a terminating zero, never more.
template <std::size_t N>
void PutFieldText(char (&field)[N], std::string_view text) {
    const std::size_t length = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

}  // namespace hhs
