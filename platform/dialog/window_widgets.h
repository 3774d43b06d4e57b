// The FLTK widgets the window presenter draws controls and message boxes with, where FLTK's own
// differ from what the platform shows: labels with '&' mnemonics, group frames, the default
// button's frame, radio buttons sized by the dialog units, and message-box icons.
#pragma once
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Round_Button.H>

#include <string>

#include "message_box_layout.h"

namespace hhs::dialog {

// FLTK draws '@' as the start of a symbol; the platform shows it as it is.
std::string EscapeAt(const std::string& text);

// A push button with the dark frame of the button Enter presses.
class DefaultButton : public Fl_Button {
public:
    using Fl_Button::Fl_Button;
    void draw() override;
};

// A static text: '&' underlines the letter after it and "&&" shows one '&', unless the control
// has SS_NOPREFIX (paths and names are shown as they are). With `pathEllipsis` (SS_PATHELLIPSIS)
// the text is one line and a path too wide for it loses its middle (ShortenPathInMiddle).
class StaticText : public Fl_Box {
public:
    StaticText(int X, int Y, int W, int H, bool mnemonics, bool pathEllipsis = false);
    void draw() override;

private:
    bool m_pathEllipsis;
};

// Etched frame with its text over the top edge; the text takes '&' mnemonics like a static.
class GroupFrame : public Fl_Box {
public:
    GroupFrame(int X, int Y, int W, int H, int textSize) : Fl_Box(X, Y, W, H), m_textSize(textSize) {}
    void draw() override;

private:
    int m_textSize;
};

// A radio button whose round mark is as tall as the control's dialog-unit height allows (FLTK's
// own follows the label size and comes out a few pixels across).
class RadioButton : public Fl_Round_Button {
public:
    RadioButton(int X, int Y, int W, int H, int markSize) : Fl_Round_Button(X, Y, W, H), m_mark(markSize) {}
    void draw() override;
    int MarkSize() const { return m_mark; }

private:
    int m_mark;
};

// Diameter of a radio button's mark in a control `height` pixels tall: the height less a small
// margin (13 pixels for the usual 10 dialog units of an 8-point font), at least 9 pixels.
int RadioMarkSize(int height);

// The icon of a message box's type, drawn in code.
class MessageIcon : public Fl_Box {
public:
    MessageIcon(int X, int Y, int W, int H, MessageBoxIcon icon) : Fl_Box(X, Y, W, H), m_icon(icon) {}
    void draw() override;

private:
    MessageBoxIcon m_icon;
};

}  // namespace hhs::dialog
