// The HotSync log: lines kept in memory for this process run, appended to the user folder's log
// file and passed to the host's observer.
//
// Log file "HotSync.log" in the user folder, one line per entry, appended:
//   <YYYY-MM-DD HH:MM:SS local time> TAB <activity code, decimal> TAB <text> LF
// Control characters inside a text (CR, LF, TAB, ESC, ...) are written as \xHH so that every
// entry stays one line and a name from the handheld cannot drive the terminal that shows the
// file; the in-memory copy keeps the text as given.
#include <cstdio>
#include <ctime>
#include <utility>

#include "file_system.h"
#include "handheld_folder.h"
#include "sync_state.h"
#include "win_file.h"
#include "win_path.h"

namespace {

// 0, or why the line is not (wholly) in the file.
DWORD AppendToLogFile(const std::string& path, const std::string& text, int activity) {
    if (path.empty()) return ERROR_SUCCESS;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    const std::string line =
        std::string(stamp) + "\t" + std::to_string(activity) + "\t" + hhs::sync::PrintableText(text) + "\n";
    hhs::FileSystem& fs = hhs::CurrentFileSystem();
    HANDLE handle = INVALID_HANDLE_VALUE;
    const DWORD opened =
        fs.Open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS, handle);
    if (opened != ERROR_SUCCESS && opened != ERROR_ALREADY_EXISTS) return opened;  // kept in memory, shown
    std::uint64_t end = 0;
    DWORD written = 0;
    DWORD result = fs.Seek(handle, 0, FILE_END, end);
    if (result == ERROR_SUCCESS)
        result = fs.Write(handle, line.data(), static_cast<DWORD>(line.size()), written);
    if (result == ERROR_SUCCESS && written < line.size()) result = ERROR_WRITE_FAULT;
    fs.Close(handle);
    return result;
}

}  // namespace

extern "C" long LogAddLine(const char* text, int activity, int /*flags*/) {
    auto& s = hhs::sync::detail::GetState();
    hhs::sync::LogObserver observer = nullptr;
    void* context = nullptr;
    std::string line = text ? text : "";
    {
        std::lock_guard lock(s.mutex);
        s.log.push_back({line, activity});
        if (const DWORD failed = AppendToLogFile(hhs::sync::LogFilePath(), line, activity)) {
            if (s.unlogged.lines++ == 0) s.unlogged.error = failed;
        }
        observer = s.observer;
        context = s.observerContext;
    }
    if (observer) observer(line.c_str(), activity, context);
    return 0;
}

namespace hhs::sync {

LogWriteFailure TakeLogWriteFailure() {
    auto& s = detail::GetState();
    std::lock_guard lock(s.mutex);
    return std::exchange(s.unlogged, {});
}

namespace detail {

void ReportSkippedFile(State& s, const std::string& path, const std::string& why) {
    {
        std::lock_guard lock(s.mutex);
        if (!s.reportedDamaged.insert(path).second) return;
    }
    const std::string line = "Skipped handheld file '" + FileNameOf(path) + "': " + why;
    LogAddLine(line.c_str(), 8, 0);
}

void ReportMisnamedFile(State& s, const MisnamedFile& file) {
    {
        std::lock_guard lock(s.mutex);
        if (!s.reportedMisnamed.insert(file.path).second) return;
    }
    const std::string other = FileNameOf(file.usedInstead);
    const std::string fate = file.usedInstead.empty() ? "it is synchronised as '" + file.stored + "'"
                             : file.usedReadable      ? "it is left alone, as '" + other +
                                                       "' is the file synchronised as '" + file.stored + "'"
                                                 : "it is left alone, as '" + other + "' is the file of '" +
                                                       file.stored + "' (which cannot be read)";
    const std::string line = "Handheld file '" + FileNameOf(file.path) + "' holds the database '" +
                             file.stored + "', not '" + file.given + "' as its file name says: " + fate +
                             ", and no database '" + file.given +
                             "' is opened or created while this file holds another (rename or repair "
                             "the file if it is damaged)";
    LogAddLine(line.c_str(), 8, 0);
}

}  // namespace detail

std::string PrintableText(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            out += "\\x";
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 15]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

void SetLogObserver(LogObserver observer, void* context) {
    auto& s = detail::GetState();
    std::lock_guard lock(s.mutex);
    s.observer = observer;
    s.observerContext = context;
}

std::vector<LogLine> LogLinesOfThisRun() {
    auto& s = detail::GetState();
    std::lock_guard lock(s.mutex);
    return s.log;
}

void ClearLogLines() {
    auto& s = detail::GetState();
    std::lock_guard lock(s.mutex);
    s.log.clear();
    s.reportedUnreadable.clear();
}

}  // namespace hhs::sync
