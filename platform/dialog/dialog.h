// CDialog: a dialog built from its template, modal (DoModal) or modeless (Create), with dialog
// data exchange, command routing and the platform's keyboard navigation (IsDialogMessage).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "dialog_template.h"
#include "wnd.h"

class CDataExchange;

// MSG.lParam bit set by presenters when Shift was held with a key.
constexpr LPARAM kKeyShiftFlag = 0x1;

class CDialog : public CWnd {
public:
    CDialog();  // for Create
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    explicit CDialog(const hhs::dialog::DialogTemplate& tpl, CWnd* parent = nullptr);
    ~CDialog() override;

    // Modal: shows the dialog and returns the EndDialog result, or -1 when the template is
    // missing or the window cannot be made.
    virtual INT_PTR DoModal();
    // Modeless: makes the dialog (shown when its template has WS_VISIBLE); FALSE on failure.
    BOOL Create(UINT templateId, CWnd* parent = nullptr);
    BOOL Create(const hhs::dialog::DialogTemplate& tpl, CWnd* parent = nullptr);
    BOOL DestroyWindow() override;
    void EndDialog(int result);

    // TRUE: controls -> fields (with validation); FALSE: fields -> controls.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    CWnd* GetDlgItem(int id) const;
    void SetDlgItemText(int id, LPCSTR text);
    std::string GetDlgItemText(int id) const;
    UINT GetDlgItemText(int id, LPSTR buffer, int maxCount) const;
    void CheckDlgButton(int id, UINT check);
    UINT IsDlgButtonChecked(int id) const;
    void CheckRadioButton(int firstId, int lastId, int checkId);
    int GetCheckedRadioButton(int firstId, int lastId) const;
    void GotoDlgCtrl(CWnd* control);
    void NextDlgCtrl();
    void PrevDlgCtrl();
    void CenterWindow(CWnd* alternateOwner = nullptr);
    void UpdateWindow() override;

    // The platform's dialog keyboard: Tab / Shift+Tab between tab stops, arrows within a
    // group, Enter presses the default button, Esc cancels. TRUE when the message was used.
    BOOL IsDialogMessage(MSG* msg);
    // Default: IsDialogMessage.
    BOOL PreTranslateMessage(MSG* msg) override;

    const hhs::dialog::DialogTemplate* Template() const { return m_pTemplate; }
    bool HasWindow() const { return m_windowOpen; }
    bool IsModal() const { return m_modal; }
    bool HasEnded() const { return m_ended; }
    int Result() const { return m_result; }
    CWnd* FocusedControl() const { return m_pFocus; }
    const std::vector<std::unique_ptr<CWnd>>& Controls() const { return m_controls; }
    // Topmost shown dialog, or nullptr.
    static CDialog* ActiveDialog();

    // The user's actions, as presenters report them. RouteInput first offers an input message
    // to PreTranslateMessage (TRUE = swallowed); the others act as the control itself would.
    BOOL RouteInput(MSG& msg);
    void UserClicked(CWnd& control);
    void UserChangedText(CWnd& control, const std::string& text);
    void UserSelected(CWnd& control, int index);
    void UserDoubleClicked(CWnd& control, int index);
    void UserFocused(CWnd* control);
    void UserKeyToControl(const MSG& msg);  // a key PreTranslateMessage left to the control
    void UserClosed();                      // close box / Alt+F4
    void Painted();

    // Sends WM_COMMAND for a control notification to OnCommand.
    void SendCommand(int id, UINT notifyCode);

protected:
    friend class CWnd;
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual void OnClose();
    virtual void DoDataExchange(CDataExchange* pDX);
    // wParam: MAKEWPARAM(control id, notification code); lParam: the control.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);

    // Makes the dialog use `tpl` the next time it opens.
    void UseTemplate(const hhs::dialog::DialogTemplate& tpl) {
        m_pTemplate = &tpl;
        m_nIDTemplate = tpl.id;
    }

    UINT m_nIDTemplate = 0;

private:
    bool Open(bool modal);
    void BuildControls();
    void MoveFocus(CWnd* control);
    std::vector<CWnd*> GroupOf(CWnd* control) const;
    CWnd* NextTabStop(CWnd* from, bool backwards) const;
    CWnd* DefaultButton() const;

    const hhs::dialog::DialogTemplate* m_pTemplate = nullptr;
    std::vector<std::unique_ptr<CWnd>> m_controls;
    CWnd* m_pFocus = nullptr;
    bool m_windowOpen = false;
    bool m_modal = false;
    bool m_ended = false;
    int m_result = 0;
};

// Carries one direction of dialog data exchange; Fail() ends the exchange after a message.
class CDataExchange {
public:
    CDataExchange(CDialog* dialog, BOOL saveAndValidate)
        : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    CWnd* PrepareCtrl(int id);
    CWnd* PrepareEditCtrl(int id);
    [[noreturn]] void Fail();

    CDialog* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
    int m_idLastControl = 0;
};

void DDX_Text(CDataExchange* pDX, int id, std::string& value);
void DDX_Text(CDataExchange* pDX, int id, int& value);
void DDX_Text(CDataExchange* pDX, int id, UINT& value);
// Fixed text buffer (zero-terminated); a longer entry fails with a message, never overruns.
void DDX_Text(CDataExchange* pDX, int id, char* buffer, int bufferSize);
template <int N>
void DDX_Text(CDataExchange* pDX, int id, char (&buffer)[N]) {
    DDX_Text(pDX, id, buffer, N);
}
void DDX_Check(CDataExchange* pDX, int id, int& value);
// The radio group that starts at firstId: value = index of the checked button, -1 for none.
void DDX_Radio(CDataExchange* pDX, int firstId, int& value);
// Saving: more than maxChars characters fails with a message; loading: limits the edit.
void DDV_MaxChars(CDataExchange* pDX, const std::string& value, int maxChars);
void DDV_MinMaxInt(CDataExchange* pDX, int value, int minValue, int maxValue);
