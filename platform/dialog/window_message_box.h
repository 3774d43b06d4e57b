// A message box as a real window (window presenter): the text wrapped to about 60 average
// characters, the icon of its type, the buttons in the platform's order, sized to its text and on
// the screen. Enter presses the focused button (at first the default one); Esc and the close box
// give Cancel, or OK when OK is the only button.
#pragma once
#include <string>

#include "win_dialog_types.h"

namespace hhs::dialog {

// Shows the box modally and returns the button pressed.
int RunWindowMessageBox(const std::string& text, const std::string& caption, UINT type);

}  // namespace hhs::dialog
