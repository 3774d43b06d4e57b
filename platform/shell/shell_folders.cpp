/*
 * Resolves the two supported special folders to POSIX paths from the settings folder or
 * environment variables; SHGetSpecialFolderPathA copies the result into the caller's fixed buffer,
 * making the folder on request.
 */
#include "shell_folders.h"

#include <cstdlib>
#include <cstring>

#include "file_system.h"
#include "win_file.h"
#include "win_path.h"

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
}

std::string WithoutTrailingSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

}  // namespace

std::string SpecialFolderPath(int csidl) {
    switch (csidl) {
        case CSIDL_SENDTO: {
            const std::string config = hhs::ConfigFolder();
            return config.empty() ? std::string() : hhs::JoinPath(config, "SendTo");
        }
        case CSIDL_DESKTOPDIRECTORY: {
            std::string d = Env("HHS_DESKTOP_DIR");
            if (!d.empty()) return WithoutTrailingSlash(d);
            d = Env("XDG_DESKTOP_DIR");
            // A relative XDG_DESKTOP_DIR is skipped, falling through to $HOME/Desktop.
            if (!d.empty() && d[0] == '/') return WithoutTrailingSlash(d);
            const std::string home = Env("HOME");
            return home.empty() ? std::string() : hhs::JoinPath(home, "Desktop");
        }
        default:
            return {};
    }
}

BOOL SHGetSpecialFolderPathA(void*, LPSTR path, int csidl, BOOL create) {
    if (path == nullptr) return FALSE;
    // The buffer is emptied first so every later FALSE leaves an empty string.
    path[0] = '\0';
    const std::string folder = SpecialFolderPath(csidl);
    // A folder of exactly MAX_PATH bytes is refused too, since its terminating zero needs one byte
    // more.
    if (folder.empty() || folder.size() >= static_cast<size_t>(MAX_PATH)) return FALSE;
    // The Send To folder lies among the settings (beside the registry folder): the folders made
    // for it are private, whatever the umask.
    if (create && hhs::MakeFolders(hhs::CurrentFileSystem(), folder, csidl == CSIDL_SENDTO) != ERROR_SUCCESS)
        return FALSE;
    std::memcpy(path, folder.c_str(), folder.size() + 1);
    return TRUE;
}
