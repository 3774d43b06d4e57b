// Registry keys and values with the Windows registry functions' names and rules, persisted in
// files of this suite's settings folder.
//
// Hives: HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT, each one file in
// hhs::ConfigFolder() + "/registry" (env HHS_CONFIG_DIR points tests at a temporary store):
// "current_user.reg", "local_machine.reg", "classes_root.reg" (format in hive_file.h).
//
// Key paths are separated by '\'; empty components are ignored; key and value names compare
// without regard to ASCII letter case and keep the case they were created with. Values are
// binary-safe: the bytes given to RegSetValueExA come back from RegQueryValueExA exactly (a REG_SZ
// is stored with or without its terminating zero as the caller passed it).
//
// Every change locks the hive (a lock file beside it), re-reads it, applies the change and
// replaces the file atomically, so two processes never lose each other's values and a crash
// leaves the old or the new file. Every query reads the file as it is now.
//
// The hives hold the conduits' passwords (scrambled only), so they are the user's alone, whatever
// the umask: the registry folder is made 0700 and every hive, lock and temporary file in it 0600
// (an older, wider one is narrowed when it is next written); the settings folders made above it
// (hhs::ConfigFolder() and the missing folders on its way) are 0700 too. A hive that other
// accounts can change (its bits or owner, or those of the registry folder or the settings folder
// above it) is still read; the first read of it in a process says so on stderr, naming the file
// and why, unless the sync manager host said it already for its run (see
// WarnOnceForRunWhereOthersCanChangeHives).
#pragma once
#include "win_file.h"  // DWORD, BYTE, LONG and the ERROR_* codes shared with the file layer
#include "win_types.h"

#include <cstddef>
#include <string>

struct HhsRegistryKey;
using HKEY = HhsRegistryKey*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

// Predefined root keys (never closed; RegCloseKey on them does nothing).
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

// Create options and dispositions.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Results beyond those of win_file.h. ERROR_FILE_NOT_FOUND alone says that a key or value does not
// exist; the three hive results say that the hive could not be read or written, and
// hhs::registry::LastHiveFailure() tells which hive and why.
constexpr LONG ERROR_MORE_DATA = 234;          // the value is larger than the buffer
constexpr LONG ERROR_CANTREAD = 1012;          // the hive file (or its lock file) cannot be read
constexpr LONG ERROR_CANTWRITE = 1013;         // the hive file cannot be written
constexpr LONG ERROR_REGISTRY_CORRUPT = 1015;  // the hive file is damaged; nothing is changed

// Largest value accepted by RegSetValueExA.
constexpr DWORD kRegistryMaxValueSize = 1u << 20;

extern "C" {

// Opens an existing key: ERROR_FILE_NOT_FOUND when it does not exist. `subKey` null or "" opens
// `key` itself again. `options` must be 0.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);

// Opens a key, creating it (and its parents) when missing; `disposition` (optional) tells which.
// `reserved` must be 0; `keyClass` and `security` are ignored.
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access,
                     void* security, PHKEY result, DWORD* disposition);

// Reads value `name` (null or "" = the key's default value). type (optional) receives its type.
// data null: *size receives its size. Else *size is the room in data: a larger value gives
// ERROR_MORE_DATA with *size = its size and nothing written; otherwise the bytes are copied and
// *size = their count. ERROR_FILE_NOT_FOUND when the value does not exist. Needs KEY_QUERY_VALUE.
LONG RegQueryValueExA(HKEY key, LPCSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);

// Stores value `name` with `type` and the `size` bytes of `data` (REG_DWORD needs size 4).
// Needs KEY_SET_VALUE.
LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);

// Releases a key opened by RegOpenKeyExA or RegCreateKeyExA; ERROR_INVALID_HANDLE for anything
// else (also a second close).
LONG RegCloseKey(HKEY key);

}  // extern "C"

namespace hhs::registry {

// Why the hive could not be read or written, for the user: the file and the cause.
struct HiveFailure {
    std::string hiveFile;  // full path of the hive file
    // What went wrong, e.g. "disk full", "its lock file current_user.reg.lock cannot be opened:
    // I/O error", "it is damaged: line 4 is not a key or value of the hive file format".
    std::string cause;
    // The file layer's code of the failed step (ERROR_DISK_FULL, ERROR_READ_FAULT, ...); 0 when
    // the file was read but is damaged.
    DWORD fileError = 0;
};

// The failure of the last call of this thread that returned ERROR_CANTREAD, ERROR_CANTWRITE or
// ERROR_REGISTRY_CORRUPT (empty before any).
HiveFailure LastHiveFailure();

// True for a result that says the hive could not be read, as against a key or value that does not
// exist (ERROR_FILE_NOT_FOUND) or a value larger than the buffer (ERROR_MORE_DATA): a caller must
// not take the value as missing then.
bool IsHiveReadFailure(LONG status);

// One value for SetValues: as the arguments of RegSetValueExA.
struct ValueToSet {
    const char* name;
    DWORD type;
    const BYTE* data;
    DWORD size;
};

// Stores `count` values of one key in one change of the hive file, so that after a crash the
// file holds all of them or none (RegSetValueExA value by value would leave old and new mixed).
// Every value is checked first; one that RegSetValueExA would refuse stores nothing.
LONG SetValues(HKEY key, const ValueToSet* values, std::size_t count);

// Says on stderr, in one line naming every hive file that other accounts can change, that they
// can and why (the registry folder when no hive exists yet), and marks the run as told: the environment
// variable HHS_REGISTRY_CHECKED_BY gets this process's id, so neither this process nor the
// processes it starts (the host's conduit processes, each with its own copy of this code) say it
// again. The sync manager host calls it once per run, after taking the folder locks.
void WarnOnceForRunWhereOthersCanChangeHives();

// Removes the temporary files that interrupted hive writes left in the registry folder (each
// under its hive's lock, so a write running in another process is never disturbed).
void RemoveStaleTemporaryFiles();

}  // namespace hhs::registry
