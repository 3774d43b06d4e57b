// Where the parts of a message box go: the text wrapped to about 60 average characters, the icon
// of the box's type, the buttons in the platform's order, and the window sized to all of it and
// kept on the screen. Pure layout over a text-measuring function, so the window presenter draws
// it and tests check it without a display.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dialog_template.h"
#include "win_dialog_types.h"

namespace hhs::dialog {

enum class MessageBoxIcon { NoIcon, Error, Question, Warning, Information };

// The icon of MB_ICONERROR, MB_ICONQUESTION, MB_ICONWARNING or MB_ICONINFORMATION in `type`.
MessageBoxIcon MessageBoxIconOf(UINT type);

// The buttons of `type` from left to right (IDOK, IDCANCEL, IDYES, ...), the index of the default
// one (MB_DEFBUTTON2/3, the first when out of range), and the answer that Esc and the close box
// give: Cancel when the box has it, OK for a box with OK alone, else 0 (Esc does nothing).
std::vector<int> MessageBoxButtons(UINT type);
std::size_t MessageBoxDefaultButton(UINT type);
int MessageBoxEscapeAnswer(UINT type);
// "OK", "Cancel", "&Yes", ... ('&' marks the mnemonic letter).
const char* MessageBoxButtonLabel(int answer);

// Breaks `text` into lines no wider than `maxWidth`: at the text's own line breaks, at spaces
// (which the break swallows), and inside a word that is wider than a whole line, preferring a
// place after a path separator. No character other than the swallowed spaces is lost.
std::vector<std::string> WrapMessageText(std::string_view text, int maxWidth,
                                         const std::function<int(std::string_view)>& width);

struct MessageBoxMetrics {
    std::function<int(std::string_view)> textWidth;  // pixels of a line of text
    int lineHeight = 13;
    int averageCharWidth = 6;
};

struct MessageBoxLayout {
    DialogRect window;  // on the screen, in screen pixels
    DialogRect icon;    // relative to the window; cx 0 when the box has no icon
    DialogRect text;    // relative to the window
    std::vector<std::string> lines;
    std::vector<DialogRect> buttons;  // relative to the window, in MessageBoxButtons order
};

constexpr int kMessageBoxWrapChars = 60;
constexpr int kMessageBoxMargin = 12;
constexpr int kMessageBoxIconSize = 32;
constexpr int kMessageBoxButtonWidth = 75;
constexpr int kMessageBoxButtonHeight = 23;
constexpr int kMessageBoxButtonGap = 6;

// The box for `text` and `type` centred on `screen`. Lines that would make the box taller than
// the screen are left out and the last one shown ends in "...".
MessageBoxLayout LayOutMessageBox(std::string_view text, UINT type, const MessageBoxMetrics& metrics,
                                  const DialogRect& screen);

}  // namespace hhs::dialog
