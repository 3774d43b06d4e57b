// The presenter shows dialogs and message boxes and brings the user's actions back to them.
// Two presenters stand behind this one interface: the window presenter (real windows under X11,
// target platform_dialog_fltk) and the scripted presenter (tests, machines without a display).
#pragma once
#include <memory>
#include <string>

#include "dialog_template.h"
#include "win_dialog_types.h"

class CDialog;
class CWnd;

namespace hhs::dialog {

class Presenter {
public:
    virtual ~Presenter() = default;
    virtual const char* Name() const = 0;

    // Average character size of the template's font, for dialog units.
    virtual BaseUnits MeasureBaseUnits(const DialogTemplate& tpl) = 0;

    // A dialog's window: made after its controls exist, before OnInitDialog; false = failed.
    virtual bool OpenWindow(CDialog& dialog) = 0;
    virtual void CloseWindow(CDialog& dialog) = 0;
    virtual void Show(CDialog& dialog, bool visible) = 0;
    // The state of a control (or the dialog's caption) changed.
    virtual void Refresh(CWnd& window) = 0;
    virtual void FocusChanged(CDialog& dialog) = 0;
    virtual void Paint(CDialog& dialog) = 0;

    // Runs until the dialog has ended.
    virtual void RunModalLoop(CDialog& dialog) = 0;
    // Runs until PostQuit; returns its exit code.
    virtual int RunMessageLoop() = 0;
    virtual void PostQuit(int exitCode) = 0;

    // Returns the button pressed (IDOK, IDCANCEL, IDYES, ...).
    virtual int ShowMessageBox(CWnd* owner, const std::string& text, const std::string& caption,
                               UINT type) = 0;
    virtual void Beep(UINT type) = 0;
};

enum class PresenterKind { Window, Scripted };

// HHS_PRESENTER=window|scripted wins; otherwise window when DISPLAY is set and not empty,
// else scripted. An unknown HHS_PRESENTER value counts as unset.
PresenterKind ChoosePresenterKind(const char* hhsPresenter, const char* display);

// The process's presenter, chosen from the environment on first use: a window presenter when
// one is linked in (platform_dialog_fltk) and the display opens, else the scripted presenter
// reading HHS_DIALOG_SCRIPT and recording to HHS_DIALOG_RECORD.
Presenter& CurrentPresenter();
// Replaces the presenter (tests, programs that pick their own). Not while a dialog is open.
void SetPresenter(std::unique_ptr<Presenter> presenter);

// The window presenter registers itself here when its target is linked in; the factory returns
// nullptr when no display can be opened.
using WindowPresenterFactory = std::unique_ptr<Presenter> (*)();
void RegisterWindowPresenterFactory(WindowPresenterFactory factory);
bool WindowPresenterAvailable();

}  // namespace hhs::dialog
