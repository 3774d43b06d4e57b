// The HotSync log: lines kept in memory for this process run, appended to the user folder's log
// file and passed to the host's observer.
//
// Log file "HotSync.log" in the user folder, one line per entry, appended:
//   <YYYY-MM-DD HH:MM:SS local time> TAB <activity code, decimal> TAB <text> LF
// CR and LF inside a text are written as spaces so that every entry stays one line; the
// in-memory copy keeps the text as given.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "sync_state.h"

namespace {

void AppendToLogFile(const std::string& path, const std::string& text, int activity) {
    if (path.empty()) return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line = std::string(stamp) + "\t" + std::to_string(activity) + "\t";
    for (char c : text) line.push_back(c == '\r' || c == '\n' ? ' ' : c);
    line.push_back('\n');
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;  // the line stays in memory and goes to the observer
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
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
        AppendToLogFile(hhs::sync::LogFilePath(), line, activity);
        observer = s.observer;
        context = s.observerContext;
    }
    if (observer) observer(line.c_str(), activity, context);
    return 0;
}

namespace hhs::sync {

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
}

}  // namespace hhs::sync
