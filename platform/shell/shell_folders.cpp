#include "shell_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

bool MakeFolders(const std::string& path) {
    std::string built;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t slash = path.find('/', at);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        built = path.substr(0, end);
        if (!built.empty() && ::mkdir(built.c_str(), 0777) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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
    path[0] = '\0';
    const std::string folder = SpecialFolderPath(csidl);
    if (folder.empty() || folder.size() >= static_cast<size_t>(MAX_PATH)) return FALSE;
    if (create && !MakeFolders(folder)) return FALSE;
    std::memcpy(path, folder.c_str(), folder.size() + 1);
    return TRUE;
}
