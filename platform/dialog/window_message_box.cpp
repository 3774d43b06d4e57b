/*
 * Shows a modal FLTK message box. RunWindowMessageBox measures the Helvetica font into
 * MessageBoxMetrics, lets LayOutMessageBox place icon, text and buttons within the screen, builds
 * a MessageBoxWindow from that layout, and spins Fl::wait until an answer is set or the window is
 * gone. MessageBoxWindow pairs each button widget with its answer code; clicks, Enter, Escape and
 * the close box all end through Finish, which stores the answer and hides the window.
 */
#include "window_message_box.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>

#include <memory>
#include <vector>

#include "dialog_template.h"
#include "message_box_layout.h"
#include "window_widgets.h"

namespace hhs::dialog {
namespace {

constexpr int kMessageFontSize = 11;  // 8 points at 96 dots an inch

// The wrapped lines, drawn as they are ('&' and '@' are not special in a message).
class MessageText : public Fl_Widget {
public:
    MessageText(int X, int Y, int W, int H, std::vector<std::string> lines)
        : Fl_Widget(X, Y, W, H), m_lines(std::move(lines)) {}
    void draw() override {
        fl_font(FL_HELVETICA, kMessageFontSize);
        fl_color(FL_FOREGROUND_COLOR);
        const int lineHeight = fl_height();
        // The first baseline lies one line height minus the descent below the top, so the first
        // line's ascent fits inside the widget; each later line moves down a full line height.
        int baseline = y() + lineHeight - fl_descent();
        for (const std::string& line : m_lines) {
            fl_draw(line.c_str(), static_cast<int>(line.size()), x(), baseline);
            baseline += lineHeight;
        }
    }

private:
    std::vector<std::string> m_lines;
};

class MessageBoxWindow : public Fl_Double_Window {
public:
    MessageBoxWindow(const MessageBoxLayout& layout, UINT type)
        : Fl_Double_Window(layout.window.x, layout.window.y, layout.window.cx, layout.window.cy),
          m_escape(MessageBoxEscapeAnswer(type)) {
        // No icon widget when the layout gave the icon no width.
        if (layout.icon.cx > 0)
            new MessageIcon(layout.icon.x, layout.icon.y, layout.icon.cx, layout.icon.cy,
                            MessageBoxIconOf(type));
        new MessageText(layout.text.x, layout.text.y, layout.text.cx, layout.text.cy, layout.lines);
        const std::vector<int> answers = MessageBoxButtons(type);
        const std::size_t defaultIndex = MessageBoxDefaultButton(type);
        for (std::size_t i = 0; i < answers.size(); ++i) {
            // layout.buttons runs in step with MessageBoxButtons(type), so the layout must hold
            // one rectangle per answer.
            const DialogRect& r = layout.buttons[i];
            Fl_Button* button = i == defaultIndex ? new DefaultButton(r.x, r.y, r.cx, r.cy)
                                                  : new Fl_Button(r.x, r.y, r.cx, r.cy);
            button->label(MessageBoxButtonLabel(answers[i]));
            button->labelsize(kMessageFontSize);
            button->callback(&MessageBoxWindow::Pressed, this);
            m_buttons.push_back({button, answers[i]});
            if (i == defaultIndex) m_default = button;
        }
        // Ends the group the window's constructor opened, so widgets made later are not added to
        // this box.
        end();
        callback(&MessageBoxWindow::CloseBox, this);
    }

    int handle(int event) override {
        if (event == FL_KEYBOARD || event == FL_SHORTCUT) {
            const int key = Fl::event_key();
            if (key == FL_Enter || key == FL_KP_Enter) {
                // Enter answers with the focused widget if it is one of the box's buttons,
                // otherwise with the default button; with neither, Finish(0) hides the box without
                // an answer and the caller falls back to the escape answer.
                Finish(AnswerOf(Fl::focus()) ? AnswerOf(Fl::focus()) : AnswerOf(m_default));
                return 1;
            }
            if (key == FL_Escape) {
                // Escape is swallowed even when the box has no escape answer, so FLTK's own Escape
                // handling cannot close it.
                if (m_escape) Finish(m_escape);
                return 1;
            }
        }
        return Fl_Double_Window::handle(event);
    }

    void FocusDefault() {
        if (m_default) m_default->take_focus();
    }
    bool Done() const { return m_answer != 0; }
    int Answer() const { return m_answer; }

private:
    struct ButtonAnswer {
        Fl_Widget* button;
        int answer;
    };

    // Linear search; 0 for any widget that is not an answer button, and 0 doubles as "no answer"
    // for Done().
    int AnswerOf(const Fl_Widget* widget) const {
        for (const ButtonAnswer& b : m_buttons)
            if (b.button == widget) return b.answer;
        return 0;
    }
    void Finish(int answer) {
        m_answer = answer;
        hide();
    }
    static void Pressed(Fl_Widget* button, void* data) {
        auto* self = static_cast<MessageBoxWindow*>(data);
        self->Finish(self->AnswerOf(button));
    }
    static void CloseBox(Fl_Widget*, void* data) {
        auto* self = static_cast<MessageBoxWindow*>(data);
        if (self->m_escape) self->Finish(self->m_escape);  // a box without Cancel stays open
    }

    std::vector<ButtonAnswer> m_buttons;
    Fl_Widget* m_default = nullptr;
    int m_escape = 0;
    int m_answer = 0;
};

}  // namespace

int RunWindowMessageBox(const std::string& text, const std::string& caption, UINT type) {
    // Set before fl_height below, which reports on the current font.
    fl_font(FL_HELVETICA, kMessageFontSize);
    MessageBoxMetrics metrics;
    metrics.textWidth = [](std::string_view s) {
        fl_font(FL_HELVETICA, kMessageFontSize);
        // The + 0.999 rounds a fractional width up, e.g. 41.2 becomes 42, so measured text is
        // never narrower than drawn.
        return static_cast<int>(fl_width(s.data(), static_cast<int>(s.size())) + 0.999);
    };
    metrics.lineHeight = fl_height();
    metrics.averageCharWidth = AverageCharWidthFromAlphabet(
        static_cast<int>(fl_width("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") + 0.5));
    int sx = 0, sy = 0, sw = 0, sh = 0;
    Fl::screen_xywh(sx, sy, sw, sh);
    const MessageBoxLayout layout = LayOutMessageBox(text, type, metrics, DialogRect{sx, sy, sw, sh});

    auto window = std::make_unique<MessageBoxWindow>(layout, type);
    window->copy_label(caption.c_str());
    window->set_modal();
    window->show();
    window->FocusDefault();
    while (!window->Done() && window->shown()) Fl::wait();
    // A window gone without an answer counts as escaped; a type with no escape answer gives 0
    // here, which becomes IDCANCEL on return.
    const int answer = window->Done() ? window->Answer() : MessageBoxEscapeAnswer(type);
    window->hide();
    Fl::flush();
    return answer ? answer : IDCANCEL;
}

}  // namespace hhs::dialog
