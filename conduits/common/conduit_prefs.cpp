// Loading and saving ConduitPrefs in the registry, and the password's stored form.
#include "conduit_prefs.h"

#include <cstring>

#include "conduit_log.h"
#include "hhs/bounded_text.h"
#include "hhs/byte_order.h"
#include "registry_api.h"
#include "settings_unreadable.h"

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

// What one read of a value gave.
enum class ValueRead {
    kRead,        // the value, of the type and size wanted
    kDefault,     // missing, of another type or too long: the default is taken
    kUnreadable,  // the hive could not be read: nothing may be taken
};

ValueRead Query(HKEY key, const char* name, DWORD& type, BYTE* data, DWORD& size) {
    const LONG status = RegQueryValueExA(key, name, nullptr, &type, data, &size);
    if (status == ERROR_SUCCESS) return ValueRead::kRead;
    return status == ERROR_FILE_NOT_FOUND || status == ERROR_MORE_DATA ? ValueRead::kDefault
                                                                       : ValueRead::kUnreadable;
}

// Reads a text value into `out` when it is a string type shorter than `room` bytes.
ValueRead ReadText(HKEY key, const char* name, DWORD room, std::string& out) {
    std::string buffer(room, '\0');
    DWORD size = room;
    DWORD type = REG_NONE;
    const ValueRead read = Query(key, name, type, reinterpret_cast<BYTE*>(buffer.data()), size);
    if (read != ValueRead::kRead) return read;
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || size >= room)
        return ValueRead::kDefault;  // a full field is too long
    buffer.resize(size);
    // A value stored with its terminating zero (by another writer) ends there.
    out = buffer.substr(0, buffer.find('\0'));
    return ValueRead::kRead;
}

bool LoadText(HKEY key, const char* name, char* field, const char* fallback) {
    std::string value;
    const ValueRead read = ReadText(key, name, kPrefsTextSize, value);
    CopyField(field, kPrefsTextSize, read == ValueRead::kRead ? value.c_str() : fallback);
    return read != ValueRead::kUnreadable;
}

// Reads a value of `type` and exactly `size` bytes into `data`; false when the hive could not be
// read. `found` tells whether it was there as wanted.
bool LoadFixed(HKEY key, const char* name, DWORD wantedType, BYTE* data, DWORD wantedSize, bool& found) {
    DWORD type = REG_NONE, size = wantedSize;
    const ValueRead read = Query(key, name, type, data, size);
    found = read == ValueRead::kRead && type == wantedType && size == wantedSize;
    return read != ValueRead::kUnreadable;
}

// Every value of the record from the open `key` into `prefs`; false when a read failed.
bool ReadValues(HKEY key, ConduitPrefs& prefs, const PrefsDefaults& defaults, PrefsKind kind) {
    if (!LoadText(key, "_OUTPUTPATH", prefs.outputPath, defaults.outputPath) ||
        !LoadText(key, "_OUTPUTFILE", prefs.outputFile, defaults.outputFile) ||
        !LoadText(key, "_INPUTPATH", prefs.inputPath, defaults.inputPath) ||
        !LoadText(key, "_INPUTFILE", prefs.inputFile, defaults.inputFile))
        return false;

    std::string stored;
    std::string password;
    const ValueRead pwd = ReadText(key, "_PWD", kStoredPasswordRoom, stored);
    if (pwd == ValueRead::kUnreadable) return false;
    if (pwd == ValueRead::kRead) password = UnscrambleStoredPassword(stored);
    if (password.size() >= kPrefsPasswordSize) password.clear();  // too long for the field
    CopyField(prefs.password, kPrefsPasswordSize, password.c_str());

    DWORD flags = 0;
    bool found = false;
    if (!LoadFixed(key, "_FLAGS", REG_DWORD, reinterpret_cast<BYTE*>(&flags), sizeof flags, found))
        return false;
    prefs.flags = found ? flags : kDefaultPrefsFlags;

    if (kind == PrefsKind::kExpense) {
        BYTE time[8] = {};
        if (!LoadFixed(key, "_MODTIME", REG_BINARY, time, sizeof time, found)) return false;
        if (!found) std::memset(time, 0, sizeof time);
        prefs.modTime.dwLowDateTime = hhs::GetLe32(time);
        prefs.modTime.dwHighDateTime = hhs::GetLe32(time + 4);
    }
    return true;
}

// The line of a hive that could not be read, from the registry's account of the last failure.
void SayHiveUnreadable() {
    const hhs::registry::HiveFailure failure = hhs::registry::LastHiveFailure();
    LogUnreadableSettings(failure.hiveFile, failure.cause, failure.fileError);
}

// After the line of settings that could not be saved: the hive file and the cause, when the hive
// is what failed (`status` of the failed call).
void SayHiveNotSaved(LONG status) {
    if (!hhs::registry::IsHiveReadFailure(status) && status != ERROR_CANTWRITE) return;
    const hhs::registry::HiveFailure failure = hhs::registry::LastHiveFailure();
    const std::string text = "The settings in " + failure.hiveFile + " were not saved: " + failure.cause +
                             "; they stay as before this synchronization.";
    LogLine(kLogError, text.c_str());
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

PrefsLoad TryLoadConduitPrefs(ConduitPrefs& prefs, const PrefsDefaults& defaults, const char* registryKey,
                              PrefsKind kind) {
    HKEY key = nullptr;
    const LONG opened =
        registryKey ? RegOpenKeyExA(HKEY_CURRENT_USER, registryKey, 0, KEY_READ, &key) : ERROR_FILE_NOT_FOUND;
    if (hhs::registry::IsHiveReadFailure(opened)) {
        SayHiveUnreadable();
        return PrefsLoad::kUnreadable;
    }
    if (opened != ERROR_SUCCESS) {
        LogLine(kLogError, "Unable to Load Prefs from Registry");
        return PrefsLoad::kKeyMissing;
    }
    // Read into a copy: a read that fails part way leaves the record as it was.
    ConduitPrefs read = prefs;
    const bool whole = ReadValues(key, read, defaults, kind);
    RegCloseKey(key);
    if (!whole) {
        std::memset(read.password, 0, sizeof read.password);
        SayHiveUnreadable();
        return PrefsLoad::kUnreadable;
    }
    prefs = read;
    std::memset(read.password, 0, sizeof read.password);
    return PrefsLoad::kLoaded;
}

BOOL LoadConduitPrefs(ConduitPrefs& prefs, const PrefsDefaults& defaults, const char* registryKey,
                      PrefsKind kind) {
    return TryLoadConduitPrefs(prefs, defaults, registryKey, kind) == PrefsLoad::kLoaded ? TRUE : FALSE;
}

BOOL SaveConduitPrefs(const ConduitPrefs& prefs, const char* registryKey, PrefsKind kind) {
    HKEY key = nullptr;
    const LONG opened = registryKey ? RegOpenKeyExA(HKEY_CURRENT_USER, registryKey, 0, KEY_WRITE, &key)
                                    : ERROR_FILE_NOT_FOUND;
    if (opened != ERROR_SUCCESS) {
        LogLine(kLogError, "Unable to Write Prefs to Registry");
        SayHiveNotSaved(opened);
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
    const LONG set = hhs::registry::SetValues(key, values, count);
    RegCloseKey(key);
    if (set != ERROR_SUCCESS) {
        LogLine(kLogError, "Unable to Write Prefs to Registry");
        SayHiveNotSaved(set);
        return FALSE;
    }
    return TRUE;
}

}  // namespace conduit
