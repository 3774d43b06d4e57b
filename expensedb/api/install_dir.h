// Where the expense library is installed: the folder that holds the library and its empty
// template data file "TBX.DAT", found through the file-filter registration of the ".pmx" extension.
//
// An installation registers (see tools/tbxinstall):
//   HKEY_LOCAL_MACHINE\Software\Microsoft\Windows CE Services\filters\.pmx
//       "DefaultExport" = class identifier text, e.g. "{6E3C2A51-8B0F-4D7A-9C21-5A4F0E7B1D93}"
//   HKEY_CLASSES_ROOT\CLSID\<that text>\InProcServer32
//       default value   = <install folder with its trailing separator> + an 11-character file name
#pragma once
#include <cstddef>
#include <string>

#include "registry_api.h"

namespace tbx {

inline constexpr const char kFilterKey[] = "Software\\Microsoft\\Windows CE Services\\filters\\.pmx";
inline constexpr const char kFilterValue[] = "DefaultExport";
// The server file name that an installation registers: exactly the 11 characters the lookup cuts.
inline constexpr const char kServerFileName[] = "pmxfiltr.so";
static_assert(sizeof(kServerFileName) - 1 == 11);

inline constexpr std::size_t kClassIdBufferSize = 40;
inline constexpr std::size_t kServerPathBufferSize = 240;

// Reads the install folder into out (at least kServerPathBufferSize bytes), ending with its
// separator. False at the first registry failure, with out untouched; also false when the stored
// server path is shorter than its 11-character file name (nothing to cut). `hiveFailure`, when
// given, receives the registry's status when a hive could not be read (a failure, not a missing
// registration: hhs::registry::IsHiveReadFailure), else ERROR_SUCCESS.
bool ReadInstallDir(char* out, long* hiveFailure = nullptr);

// Reads one value of `subKey` under `root` as text into buffer (size bytes, always terminated; a
// stored value of more than size - 1 bytes is not read). False when the key or value is not there,
// cannot be read or is no text. A hive that could not be read (hhs::registry::IsHiveReadFailure)
// leaves its status in `hiveFailure`, which is otherwise untouched.
bool ReadTextValue(HKEY root, const std::string& subKey, const char* valueName, char* buffer, DWORD size,
                   long& hiveFailure);

}  // namespace tbx
