// Texts crossing the exported interface: every copy into a caller's buffer is bounded by the size
// the interface gives for it, the terminating zero included, and every text read from a caller's
// fixed-size field stops at the field's end.
#pragma once
#include <cstddef>
#include <cstring>
#include <string>

#include "hhs/bounded_text.h"

namespace tbx {

// Copies `text` into `out` of `size` bytes: at most size - 1 characters and a zero.
inline void CopyOut(char* out, std::size_t size, const char* text) {
    if (!out || size == 0) return;
    const std::size_t length = text ? strnlen(text, size - 1) : 0;
    std::memcpy(out, text ? text : "", length);
    out[length] = '\0';
}

// The same into a fixed field of a record.
template <std::size_t N>
void CopyOutField(char (&field)[N], const char* text) {
    CopyOut(field, N, text);
}

// The text of a fixed field of a caller's record, never read past the field.
using hhs::FieldText;

}  // namespace tbx
