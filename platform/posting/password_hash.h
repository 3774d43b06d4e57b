// The password hash of the desktop finance program's data folder, and the older form it replaced.
//
// "PasswordHash" in "mervane.ini" (written for every new password):
//
// | part         | meaning                                                                |
// |--------------|------------------------------------------------------------------------|
// | "pbkdf2-sha256" | the scheme: PBKDF2 with HMAC-SHA-256                                |
// | "$" iterations  | decimal, 1 to kMaxPasswordIterations                                |
// | "$" salt        | lower-case hex, 4 to 64 bytes (kPasswordSaltBytes when made here)   |
// | "$" key         | lower-case hex, kPasswordKeyBytes: the derived key                  |
//
// The older form, still read: "PasswordSalt" (text) and "PasswordSha256", the hex SHA-256 of the
// salt text followed by the password.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace postshim {

inline constexpr unsigned kPasswordIterations = 600000;
inline constexpr unsigned kMaxPasswordIterations = 10000000;
inline constexpr std::size_t kPasswordSaltBytes = 16;
inline constexpr std::size_t kPasswordKeyBytes = 32;

// A "PasswordHash" value for `password` with a fresh random salt; empty when the system's random
// source or the hash fails.
std::string MakePasswordHash(std::string_view password, unsigned iterations = kPasswordIterations);

// True when `stored` has the form of a "PasswordHash" value.
bool IsPasswordHash(std::string_view stored);

// True when `password` gives `stored`, a "PasswordHash" value (one not of that form matches no
// password). The comparison takes the same time wherever the keys differ.
bool PasswordHashMatches(std::string_view stored, std::string_view password);

// True when the SHA-256 of `salt` followed by `password` is `sha256Hex` (the older form).
bool OlderPasswordHashMatches(std::string_view salt, std::string_view sha256Hex, std::string_view password);

// SHA-256 of a byte string, as lower-case hex.
std::string Sha256Hex(std::string_view data);

}  // namespace postshim
