// CRC-32 (the reflected polynomial 0xEDB88320, initial value and final exclusive-or 0xFFFFFFFF):
// the check value stored formats of the suite use to tell a whole record from a torn or damaged one.
//
//   std::uint32_t crc = hhs::Crc32(bytes.data(), bytes.size());
//   crc = hhs::Crc32(more, moreSize, crc);   // continues over a second piece
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hhs {
namespace crc32_detail {

constexpr std::array<std::uint32_t, 256> MakeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

inline constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

}  // namespace crc32_detail

// The CRC-32 of `size` bytes at `data`; `previous` is the value of the bytes before them (0 to start).
inline std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t previous = 0) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint32_t c = previous ^ 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) c = crc32_detail::kTable[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

}  // namespace hhs
