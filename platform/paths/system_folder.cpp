#include "system_folder.h"

#include <cstdlib>
#include <cstring>

namespace hhs {

std::string SystemFolderText() {
    const char* configured = std::getenv("HHS_SYSTEM_DIR");
    std::string folder = configured && *configured ? configured : "C:\\WINDOWS\\SYSTEM";
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return folder;
}

}  // namespace hhs

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
    const std::string folder = hhs::SystemFolderText();
    if (folder.size() + 1 > size || !buffer) return static_cast<UINT>(folder.size() + 1);
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return static_cast<UINT>(folder.size());
}
