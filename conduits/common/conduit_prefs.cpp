// Loading and saving ConduitPrefs in the registry, and the password's stored form.
#include "conduit_prefs.h"

#include <cstring>

#include "conduit_log.h"
#include "hhs/bounded_text.h"
#include "hhs/byte_order.h"
#include "registry_api.h"

namespace conduit {
namespace {

constexpr unsigned char kScrambleByte = 0x9C;
constexpr unsigned char kEscape = 0x01;
constexpr unsigned char kEscapedScrambleByte = 0x02;
// Room for a password whose every byte needs an escape.
constexpr DWORD kStoredPasswordRoom = 2 * kPrefsPasswordSize;

unsigned char Scramble(unsigned char c) {
    unsigned char x = c ^ kScrambleByte;
    return static_cast<unsigned char>((x << 2) | (x >> 6));
}
unsigned char Unscramble(unsigned char c) {
    unsigned char x = static_cast<unsigned char>((c >> 2) | (c << 6));
    return x ^ kScrambleByte;
}

// Reads a text value into `out` when it is a string type shorter than `room` bytes.
bool ReadText(HKEY key, const char* name, DWORD room, std::string& out) {
    std::string buffer(room, '\0');
    DWORD size = room;
    DWORD type = REG_NONE;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
        ERROR_SUCCESS)
        return false;
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || size >= room) return false;  // a full field is too long
    buffer.resize(size);
    // A value stored with its terminating zero (by another writer) ends there.
    out = buffer.substr(0, buffer.find('\0'));
    return true;
}

void LoadText(HKEY key, const char* name, char* field, const char* fallback) {
    std::string value;
    CopyField(field, kPrefsTextSize, ReadText(key, name, kPrefsTextSize, value) ? value.c_str() : fallback);
}

}  // namespace

void CopyField(char* field, std::size_t size, const char* text) {
    std::memset(field, 0, size);
    if (text && size) std::memcpy(field, text, strnlen(text, size - 1));
}

void EncodePrefsPassword(char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(Scramble(static_cast<unsigned char>(text[i])));
}

void DecodePrefsPassword(char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(Unscramble(static_cast<unsigned char>(text[i])));
}

std::string ScramblePasswordForStorage(const std::string& password) {
    std::string escaped;
    for (unsigned char c : password) {
        if (c == kScrambleByte) {
            escaped.push_back(static_cast<char>(kEscape));
            escaped.push_back(static_cast<char>(kEscapedScrambleByte));
        } else if (c == kEscape) {
            escaped.push_back(static_cast<char>(kEscape));
            escaped.push_back(static_cast<char>(kEscape));
        } else {
            escaped.push_back(static_cast<char>(c));
        }
    }
    EncodePrefsPassword(escaped.data(), escaped.size());
    return escaped;
}

std::string UnscrambleStoredPassword(const std::string& stored) {
    std::string plain = stored;
    DecodePrefsPassword(plain.data(), plain.size());
    std::string out;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(plain[i]);
        if (c == kEscape && i + 1 < plain.size()) {
            unsigned char next = static_cast<unsigned char>(plain[i + 1]);
            if (next == kEscapedScrambleByte || next == kEscape) {
                out.push_back(static_cast<char>(next == kEscape ? kEscape : kScrambleByte));
                ++i;
                continue;
            }
        }
        out.push_back(static_cast<char>(c));  // also an escape byte not followed by an escape code
    }
    return out;
}

BOOL LoadConduitPrefs(ConduitPrefs& prefs, const PrefsDefaults& defaults, const char* registryKey,
                      PrefsKind kind) {
    HKEY key = nullptr;
    if (!registryKey || RegOpenKeyExA(HKEY_CURRENT_USER, registryKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        LogLine(kLogError, "Unable to Load Prefs from Registry");
        return FALSE;
    }
    LoadText(key, "_OUTPUTPATH", prefs.outputPath, defaults.outputPath);
    LoadText(key, "_OUTPUTFILE", prefs.outputFile, defaults.outputFile);
    LoadText(key, "_INPUTPATH", prefs.inputPath, defaults.inputPath);
    LoadText(key, "_INPUTFILE", prefs.inputFile, defaults.inputFile);

    std::string stored;
    std::string password;
    if (ReadText(key, "_PWD", kStoredPasswordRoom, stored)) password = UnscrambleStoredPassword(stored);
    if (password.size() >= kPrefsPasswordSize) password.clear();  // too long for the field
    CopyField(prefs.password, kPrefsPasswordSize, password.c_str());

    DWORD flags = 0, size = sizeof flags, type = REG_NONE;
    bool flagsRead = RegQueryValueExA(key, "_FLAGS", nullptr, &type, reinterpret_cast<BYTE*>(&flags),
                                      &size) == ERROR_SUCCESS &&
                     type == REG_DWORD && size == sizeof flags;
    prefs.flags = flagsRead ? flags : kDefaultPrefsFlags;

    if (kind == PrefsKind::kExpense) {
        BYTE time[8] = {};
        size = sizeof time;
        bool timeRead = RegQueryValueExA(key, "_MODTIME", nullptr, &type, time, &size) == ERROR_SUCCESS &&
                        type == REG_BINARY && size == sizeof time;
        if (!timeRead) std::memset(time, 0, sizeof time);
        prefs.modTime.dwLowDateTime = hhs::GetLe32(time);
        prefs.modTime.dwHighDateTime = hhs::GetLe32(time + 4);
    }
    RegCloseKey(key);
    return TRUE;
}

BOOL SaveConduitPrefs(const ConduitPrefs& prefs, const char* registryKey, PrefsKind kind) {
    HKEY key = nullptr;
    if (!registryKey || RegOpenKeyExA(HKEY_CURRENT_USER, registryKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) {
        LogLine(kLogError, "Unable to Write Prefs to Registry");
        return FALSE;
    }
    // All values in one write of the hive: a crash leaves the old settings or the new, never a mix.
    const std::string texts[] = {
        hhs::BoundedText(prefs.outputPath, kPrefsTextSize),
        hhs::BoundedText(prefs.outputFile, kPrefsTextSize), hhs::BoundedText(prefs.inputPath, kPrefsTextSize),
        hhs::BoundedText(prefs.inputFile, kPrefsTextSize),
        ScramblePasswordForStorage(hhs::BoundedText(prefs.password, kPrefsPasswordSize))};
    auto text = [](const char* name, const std::string& value) {
        return hhs::registry::ValueToSet{name, REG_SZ, reinterpret_cast<const BYTE*>(value.data()),
                                         static_cast<DWORD>(value.size())};
    };
    const DWORD flags = prefs.flags;
    BYTE time[8];
    hhs::PutLe32(time, prefs.modTime.dwLowDateTime);
    hhs::PutLe32(time + 4, prefs.modTime.dwHighDateTime);
    const hhs::registry::ValueToSet values[] = {
        text("_OUTPUTPATH", texts[0]),
        text("_OUTPUTFILE", texts[1]),
        text("_INPUTPATH", texts[2]),
        text("_INPUTFILE", texts[3]),
        {"_FLAGS", REG_DWORD, reinterpret_cast<const BYTE*>(&flags), sizeof flags},
        text("_PWD", texts[4]),
        {"_MODTIME", REG_BINARY, time, sizeof time},
    };
    const std::size_t count = kind == PrefsKind::kExpense ? 7 : 6;
    const bool ok = hhs::registry::SetValues(key, values, count) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (!ok) {
        LogLine(kLogError, "Unable to Write Prefs to Registry");
        return FALSE;
    }
    return TRUE;
}

}  // namespace conduit
