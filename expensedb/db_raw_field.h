// Integer members that the record images store as raw 'B' bytes (dates, flags, times, desktop
// words). The engine copies 'B' values byte for byte, so these members keep their stored bytes
// (little-endian, as every file of this format) and convert through the shared byte-order helper
// when read or set, whatever the machine's own order.
#pragma once

#include <cstdint>

#include "hhs/byte_order.h"

class CDbRaw32 {
public:
    CDbRaw32() = default;
    explicit CDbRaw32(std::uint32_t value) { Set(value); }

    std::uint32_t Get() const { return hhs::GetLe32(m_bytes); }
    void Set(std::uint32_t value) { hhs::PutLe32(m_bytes, value); }
    // The bytes, for the record image's 'B' descriptor (width 4, or 2 for a record that keeps
    // only the first two).
    std::uint8_t* Slot() { return m_bytes; }
    const std::uint8_t* Bytes() const { return m_bytes; }

private:
    std::uint8_t m_bytes[4] = {};
};
