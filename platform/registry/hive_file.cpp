// Parsing and writing the hive file (format in hive_file.h).
#include "hive_file.h"

#include <sstream>

namespace hhs::registry {
namespace {

constexpr const char* kSignature = "HHSREG 1";
// Upper-case hex is used for escapes in names; SerializeHive writes value data in lower case.
constexpr const char* kHex = "0123456789ABCDEF";

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "a b=c" becomes "a%20b%3Dc". Spaces must be escaped because ParseHive splits lines at spaces,
// and '=' because each field starts with one.
std::string Escape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x21 && c <= 0x7E && c != '%' && c != '=') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

bool Unescape(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both digits must exist: for "%4" at the end, i + 2 equals the size and the text is
            // refused.
            if (i + 2 >= text.size()) return false;
            int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E || c == '=') {
            return false;
        } else {
            out.push_back(c);
        }
    }
    return true;
}

// "=<escaped>" field.
bool ParseNameField(const std::string& field, std::string& out) {
    return !field.empty() && field[0] == '=' && Unescape(field.substr(1), out);
}

bool ParseHexField(const std::string& field, std::vector<std::uint8_t>& out) {
    // An '=' and an even count of hex digits follow; "=" alone is empty data, and "=abc" is
    // refused.
    if (field.empty() || field[0] != '=' || (field.size() - 1) % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 1; i < field.size(); i += 2) {
        int hi = HexDigit(field[i]), lo = HexDigit(field[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return true;
}

bool ParseType(const std::string& field, std::uint32_t& type) {
    // At most ten digits, summed in 64 bits so the sum cannot overflow before the range check;
    // "4294967296" is refused.
    if (field.empty() || field.size() > 10) return false;
    std::uint64_t v = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 0xFFFFFFFFu) return false;
    type = static_cast<std::uint32_t>(v);
    return true;
}

// Two spaces in a row give an empty part, which then fails field parsing, so extra spacing makes
// the line bad.
std::vector<std::string> SplitSpaces(const std::string& line) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t space = line.find(' ', start);
        parts.push_back(line.substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (space == std::string::npos) return parts;
        start = space + 1;
    }
}

}  // namespace

std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// "\\A\\\\B\\" becomes "A\\B". The loop stops once start passes the end, after the last component.
std::string NormalizeKeyPath(const std::string& path) {
    std::string out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            if (!out.empty()) out.push_back('\\');
            out.append(path, start, end - start);
        }
        start = end + 1;
    }
    return out;
}

// For "A\\B\\C" it visits "A", "A\\B" and "A\\B\\C". A missing key takes its path as spelled here,
// and an existing one keeps its first spelling. The result is true only when the last, full path
// was new.
bool AddKey(Hive& hive, const std::string& normalizedPath) {
    bool added = false;
    std::size_t pos = 0;
    for (;;) {
        std::size_t sep = normalizedPath.find('\\', pos);
        std::string prefix = normalizedPath.substr(0, sep);
        std::string lower = LowerAscii(prefix);
        if (!hive.keys.count(lower)) {
            hive.keys[lower].path = prefix;
            added = sep == std::string::npos;
        }
        if (sep == std::string::npos) break;
        pos = sep + 1;
    }
    if (!hive.keys.count("")) hive.keys[""].path = "";
    return added;
}

bool ParseHive(const std::string& text, Hive& hive, std::size_t* badLine) {
    // The hive is reset and its root added before parsing, so a failed parse leaves a partial hive
    // that still has a root.
    hive = Hive{};
    hive.keys[""].path = "";
    std::istringstream in(text);
    std::string line;
    std::size_t number = 1;
    auto bad = [&] {
        if (badLine) *badLine = number;
        return false;
    };
    if (!std::getline(in, line) || line != kSignature) return bad();
    Key* current = nullptr;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) continue;
        std::vector<std::string> parts = SplitSpaces(line);
        if (parts[0] == "K" && parts.size() == 2) {
            std::string path;
            // The path must already be normalized; "A\\\\B" is refused rather than merged into
            // "A\\B".
            if (!ParseNameField(parts[1], path) || NormalizeKeyPath(path) != path) return bad();
            AddKey(hive, path);
            current = &hive.keys[LowerAscii(path)];
        } else if (parts[0] == "V" && parts.size() == 4 && current) {
            Value value;
            if (!ParseNameField(parts[1], value.name) || !ParseType(parts[2], value.type) ||
                !ParseHexField(parts[3], value.data))
                return bad();
            // Value names are matched without case, so a repeated name replaces the earlier value,
            // keeping the later spelling.
            current->values[LowerAscii(value.name)] = std::move(value);
        } else {
            return bad();
        }
    }
    return true;
}

std::string SerializeHive(const Hive& hive) {
    std::string out = std::string(kSignature) + "\n";
    // Keys come in order of lower-case path, so the root's "K =" comes first and every key comes
    // after its parents.
    for (const auto& [lower, key] : hive.keys) {
        out += "K =" + Escape(key.path) + "\n";
        for (const auto& [lowerName, value] : key.values) {
            out += "V =" + Escape(value.name) + " " + std::to_string(value.type) + " =";
            for (std::uint8_t b : value.data) {
                static constexpr const char* kLowerHex = "0123456789abcdef";
                out.push_back(kLowerHex[b >> 4]);
                out.push_back(kLowerHex[b & 15]);
            }
            out += "\n";
        }
    }
    return out;
}

}  // namespace hhs::registry
