/*
 * Finds the install folder through two registry reads: the filter's class identifier under
 * HKEY_LOCAL_MACHINE, then that class's in-process server path under HKEY_CLASSES_ROOT, from which
 * the registered file name is cut. Both reads go through ReadTextValue and share one hive-failure
 * status.
 */
#include "install_dir.h"

#include <cstring>
#include <string>

#include "registry_api.h"

namespace tbx {

bool ReadTextValue(HKEY root, const std::string& subKey, const char* valueName, char* buffer, DWORD size,
                   long& hiveFailure) {
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExA(root, subKey.c_str(), 0, KEY_QUERY_VALUE, &key);
    if (opened != ERROR_SUCCESS) {
        if (hhs::registry::IsHiveReadFailure(opened)) hiveFailure = opened;
        return false;
    }
    DWORD type = REG_NONE;
    DWORD length = size - 1;  // room for a terminator the stored bytes may lack
    const LONG status =
        RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &length);
    RegCloseKey(key);
    // The hive status is recorded before the success test, so a hive failure in the query is
    // reported even though the read then returns false.
    if (hhs::registry::IsHiveReadFailure(status)) hiveFailure = status;
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    buffer[length] = '\0';
    return true;
}

bool ReadInstallDir(char* out, long* hiveFailure) {
    long failure = ERROR_SUCCESS;
    if (hiveFailure) *hiveFailure = ERROR_SUCCESS;
    char classId[kClassIdBufferSize] = {};
    char serverPath[kServerPathBufferSize] = {};
    // The server read runs only once the class identifier was read, and a later hive failure
    // overwrites an earlier one in `failure`.
    const bool read =
        ReadTextValue(HKEY_LOCAL_MACHINE, kFilterKey, kFilterValue, classId, sizeof classId, failure) &&
        ReadTextValue(HKEY_CLASSES_ROOT, std::string("CLSID\\") + classId + "\\InProcServer32", nullptr,
                      serverPath, sizeof serverPath, failure);
    if (hiveFailure) *hiveFailure = failure;
    if (!read) return false;
    const std::size_t length = std::strlen(serverPath);
    const std::size_t nameLength = sizeof(kServerFileName) - 1;
    if (length < nameLength) return false;
    std::memcpy(out, serverPath, length - nameLength);
    out[length - nameLength] = '\0';
    return true;
}

}  // namespace tbx
