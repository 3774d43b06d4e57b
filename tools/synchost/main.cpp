// synchost: runs conduit libraries the way the sync manager does, for one user and one handheld
// folder, and prints the HotSync log as it is written. Usage in README.md.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "conduit_process.h"
#include "atomic_file.h"
#include "conduit_runner.h"
#include "error_codes.h"
#include "registry_api.h"
#include "sync_folders.h"
#include "sync_host.h"
#include "win_file.h"
#include "win_path.h"

namespace {

// Exit statuses (also in README.md and --help).
constexpr int kExitOk = 0;
constexpr int kExitConduitFailed = 1;  // a conduit failed or crashed, or handheld files were skipped
constexpr int kExitUsage = 2;          // bad usage or set-up: nothing was synchronised
constexpr int kExitBusy = 3;           // another synchronisation holds the folders
constexpr int kDefaultWaitSeconds = 10;
constexpr const char* kConduitsFileName = "conduits.txt";
// Activity codes of the HotSync log the host writes or reads.
constexpr int kLogError = 8;
constexpr int kLogSyncStart = 19;
constexpr int kLogSyncEndOk = 20;
constexpr int kLogSyncEndFailed = 21;
// A conduit's own failure, which is none of the sync manager's errors.
constexpr long kConduitFailed = -1;
// What becomes of the changes of a conduit that did not return (said in the log and in README.md).
constexpr const char* kChangesKeptText =
    "the changes it made are kept and applied to its databases when they are next opened (by a later "
    "conduit of this sync, or at the start of the next sync)";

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
        "Exit status: 0 every conduit returned 0, 1 a conduit returned an error or crashed, or\n"
        "handheld files could not be read, 2 bad usage, an unusable user or handheld folder, a\n"
        "missing library or export, or an unusable conduits file, 3 another synchronisation is\n"
        "using the folders.\n",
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
        // The sync layer leaves the cause of its failed read as the last error: read again, a
        // passing failure would show nothing.
        const DWORD cause = GetLastError();
        if (syncRoot.empty()) {
            std::fprintf(stderr, "synchost: no sync root is known (give --sync-root or --user-folder)\n");
            return false;
        }
        const bool missing = hhs::IsNoSuchFile(cause);
        std::fprintf(stderr, "synchost: cannot read %s/users.txt: %s (%s)\n", Shown(syncRoot).c_str(),
                     hhs::FileErrorText(cause).c_str(),
                     missing ? "give the sync root that holds it with --sync-root, or --user-folder"
                             : "the sync root holds it; make it readable and synchronize again, or give "
                               "--user-folder");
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

// The shortcuts and texts a settings dialog makes carry the user's name, which the conduits look up
// by the user folder in users.txt; without it they would be named "Scribbet! ()".
bool UserOfFolderKnown(const std::string& userFolder, const std::string& syncRoot) {
    DWORD id = 0;
    char name[99] = {};
    short size = sizeof name;
    if (UserDataGetIdFromFolder(userFolder.c_str(), &id) == 0 && UserDataGetUserName(id, name, &size) == 0 &&
        name[0] != '\0')
        return true;
    std::fprintf(stderr,
                 "synchost: --configure needs the user's name, and the user folder %s is not a user's "
                 "folder in %s/users.txt; add a line \"<id> TAB <name> TAB <folder>\" for it there, or "
                 "choose a user of users.txt with --user\n",
                 Shown(userFolder).c_str(), syncRoot.empty() ? "<sync root>" : Shown(syncRoot).c_str());
    return false;
}

// False when the hive could not be read: the conduit must not run then, as it would meet the same
// failure, or worse, a hive that reads again and a key that this host failed to make.
bool EnsureKey(const std::string& key) {
    HKEY handle = nullptr;
    const LONG r = RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_ALL_ACCESS, nullptr, &handle, nullptr);
    if (r == ERROR_SUCCESS) {
        RegCloseKey(handle);
        return true;
    }
    if (!hhs::registry::IsHiveReadFailure(r)) {
        std::fprintf(stderr, "synchost: warning: cannot create registry key %s\n", Shown(key).c_str());
        return true;
    }
    const hhs::registry::HiveFailure failure = hhs::registry::LastHiveFailure();
    const std::string line = "Unable to read the settings in " + failure.hiveFile + ": " + failure.cause +
                             "; the conduit was not run and no setting was changed";
    LogAddLine(line.c_str(), kLogError, 0);
    std::printf("  not run: %s\n", Shown(line).c_str());
    return false;
}

// Lines that say what failed, among `lines`: neither progress (-1) nor a start or end line.
int FailureLines(const std::vector<hhs::sync::LogLine>& lines, std::size_t from) {
    int count = 0;
    for (std::size_t i = from; i < lines.size(); ++i) {
        const int code = lines[i].activity;
        count += code != -1 && code != kLogSyncStart && code != kLogSyncEndOk && code != kLogSyncEndFailed;
    }
    return count;
}

// One conduit's run, in its own process: its name and version, its registry key, then OpenConduit
// (or ConfigureConduit).
synchost::ConduitReport RunConduit(const Options& o, const synchost::LoadedConduit& c,
                                   const synchost::ConduitEntry& entry, const std::string& userFolder) {
    const DWORD version = c.Version();
    std::printf("conduit: %s (version %u.%u, %s, key %s)\n", Shown(c.Name()).c_str(), unsigned(version >> 8),
                unsigned(version & 0xFF), Shown(entry.library).c_str(), Shown(entry.registryKey).c_str());
    const int skippedBefore = hhs::sync::SkippedDatabaseFiles();
    synchost::ConduitReport report;
    if (o.createKey && !EnsureKey(entry.registryKey)) {
        report.result = kConduitFailed;
        report.settingsUnreadable = 1;
        return report;
    }
    const std::size_t linesBefore = hhs::sync::LogLinesOfThisRun().size();
    if (o.configure) {
        ConduitConfig config{};
        std::memcpy(config.userFolder, userFolder.data(),
                    std::min(userFolder.size(), sizeof config.userFolder - 1));
        std::memcpy(config.registryKey, entry.registryKey.data(),
                    std::min(entry.registryKey.size(), sizeof config.registryKey - 1));
        config.syncType = o.syncType;
        report.result = c.Configure(config);
        report.confirmed = config.confirmed;
        report.syncType = config.syncType;
    } else {
        report.result =
            c.Open(o.syncType, userFolder, entry.registryKey, o.quiet ? IgnoreProgress : PrintProgress);
    }
    report.skippedFiles = hhs::sync::SkippedDatabaseFiles() - skippedBefore;
    report.failureLines = FailureLines(hhs::sync::LogLinesOfThisRun(), linesBefore);
    const hhs::sync::LogWriteFailure unlogged = hhs::sync::TakeLogWriteFailure();
    report.unloggedLines = unlogged.lines;
    report.logError = unlogged.error;
    return report;
}

// Said on the output, as the log file cannot say it: a full disk, say, took none of these lines.
void SayUnlogged(const hhs::sync::LogWriteFailure& unlogged) {
    if (unlogged.lines == 0) return;
    std::printf("  not logged: %d line%s could not be written to the HotSync log %s: %s\n", unlogged.lines,
                unlogged.lines == 1 ? "" : "s", Shown(hhs::sync::LogFilePath()).c_str(),
                hhs::FileErrorText(unlogged.error).c_str());
}

// Printed by the host, which still has its output when a conduit closed its own. A result the
// sync manager's errors do not name is the conduit's own failure (-1), which its lines explain.
void PrintResult(const Options& o, const synchost::ConduitReport& report) {
    if (report.settingsUnreadable) return;  // said by EnsureKey
    if (o.configure) {
        std::printf("  configure: result %ld, confirmed %d, sync type %d\n", report.result, report.confirmed,
                    report.syncType);
    } else if (report.result == 0) {
        std::printf("  result: 0\n");
    } else if (std::strcmp(SyncErrorText(report.result), SyncErrorText(kConduitFailed)) != 0) {
        std::printf("  result: %ld - %s\n", report.result, SyncErrorText(report.result));
    } else if (report.failureLines == 0) {
        std::printf("  result: %ld - the conduit failed without logging why\n", report.result);
    } else {
        std::printf("  result: %ld - the conduit failed; its lines %s say why\n", report.result,
                    o.quiet ? "in the HotSync log" : "above");
    }
}

// A job started with its output closed would give descriptor 1 or 2 to the first file the host
// opens (the handheld folder's lock file), and every line printed would go into that file.
bool OpenClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: this one, as those below it are open.
        if (::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!OpenClosedStandardDescriptors()) return kExitUsage;
    // Output nobody reads any more (`synchost | head -n 1`) must not end the sync part way: a
    // write to a closed pipe then fails quietly, in the host and in its conduit processes, which
    // inherit this, and the HotSync log keeps every line.
    std::signal(SIGPIPE, SIG_IGN);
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
    if (!synchost::MakeSyncFolder(userFolder, "user folder",
                                  "give a folder that can be made with --user-folder or in users.txt"))
        return kExitUsage;
    if (!synchost::MakeSyncFolder(
            session.handheldFolder, "handheld folder",
            "make it, or give a folder that can be made with --handheld (or HHS_HANDHELD_DIR)"))
        return kExitUsage;
    hhs::sync::ConfigureSession({o.handheld, o.syncRoot, userFolder});
    if (o.configure && !UserOfFolderKnown(userFolder, session.syncRoot)) return kExitUsage;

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
            std::fprintf(stderr,
                         "synchost: %s lists no conduits; add a line \"<library path> <registry key>\" "
                         "for each conduit to run (a commented-out one can be uncommented), or run one "
                         "with --conduit LIB --key KEY\n",
                         Shown(file).c_str());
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
    std::string locked;
    if (long r = hhs::sync::BeginSync(o.waitSeconds, locked)) {
        std::fprintf(stderr, "synchost: %s\n", Shown(locked).c_str());
        return r == SYNC_ERR_BUSY ? kExitBusy : kExitUsage;
    }
    hhs::registry::RemoveStaleTemporaryFiles();
    // Said here, once for the run; the conduit processes leave it unsaid.
    hhs::registry::WarnOnceForRunWhereOthersCanChangeHives();

    if (!o.quiet) hhs::sync::SetLogObserver(EchoLogLine, nullptr);
    std::printf("user folder: %s\nhandheld folder: %s\n", Shown(userFolder).c_str(),
                Shown(session.handheldFolder).c_str());
    // What the sync did before it began, logged before the echo was set up.
    if (!locked.empty() && !o.quiet) EchoLogLine(locked.c_str(), -1, nullptr);
    int status = kExitOk;
    for (std::size_t i = 0; i < conduits.size(); ++i) {
        SayUnlogged(hhs::sync::TakeLogWriteFailure());  // the host's own, before the conduit's
        const synchost::ConduitOutcome outcome =
            synchost::RunInChildProcess([&] { return RunConduit(o, conduits[i], entries[i], userFolder); });
        if (outcome.kind != synchost::ConduitOutcome::Kind::kReturned) {
            // Logged too, so the user's log says why the conduit's work is missing. What it
            // changed before is in the change logs of its databases, which the next open of each
            // database (a later conduit's, or the next sync's start) applies.
            const std::string line = "Conduit " + entries[i].library + " " +
                                     synchost::DescribeFailure(outcome) + "; " + kChangesKeptText;
            LogAddLine(line.c_str(), kLogError, 0);
            std::printf("  not clean: the conduit %s; %s\n",
                        Shown(synchost::DescribeFailure(outcome)).c_str(), kChangesKeptText);
            status = kExitConduitFailed;
            continue;
        }
        PrintResult(o, outcome.report);
        SayUnlogged({outcome.report.unloggedLines, outcome.report.logError});
        // A handheld file that could not be read dropped out of this conduit's work: not clean.
        if (const int skipped = outcome.report.skippedFiles; skipped > 0) {
            std::printf(
                "  not clean: %d handheld database file%s could not be read and %s skipped (see the log)\n",
                skipped, skipped == 1 ? "" : "s", skipped == 1 ? "was" : "were");
            status = kExitConduitFailed;
        }
        if (outcome.report.result != 0) status = kExitConduitFailed;
    }
    SayUnlogged(hhs::sync::TakeLogWriteFailure());
    hhs::sync::SetLogObserver(nullptr, nullptr);
    hhs::sync::EndSync();
    const std::string logPath = hhs::sync::LogFilePath();
    if (!logPath.empty()) std::printf("log: %s\n", Shown(logPath).c_str());
    return status;
}
