// Window objects: CWnd and the control classes of a dialog. A control's state (text, check,
// visibility, items, selection) lives here; the presenter shows it and reports the user's actions.
#pragma once
#include <string>
#include <vector>

#include "dialog_template.h"
#include "win_dialog_types.h"

class CDialog;

// What a presenter needs to show one window or control.
struct WindowState {
    bool isDialog = false;
    int id = IDC_STATIC;
    hhs::dialog::ControlKind kind = hhs::dialog::ControlKind::Static;
    DWORD style = 0;
    hhs::dialog::DialogRect rect;  // dialog units, relative to the dialog's client area
    std::string text;              // caption, label or edit contents
    int check = BST_UNCHECKED;
    bool visible = false;
    bool enabled = true;
    std::vector<std::string> items;  // list box and combo box entries
    int curSel = -1;
    int limit = 0;  // edit: most characters the user may enter, 0 = no limit of its own
    int resource = 0;
};

class CWnd {
public:
    CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;
    virtual ~CWnd();

    HWND GetSafeHwnd() const { return m_hWnd; }
    static CWnd* FromHandle(HWND hwnd) { return reinterpret_cast<CWnd*>(hwnd); }

    int GetDlgCtrlID() const { return m_state.id; }
    CWnd* GetParent() const { return m_pParentWnd; }
    // The dialog this control belongs to, or the dialog itself.
    CDialog* GetOwningDialog() const;

    void SetWindowText(LPCSTR text);
    void GetWindowText(std::string& text) const { text = m_state.text; }
    // Copies at most maxCount - 1 characters and a terminating zero; returns the count copied.
    int GetWindowText(LPSTR buffer, int maxCount) const;
    int GetWindowTextLength() const { return static_cast<int>(m_state.text.size()); }

    // Both return the previous state, as the platform does: EnableWindow TRUE when the window
    // was disabled, ShowWindow TRUE when it was visible.
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const { return m_state.enabled; }
    BOOL ShowWindow(int cmdShow);
    BOOL IsWindowVisible() const { return m_state.visible; }

    CWnd* SetFocus();                // returns the control that had the focus
    static CWnd* GetFocus();         // focus of the active dialog
    static CWnd* GetActiveWindow();  // topmost shown dialog
    virtual void UpdateWindow();
    virtual BOOL DestroyWindow();

    int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = MB_OK);

    // Called for every input message meant for this window before it is processed;
    // TRUE swallows the message.
    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual void OnPaint() {}

    // For presenters and the framework.
    const WindowState& State() const { return m_state; }

protected:
    friend class CDialog;
    void NotifyChanged();

    HWND m_hWnd = nullptr;
    CWnd* m_pParentWnd = nullptr;
    WindowState m_state;
};

class CButton : public CWnd {
public:
    int GetCheck() const { return m_state.check; }
    void SetCheck(int check);
};

class CEdit : public CWnd {
public:
    // 0 removes the limit of the edit itself.
    void SetLimitText(UINT maxChars);
    void LimitText(int maxChars = 0) { SetLimitText(static_cast<UINT>(maxChars)); }
    UINT GetLimitText() const { return static_cast<UINT>(m_state.limit); }
};

class CStatic : public CWnd {};

// Entries of list boxes and combo boxes; LBS_SORT / CBS_SORT keep them in case-blind order.
class CListBox : public CWnd {
public:
    int AddString(LPCSTR item);
    int InsertString(int index, LPCSTR item);
    int DeleteString(int index);
    void ResetContent();
    int GetCount() const { return static_cast<int>(m_state.items.size()); }
    int GetCurSel() const { return m_state.curSel; }
    int SetCurSel(int index);  // -1 clears the selection; returns LB_ERR for an index out of range
    int GetText(int index, std::string& text) const;
    int GetTextLen(int index) const;
    int FindStringExact(int startAfter, LPCSTR item) const;
    int SelectString(int startAfter, LPCSTR prefix);

protected:
    bool Sorted() const;
};

class CComboBox : public CListBox {
public:
    int GetLBText(int index, std::string& text) const { return GetText(index, text); }
    int GetLBTextLen(int index) const { return GetTextLen(index); }
};
