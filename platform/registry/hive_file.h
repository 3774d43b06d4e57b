// One registry hive in memory and its file.
//
// Hive file, text, one entry per line (LF), in this order:
//   line 1:  "HHSREG 1"
//   "K =<key path>"                       a key (its parents are implied)
//   "V =<value name> <type> =<data>"      a value of the key on the last K line
// <key path> and <value name> are escaped: bytes 0x21..0x7E other than '%' and '=' stay, every
// other byte is written as %XX (upper-case hex); the empty text is written as nothing after '='.
// <type> is decimal; <data> is the value's bytes in lower-case hex (two digits per byte).
// Anything else makes the whole file count as damaged: it is then neither used nor replaced.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace hhs::registry {

struct Value {
    std::string name;  // as first stored
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

struct Key {
    std::string path;                     // as first created, components joined by '\'
    std::map<std::string, Value> values;  // by lower-case name
};

// Keys by lower-case path; the empty path is the hive's root.
struct Hive {
    std::map<std::string, Key> keys;
};

// Splits on '\', drops empty components and joins again with single '\'.
std::string NormalizeKeyPath(const std::string& path);
std::string LowerAscii(std::string text);

// Adds the key and every parent of it that is missing; true when the key itself was new.
bool AddKey(Hive& hive, const std::string& normalizedPath);

// False when the text is not a valid hive file; `badLine` (optional) then receives the number of
// the first line that is not valid (1 = the signature line).
bool ParseHive(const std::string& text, Hive& hive, std::size_t* badLine = nullptr);
std::string SerializeHive(const Hive& hive);

}  // namespace hhs::registry
