// Message boxes and the warning beep. They go to the process's presenter: a real message box
// window, or a recorded one whose answer comes from the dialog script.
#pragma once
#include "win_dialog_types.h"

// caption nullptr gives "Error". Returns the button pressed (IDOK, IDCANCEL, IDYES, IDNO, ...).
int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
// Message box with the application's name as caption.
int AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT helpId = 0);
BOOL MessageBeep(UINT type);
