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

bool WriteText(HKEY key, const char* name, const std::string& text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                          static_cast<DWORD>(text.size())) == ERROR_SUCCESS;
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
    bool ok = WriteText(key, "_OUTPUTPATH", hhs::BoundedText(prefs.outputPath, kPrefsTextSize));
    ok &= WriteText(key, "_OUTPUTFILE", hhs::BoundedText(prefs.outputFile, kPrefsTextSize));
    ok &= WriteText(key, "_INPUTPATH", hhs::BoundedText(prefs.inputPath, kPrefsTextSize));
    ok &= WriteText(key, "_INPUTFILE", hhs::BoundedText(prefs.inputFile, kPrefsTextSize));
    const DWORD flags = prefs.flags;
    ok &= RegSetValueExA(key, "_FLAGS", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags), sizeof flags) ==
          ERROR_SUCCESS;
    ok &= WriteText(key, "_PWD",
                    ScramblePasswordForStorage(hhs::BoundedText(prefs.password, kPrefsPasswordSize)));
    if (kind == PrefsKind::kExpense) {
        BYTE time[8];
        hhs::PutLe32(time, prefs.modTime.dwLowDateTime);
        hhs::PutLe32(time + 4, prefs.modTime.dwHighDateTime);
        ok &= RegSetValueExA(key, "_MODTIME", 0, REG_BINARY, time, sizeof time) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    if (!ok) {
        LogLine(kLogError, "Unable to Write Prefs to Registry");
        return FALSE;
    }
    return TRUE;
}

}  // namespace conduit
