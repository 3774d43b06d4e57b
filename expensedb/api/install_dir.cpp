#include "install_dir.h"

#include <cstring>
#include <string>

#include "registry_api.h"

namespace tbx {
namespace {

// Reads one value of `subKey` under `root` as text into buffer (size bytes, always terminated).
bool ReadTextValue(HKEY root, const std::string& subKey, const char* valueName, char* buffer, DWORD size) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    DWORD type = REG_NONE;
    DWORD length = size - 1;  // room for a terminator the stored bytes may lack
    const LONG status =
        RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &length);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    buffer[length] = '\0';
    return true;
}

}  // namespace

bool ReadInstallDir(char* out) {
    char classId[kClassIdBufferSize] = {};
    if (!ReadTextValue(HKEY_LOCAL_MACHINE, kFilterKey, kFilterValue, classId, sizeof classId)) return false;
    char serverPath[kServerPathBufferSize] = {};
    const std::string serverKey = std::string("CLSID\\") + classId + "\\InProcServer32";
    if (!ReadTextValue(HKEY_CLASSES_ROOT, serverKey, nullptr, serverPath, sizeof serverPath)) return false;
    const std::size_t length = std::strlen(serverPath);
    const std::size_t nameLength = sizeof(kServerFileName) - 1;
    if (length < nameLength) return false;
    std::memcpy(out, serverPath, length - nameLength);
    out[length - nameLength] = '\0';
    return true;
}

}  // namespace tbx
