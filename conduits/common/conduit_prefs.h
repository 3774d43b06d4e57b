// Settings record of the expense and finance conduits, kept as values of the registry key that
// the sync manager names (under HKEY_CURRENT_USER).
//
// | field       | registry value | type       | default (value missing, wrong type or too long) |
// |-------------|----------------|------------|--------------------------------------------------|
// | outputPath  | "_OUTPUTPATH"  | REG_SZ     | caller's default                                 |
// | outputFile  | "_OUTPUTFILE"  | REG_SZ     | caller's default                                 |
// | inputPath   | "_INPUTPATH"   | REG_SZ     | caller's default                                 |
// | inputFile   | "_INPUTFILE"   | REG_SZ     | caller's default                                 |
// | password    | "_PWD"         | REG_SZ     | empty; stored scrambled (see below)              |
// | flags       | "_FLAGS"       | REG_DWORD  | 3325 (0xCFD)                                     |
// | modTime     | "_MODTIME"     | REG_BINARY | 0; 8 bytes, low DWORD first (expense only)       |
//
// Texts are stored without their terminating zero; a stored text of 256 bytes or more (100 for
// the password's plain text) counts as too long.
//
// Password: each byte is scrambled alone (exclusive-or with a fixed byte, then rotated left by
// two bits). A plain byte equal to the fixed byte would scramble to 0 and cut the stored text, so
// before scrambling the byte 0x01 is used as an escape: fixed byte -> 0x01 0x02, 0x01 -> 0x01 0x01.
// Values stored without escapes (the plain scramble) read back unchanged. The password is never
// written to the log.
#pragma once
#include <cstdint>
#include <string>

#include "win_types.h"

#ifndef HHS_FILETIME_DEFINED
#define HHS_FILETIME_DEFINED
// Windows file time: 100-nanosecond intervals since 1601-01-01 UTC, in two halves.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
#endif

namespace conduit {

constexpr std::size_t kPrefsTextSize = 256;
constexpr std::size_t kPrefsPasswordSize = 100;
constexpr DWORD kDefaultPrefsFlags = 3325;
// One-shot download requests in the option word.
constexpr DWORD kFlagDownloadAccounts = 0x10;
constexpr DWORD kFlagDownloadCategories = 0x20;

struct ConduitPrefs {
    char outputPath[kPrefsTextSize];
    char outputFile[kPrefsTextSize];
    char inputPath[kPrefsTextSize];
    char inputFile[kPrefsTextSize];
    char password[kPrefsPasswordSize];
    DWORD flags;
    FILETIME modTime;  // expense conduit only
};

struct PrefsDefaults {
    const char* outputPath;
    const char* outputFile;
    const char* inputPath;
    const char* inputFile;
};

// The defaults both conduits pass.
inline constexpr PrefsDefaults kStandardPrefsDefaults = {"c:\\PktMervane\\", "transactions",
                                                         "c:\\PktMervane\\", "accounts.qif"};

// Which values the record carries: the finance conduit's record ends with the option word.
enum class PrefsKind { kExpense, kFinance };

// What loading the record gave.
enum class PrefsLoad {
    kLoaded,      // every value read (the default for one that is missing, of another type or too long)
    kKeyMissing,  // the key cannot be opened (it does not exist): logged "Unable to Load Prefs from Registry"
                  // (8)
    // The hive could not be read (no room for its lock file, an I/O error, a damaged file): logged
    // (8) naming the hive and the cause. No value may be taken as missing then, so the caller does
    // no work and saves nothing.
    kUnreadable,
};

// Loads the record from `registryKey`; unless kLoaded, the record is left as it was.
PrefsLoad TryLoadConduitPrefs(ConduitPrefs& prefs, const PrefsDefaults& defaults, const char* registryKey,
                              PrefsKind kind);
// TRUE when TryLoadConduitPrefs gave kLoaded.
BOOL LoadConduitPrefs(ConduitPrefs& prefs, const PrefsDefaults& defaults, const char* registryKey,
                      PrefsKind kind);

// Saves the record into `registryKey` (never creates the key). FALSE (with the log line "Unable
// to Write Prefs to Registry", code 8) when the key cannot be opened or a value cannot be written.
BOOL SaveConduitPrefs(const ConduitPrefs& prefs, const char* registryKey, PrefsKind kind);

// The plain scramble, byte by byte in place over `length` bytes.
void EncodePrefsPassword(char* text, std::size_t length);
void DecodePrefsPassword(char* text, std::size_t length);

// The stored form of a password (escaped, then scrambled; never contains a zero byte) and back.
std::string ScramblePasswordForStorage(const std::string& password);
std::string UnscrambleStoredPassword(const std::string& stored);

// Copies `text` into a zero-terminated field of `size` bytes, cut to size - 1 (zero-filled).
void CopyField(char* field, std::size_t size, const char* text);

}  // namespace conduit
