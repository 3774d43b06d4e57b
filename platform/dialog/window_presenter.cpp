/*
 * Presents dialogs as FLTK windows. OpenWindow builds one DialogWindow per CDialog with one widget
 * per control, tied together by WidgetLink, and records the window in m_windows; ApplyState copies
 * a control's WindowState into its widget at open and on Refresh. Input flows back two ways:
 * DispatchEvent, installed as FLTK's event dispatcher, turns key and mouse presses into MSG
 * records for CDialog::RouteInput before any widget sees them, and OnWidget reports widget
 * callbacks as user edits, selections and clicks. The modal and main loops poll Fl::wait and stop
 * when the dialog ends, on PostQuit, or when no window remains.
 */
#include "window_presenter.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Secret_Input.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <cstring>
#include <map>
#include <vector>

#include "dialog.h"
#include "window_message_box.h"
#include "window_widgets.h"

namespace hhs::dialog {
namespace {

class DialogWindow;

// Ties one FLTK widget to its control.
struct WidgetLink {
    DialogWindow* window = nullptr;
    CWnd* control = nullptr;
    Fl_Widget* widget = nullptr;
    // Owns the scaled bitmap that a Bitmap or Icon widget displays; the widget only points at it,
    // so the link must live as long as the widget.
    std::unique_ptr<Fl_Image> image;
};

// Template point size in pixels at 96 dots an inch, 8 points when none is given; 12 points give
// exactly 16 pixels.
int FontPixelSize(const DialogTemplate& tpl) {
    return MulDiv(tpl.pointSize > 0 ? tpl.pointSize : 8, 96, 72);
}

// One dialog's window; draw() defers the dialog's Painted call to a zero-delay timeout, and
// m_paintPending folds all redraws before that timeout fires into one call.
class DialogWindow : public Fl_Double_Window {
public:
    DialogWindow(int W, int H) : Fl_Double_Window(W, H) {}
    // A pending timeout still holds this pointer, so it is removed before the window is freed.
    ~DialogWindow() override { Fl::remove_timeout(&DialogWindow::PaintDue, this); }

    void draw() override {
        Fl_Double_Window::draw();
        // OnPaint runs after the drawing, outside FLTK's draw pass.
        if (!m_paintPending) {
            m_paintPending = true;
            Fl::add_timeout(0.0, &DialogWindow::PaintDue, this);
        }
    }

    static void PaintDue(void* data) {
        auto* self = static_cast<DialogWindow*>(data);
        self->m_paintPending = false;
        // CloseWindow clears dialog, so a timeout firing after the dialog closed does nothing.
        if (self->dialog) self->dialog->Painted();
    }

    // Null once CloseWindow has detached the window; every callback checks it first.
    CDialog* dialog = nullptr;
    BaseUnits base;
    int textSize = 11;
    // In the dialog's control order, which HitTest relies on.
    std::vector<std::unique_ptr<WidgetLink>> links;

private:
    bool m_paintPending = false;
};

// Letters become upper case ('a' gives the code of 'A'), digits keep their codes, and any other
// key gives 0, which DispatchEvent hands straight to FLTK.
UINT ToVirtualKey(int key) {
    switch (key) {
        case FL_Tab:
            return VK_TAB;
        case FL_Enter:
        case FL_KP_Enter:
            return VK_RETURN;
        case FL_Escape:
            return VK_ESCAPE;
        case ' ':
            return VK_SPACE;
        case FL_Left:
            return VK_LEFT;
        case FL_Right:
            return VK_RIGHT;
        case FL_Up:
            return VK_UP;
        case FL_Down:
            return VK_DOWN;
        case FL_F + 4:
            return VK_F4;
        default:
            if (key >= 'a' && key <= 'z') return static_cast<UINT>(key - 'a' + 'A');
            if (key >= '0' && key <= '9') return static_cast<UINT>(key);
            return 0;
    }
}

// Linear search; nullptr for a widget that belongs to no control, including a null focus.
WidgetLink* LinkOf(DialogWindow* window, const Fl_Widget* widget) {
    for (auto& link : window->links) {
        if (link->widget == widget) return link.get();
    }
    return nullptr;
}

CWnd* HitTest(DialogWindow* window) {
    // Later controls lie over earlier ones (group boxes come first in templates).
    for (auto it = window->links.rbegin(); it != window->links.rend(); ++it) {
        Fl_Widget* w = (*it)->widget;
        // Hidden widgets cannot be hit, so the click falls to the control below or to the dialog.
        if (w->visible() && Fl::event_inside(w)) return (*it)->control;
    }
    return nullptr;
}

// After FLTK has handled a click, the widget under it may hold the focus; this lets the dialog's
// focus follow.
void SyncFocusFromWidgets(DialogWindow* window) {
    if (!window->dialog) return;
    if (WidgetLink* link = LinkOf(window, Fl::focus())) window->dialog->UserFocused(link->control);
}

int DispatchEvent(int event, Fl_Window* flWindow) {
    auto* window = dynamic_cast<DialogWindow*>(flWindow);
    // Windows that are not dialogs, such as message boxes, and detached dialog windows get FLTK's
    // normal handling.
    if (!window || !window->dialog) return Fl::handle_(event, flWindow);
    CDialog& dialog = *window->dialog;
    // RouteInput may close the dialog and delete this window; the tracker tells whether window may
    // still be touched.
    Fl_Widget_Tracker tracker(window);
    if (event == FL_KEYBOARD) {
        UINT vk = ToVirtualKey(Fl::event_key());
        if (vk == 0) return Fl::handle_(event, flWindow);
        CWnd* focus = dialog.FocusedControl();
        MSG msg;
        msg.hwnd = focus ? focus->GetSafeHwnd() : dialog.GetSafeHwnd();
        // Alt turns the key into WM_SYSKEYDOWN; Shift travels in lParam, so Shift+Tab arrives as
        // VK_TAB with kKeyShiftFlag.
        msg.message = (Fl::event_state() & FL_ALT) ? WM_SYSKEYDOWN : WM_KEYDOWN;
        msg.wParam = vk;
        msg.lParam = (Fl::event_state() & FL_SHIFT) ? kKeyShiftFlag : 0;
        // A true result means the dialog consumed the key, and FLTK never sees it.
        if (dialog.RouteInput(msg)) return 1;
        // Also stops when the dialog closed its window during RouteInput, leaving window->dialog
        // null.
        if (tracker.deleted() || !window->dialog) return 1;
        // What reaches the control itself: controls ignore Tab, Enter and Esc; only edits and
        // lists use the arrows.
        if (vk == VK_TAB || vk == VK_RETURN || vk == VK_ESCAPE) return 1;
        if (vk == VK_LEFT || vk == VK_RIGHT || vk == VK_UP || vk == VK_DOWN) {
            ControlKind kind = focus ? focus->State().kind : ControlKind::Static;
            if (kind != ControlKind::Edit && kind != ControlKind::ListBox && kind != ControlKind::ComboBox)
                return 1;
        }
        return Fl::handle_(event, flWindow);
    }
    if (event == FL_PUSH) {
        CWnd* target = HitTest(window);
        MSG msg;
        msg.hwnd = target ? target->GetSafeHwnd() : dialog.GetSafeHwnd();
        // Fl::event_clicks() is non-zero on the second press of a double click.
        msg.message = Fl::event_clicks() ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
        if (dialog.RouteInput(msg)) return 1;
        if (tracker.deleted() || !window->dialog) return 1;
        int handled = Fl::handle_(event, flWindow);
        if (!tracker.deleted()) SyncFocusFromWidgets(window);
        return handled;
    }
    return Fl::handle_(event, flWindow);
}

void OnWidget(Fl_Widget* widget, void* data) {
    auto* link = static_cast<WidgetLink*>(data);
    CDialog* dialog = link->window->dialog;
    if (!dialog) return;
    CWnd& control = *link->control;
    switch (control.State().kind) {
        case ControlKind::Edit:
            // Edits call back on every change (FL_WHEN_CHANGED), so the dialog sees the text after
            // each keystroke.
            dialog->UserChangedText(control, static_cast<Fl_Input*>(widget)->value());
            break;
        case ControlKind::ListBox: {
            int line = static_cast<Fl_Hold_Browser*>(widget)->value();
            if (line <= 0) break;
            if (Fl::event_clicks() > 0)
                dialog->UserDoubleClicked(control, line - 1);
            else
                dialog->UserSelected(control, line - 1);
            break;
        }
        case ControlKind::ComboBox:
            // Fl_Choice values already count from 0, like the control's indexes.
            dialog->UserSelected(control, static_cast<Fl_Choice*>(widget)->value());
            break;
        default:
            // Push buttons, check boxes, radio buttons and the rest report a plain click.
            dialog->UserClicked(control);
            break;
    }
}

void OnWindowClose(Fl_Widget* widget, void*) {
    auto* window = static_cast<DialogWindow*>(widget);
    // Esc reaches here only through FLTK's own shortcut handling, which the dialog replaces.
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    if (window->dialog) window->dialog->UserClosed();
}

// Contents are set by kind, then visibility and the enabled state, then a redraw; list and combo
// box entries are rebuilt in full each time.
void ApplyState(WidgetLink& link) {
    const WindowState& st = link.control->State();
    Fl_Widget* w = link.widget;
    switch (st.kind) {
        case ControlKind::Edit: {
            auto* input = static_cast<Fl_Input*>(w);
            // A limit of 0 or less means 32767 characters.
            input->maximum_size(st.limit > 0 ? st.limit : 32767);
            // The text is replaced only when it differs from what the widget already holds, so
            // echoing the widget's own change leaves it untouched.
            if (std::strcmp(input->value(), st.text.c_str()) != 0) input->value(st.text.c_str());
            break;
        }
        case ControlKind::ListBox: {
            auto* list = static_cast<Fl_Hold_Browser*>(w);
            list->clear();
            for (const auto& item : st.items) list->add(item.c_str());
            // curSel counts from 0 and the browser from 1; -1, no selection, becomes 0, nothing
            // selected.
            list->value(st.curSel >= 0 ? st.curSel + 1 : 0);
            break;
        }
        case ControlKind::ComboBox: {
            auto* choice = static_cast<Fl_Choice*>(w);
            choice->clear();
            for (size_t i = 0; i < st.items.size(); ++i) {
                // add() splits labels at '/' into submenus, so a placeholder goes in first and
                // replace() sets the real text.
                choice->add("x", 0, nullptr, nullptr, 0);
                choice->replace(static_cast<int>(i), st.items[i].c_str());  // taken literally, '/' included
            }
            choice->value(st.curSel);
            break;
        }
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
            static_cast<Fl_Button*>(w)->value(st.check == BST_CHECKED);
            w->copy_label(EscapeAt(st.text).c_str());
            break;
        // Images are set once in MakeWidget, so there is nothing to update.
        case ControlKind::Bitmap:
        case ControlKind::Icon:
            break;
        default:
            w->copy_label(EscapeAt(st.text).c_str());
            break;
    }
    if (st.visible)
        w->show();
    else
        w->hide();
    if (st.enabled)
        w->activate();
    else
        w->deactivate();
    w->redraw();
}

// The widget joins the window group still open in OpenWindow. Combo boxes get min(cy, lineHeight +
// 8) pixels: a 60-pixel rectangle with a 13-pixel line shows as one 21-pixel field.
Fl_Widget* MakeWidget(const WindowState& st, const DialogRect& px, int textSize, int lineHeight,
                      WidgetLink& link) {
    Fl_Widget* w = nullptr;
    switch (st.kind) {
        case ControlKind::PushButton:
            w = new Fl_Button(px.x, px.y, px.cx, px.cy);
            break;
        case ControlKind::DefPushButton:
            w = new DefaultButton(px.x, px.y, px.cx, px.cy);
            break;
        case ControlKind::CheckBox:
            w = new Fl_Check_Button(px.x, px.y, px.cx, px.cy);
            break;
        case ControlKind::RadioButton:
            w = new RadioButton(px.x, px.y, px.cx, px.cy, RadioMarkSize(px.cy));
            break;
        case ControlKind::Edit: {
            Fl_Input* input = (st.style & ES_PASSWORD) ? new Fl_Secret_Input(px.x, px.y, px.cx, px.cy)
                                                       : new Fl_Input(px.x, px.y, px.cx, px.cy);
            input->textsize(textSize);
            input->when(FL_WHEN_CHANGED);
            if (st.style & ES_READONLY) input->readonly(1);
            w = input;
            break;
        }
        case ControlKind::GroupBox:
            w = new GroupFrame(px.x, px.y, px.cx, px.cy, textSize);
            break;
        case ControlKind::Bitmap:
        case ControlKind::Icon: {
            auto* box = new Fl_Box(px.x, px.y, px.cx, px.cy);
            if (const BitmapResource* bitmap = FindBitmap(st.resource)) {
                Fl_RGB_Image source(bitmap->rgb.data(), bitmap->width, bitmap->height, 3);
                // Scaled to the control's rectangle; source only wraps the resource's RGB bytes
                // and goes out of scope here, while the copy lives on in link.image.
                link.image.reset(source.copy(px.cx, px.cy));
                box->image(link.image.get());
            }
            box->box(FL_NO_BOX);
            w = box;
            break;
        }
        case ControlKind::ListBox: {
            auto* list = new Fl_Hold_Browser(px.x, px.y, px.cx, px.cy);
            list->format_char(0);  // entries are shown as they are
            list->textsize(textSize);
            // Calls back on every release, even with no change, so clicking the selected entry
            // again still reports it and double clicks reach OnWidget.
            list->when(FL_WHEN_RELEASE_ALWAYS);
            w = list;
            break;
        }
        case ControlKind::ComboBox: {
            auto* choice = new Fl_Choice(px.x, px.y, px.cx, std::min(px.cy, lineHeight + 8));
            choice->textsize(textSize);
            w = choice;
            break;
        }
        case ControlKind::Static: {
            auto* box = new StaticText(px.x, px.y, px.cx, px.cy, (st.style & SS_NOPREFIX) == 0,
                                       (st.style & SS_PATHELLIPSIS) != 0);
            box->box(FL_NO_BOX);
            Fl_Align horizontal = (st.style & SS_CENTER)  ? FL_ALIGN_CENTER
                                  : (st.style & SS_RIGHT) ? FL_ALIGN_RIGHT
                                                          : FL_ALIGN_LEFT;
            // Text starts at the top and wraps inside the box; SS_CENTER wins over SS_RIGHT when
            // both are set.
            box->align(horizontal | FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_CLIP);
            w = box;
            break;
        }
    }
    w->labelsize(textSize);
    return w;
}

class WindowPresenter : public Presenter {
public:
    // Routes every FLTK event of the program through DispatchEvent.
    WindowPresenter() { Fl::event_dispatch(&DispatchEvent); }

    const char* Name() const override { return "window"; }

    BaseUnits MeasureBaseUnits(const DialogTemplate& tpl) override { return MeasureFontBaseUnits(tpl); }

    bool OpenWindow(CDialog& dialog) override {
        const DialogTemplate& tpl = *dialog.Template();
        BaseUnits base = MeasureBaseUnits(tpl);
        // Template units become pixels through the font's base units, so the window scales with
        // the dialog font.
        DialogRect size = DialogUnitsToPixels(tpl.rect, base);
        auto* window = new DialogWindow(size.cx, size.cy);
        window->dialog = &dialog;
        window->base = base;
        window->textSize = FontPixelSize(tpl);
        window->copy_label(dialog.State().text.c_str());
        window->callback(&OnWindowClose);
        for (const auto& control : dialog.Controls()) {
            auto link = std::make_unique<WidgetLink>();
            link->window = window;
            link->control = control.get();
            DialogRect px = DialogUnitsToPixels(control->State().rect, base);
            // base.cy, the font's line height, is the line height that caps combo boxes.
            link->widget = MakeWidget(control->State(), px, window->textSize, base.cy, *link);
            link->widget->callback(&OnWidget, link.get());
            window->links.push_back(std::move(link));
        }
        // Ends the group opened by the window's constructor, so widgets made later stay out of
        // this window.
        window->end();
        // Widgets are created empty; this fills in texts, entries, check states, visibility and
        // enabled state.
        for (auto& link : window->links) ApplyState(*link);
        if (dialog.IsModal()) window->set_modal();
        // Centred on the screen, or over the owner.
        int sx = 0, sy = 0, sw = 0, sh = 0;
        Fl::screen_xywh(sx, sy, sw, sh);
        // Screen centre: a 400-pixel-wide dialog on a 1280-pixel screen starting at 0 gets x =
        // 440.
        int x = sx + (sw - size.cx) / 2, y = sy + (sh - size.cy) / 2;
        // A dialog with a parent is centred over the window of the parent's owning dialog when
        // that dialog has one open.
        if (auto* owner = dialog.GetParent() ? FindWindow(*dialog.GetParent()->GetOwningDialog()) : nullptr) {
            x = owner->x() + (owner->w() - size.cx) / 2;
            y = owner->y() + (owner->h() - size.cy) / 2;
        }
        // Kept on the screen: a dialog larger than the screen shows its top left corner.
        window->position(std::max(sx, std::min(x, sx + sw - size.cx)),
                         std::max(sy, std::min(y, sy + sh - size.cy)));
        // Every later call finds this dialog's window through the map.
        m_windows[&dialog] = window;
        return true;
    }

    void CloseWindow(CDialog& dialog) override {
        DialogWindow* window = FindWindow(dialog);
        if (!window) return;
        m_windows.erase(&dialog);
        // Detached first, so callbacks and a paint timeout still queued for this window see no
        // dialog.
        window->dialog = nullptr;
        window->hide();
        // FLTK deletes the window later, once back in its event loop, so a callback of this window
        // may still be running.
        Fl::delete_widget(window);
    }

    void Show(CDialog& dialog, bool visible) override {
        DialogWindow* window = FindWindow(dialog);
        if (!window) return;
        if (visible) {
            window->show();
            // Showing moves FLTK's focus to the control the dialog has focused.
            FocusChanged(dialog);
        } else {
            window->hide();
        }
        Fl::flush();
    }

    void Refresh(CWnd& wnd) override {
        CDialog* dialog = wnd.GetOwningDialog();
        DialogWindow* window = dialog ? FindWindow(*dialog) : nullptr;
        if (!window) return;
        // The dialog itself has no link; its text is the window title.
        if (&wnd == dialog) {
            window->copy_label(wnd.State().text.c_str());
            return;
        }
        for (auto& link : window->links) {
            if (link->control == &wnd) ApplyState(*link);
        }
    }

    void FocusChanged(CDialog& dialog) override {
        DialogWindow* window = FindWindow(dialog);
        CWnd* focus = dialog.FocusedControl();
        if (!window || !focus) return;
        for (auto& link : window->links) {
            // A hidden or disabled widget cannot take the focus, and FLTK keeps its current focus
            // then.
            if (link->control == focus && link->widget->visible() && link->widget->active())
                link->widget->take_focus();
        }
    }

    void Paint(CDialog& dialog) override {
        if (DialogWindow* window = FindWindow(dialog)) {
            window->redraw();
            // Draws at once; DialogWindow::draw then schedules Painted.
            Fl::flush();
        }
    }

    void RunModalLoop(CDialog& dialog) override {
        // Waits at most a quarter second at a time, so an end set from code outside FLTK events is
        // still noticed.
        while (dialog.HasWindow() && !dialog.HasEnded()) {
            Fl::wait(0.25);
            if (!Fl::first_window() && dialog.HasWindow() && !dialog.HasEnded()) {
                dialog.EndDialog(IDCANCEL);  // nothing shown any more that could end it
            }
        }
    }

    int RunMessageLoop() override {
        // Reset, so a quit posted before this loop started does not end it at once.
        m_quit = false;
        while (!m_quit) {
            Fl::wait(0.25);
            // Also ends, with no quit posted, once no window is shown and no dialog is active; the
            // exit code is then the last one posted, or 0.
            if (!m_quit && !Fl::first_window() && !CDialog::ActiveDialog()) break;
        }
        return m_exitCode;
    }

    void PostQuit(int exitCode) override {
        m_quit = true;
        m_exitCode = exitCode;
    }

    int ShowMessageBox(CWnd*, const std::string& text, const std::string& caption, UINT type) override {
        return RunWindowMessageBox(text, caption, type);
    }

    // Any icon bit gives the error beep, other types the default one.
    void Beep(UINT type) override { fl_beep((type & MB_ICONMASK) ? FL_BEEP_ERROR : FL_BEEP_DEFAULT); }

private:
    DialogWindow* FindWindow(CDialog& dialog) {
        auto it = m_windows.find(&dialog);
        return it == m_windows.end() ? nullptr : it->second;
    }

    std::map<CDialog*, DialogWindow*> m_windows;
    bool m_quit = false;
    int m_exitCode = 0;
};

// Opens an X display only when FLTK has none yet; false when none can be opened, and
// MakeWindowPresenter then returns null.
bool OpenDisplayOnce() {
    static bool opened = false;
    if (!fl_display) {
        Display* display = XOpenDisplay(nullptr);
        if (!display) return false;
        fl_open_display(display);
    }
    opened = true;
    return opened;
}

// Evaluated during static initialization, so the factory is registered before main runs.
const bool kRegistered = (RegisterWindowPresenterFactory(&MakeWindowPresenter), true);

}  // namespace

std::unique_ptr<Presenter> MakeWindowPresenter() {
    (void)kRegistered;
    if (!OpenDisplayOnce()) return nullptr;
    return std::make_unique<WindowPresenter>();
}

// The average character width comes from the width of the 52 letters, the height from the font's
// line height; without a display both are 0.
BaseUnits MeasureFontBaseUnits(const DialogTemplate& tpl) {
    if (!OpenDisplayOnce()) return BaseUnits{0, 0};
    fl_font(FL_HELVETICA, FontPixelSize(tpl));
    // The + 0.5 rounds the measured width to the nearest pixel.
    int width = static_cast<int>(fl_width("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") + 0.5);
    return BaseUnits{AverageCharWidthFromAlphabet(width), fl_height()};
}

}  // namespace hhs::dialog
