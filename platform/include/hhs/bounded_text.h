// Text fields of fixed-size records handed over by another program.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace hhs {

// The text of a field of `size` bytes: up to its first zero, and never past the field, so a field
// that a caller left without its zero is read whole instead of running into the next field.
inline std::string BoundedText(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

}  // namespace hhs
