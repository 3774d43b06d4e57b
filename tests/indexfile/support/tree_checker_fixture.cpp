/*
 * Shared helpers for tests that work through the engine. They provide the key descriptors of the
 * three test key numbers and readers that collect every record of those keys by stepping through
 * the first and next key calls. They also provide a divisor that shortens iteration counts, and
 * generators for text keys, length-prefixed keys and seeded record bytes.
 */
#include "tree_checker_fixture.h"

#include <algorithm>
#include <cstdlib>

#include "idx_keyops.h"

namespace treecheck {

// Each entry gives the key number, then its type (3, 0 and 2). The all-zero entry ends the table.
const IdxKeyDesc kTestKeys[4] = {
    {static_cast<std::uint8_t>(kIntKey), 3, nullptr},
    {static_cast<std::uint8_t>(kTextKey), 0, nullptr},
    {static_cast<std::uint8_t>(kBytesKey), 2, nullptr},
    {0, 0, nullptr},
};

std::map<std::int32_t, std::vector<std::uint8_t>> ReadIntKeyRecords(IdxFile* file) {
    std::map<std::int32_t, std::vector<std::uint8_t>> out;
    std::vector<std::uint8_t> buffer(40000);
    const auto size = static_cast<std::int32_t>(buffer.size());
    for (IdxStatus st = IdxFirstKey(file, kIntKey, buffer.data(), size); st == IDX_OK;
         st = IdxNextKey(file, kIntKey, buffer.data(), size)) {
        std::int32_t key;
        std::memcpy(&key, file->keyValue, 4);
        // After each step the key value is read from keyValue and fullLength bytes of the buffer
        // are kept. A key seen twice keeps its last record.
        out[key] = std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + file->fullLength);
    }
    return out;
}

std::map<std::pair<int, std::string>, std::vector<std::uint8_t>> ReadTestKeyRecords(IdxFile* file) {
    std::map<std::pair<int, std::string>, std::vector<std::uint8_t>> out;
    std::vector<std::uint8_t> buffer(40000);
    const auto size = static_cast<std::int32_t>(buffer.size());
    for (std::uint32_t k : {kIntKey, kTextKey, kBytesKey}) {
        for (IdxStatus st = IdxFirstKey(file, k, buffer.data(), size); st == IDX_OK;
             st = IdxNextKey(file, k, buffer.data(), size)) {
            const auto* key = static_cast<const std::uint8_t*>(file->keyValue);
            // Example lengths: an integer key takes 4 bytes, the text "kab" takes 3 with its zero
            // dropped, and a bytes key with prefix 3 takes 4 including the prefix.
            const std::size_t length =
                k == kIntKey
                    ? 4
                    : (k == kTextKey ? std::strlen(reinterpret_cast<const char*>(key)) : key[0] + 1u);
            out[{static_cast<int>(k), std::string(key, key + length)}] =
                std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + file->fullLength);
        }
    }
    return out;
}

int ScaleDivisor() {
    int d = 1;
#if defined(__SANITIZE_ADDRESS__)
    d = 8;
#endif
    if (const char* env = std::getenv("HHS_TEST_SCALE")) {
        int v = std::atoi(env);
        // A non-positive or non-numeric value, for which atoi gives 0, leaves the default in
        // place.
        if (v > 0) d = v;
    }
    return d;
}

std::string TextKey(std::uint32_t n) {
    std::string s;
    std::uint32_t v = n;
    do {
        // Builds base-26 digits, most significant first: 27 gives "bb", so TextKey(27) is "kbb"
        // and TextKey(0) is "ka".
        s.insert(s.begin(), static_cast<char>('a' + v % 26));
        v /= 26;
    } while (v != 0);
    return "k" + s;
}

std::vector<std::uint8_t> BytesKey(const std::string& text) {
    std::vector<std::uint8_t> v(text.size() + 1);
    v[0] = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), v.begin() + 1);
    return v;
}

std::vector<std::uint8_t> RecordBytes(std::uint32_t seed, std::size_t length) {
    std::vector<std::uint8_t> v(length);
    // The seed is spread by a multiply-add, then each byte takes the low byte of one 13/17/5
    // xorshift step. The same seed and length always give the same bytes.
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return v;
}

}  // namespace treecheck
