// Password hashes through the system's cryptography library (PBKDF2-HMAC-SHA-256, SHA-256, its
// random source and constant-time comparison).
#include "password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <vector>

namespace postshim {
namespace {

// The scheme text that opens a stored value. Parse refuses any other, so a value of another scheme
// matches no password.
constexpr std::string_view kScheme = "pbkdf2-sha256";
// Bounds on a salt read back, in bytes. MakePasswordHash writes kPasswordSaltBytes (16 bytes, 32
// hex digits), which lies inside them.
constexpr std::size_t kMinSaltBytes = 4;
constexpr std::size_t kMaxSaltBytes = 64;

// Writes two lower-case digits per byte, high nibble first, so byte 0xA5 gives "a5". FromHex reads
// only this form back.
std::string Hex(const unsigned char* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 15]);
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Lower-case hex only, as written.
bool FromHex(std::string_view text, std::vector<unsigned char>& out) {
    // An odd count can't be whole bytes. Upper-case digits fail in HexDigit, so each byte string
    // has exactly one accepted text.
    if (text.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

struct ParsedHash {
    unsigned iterations = 0;
    std::vector<unsigned char> salt;
    std::vector<unsigned char> key;
};

// Splits at the first three '$'. The fourth part is all that remains, so a further '$' lands in
// the key and fails FromHex. Example: "pbkdf2-sha256$600000$<32 hex>$<64 hex>" gives the scheme,
// the count, the salt and the key.
bool Parse(std::string_view stored, ParsedHash& out) {
    std::string_view parts[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t end = i < 3 ? stored.find('$') : stored.size();
        if (end == std::string_view::npos) return false;
        parts[i] = stored.substr(0, end);
        stored.remove_prefix(i < 3 ? end + 1 : end);
    }
    // A leading '0' is refused, so "0" and "0600000" both fail and each count has one text. At
    // most eight digits keeps the sum below 10^8, clear of unsigned overflow, before the cap
    // below.
    if (parts[0] != kScheme || parts[1].empty() || parts[1].size() > 8 || parts[1][0] == '0') return false;
    unsigned iterations = 0;
    for (char c : parts[1]) {
        if (c < '0' || c > '9') return false;
        iterations = iterations * 10 + static_cast<unsigned>(c - '0');
    }
    if (iterations > kMaxPasswordIterations) return false;
    out.iterations = iterations;
    // The salt must be 4 to 64 bytes and the key exactly kPasswordKeyBytes. PasswordHashMatches
    // relies on that size when it compares sizeof key bytes.
    return FromHex(parts[2], out.salt) && out.salt.size() >= kMinSaltBytes &&
           out.salt.size() <= kMaxSaltBytes && FromHex(parts[3], out.key) &&
           out.key.size() == kPasswordKeyBytes;
}

bool DeriveKey(std::string_view password, const std::vector<unsigned char>& salt, unsigned iterations,
               unsigned char (&key)[kPasswordKeyBytes]) {
    // OpenSSL returns 1 on success. The int cast of the count holds because both callers keep it
    // at or below kMaxPasswordIterations.
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                             static_cast<int>(kPasswordKeyBytes), key) == 1;
}

}  // namespace

std::string MakePasswordHash(std::string_view password, unsigned iterations) {
    // This is the same range Parse accepts, so every value made here parses back.
    if (iterations == 0 || iterations > kMaxPasswordIterations) return {};
    std::vector<unsigned char> salt(kPasswordSaltBytes);
    unsigned char key[kPasswordKeyBytes];
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1 ||
        !DeriveKey(password, salt, iterations, key))
        return {};
    const std::string value = std::string(kScheme) + "$" + std::to_string(iterations) + "$" +
                              Hex(salt.data(), salt.size()) + "$" + Hex(key, sizeof key);
    // Wipes the derived key from the stack; only its hex copy in `value` remains.
    OPENSSL_cleanse(key, sizeof key);
    return value;
}

bool IsPasswordHash(std::string_view stored) {
    ParsedHash parsed;
    return Parse(stored, parsed);
}

bool PasswordHashMatches(std::string_view stored, std::string_view password) {
    ParsedHash parsed;
    unsigned char key[kPasswordKeyBytes];
    if (!Parse(stored, parsed) || !DeriveKey(password, parsed.salt, parsed.iterations, key)) return false;
    // CRYPTO_memcmp takes the same time wherever the bytes differ. The key is wiped before the
    // result returns, whether it matched or not.
    const bool same = CRYPTO_memcmp(key, parsed.key.data(), sizeof key) == 0;
    OPENSSL_cleanse(key, sizeof key);
    return same;
}

bool OlderPasswordHashMatches(std::string_view salt, std::string_view sha256Hex, std::string_view password) {
    std::string salted(salt);
    salted.append(password);
    const std::string hash = Sha256Hex(salted);
    OPENSSL_cleanse(salted.data(), salted.size());
    // An empty hash (a failed digest) matches nothing. Lengths are compared first because
    // CRYPTO_memcmp needs equal sizes. The stored hex must be lower-case to match.
    return !hash.empty() && hash.size() == sha256Hex.size() &&
           CRYPTO_memcmp(hash.data(), sha256Hex.data(), hash.size()) == 0;
}

std::string Sha256Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // For SHA-256 `size` is 32, so the result has 64 hex digits. It is empty when the digest
    // fails.
    if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
    return Hex(digest, size);
}

}  // namespace postshim
