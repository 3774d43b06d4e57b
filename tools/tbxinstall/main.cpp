// tbxinstall: registers the folder of the expense library, as an installation does, so that the
// library finds its empty template "TBX.DAT" (and callers find the library's folder).
//
//   tbxinstall [--dir FOLDER]   register FOLDER (default: the folder of this program)
//   tbxinstall --show           print the registered folder; exit 1 when none is registered
//   tbxinstall --help           print the usage and where the registration is written
//
// Settings go to the registry layer's store in the settings folder (HHS_CONFIG_DIR, else the user's
// own, see the README). Exit status: 0 done, 1 nothing registered (--show), 2 usage or a write that
// failed.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "install_dir.h"
#include "registry_api.h"
#include "win_path.h"

namespace {

// The class identifier the ".pmx" filter registration names.
constexpr char kClassId[] = "{6E3C2A51-8B0F-4D7A-9C21-5A4F0E7B1D93}";

// The usage, with the registry store the registration goes to: without HHS_CONFIG_DIR that is in
// the user's own settings folder, and the user should know before it is written.
void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: tbxinstall [--dir FOLDER] | --show | --help\n"
                 "  --dir FOLDER  register FOLDER as the expense library's install folder (default: the\n"
                 "                folder of this program)\n"
                 "  --show        print the registered folder (exit 1 when none is registered)\n"
                 "The registration is written to the registry store %s/registry\n"
                 "(HHS_CONFIG_DIR when set, else the user's own settings folder).\n",
                 hhs::ConfigFolder().c_str());
}

int Usage() {
    PrintUsage(stderr);
    return 2;
}

std::string OwnFolder() {
    char path[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    std::string text(path, static_cast<std::size_t>(length));
    return text.substr(0, text.rfind('/'));
}

bool WriteText(HKEY root, const std::string& subKey, const char* name, const std::string& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const LONG status = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                       static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

int Show() {
    char folder[tbx::kServerPathBufferSize] = {};
    long hiveFailure = ERROR_SUCCESS;
    if (!tbx::ReadInstallDir(folder, &hiveFailure)) {
        if (hiveFailure != ERROR_SUCCESS) {
            // The registry could not be read: what is registered is not known.
            const hhs::registry::HiveFailure failure = hhs::registry::LastHiveFailure();
            std::fprintf(stderr, "tbxinstall: cannot read the registry %s: %s\n", failure.hiveFile.c_str(),
                         failure.cause.c_str());
            return 1;
        }
        std::fprintf(stderr, "tbxinstall: no install folder is registered\n");
        return 1;
    }
    std::printf("%s\n", folder);
    return 0;
}

int Register(std::string folder) {
    if (folder.empty() || folder[0] != '/') {
        std::fprintf(stderr, "tbxinstall: the folder must be an absolute path\n");
        return 2;
    }
    if (folder.back() != '/') folder += '/';
    const std::string serverPath = folder + tbx::kServerFileName;
    if (serverPath.size() >= tbx::kServerPathBufferSize) {
        std::fprintf(stderr, "tbxinstall: the folder path is too long (at most %zu characters)\n",
                     tbx::kServerPathBufferSize - 1 - (sizeof(tbx::kServerFileName) - 1));
        return 2;
    }
    if (!WriteText(HKEY_LOCAL_MACHINE, tbx::kFilterKey, tbx::kFilterValue, kClassId) ||
        !WriteText(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kClassId + "\\InProcServer32", "",
                   serverPath)) {
        std::fprintf(stderr, "tbxinstall: the registration could not be written\n");
        return 2;
    }
    std::printf("registered %s\n", folder.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        PrintUsage(stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--show") == 0) return Show();
    if (argc == 3 && std::strcmp(argv[1], "--dir") == 0) return Register(argv[2]);
    if (argc == 1) return Register(OwnFolder());
    return Usage();
}
