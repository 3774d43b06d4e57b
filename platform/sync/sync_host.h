// Host side of the sync library: the sync manager host (and tests) choose the handheld folder,
// the sync root and the user folder, watch the log as it is written and read it back.
#pragma once
#include <string>
#include <vector>

#include "sync_api.h"

namespace hhs::sync {

// Where the handheld and the user live. Empty fields fall back to the environment:
//   handheldFolder <- HHS_HANDHELD_DIR, syncRoot <- HHS_SYNC_ROOT, userFolder <- HHS_USER_DIR.
// Paths may be Windows-style; they are mapped with hhs::ToPosixPath.
struct SessionSettings {
    std::string handheldFolder;
    std::string syncRoot;
    std::string userFolder;
};

// Sets the session for the following calls (databases already open keep their files).
HHS_SYNC_API void ConfigureSession(const SessionSettings& settings);
// The session in effect, as POSIX paths, with the environment fallbacks applied.
HHS_SYNC_API SessionSettings CurrentSession();

// Log file name in the user folder.
inline constexpr const char* kLogFileName = "HotSync.log";
// Full path of the log file of the current session, empty when no user folder is known.
HHS_SYNC_API std::string LogFilePath();

// One line of the log as a conduit wrote it.
struct LogLine {
    std::string text;
    int activity;
    bool operator==(const LogLine&) const = default;
};

// Called for every line, after it was stored (the host echoes lines to the console).
using LogObserver = void (*)(const char* text, int activity, void* context);
HHS_SYNC_API void SetLogObserver(LogObserver observer, void* context);

// Every line written in this process since it started or since the last ClearLogLines.
HHS_SYNC_API std::vector<LogLine> LogLinesOfThisRun();
HHS_SYNC_API void ClearLogLines();

}  // namespace hhs::sync
