/*
 * Custom drawing for the FLTK widgets the window presenter builds dialogs from. Labels are stored
 * with '@' doubled by EscapeAt so FLTK does not read them as symbol codes, and StaticText undoes
 * that doubling before it measures a path it shortens in the middle. Group frames and path statics
 * set FLTK's global fl_draw_shortcut for their own drawing and restore it afterwards, so their '&'
 * handling does not leak into later widgets. Radio marks and message icons are drawn from
 * primitives sized by the widget's box.
 */
#include "window_widgets.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <algorithm>

#include "path_ellipsis.h"

namespace hhs::dialog {

// Doubles every '@', so "a@b" becomes "a@@b"; FLTK draws "@@" as a single '@'.
std::string EscapeAt(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '@') out += '@';
    }
    return out;
}

void DefaultButton::draw() {
    Fl_Button::draw();
    fl_color(FL_BLACK);
    // The one-pixel black rectangle on the widget's outer edge is what marks it as the button
    // Enter presses.
    fl_rect(x(), y(), w(), h());
}

StaticText::StaticText(int X, int Y, int W, int H, bool mnemonics, bool pathEllipsis)
    : Fl_Box(X, Y, W, H), m_pathEllipsis(pathEllipsis) {
    // FLTK reads '&' in a label only for widgets that carry this flag (buttons do by default).
    if (mnemonics)
        set_flag(SHORTCUT_LABEL);
    else
        clear_flag(SHORTCUT_LABEL);
}

void StaticText::draw() {
    // Without path ellipsis, or with no label at all, FLTK's own label drawing is enough.
    if (!m_pathEllipsis || !label()) {
        Fl_Box::draw();
        return;
    }
    draw_box();
    // The label holds the text with '@' doubled (EscapeAt); it is measured and drawn as shown.
    std::string text;
    // Undoes EscapeAt: "a@@b" is measured as "a@b", so the width matches what is drawn below.
    for (const char* p = label(); *p; ++p) {
        text += *p;
        if (*p == '@' && p[1] == '@') ++p;
    }
    fl_font(labelfont(), labelsize());
    // The measuring callback uses the font set on the previous line, so fl_font has to come first.
    const std::string shown = ShortenPathInMiddle(text, w(), [](const std::string& t) {
        return static_cast<int>(fl_width(t.c_str(), static_cast<int>(t.size())));
    });
    // Zero makes '&' draw literally for a path; the global is saved and restored so other widgets
    // keep their setting.
    const char previous = fl_draw_shortcut;
    fl_draw_shortcut = 0;
    fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
    // Wrap is masked off to keep one line, and the final 0 turns off '@' symbol parsing, which is
    // why the unescaped text can be drawn directly.
    fl_draw(shown.c_str(), x(), y(), w(), h(), align() & ~FL_ALIGN_WRAP, nullptr, 0);
    fl_draw_shortcut = previous;
}

void GroupFrame::draw() {
    // The frame starts half a text height down so the caption straddles its top edge; a text size
    // of 14 puts the frame 7 pixels below y().
    int top = y() + m_textSize / 2;
    fl_draw_box(FL_ENGRAVED_FRAME, x(), top, w(), h() - (top - y()), color());
    if (label() && *label()) {
        fl_font(labelfont(), labelsize());
        // fl_measure and fl_draw read '&' as a mnemonic while this is set, as labels of buttons do.
        const char previous = fl_draw_shortcut;
        fl_draw_shortcut = 1;
        int tw = 0, th = 0;
        fl_measure(label(), tw, th, 0);
        fl_color(parent() ? parent()->color() : FL_BACKGROUND_COLOR);
        // Paints the parent's background over the frame line behind the caption, 2 pixels wider
        // than the text on each side.
        fl_rectf(x() + 6, y(), tw + 4, th);
        fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
        fl_draw(label(), x() + 8, y(), tw, th, FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE);
        fl_draw_shortcut = previous;
    }
}

int RadioMarkSize(int height) {
    // A height of 16 gives 13; a height of 10 gives 7, which is raised to 9.
    return std::max(9, height - 3);
}

void RadioButton::draw() {
    if (box()) draw_box(this == Fl::pushed() ? fl_down(box()) : box(), color());
    // The mark is never taller than the control and is centred vertically.
    const int d = std::min(m_mark, h());
    const int mx = x() + 1, my = y() + (h() - d) / 2;
    // The mark: a sunken white disc, and a dark dot in it when selected.
    fl_color(active_r() ? FL_BACKGROUND2_COLOR : fl_inactive(FL_BACKGROUND2_COLOR));
    fl_pie(mx, my, d, d, 0, 360);
    fl_color(fl_darker(FL_GRAY));
    // Darker upper-left half and light lower-right half of the rim, plus an inner dark arc, give
    // the sunken look.
    fl_arc(mx, my, d, d, 45, 225);
    fl_color(FL_LIGHT3);
    fl_arc(mx, my, d, d, 225, 405);
    fl_color(FL_DARK3);
    fl_arc(mx + 1, my + 1, d - 2, d - 2, 45, 225);
    if (value()) {
        // The dot is two fifths of the mark, at least 3 pixels: a 13-pixel mark gets a 5-pixel
        // dot.
        const int dot = std::max(3, d * 2 / 5);
        fl_color(active_r() ? FL_FOREGROUND_COLOR : fl_inactive(FL_FOREGROUND_COLOR));
        fl_pie(mx + (d - dot) / 2, my + (d - dot) / 2, dot, dot, 0, 360);
    }
    // The label starts 4 pixels to the right of the mark.
    draw_label(mx + d + 4, y(), w() - d - 5, h());
    if (Fl::focus() == this) draw_focus();
}

void MessageIcon::draw() {
    // The icon is a square as large as the box's shorter side, centred in the box.
    const int d = std::min(w(), h());
    const int cx = x() + (w() - d) / 2, cy = y() + (h() - d) / 2;
    const char* mark = nullptr;
    switch (m_icon) {
        case MessageBoxIcon::NoIcon:
            return;
        case MessageBoxIcon::Error: {
            fl_color(fl_rgb_color(200, 30, 30));
            fl_pie(cx, cy, d, d, 0, 360);
            fl_color(FL_WHITE);
            // The stroke width grows with the icon, at least 3 pixels; the style is reset
            // afterwards so later drawing is unaffected.
            fl_line_style(FL_SOLID | FL_CAP_ROUND, std::max(3, d / 9));
            // The arms of the cross are inset 30% from each edge: d 32 gives an inset of 9.
            const int in = d * 3 / 10;
            fl_line(cx + in, cy + in, cx + d - in, cy + d - in);
            fl_line(cx + d - in, cy + in, cx + in, cy + d - in);
            fl_line_style(0);
            return;
        }
        case MessageBoxIcon::Warning:
            fl_color(fl_rgb_color(250, 205, 40));
            fl_polygon(cx + d / 2, cy + 1, cx + d - 1, cy + d - 2, cx, cy + d - 2);
            fl_color(FL_BLACK);
            fl_loop(cx + d / 2, cy + 1, cx + d - 1, cy + d - 2, cx, cy + d - 2);
            mark = "!";
            break;
        case MessageBoxIcon::Information:
            fl_color(fl_rgb_color(30, 90, 200));
            fl_pie(cx, cy, d, d, 0, 360);
            mark = "i";
            break;
        case MessageBoxIcon::Question:
            fl_color(fl_rgb_color(30, 90, 200));
            fl_pie(cx, cy, d, d, 0, 360);
            mark = "?";
            break;
    }
    fl_color(m_icon == MessageBoxIcon::Warning ? FL_BLACK : FL_WHITE);
    fl_font(FL_HELVETICA_BOLD, d * 2 / 3);
    // The warning glyph moves down a sixth of the size so it sits in the wider lower part of the
    // triangle.
    const int top = m_icon == MessageBoxIcon::Warning ? cy + d / 6 : cy;
    fl_draw(mark, cx, top, d, d - (top - cy), FL_ALIGN_CENTER, nullptr, 0);
}

}  // namespace hhs::dialog
