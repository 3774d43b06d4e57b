/*
 * Works out how a message box looks from its type bits and text: its icon and buttons, which
 * button is the default, what Escape answers, and where each part sits. LayOutMessageBox wraps the
 * text with WrapMessageText, which splits it at newlines and passes each paragraph to
 * WrapParagraph, which cuts words that are too long with FittingPrefix. All widths come from the
 * caller's width function, so the layout itself knows no font. It then trims lines the screen
 * cannot hold, sizes the window around text, icon and buttons, and centres it in the screen
 * rectangle.
 */
#include "message_box_layout.h"

#include <algorithm>

namespace hhs::dialog {
namespace {

bool IsBreakAfter(char c) {
    return c == '/' || c == '\\' || c == '-' || c == '_' || c == '.';
}

// The longest prefix of `word` (at least one character) that fits `maxWidth`, ending after a
// separator when one lies in it.
std::size_t FittingPrefix(std::string_view word, int maxWidth,
                          const std::function<int(std::string_view)>& width) {
    // Starting at one character means each piece advances even when a single letter is wider than
    // maxWidth; fit grows while the next longer prefix still fits.
    std::size_t fit = 1;
    while (fit < word.size() && width(word.substr(0, fit + 1)) <= maxWidth) ++fit;
    if (fit == word.size()) return fit;
    // With letters 6 wide and maxWidth 30, "ab/cdefg" fits 5 characters; stepping back finds '/'
    // at index 2, so the piece is "ab/".
    for (std::size_t at = fit; at > 1; --at) {
        if (IsBreakAfter(word[at - 1])) return at;
    }
    return fit;
}

void WrapParagraph(std::string_view paragraph, int maxWidth,
                   const std::function<int(std::string_view)>& width, std::vector<std::string>& lines) {
    std::string line;
    bool lineHasWord = false;
    std::size_t i = 0;
    while (true) {
        const std::size_t spaceStart = i;
        while (i < paragraph.size() && paragraph[i] == ' ') ++i;
        const std::string_view spaces = paragraph.substr(spaceStart, i - spaceStart);
        const std::size_t wordStart = i;
        while (i < paragraph.size() && paragraph[i] != ' ') ++i;
        std::string_view word = paragraph.substr(wordStart, i - wordStart);
        if (word.empty()) break;  // spaces at the paragraph's end are not shown
        // The word is tried with the spaces before it; when it fits, those spaces stay inside the
        // line.
        std::string joined = line;
        joined += spaces;
        joined += word;
        if (width(joined) <= maxWidth) {
            line = std::move(joined);
            lineHasWord = true;
            continue;
        }
        // A line that already holds a word is closed; otherwise this is the paragraph's first word
        // and its leading spaces are kept.
        if (lineHasWord) {
            lines.push_back(line);  // the spaces at the break are swallowed
            line.clear();
        } else {
            line += spaces;  // the paragraph's indentation
        }
        // A word wider than a whole line is cut into pieces that fit.
        while (width(line + std::string(word)) > maxWidth) {
            if (!line.empty() && width(line + std::string(word.substr(0, 1))) > maxWidth) {
                line.clear();  // not even one letter fits after the indentation
                continue;
            }
            // Room is measured against what the indentation leaves, and FittingPrefix returns at
            // least 1, so word always shrinks.
            const std::size_t room = FittingPrefix(word, maxWidth - width(line), width);
            lines.push_back(line + std::string(word.substr(0, room)));
            line.clear();
            word.remove_prefix(room);
        }
        line += word;
        lineHasWord = true;
    }
    // The last line is pushed even when empty, so an empty paragraph, such as the one between two
    // newlines, still takes a line.
    lines.push_back(line);
}

}  // namespace

MessageBoxIcon MessageBoxIconOf(UINT type) {
    // Only the icon bits of type count; any other value gives no icon.
    switch (type & MB_ICONMASK) {
        case MB_ICONERROR:
            return MessageBoxIcon::Error;
        case MB_ICONQUESTION:
            return MessageBoxIcon::Question;
        case MB_ICONWARNING:
            return MessageBoxIcon::Warning;
        case MB_ICONINFORMATION:
            return MessageBoxIcon::Information;
        default:
            return MessageBoxIcon::NoIcon;
    }
}

std::vector<int> MessageBoxButtons(UINT type) {
    // Buttons come in left-to-right order; unrecognised type values fall back to OK alone.
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return {IDOK, IDCANCEL};
        case MB_ABORTRETRYIGNORE:
            return {IDABORT, IDRETRY, IDIGNORE};
        case MB_YESNOCANCEL:
            return {IDYES, IDNO, IDCANCEL};
        case MB_YESNO:
            return {IDYES, IDNO};
        case MB_RETRYCANCEL:
            return {IDRETRY, IDCANCEL};
        default:
            return {IDOK};
    }
}

std::size_t MessageBoxDefaultButton(UINT type) {
    const std::size_t count = MessageBoxButtons(type).size();
    const std::size_t index = (type & MB_DEFMASK) == MB_DEFBUTTON2   ? 1
                              : (type & MB_DEFMASK) == MB_DEFBUTTON3 ? 2
                                                                     : 0;
    // A default-button flag past the last button falls back to the first: MB_DEFBUTTON3 with
    // MB_YESNO gives index 2, out of range for two buttons, so 0.
    return index < count ? index : 0;
}

// Escape answers Cancel when there is a Cancel button and OK for an OK-only box; otherwise it
// gives 0, as for MB_YESNO or MB_ABORTRETRYIGNORE.
int MessageBoxEscapeAnswer(UINT type) {
    const std::vector<int> buttons = MessageBoxButtons(type);
    if (std::find(buttons.begin(), buttons.end(), IDCANCEL) != buttons.end()) return IDCANCEL;
    if (buttons.size() == 1 && buttons[0] == IDOK) return IDOK;
    return 0;
}

// The & marks each label's mnemonic letter; OK and Cancel have none.
const char* MessageBoxButtonLabel(int answer) {
    switch (answer) {
        case IDOK:
            return "OK";
        case IDCANCEL:
            return "Cancel";
        case IDABORT:
            return "&Abort";
        case IDRETRY:
            return "&Retry";
        case IDIGNORE:
            return "&Ignore";
        case IDYES:
            return "&Yes";
        case IDNO:
            return "&No";
        default:
            return "?";
    }
}

std::vector<std::string> WrapMessageText(std::string_view text, int maxWidth,
                                         const std::function<int(std::string_view)>& width) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        // An empty text, or one ending in a newline, still yields a final empty paragraph and so
        // an empty line.
        std::string_view paragraph = text.substr(start, end == std::string_view::npos ? end : end - start);
        // A carriage return before the newline is dropped, so CR LF text wraps like LF text.
        if (!paragraph.empty() && paragraph.back() == '\r') paragraph.remove_suffix(1);
        WrapParagraph(paragraph, maxWidth, width, lines);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

MessageBoxLayout LayOutMessageBox(std::string_view text, UINT type, const MessageBoxMetrics& metrics,
                                  const DialogRect& screen) {
    MessageBoxLayout layout;
    const bool hasIcon = MessageBoxIconOf(type) != MessageBoxIcon::NoIcon;
    // The text starts after the margin, and after the icon plus another margin when there is an
    // icon.
    const int textLeft = kMessageBoxMargin + (hasIcon ? kMessageBoxIconSize + kMessageBoxMargin : 0);
    // About 60 average characters, never wider than the screen leaves.
    const int wrapWidth = std::max(
        metrics.averageCharWidth,
        std::min(kMessageBoxWrapChars * metrics.averageCharWidth, screen.cx - textLeft - kMessageBoxMargin));
    layout.lines = WrapMessageText(text, wrapWidth, metrics.textWidth);

    const std::size_t buttonCount = MessageBoxButtons(type).size();
    // MessageBoxButtons never returns an empty list, so buttonCount - 1 cannot wrap around.
    const int buttonsWidth = static_cast<int>(buttonCount) * kMessageBoxButtonWidth +
                             static_cast<int>(buttonCount - 1) * kMessageBoxButtonGap;
    // Lines beyond what the screen holds are left out; the last line shown says so.
    const int fixedHeight = 3 * kMessageBoxMargin + kMessageBoxButtonHeight;
    // At least one line is always kept, and the inner max avoids dividing by a zero or negative
    // line height.
    const int maxLines = std::max(1, (screen.cy - fixedHeight) / std::max(1, metrics.lineHeight));
    if (static_cast<int>(layout.lines.size()) > maxLines) {
        layout.lines.resize(static_cast<std::size_t>(maxLines));
        std::string& last = layout.lines.back();
        while (!last.empty() && metrics.textWidth(last + "...") > wrapWidth) last.pop_back();
        last += "...";
    }
    int textWidth = 0;
    for (const std::string& line : layout.lines) textWidth = std::max(textWidth, metrics.textWidth(line));
    const int textHeight = static_cast<int>(layout.lines.size()) * metrics.lineHeight;

    // The content row is as tall as the taller of the text and the icon.
    const int contentHeight = std::max(textHeight, hasIcon ? kMessageBoxIconSize : 0);
    // Wide enough for the text row or the button row, whichever needs more, but never wider than
    // the screen.
    const int width = std::min(
        screen.cx, std::max(textLeft + textWidth + kMessageBoxMargin, buttonsWidth + 2 * kMessageBoxMargin));
    const int height = std::min(screen.cy, contentHeight + fixedHeight);
    if (hasIcon)
        layout.icon = {kMessageBoxMargin, kMessageBoxMargin, kMessageBoxIconSize, kMessageBoxIconSize};
    // A short text stands in the middle of the icon's height, as the platform shows it.
    layout.text = {textLeft, kMessageBoxMargin + (contentHeight - textHeight) / 2, textWidth, textHeight};
    const int buttonsTop = kMessageBoxMargin + contentHeight + kMessageBoxMargin;
    // The buttons are centred horizontally in the window, spaced by kMessageBoxButtonGap.
    int x = (width - buttonsWidth) / 2;
    for (std::size_t i = 0; i < buttonCount; ++i) {
        layout.buttons.push_back({x, buttonsTop, kMessageBoxButtonWidth, kMessageBoxButtonHeight});
        x += kMessageBoxButtonWidth + kMessageBoxButtonGap;
    }
    // The window is centred in the screen rectangle, offset by that rectangle's origin.
    layout.window = {screen.x + (screen.cx - width) / 2, screen.y + (screen.cy - height) / 2, width, height};
    return layout;
}

}  // namespace hhs::dialog
