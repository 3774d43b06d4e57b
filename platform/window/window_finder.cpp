#include "window_finder.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace hhs {
namespace {

// A window may vanish between listing and asking: such errors are answers, not reasons to end
// the process (Xlib's default handler exits).
int IgnoreXError(Display*, XErrorEvent*) {
    return 0;
}

bool HasClass(Display* display, Window window, const char* className) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) return false;
    const bool match = hint.res_class && std::strcmp(hint.res_class, className) == 0;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return match;
}

// Top-level windows are the children of the root; under a window manager they sit one level
// lower, inside the manager's frame. Two levels are searched, no deeper.
bool SearchChildren(Display* display, Window parent, const char* className, int levels) {
    Window root = 0;
    Window parentOut = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &parentOut, &children, &count)) return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) {
        found = HasClass(display, children[i], className) ||
                (levels > 1 && SearchChildren(display, children[i], className, levels - 1));
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

bool TopLevelWindowOfClassExists(const char* className) {
    if (!className) return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XErrorHandler previous = XSetErrorHandler(IgnoreXError);
    const bool found = SearchChildren(display, DefaultRootWindow(display), className, 2);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return found;
}

}  // namespace hhs
