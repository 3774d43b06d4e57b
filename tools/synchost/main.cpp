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

// Exit statuses (also in README.md and --help).
constexpr int kExitOk = 0;
constexpr int kExitConduitFailed = 1;  // a conduit failed, or handheld files had to be skipped
constexpr int kExitUsage = 2;          // bad usage or set-up: nothing was synchronised
constexpr int kExitBusy = 3;           // another synchronisation holds the folders
constexpr int kDefaultWaitSeconds = 10;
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
        "  --wait SECONDS     wait this long for another synchronisation of the same folders\n"
        "                     to finish (default 10)\n"
        "  --configure        call ConfigureConduit instead of OpenConduit\n"
        "  --no-create-key    do not create a missing registry key before the run\n"
        "  --quiet            do not echo the log lines\n"
        "  --help             show this text\n"
        "\n"
        "Exit status: 0 every conduit returned 0, 1 a conduit returned an error or handheld\n"
        "files could not be read, 2 bad usage, an unusable user folder, a missing library or\n"
        "export, or an unusable conduits file, 3 another synchronisation is using the folders.\n",
        to);
}

struct Options {
    std::string handheld, syncRoot, user, userFolder, conduitsFile, conduit, key;
    int syncType = 0;
    int waitSeconds = kDefaultWaitSeconds;
    bool configure = false, createKey = true, quiet = false, userFolderGiven = false;
};

// Texts from conduits, handheld databases and files are printed with their control characters
// escaped (hhs::sync::PrintableText), so none of them can drive the terminal.
std::string Shown(const std::string& text) {
    return hhs::sync::PrintableText(text);
}

void EchoLogLine(const char* text, int activity, void*) {
    std::printf("  [%3d] %s\n", activity, Shown(text).c_str());
}

long PrintProgress(const char* text) {
    if (text) std::printf("  ... %s\n", Shown(text).c_str());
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
                 fieldSize - 1, Shown(text).c_str());
    return false;
}

bool ParseOptions(int argc, char** argv, Options& o, bool& help) {
    help = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "synchost: %s needs a value\n", Shown(arg).c_str());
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
            o.userFolderGiven = true;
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
                std::fprintf(stderr, "synchost: --sync-type needs a number, not '%s'\n",
                             Shown(number).c_str());
                return false;
            }
            o.syncType = static_cast<int>(n);
        } else if (arg == "--wait") {
            if (!value(number)) return false;
            char* end = nullptr;
            long n = std::strtol(number.c_str(), &end, 10);
            if (number.empty() || *end || n < 0 || n > 86400) {
                std::fprintf(stderr, "synchost: --wait needs a number of seconds, not '%s'\n",
                             Shown(number).c_str());
                return false;
            }
            o.waitSeconds = static_cast<int>(n);
        } else if (arg == "--configure")
            o.configure = true;
        else if (arg == "--no-create-key")
            o.createKey = false;
        else if (arg == "--quiet")
            o.quiet = true;
        else {
            std::fprintf(stderr, "synchost: unknown option '%s' (see --help)\n", Shown(arg).c_str());
            return false;
        }
    }
    if (!o.conduit.empty() && o.key.empty()) {
        std::fprintf(stderr, "synchost: --conduit needs --key\n");
        return false;
    }
    return true;
}

// The user folder: --user-folder, else the folder of --user (or of the only user) in users.txt,
// as a full path. A folder the paths layer refuses (a UNC path) or an empty one is an error: the
// log and the conduits' folders would otherwise land somewhere else.
bool ResolveUserFolder(const Options& o, const std::string& syncRoot, std::string& folder) {
    auto usable = [&](const std::string& given, const std::string& whose) {
        folder = hhs::sync::UserFolderPath(given);
        if (!folder.empty()) return true;
        if (given.empty())
            std::fprintf(stderr, "synchost: the user folder%s is empty\n", whose.c_str());
        else
            std::fprintf(stderr,
                         "synchost: the user folder '%s'%s cannot be used (UNC paths are not supported)\n",
                         Shown(given).c_str(), whose.c_str());
        return false;
    };
    if (o.userFolderGiven) return usable(o.userFolder, "");
    int count = UserDataGetUserCount();
    if (count < 0) {
        std::fprintf(stderr, "synchost: cannot read %s/users.txt (give --sync-root or --user-folder)\n",
                     syncRoot.empty() ? "<sync root>" : Shown(syncRoot).c_str());
        return false;
    }
    for (int i = 0; i < count; ++i) {
        DWORD id = 0;
        char name[99] = {}, userFolder[259] = {};
        short nameSize = sizeof name, folderSize = sizeof userFolder;
        if (UserDataGetUserId(i, &id) || UserDataGetUserName(id, name, &nameSize)) continue;
        if (!o.user.empty() ? o.user != name : count != 1) continue;
        if (UserDataGetUserFolder(id, userFolder, &folderSize) <= 0) continue;
        return usable(userFolder, std::string(" of user '") + Shown(name) + "' in users.txt");
    }
    if (o.user.empty())
        std::fprintf(stderr, "synchost: users.txt has %d users; choose one with --user\n", count);
    else
        std::fprintf(stderr, "synchost: no user '%s' in users.txt\n", Shown(o.user).c_str());
    return false;
}

// A user's folder is made on the user's first synchronisation, as the sync manager does.
bool EnsureUserFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec && std::filesystem::is_directory(folder, ec)) return true;
    std::fprintf(stderr, "synchost: cannot create the user folder %s: %s\n", Shown(folder).c_str(),
                 ec ? ec.message().c_str() : "not a folder");
    return false;
}

void EnsureKey(const std::string& key) {
    HKEY handle = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &handle, nullptr) == ERROR_SUCCESS)
        RegCloseKey(handle);
    else
        std::fprintf(stderr, "synchost: warning: cannot create registry key %s\n", Shown(key).c_str());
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
    if (!FitsRecordField(userFolder, sizeof SyncProperties::userFolder, "user folder")) return kExitUsage;
    if (!EnsureUserFolder(userFolder)) return kExitUsage;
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
            std::fprintf(stderr, "synchost: %s\n", Shown(error).c_str());
            return kExitUsage;
        }
        if (entries.empty()) {
            std::fprintf(stderr, "synchost: %s lists no conduits\n", Shown(file).c_str());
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
            std::fprintf(stderr, "synchost: %s\n", Shown(error).c_str());
            return kExitUsage;
        }
    }

    // One synchronisation of these folders at a time, for the whole run.
    std::string busy;
    if (long r = hhs::sync::BeginSync(o.waitSeconds, busy)) {
        std::fprintf(stderr, "synchost: %s%s\n", Shown(busy).c_str(),
                     r == SYNC_ERR_BUSY ? "; try again when it has finished" : "");
        return r == SYNC_ERR_BUSY ? kExitBusy : kExitUsage;
    }
    hhs::registry::RemoveStaleTemporaryFiles();

    if (!o.quiet) hhs::sync::SetLogObserver(EchoLogLine, nullptr);
    std::printf("user folder: %s\nhandheld folder: %s\n", Shown(userFolder).c_str(),
                Shown(session.handheldFolder).c_str());
    int status = kExitOk;
    for (std::size_t i = 0; i < conduits.size(); ++i) {
        const synchost::LoadedConduit& c = conduits[i];
        const DWORD version = c.Version();
        std::printf("conduit: %s (version %u.%u, %s, key %s)\n", Shown(c.Name()).c_str(),
                    unsigned(version >> 8), unsigned(version & 0xFF), Shown(entries[i].library).c_str(),
                    Shown(entries[i].registryKey).c_str());
        const int skippedBefore = hhs::sync::SkippedDatabaseFiles();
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
        // A handheld file that could not be read dropped out of this conduit's work: not clean.
        if (const int skipped = hhs::sync::SkippedDatabaseFiles() - skippedBefore; skipped > 0) {
            std::printf(
                "  not clean: %d handheld database file%s could not be read and %s skipped (see the log)\n",
                skipped, skipped == 1 ? "" : "s", skipped == 1 ? "was" : "were");
            status = kExitConduitFailed;
        }
        if (result != 0) status = kExitConduitFailed;
    }
    hhs::sync::SetLogObserver(nullptr, nullptr);
    hhs::sync::EndSync();
    const std::string logPath = hhs::sync::LogFilePath();
    if (!logPath.empty()) std::printf("log: %s\n", Shown(logPath).c_str());
    return status;
}
