// Fixed-width fields in a byte buffer: little-endian, big-endian and machine order.
//
// Every stored or exchanged format of the suite reads and writes its multi-byte fields through
// these helpers, so each format states its byte order once per field and no file repeats the
// shifts. The little- and big-endian forms work byte by byte and do not depend on the machine's
// order; the compiler turns them into single loads and stores. Pointers need no alignment.
//
//   GetLe16/24/32/64, GetBe16/24/32/64     read a field
//   PutLe16/24/32/64, PutBe16/24/32/64     write a field in place
//   AppendLe16/32/64, AppendBe16/24/32/64  push a field onto a growing byte container
//   LoadNative<T>, StoreNative<T>          unaligned access in this machine's order
//   ByteSwap16/32/64                       reverse the bytes of a value
#pragma once

#include <concepts>
#include <type_traits>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hhs {
namespace byte_order_detail {

template <std::size_t N>
constexpr std::uint64_t GetLe(const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    std::uint64_t v = 0;
    for (std::size_t i = N; i-- > 0;) v = (v << 8) | b[i];
    return v;
}

template <std::size_t N>
constexpr std::uint64_t GetBe(const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < N; ++i) v = (v << 8) | b[i];
    return v;
}

template <std::size_t N>
constexpr void PutLe(void* p, std::uint64_t v) {
    auto* b = static_cast<unsigned char*>(p);
    for (std::size_t i = 0; i < N; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}

template <std::size_t N>
constexpr void PutBe(void* p, std::uint64_t v) {
    auto* b = static_cast<unsigned char*>(p);
    for (std::size_t i = 0; i < N; ++i) b[i] = static_cast<unsigned char>(v >> (8 * (N - 1 - i)));
}

template <std::size_t N, class Container>
void AppendLe(Container& out, std::uint64_t v) {
    using Byte = typename Container::value_type;
    for (std::size_t i = 0; i < N; ++i)
        out.push_back(static_cast<Byte>(static_cast<unsigned char>(v >> (8 * i))));
}

template <std::size_t N, class Container>
void AppendBe(Container& out, std::uint64_t v) {
    using Byte = typename Container::value_type;
    for (std::size_t i = 0; i < N; ++i)
        out.push_back(static_cast<Byte>(static_cast<unsigned char>(v >> (8 * (N - 1 - i)))));
}

}  // namespace byte_order_detail

// Little-endian fields.
inline std::uint16_t GetLe16(const void* p) {
    return static_cast<std::uint16_t>(byte_order_detail::GetLe<2>(p));
}
inline std::uint32_t GetLe24(const void* p) {
    return static_cast<std::uint32_t>(byte_order_detail::GetLe<3>(p));
}
inline std::uint32_t GetLe32(const void* p) {
    return static_cast<std::uint32_t>(byte_order_detail::GetLe<4>(p));
}
inline std::uint64_t GetLe64(const void* p) {
    return byte_order_detail::GetLe<8>(p);
}
inline void PutLe16(void* p, std::uint16_t v) {
    byte_order_detail::PutLe<2>(p, v);
}
inline void PutLe24(void* p, std::uint32_t v) {
    byte_order_detail::PutLe<3>(p, v);
}
inline void PutLe32(void* p, std::uint32_t v) {
    byte_order_detail::PutLe<4>(p, v);
}
inline void PutLe64(void* p, std::uint64_t v) {
    byte_order_detail::PutLe<8>(p, v);
}

// Big-endian fields (handheld databases and records).
inline std::uint16_t GetBe16(const void* p) {
    return static_cast<std::uint16_t>(byte_order_detail::GetBe<2>(p));
}
inline std::uint32_t GetBe24(const void* p) {
    return static_cast<std::uint32_t>(byte_order_detail::GetBe<3>(p));
}
inline std::uint32_t GetBe32(const void* p) {
    return static_cast<std::uint32_t>(byte_order_detail::GetBe<4>(p));
}
inline std::uint64_t GetBe64(const void* p) {
    return byte_order_detail::GetBe<8>(p);
}
inline void PutBe16(void* p, std::uint16_t v) {
    byte_order_detail::PutBe<2>(p, v);
}
inline void PutBe24(void* p, std::uint32_t v) {
    byte_order_detail::PutBe<3>(p, v);
}
inline void PutBe32(void* p, std::uint32_t v) {
    byte_order_detail::PutBe<4>(p, v);
}
inline void PutBe64(void* p, std::uint64_t v) {
    byte_order_detail::PutBe<8>(p, v);
}

// Appending to a std::string or a vector of bytes.
template <class Container>
void AppendLe16(Container& out, std::uint16_t v) {
    byte_order_detail::AppendLe<2>(out, v);
}
template <class Container>
void AppendLe32(Container& out, std::uint32_t v) {
    byte_order_detail::AppendLe<4>(out, v);
}
template <class Container>
void AppendLe64(Container& out, std::uint64_t v) {
    byte_order_detail::AppendLe<8>(out, v);
}
template <class Container>
void AppendBe16(Container& out, std::uint16_t v) {
    byte_order_detail::AppendBe<2>(out, v);
}
template <class Container>
void AppendBe24(Container& out, std::uint32_t v) {
    byte_order_detail::AppendBe<3>(out, v);
}
template <class Container>
void AppendBe32(Container& out, std::uint32_t v) {
    byte_order_detail::AppendBe<4>(out, v);
}
template <class Container>
void AppendBe64(Container& out, std::uint64_t v) {
    byte_order_detail::AppendBe<8>(out, v);
}

// Unaligned access in this machine's order, for records that live in memory as the caller built
// them (structures handed over by a host, pages kept in machine order).
template <class T>
requires std::is_trivially_copyable_v<T>
inline T LoadNative(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
requires std::is_trivially_copyable_v<T>
inline void StoreNative(void* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

constexpr std::uint16_t ByteSwap16(std::uint16_t v) {
    return static_cast<std::uint16_t>((v >> 8) | (v << 8));
}
constexpr std::uint32_t ByteSwap32(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
constexpr std::uint64_t ByteSwap64(std::uint64_t v) {
    return (static_cast<std::uint64_t>(ByteSwap32(static_cast<std::uint32_t>(v))) << 32) |
           ByteSwap32(static_cast<std::uint32_t>(v >> 32));
}

}  // namespace hhs
