// Finding the top-level windows of other programs on the user's X display, by window class (the
// class part of a window's WM_CLASS property).
//
// Kept apart from the dialog toolkit: it talks to the display straight through Xlib, opens its
// own connection for each question and closes it again, and works in every build (the sanitizer
// build has no toolkit). No display ($DISPLAY unset or not reachable) means no such window.
#pragma once

namespace hhs {

// True when a top-level window whose WM_CLASS class is `className` (compared exactly) exists on
// the display named by $DISPLAY. Windows reparented by a window manager are found through their
// frame.
bool TopLevelWindowOfClassExists(const char* className);

}  // namespace hhs
