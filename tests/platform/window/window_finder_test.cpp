// Finding a top-level window by class on a display of the test's own (Xvfb), with a tiny window
// that the test makes; skipped when Xvfb is not installed.
#include <gtest/gtest.h>
// Xlib's macros (None, Bool, Status) must come after the test framework.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "window_finder.h"

namespace {

// Starts Xvfb on a free display (it writes the number to a pipe) and points $DISPLAY at it.
class OwnDisplay {
public:
    OwnDisplay() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x240x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char text[16] = {};
        const ssize_t n = read(fds[0], text, sizeof text - 1);
        close(fds[0]);
        if (n <= 0) return;
        display_ = ":" + std::string(text, static_cast<std::size_t>(n));
        while (!display_.empty() && (display_.back() == '\n')) display_.pop_back();
        const char* old = getenv("DISPLAY");
        if (old) oldDisplay_ = old, hadDisplay_ = true;
        setenv("DISPLAY", display_.c_str(), 1);
    }
    ~OwnDisplay() {
        if (hadDisplay_)
            setenv("DISPLAY", oldDisplay_.c_str(), 1);
        else
            unsetenv("DISPLAY");
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return !display_.empty(); }

private:
    pid_t pid_ = -1;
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
    void Destroy() {
        XDestroyWindow(display_, window_);
        XSync(display_, False);
        XCloseDisplay(display_);
        display_ = nullptr;
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

bool XvfbInstalled() {
    return std::system("command -v Xvfb >/dev/null 2>&1") == 0;
}

TEST(WindowFinder, NoDisplayMeansNoWindow) {
    const char* old = getenv("DISPLAY");
    const std::string saved = old ? old : "";
    unsetenv("DISPLAY");
    EXPECT_FALSE(hhs::TopLevelWindowOfClassExists("TBXFRAME"));
    setenv("DISPLAY", ":65000", 1);  // a display nobody serves
    EXPECT_FALSE(hhs::TopLevelWindowOfClassExists("TBXFRAME"));
    if (old)
        setenv("DISPLAY", saved.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

TEST(WindowFinder, FindsAWindowOfTheClassUntilItCloses) {
    if (!XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    OwnDisplay display;
    ASSERT_TRUE(display.ok());
    EXPECT_FALSE(hhs::TopLevelWindowOfClassExists("TBXFRAME"));
    ClassWindow other("OTHERAPP");
    EXPECT_FALSE(hhs::TopLevelWindowOfClassExists("TBXFRAME"));
    ClassWindow frame("TBXFRAME");
    EXPECT_TRUE(hhs::TopLevelWindowOfClassExists("TBXFRAME"));
    EXPECT_FALSE(hhs::TopLevelWindowOfClassExists("tbxframe"));  // the class compares exactly
    frame.Destroy();
    EXPECT_FALSE(hhs::TopLevelWindowOfClassExists("TBXFRAME"));
}

}  // namespace
