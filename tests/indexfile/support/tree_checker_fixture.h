// Helpers shared by the upper-half tests: a temporary data file opened through the engine, keys of
// the three kinds the tests use, and a scale factor that keeps sanitizer runs short.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "idx_file.h"
#include "idx_open.h"
#include "idx_test_support.h"

namespace treecheck {

// Key numbers of the test files: 1 signed 32-bit integers (type 3), 2 text (type 0), 5 length-
// prefixed bytes (type 2).
constexpr std::uint32_t kIntKey = 1;
constexpr std::uint32_t kTextKey = 2;
constexpr std::uint32_t kBytesKey = 5;
extern const IdxKeyDesc kTestKeys[4];

// Iteration counts are divided by this under the sanitizers (and by HHS_TEST_SCALE when set).
int ScaleDivisor();
inline int Scaled(int n) {
    int s = n / ScaleDivisor();
    return s < 1 ? 1 : s;
}

// Every byte of a zeroed control block; the table of the expense library keeps blocks like this.
inline void ZeroBlock(IdxFile* f) {
    std::memset(static_cast<void*>(f), 0, sizeof *f);
}

// A text key value of 1..n characters.
std::string TextKey(std::uint32_t n);
// A length-prefixed key value holding the bytes of `text`.
std::vector<std::uint8_t> BytesKey(const std::string& text);
// Every record of the integer key number (position 1 per key): key -> record bytes.
std::map<std::int32_t, std::vector<std::uint8_t>> ReadIntKeyRecords(IdxFile* file);
// Every record of the three test key numbers: (key number, key bytes without a text's zero) -> record.
std::map<std::pair<int, std::string>, std::vector<std::uint8_t>> ReadTestKeyRecords(IdxFile* file);
// Record bytes of the given length that depend on the seed.
std::vector<std::uint8_t> RecordBytes(std::uint32_t seed, std::size_t length);

}  // namespace treecheck
