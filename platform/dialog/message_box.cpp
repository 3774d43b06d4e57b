/*
 * Message box and beep calls hand off to the process's current presenter, turning a null text into
 * an empty one and a null caption into "Error"; AfxMessageBox uses the active window as owner.
 */
#include "message_box.h"

#include "presenter.h"
#include "win_app.h"
#include "wnd.h"

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    return hhs::dialog::CurrentPresenter().ShowMessageBox(CWnd::FromHandle(owner), text ? text : "",
                                                          caption ? caption : "Error", type);
}

int AfxMessageBox(LPCSTR text, UINT type, UINT) {
    CWnd* active = CWnd::GetActiveWindow();
    return MessageBox(active ? active->GetSafeHwnd() : nullptr, text, AfxGetAppName(), type);
}

BOOL MessageBeep(UINT type) {
    hhs::dialog::CurrentPresenter().Beep(type);
    return TRUE;
}
