// synchost: runs conduit libraries the way the sync manager does, for one user and one handheld
// folder, and prints the HotSync log as it is written. Usage in README.md.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "conduit_runner.h"
#include "registry_api.h"
#include "sync_host.h"
#include "win_path.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitConduitFailed = 1;
constexpr int kExitUsage = 2;
constexpr const char* kConduitsFileName = "conduits.txt";

void PrintUsage(std::FILE* to) {
    std::fputs(
        "usage: synchost [options]\n"
        "Runs every conduit of the conduits file (or the one given with --conduit) for one user.\n"
        "\n"
        "  --handheld DIR     handheld folder (default: env HHS_HANDHELD_DIR)\n"
        "  --sync-root DIR    sync root folder with users.txt (default: env HHS_SYNC_ROOT)\n"
        "  --user NAME        user of users.txt whose folder is used (default: the only user)\n"
        "  --user-folder DIR  user folder, instead of --user\n"
        "  --conduits FILE    conduits file (default: <sync root>/conduits.txt)\n"
        "  --conduit LIB      run only this conduit library ...\n"
        "  --key KEY          ... with this registry key (under HKEY_CURRENT_USER)\n"
        "  --sync-type N      sync type passed to the conduits (default 0; 6 = do nothing)\n"
        "  --configure        call ConfigureConduit instead of OpenConduit\n"
        "  --no-create-key    do not create a missing registry key before the run\n"
        "  --quiet            do not echo the log lines\n"
        "  --help             show this text\n"
        "\n"
        "Exit status: 0 every conduit returned 0, 1 a conduit returned an error, 2 bad usage,\n"
        "a missing library or export, or an unusable conduits file.\n",
        to);
}

struct Options {
    std::string handheld, syncRoot, user, userFolder, conduitsFile, conduit, key;
    int syncType = 0;
    bool configure = false, createKey = true, quiet = false;
};

void EchoLogLine(const char* text, int activity, void*) {
    std::printf("  [%3d] %s\n", activity, text);
}

long PrintProgress(const char* text) {
    if (text) std::printf("  ... %s\n", text);
    return 0;
}

// Conduits may refuse to run without a progress callback, so --quiet passes one that prints nothing.
long IgnoreProgress(const char*) {
    return 0;
}

// The records handed to a conduit hold each text in a fixed field; a text that does not fit would
// reach the conduit cut short and name another folder or key, so it is refused.
bool FitsRecordField(const std::string& text, std::size_t fieldSize, const char* what) {
    if (text.size() < fieldSize) return true;
    std::fprintf(stderr, "synchost: %s is too long (%zu bytes, at most %zu): %s\n", what, text.size(),
                 fieldSize - 1, text.c_str());
    return false;
}

bool ParseOptions(int argc, char** argv, Options& o, bool& help) {
    help = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "synchost: %s needs a value\n", arg.c_str());
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string number;
        if (arg == "--help" || arg == "-h")
            help = true;
        else if (arg == "--handheld") {
            if (!value(o.handheld)) return false;
        } else if (arg == "--sync-root") {
            if (!value(o.syncRoot)) return false;
        } else if (arg == "--user") {
            if (!value(o.user)) return false;
        } else if (arg == "--user-folder") {
            if (!value(o.userFolder)) return false;
        } else if (arg == "--conduits") {
            if (!value(o.conduitsFile)) return false;
        } else if (arg == "--conduit") {
            if (!value(o.conduit)) return false;
        } else if (arg == "--key") {
            if (!value(o.key)) return false;
        } else if (arg == "--sync-type") {
            if (!value(number)) return false;
            char* end = nullptr;
            long n = std::strtol(number.c_str(), &end, 10);
            if (number.empty() || *end || n < -2147483647L || n > 2147483647L) {
                std::fprintf(stderr, "synchost: --sync-type needs a number, not '%s'\n", number.c_str());
                return false;
            }
            o.syncType = static_cast<int>(n);
        } else if (arg == "--configure")
            o.configure = true;
        else if (arg == "--no-create-key")
            o.createKey = false;
        else if (arg == "--quiet")
            o.quiet = true;
        else {
            std::fprintf(stderr, "synchost: unknown option '%s' (see --help)\n", arg.c_str());
            return false;
        }
    }
    if (!o.conduit.empty() && o.key.empty()) {
        std::fprintf(stderr, "synchost: --conduit needs --key\n");
        return false;
    }
    return true;
}

// The user folder: --user-folder, else the folder of --user (or of the only user) in users.txt.
bool ResolveUserFolder(const Options& o, const std::string& syncRoot, std::string& folder) {
    if (!o.userFolder.empty()) {
        folder = hhs::ToPosixPath(o.userFolder);
        return true;
    }
    int count = UserDataGetUserCount();
    if (count < 0) {
        std::fprintf(stderr, "synchost: cannot read %s/users.txt (give --sync-root or --user-folder)\n",
                     syncRoot.empty() ? "<sync root>" : syncRoot.c_str());
        return false;
    }
    for (int i = 0; i < count; ++i) {
        DWORD id = 0;
        char name[99] = {}, userFolder[259] = {};
        short nameSize = sizeof name, folderSize = sizeof userFolder;
        if (UserDataGetUserId(i, &id) || UserDataGetUserName(id, name, &nameSize)) continue;
        if (!o.user.empty() ? o.user != name : count != 1) continue;
        if (UserDataGetUserFolder(id, userFolder, &folderSize) <= 0) continue;
        std::string mapped = hhs::ToPosixPath(userFolder);
        folder = mapped[0] == '/' ? mapped : hhs::JoinPath(syncRoot, mapped);
        return true;
    }
    if (o.user.empty())
        std::fprintf(stderr, "synchost: users.txt has %d users; choose one with --user\n", count);
    else
        std::fprintf(stderr, "synchost: no user '%s' in users.txt\n", o.user.c_str());
    return false;
}

void EnsureKey(const std::string& key) {
    HKEY handle = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &handle, nullptr) == ERROR_SUCCESS)
        RegCloseKey(handle);
    else
        std::fprintf(stderr, "synchost: warning: cannot create registry key %s\n", key.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    bool help = false;
    if (!ParseOptions(argc, argv, o, help)) return kExitUsage;
    if (help) {
        PrintUsage(stdout);
        return kExitOk;
    }

    hhs::sync::ConfigureSession({o.handheld, o.syncRoot, ""});
    hhs::sync::SessionSettings session = hhs::sync::CurrentSession();
    if (session.handheldFolder.empty()) {
        std::fprintf(stderr, "synchost: no handheld folder (give --handheld or set HHS_HANDHELD_DIR)\n");
        return kExitUsage;
    }
    std::string userFolder;
    if (!ResolveUserFolder(o, session.syncRoot, userFolder)) return kExitUsage;
    // Conduits get a full path: they may build further paths from it.
    std::error_code ec;
    if (std::filesystem::path absolute = std::filesystem::absolute(userFolder, ec); !ec)
        userFolder = absolute.lexically_normal().string();
    while (userFolder.size() > 1 && userFolder.back() == '/') userFolder.pop_back();
    if (!FitsRecordField(userFolder, sizeof SyncProperties::userFolder, "user folder")) return kExitUsage;
    hhs::sync::ConfigureSession({o.handheld, o.syncRoot, userFolder});

    std::vector<synchost::ConduitEntry> entries;
    if (!o.conduit.empty()) {
        entries.push_back({o.conduit, o.key});
    } else {
        std::string file = o.conduitsFile;
        if (file.empty()) {
            if (session.syncRoot.empty()) {
                std::fprintf(stderr,
                             "synchost: no conduits file (give --conduits, --sync-root or --conduit)\n");
                return kExitUsage;
            }
            file = hhs::JoinPath(session.syncRoot, kConduitsFileName);
        }
        std::string error;
        if (!synchost::ReadConduitsFile(file, entries, error)) {
            std::fprintf(stderr, "synchost: %s\n", error.c_str());
            return kExitUsage;
        }
        if (entries.empty()) {
            std::fprintf(stderr, "synchost: %s lists no conduits\n", file.c_str());
            return kExitUsage;
        }
    }

    for (const synchost::ConduitEntry& entry : entries)
        if (!FitsRecordField(entry.registryKey, sizeof SyncProperties::registryKey, "registry key"))
            return kExitUsage;

    // Load every library first, so a missing one stops the run before any conduit touches data.
    std::vector<synchost::LoadedConduit> conduits(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string error;
        if (!conduits[i].Load(entries[i].library, error)) {
            std::fprintf(stderr, "synchost: %s\n", error.c_str());
            return kExitUsage;
        }
    }

    if (!o.quiet) hhs::sync::SetLogObserver(EchoLogLine, nullptr);
    std::printf("user folder: %s\nhandheld folder: %s\n", userFolder.c_str(), session.handheldFolder.c_str());
    int status = kExitOk;
    for (std::size_t i = 0; i < conduits.size(); ++i) {
        const synchost::LoadedConduit& c = conduits[i];
        const DWORD version = c.Version();
        std::printf("conduit: %s (version %u.%u, %s, key %s)\n", c.Name().c_str(), unsigned(version >> 8),
                    unsigned(version & 0xFF), entries[i].library.c_str(), entries[i].registryKey.c_str());
        if (o.createKey) EnsureKey(entries[i].registryKey);
        long result = 0;
        if (o.configure) {
            ConduitConfig config{};
            std::memcpy(config.userFolder, userFolder.data(),
                        std::min(userFolder.size(), sizeof config.userFolder - 1));
            std::memcpy(config.registryKey, entries[i].registryKey.data(),
                        std::min(entries[i].registryKey.size(), sizeof config.registryKey - 1));
            config.syncType = o.syncType;
            result = c.Configure(config);
            std::printf("  configure: result %ld, confirmed %d, sync type %d\n", result, config.confirmed,
                        config.syncType);
        } else {
            result = c.Open(o.syncType, userFolder, entries[i].registryKey,
                            o.quiet ? IgnoreProgress : PrintProgress);
            std::printf("  result: %ld%s%s\n", result, result ? " - " : "",
                        result ? SyncErrorText(result) : "");
        }
        if (result != 0) status = kExitConduitFailed;
    }
    hhs::sync::SetLogObserver(nullptr, nullptr);
    const std::string logPath = hhs::sync::LogFilePath();
    if (!logPath.empty()) std::printf("log: %s\n", logPath.c_str());
    return status;
}
