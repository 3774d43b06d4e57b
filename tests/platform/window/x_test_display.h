// A display of the test's own (Xvfb) and a tiny window of a chosen class on it, for tests of code
// that looks for the desktop program's windows. Header-only, for tests.
#pragma once
#include <gtest/gtest.h>
// Xlib's macros (None, Bool, Status) must come after the test framework.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace hhs::testing {

inline std::string ReadAll(const std::string& path) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "r")) {
        char buffer[64];
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
        text.assign(buffer, n);
        std::fclose(file);
    }
    return text;
}

// Starts Xvfb on a free display (it writes the number into a file once it serves) and points
// $DISPLAY at it. -noreset: a server resets when its last client leaves, and a client connecting
// during the reset is refused; every finder call connects and leaves. Test runs start X servers side by side,
// and a server may lose its display to another one starting at the same moment: the display counts only once
// a client can connect to it, and a server that cannot be reached is replaced by a new one (three tries).
class OwnDisplay {
public:
    OwnDisplay() {
        for (int attempt = 0; attempt < 3 && display_.empty(); ++attempt) {
            Start();
            if (!display_.empty() && !Reachable()) Stop();
        }
        if (display_.empty()) return;
        const char* old = getenv("DISPLAY");
        if (old) oldDisplay_ = old, hadDisplay_ = true;
        setenv("DISPLAY", display_.c_str(), 1);
    }
    ~OwnDisplay() {
        if (hadDisplay_)
            setenv("DISPLAY", oldDisplay_.c_str(), 1);
        else if (!display_.empty())
            unsetenv("DISPLAY");
        Stop();
    }
    bool ok() const { return !display_.empty(); }

private:
    void Start() {
        char pattern[] = "/tmp/hhs-xvfb-XXXXXX";
        if (!mkdtemp(pattern)) return;
        folder_ = pattern;
        const std::string numberFile = folder_ + "/display";
        pid_ = fork();
        if (pid_ == 0) {
            const std::string command =
                "exec Xvfb -displayfd 3 -noreset -screen 0 320x240x24 -nolisten tcp 3>'" + numberFile +
                "' 2>'" + folder_ + "/xvfb.log'";
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 2400 && display_.empty(); ++i) {  // up to a minute on a busy machine
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            // The number counts only once its line is whole.
            const std::string text = ReadAll(numberFile);
            if (text.empty() || text.back() != '\n') continue;
            const int number = std::atoi(text.c_str());
            if (number >= 0) display_ = ":" + std::to_string(number);
        }
    }
    bool Reachable() const {
        for (int i = 0; i < 1200; ++i) {  // up to a minute on a busy machine
            if (Display* probe = XOpenDisplay(display_.c_str())) {
                XCloseDisplay(probe);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
        folder_.clear();
        display_.clear();
    }

    pid_t pid_ = -1;
    std::string folder_;
    std::string display_;
    std::string oldDisplay_;
    bool hadDisplay_ = false;
};

// A small mapped window with the given WM_CLASS class, as another program would show.
class ClassWindow {
public:
    explicit ClassWindow(const char* windowClass) {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 20, 20, 0, 0, 0);
        XClassHint hint{};
        std::string name = "tabrio", cls = windowClass;
        hint.res_name = name.data();
        hint.res_class = cls.data();
        XSetClassHint(display_, window_, &hint);
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~ClassWindow() {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    void Destroy() {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        XSync(display_, False);
        XCloseDisplay(display_);
        display_ = nullptr;
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

inline bool XvfbInstalled() {
    return std::system("command -v Xvfb >/dev/null 2>&1") == 0;
}

}  // namespace hhs::testing
