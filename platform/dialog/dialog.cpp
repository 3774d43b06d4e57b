/*
 * Runs a dialog window whose controls come from a dialog template. Open finds the template, builds
 * one control object per template entry and asks the current presenter to open the window. It then
 * records the dialog in a shared list of live dialogs, runs OnInitDialog and shows the dialog. The
 * presenter reports what the user does through RouteInput and the User* methods; these update
 * control state and focus, then call OnCommand through SendCommand, where OK and Cancel end the
 * dialog. UpdateData runs DoDataExchange, whose DDX/DDV helpers copy between fields and controls;
 * on bad input they show a message and throw, and UpdateData catches it.
 */
#include "dialog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "message_box.h"
#include "presenter.h"
#include "win_app.h"

using hhs::dialog::ControlKind;
using hhs::dialog::CurrentPresenter;
using hhs::dialog::DialogTemplate;

namespace {

// Dialogs with a window, in the order they were opened; the last shown one is active.
std::vector<CDialog*>& LiveDialogs() {
    // A function-local static, so the list exists before any dialog opens. Each dialog removes
    // itself when its window goes away or it is destroyed, which keeps ActiveDialog from reaching
    // a deleted dialog.
    static std::vector<CDialog*> dialogs;
    return dialogs;
}

// Thrown only by CDataExchange::Fail and caught only in UpdateData; it carries nothing because the
// message box was already shown.
struct DataExchangeFailure {};

// All four kinds are made as CButton by MakeControl, so code that casts on these kinds can rely on
// the CButton type.
bool IsButtonKind(ControlKind kind) {
    return kind == ControlKind::PushButton || kind == ControlKind::DefPushButton ||
           kind == ControlKind::CheckBox || kind == ControlKind::RadioButton;
}

bool IsPushButton(ControlKind kind) {
    return kind == ControlKind::PushButton || kind == ControlKind::DefPushButton;
}

// Static text and any other kind never receive keyboard focus, so they are never tab stops or
// arrow targets.
bool TakesFocus(ControlKind kind) {
    return IsButtonKind(kind) || kind == ControlKind::Edit || kind == ControlKind::ListBox ||
           kind == ControlKind::ComboBox;
}

// A null control counts as unusable, so callers can pass lookup results straight in.
bool Usable(const CWnd* control) {
    return control && control->IsWindowVisible() && control->IsWindowEnabled();
}

// Any kind not listed, static text included, becomes a CStatic.
std::unique_ptr<CWnd> MakeControl(ControlKind kind) {
    switch (kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton:
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
            return std::make_unique<CButton>();
        case ControlKind::Edit:
            return std::make_unique<CEdit>();
        case ControlKind::ListBox:
            return std::make_unique<CListBox>();
        case ControlKind::ComboBox:
            return std::make_unique<CComboBox>();
        default:
            return std::make_unique<CStatic>();
    }
}

}  // namespace

CDialog::CDialog() {
    // Marks the window state as a dialog; every other constructor delegates here.
    m_state.isDialog = true;
}

CDialog::CDialog(UINT templateId, CWnd* parent) : CDialog() {
    // The template is looked up by this id only when the dialog opens.
    m_nIDTemplate = templateId;
    m_pParentWnd = parent;
}

CDialog::CDialog(const DialogTemplate& tpl, CWnd* parent) : CDialog() {
    // Only the address is kept, so the template must outlive the dialog or be replaced before the
    // next open.
    m_pTemplate = &tpl;
    m_nIDTemplate = tpl.id;
    m_pParentWnd = parent;
}

CDialog::~CDialog() {
    // Closing here and leaving the live list lets a dialog be deleted while still shown.
    if (m_windowOpen) {
        CurrentPresenter().CloseWindow(*this);
        m_windowOpen = false;
    }
    auto& live = LiveDialogs();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

CDialog* CDialog::ActiveDialog() {
    auto& live = LiveDialogs();
    for (auto it = live.rbegin(); it != live.rend(); ++it) {
        // Searches from the most recently opened dialog, so a shown dialog opened later wins over
        // an earlier one. Hidden dialogs, such as ones ended by EndDialog, are skipped.
        if ((*it)->m_windowOpen && (*it)->IsWindowVisible()) return *it;
    }
    return nullptr;
}

void CDialog::BuildControls() {
    // Reopening a dialog starts from fresh controls, so check marks and text from an earlier
    // session do not carry over.
    m_controls.clear();
    for (const auto& ct : m_pTemplate->controls) {
        auto control = MakeControl(ct.kind);
        WindowState& st = control->m_state;
        st.id = ct.id;
        st.kind = ct.kind;
        st.style = ct.style;
        st.rect = ct.rect;
        st.text = ct.text;
        // WS_VISIBLE and WS_DISABLED in the template style set the initial visible and enabled
        // flags.
        st.visible = (ct.style & WS_VISIBLE) != 0;
        st.enabled = (ct.style & WS_DISABLED) == 0;
        st.resource = ct.resource;
        control->m_pParentWnd = this;
        // The handle is the control object's own address, so a handle received in a message
        // identifies the object.
        control->m_hWnd = reinterpret_cast<HWND>(control.get());
        m_controls.push_back(std::move(control));
    }
}

bool CDialog::Open(bool modal) {
    // A second open while the window exists is refused rather than rebuilding controls under it.
    if (m_windowOpen) return false;
    if (!m_pTemplate) m_pTemplate = hhs::dialog::FindDialogTemplate(m_nIDTemplate);
    if (!m_pTemplate) return false;
    m_nIDTemplate = m_pTemplate->id;
    m_modal = modal;
    // Clearing the end state and result lets one object be shown many times.
    m_ended = false;
    m_result = 0;
    m_pFocus = nullptr;
    m_state.id = static_cast<int>(m_pTemplate->id);
    m_state.text = m_pTemplate->caption;
    m_state.rect = m_pTemplate->rect;
    m_state.style = m_pTemplate->style;
    m_state.visible = false;
    BuildControls();
    m_hWnd = reinterpret_cast<HWND>(this);
    // If the presenter cannot make the window, the controls and handle are dropped, so the dialog
    // looks never opened.
    if (!CurrentPresenter().OpenWindow(*this)) {
        m_controls.clear();
        m_hWnd = nullptr;
        return false;
    }
    m_windowOpen = true;
    LiveDialogs().push_back(this);
    // OnInitDialog returning TRUE puts focus on the first tab stop; with nullptr as the start,
    // NextTabStop begins at index 0.
    if (OnInitDialog()) MoveFocus(NextTabStop(nullptr, false));
    // OnInitDialog may already have called EndDialog or DestroyWindow, so showing is skipped then.
    // Modal dialogs always show; modeless ones show only when the template has WS_VISIBLE.
    if (m_windowOpen && !m_ended && (modal || (m_pTemplate->style & WS_VISIBLE))) ShowWindow(SW_SHOW);
    return true;
}

INT_PTR CDialog::DoModal() {
    if (!Open(true)) return -1;
    // An EndDialog call during OnInitDialog skips the modal loop entirely and returns that result.
    if (!m_ended && m_windowOpen) CurrentPresenter().RunModalLoop(*this);
    int result = m_result;
    // The window closes only after the loop, because EndDialog merely hides it.
    if (m_windowOpen) {
        CurrentPresenter().CloseWindow(*this);
        m_windowOpen = false;
    }
    auto& live = LiveDialogs();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    // Teardown matches DestroyWindow, except that a modal dialog never posts the quit message.
    m_controls.clear();
    m_pFocus = nullptr;
    m_hWnd = nullptr;
    m_state.visible = false;
    return result;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    // A template kept from construction is reused only when its id matches; otherwise Open looks
    // the id up again.
    if (!m_pTemplate || m_pTemplate->id != templateId) m_pTemplate = nullptr;
    m_nIDTemplate = templateId;
    m_pParentWnd = parent;
    return Open(false) ? TRUE : FALSE;
}

BOOL CDialog::Create(const DialogTemplate& tpl, CWnd* parent) {
    m_pTemplate = &tpl;
    m_nIDTemplate = tpl.id;
    m_pParentWnd = parent;
    return Open(false) ? TRUE : FALSE;
}

BOOL CDialog::DestroyWindow() {
    if (!m_windowOpen) return FALSE;
    CurrentPresenter().CloseWindow(*this);
    m_windowOpen = false;
    auto& live = LiveDialogs();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    m_controls.clear();
    m_pFocus = nullptr;
    m_hWnd = nullptr;
    m_state.visible = false;
    // The main window going away ends the application's message loop.
    CWinApp* app = AfxGetApp();
    if (app && app->m_pMainWnd == this) {
        app->m_pMainWnd = nullptr;
        PostQuitMessage(0);
    }
    return TRUE;
}

void CDialog::EndDialog(int result) {
    m_result = result;
    m_ended = true;
    // Only hides; a modeless dialog keeps its window until DestroyWindow, and a modal one until
    // DoModal's loop returns.
    if (m_windowOpen && IsWindowVisible()) ShowWindow(SW_HIDE);
}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    try {
        // Fields exchanged before a failing control keep what was already copied; only the rest is
        // skipped.
        DoDataExchange(&dx);
    } catch (const DataExchangeFailure&) {
        return FALSE;
    }
    return TRUE;
}

CWnd* CDialog::GetDlgItem(int id) const {
    for (const auto& control : m_controls) {
        if (control->GetDlgCtrlID() == id) return control.get();
    }
    return nullptr;
}

void CDialog::SetDlgItemText(int id, LPCSTR text) {
    if (CWnd* control = GetDlgItem(id)) control->SetWindowText(text);
}

std::string CDialog::GetDlgItemText(int id) const {
    CWnd* control = GetDlgItem(id);
    return control ? control->State().text : std::string();
}

UINT CDialog::GetDlgItemText(int id, LPSTR buffer, int maxCount) const {
    CWnd* control = GetDlgItem(id);
    if (!control) {
        // An empty string is written only when the buffer can hold its terminator.
        if (buffer && maxCount > 0) buffer[0] = '\0';
        return 0;
    }
    return static_cast<UINT>(control->GetWindowText(buffer, maxCount));
}

void CDialog::CheckDlgButton(int id, UINT check) {
    if (auto* button = dynamic_cast<CButton*>(GetDlgItem(id))) button->SetCheck(static_cast<int>(check));
}

UINT CDialog::IsDlgButtonChecked(int id) const {
    auto* button = dynamic_cast<CButton*>(GetDlgItem(id));
    return button ? static_cast<UINT>(button->GetCheck()) : 0;
}

void CDialog::CheckRadioButton(int firstId, int lastId, int checkId) {
    for (const auto& control : m_controls) {
        int id = control->GetDlgCtrlID();
        if (id >= firstId && id <= lastId) {
            // Any button in the id range is set, check boxes included, not only radio buttons. The
            // bool becomes 1 for checkId and 0 for the others.
            if (auto* button = dynamic_cast<CButton*>(control.get())) button->SetCheck(id == checkId);
        }
    }
}

int CDialog::GetCheckedRadioButton(int firstId, int lastId) const {
    for (const auto& control : m_controls) {
        int id = control->GetDlgCtrlID();
        // The first checked control in template order wins; 0 means none is checked.
        if (id >= firstId && id <= lastId && control->State().check == BST_CHECKED) return id;
    }
    return 0;
}

void CDialog::MoveFocus(CWnd* control) {
    // Skipping an unchanged focus spares the presenter a needless FocusChanged call.
    if (control == m_pFocus) return;
    m_pFocus = control;
    if (m_windowOpen) CurrentPresenter().FocusChanged(*this);
}

void CDialog::GotoDlgCtrl(CWnd* control) {
    // Null and controls of other dialogs are ignored.
    if (control && control->GetOwningDialog() == this) MoveFocus(control);
}

void CDialog::NextDlgCtrl() {
    MoveFocus(NextTabStop(m_pFocus, false));
}
void CDialog::PrevDlgCtrl() {
    MoveFocus(NextTabStop(m_pFocus, true));
}

void CDialog::CenterWindow(CWnd*) {
    // Presenters centre every dialog over its owner (or the screen) when they show it.
}

void CDialog::UpdateWindow() {
    if (m_windowOpen) CurrentPresenter().Paint(*this);
}

std::vector<CWnd*> CDialog::GroupOf(CWnd* control) const {
    std::vector<CWnd*> group;
    if (!control) return group;
    size_t at = 0;
    while (at < m_controls.size() && m_controls[at].get() != control) ++at;
    if (at == m_controls.size()) return group;
    size_t start = at;
    while (start > 0 && !(m_controls[start]->State().style & WS_GROUP)) --start;
    for (size_t i = start; i < m_controls.size(); ++i) {
        if (i > start && (m_controls[i]->State().style & WS_GROUP)) break;
        group.push_back(m_controls[i].get());
    }
    return group;
}

CWnd* CDialog::NextTabStop(CWnd* from, bool backwards) const {
    const int count = static_cast<int>(m_controls.size());
    if (count == 0) return nullptr;
    int at = -1;
    for (int i = 0; i < count; ++i) {
        if (m_controls[static_cast<size_t>(i)].get() == from) at = i;
    }
    // Without a known start, the search sits just outside the list. Forward begins at index 0 and
    // backward at the last index.
    if (at < 0) at = backwards ? 0 : count - 1;
    for (int step = 1; step <= count; ++step) {
        // Adding count*2 keeps the left operand non-negative; with count 3, at 0 and step 1,
        // backward gives (0-1+6)%3 = 2.
        int i = backwards ? (at - step + count * 2) % count : (at + step) % count;
        CWnd* candidate = m_controls[static_cast<size_t>(i)].get();
        const WindowState& st = candidate->State();
        if (!(st.style & WS_TABSTOP) || !Usable(candidate) || !TakesFocus(st.kind)) continue;
        if (st.kind == ControlKind::RadioButton) {
            // A radio group is one tab stop: leaving it skips its other buttons, and Tab lands
            // on its checked button.
            if (from && from->State().kind == ControlKind::RadioButton) {
                std::vector<CWnd*> fromGroup = GroupOf(from);
                // Tabbing from a radio button skips the rest of its own group, even when the group
                // wraps around.
                if (std::find(fromGroup.begin(), fromGroup.end(), candidate) != fromGroup.end()) continue;
            }
            for (CWnd* member : GroupOf(candidate)) {
                if (member->State().kind == ControlKind::RadioButton && Usable(member) &&
                    member->State().check == BST_CHECKED) {
                    candidate = member;
                    break;
                }
            }
        }
        return candidate;
    }
    // With no eligible tab stop, focus stays where it was, possibly nullptr.
    return from;
}

CWnd* CDialog::DefaultButton() const {
    for (const auto& control : m_controls) {
        if (control->State().kind == ControlKind::DefPushButton) return control.get();
    }
    // Without a DefPushButton, the IDOK control is the default; this may be null.
    return GetDlgItem(IDOK);
}

BOOL CDialog::IsDialogMessage(MSG* msg) {
    // Only key-down messages sent to a control of this dialog are handled; everything else is left
    // to the caller.
    if (!msg || msg->message != WM_KEYDOWN || !m_windowOpen) return FALSE;
    CWnd* target = CWnd::FromHandle(msg->hwnd);
    if (!target || target->GetOwningDialog() != this) return FALSE;
    CWnd* focus = m_pFocus;
    ControlKind focusKind = focus ? focus->State().kind : ControlKind::Static;
    switch (msg->wParam) {
        case VK_TAB:
            MoveFocus(NextTabStop(focus, (msg->lParam & kKeyShiftFlag) != 0));
            return TRUE;
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: {
            if (!focus || focusKind == ControlKind::Edit || focusKind == ControlKind::ListBox ||
                focusKind == ControlKind::ComboBox) {
                // Returning FALSE lets RouteInput's caller pass the key on to UserKeyToControl.
                return FALSE;  // these controls use the arrows themselves
            }
            bool backwards = msg->wParam == VK_LEFT || msg->wParam == VK_UP;
            std::vector<CWnd*> group = GroupOf(focus);
            int n = static_cast<int>(group.size());
            int at = static_cast<int>(std::find(group.begin(), group.end(), focus) - group.begin());
            // Movement wraps inside the group and skips unusable controls; with a group of one,
            // nothing moves, but the key is still consumed.
            for (int step = 1; step < n; ++step) {
                CWnd* next = group[static_cast<size_t>(backwards ? (at - step + n) % n : (at + step) % n)];
                if (!Usable(next) || !TakesFocus(next->State().kind)) continue;
                MoveFocus(next);
                // Arrowing onto a radio button also selects it, unchecking its group and sending
                // BN_CLICKED, as a click would.
                if (next->State().kind == ControlKind::RadioButton) UserClicked(*next);
                break;
            }
            return TRUE;
        }
        case VK_RETURN: {
            CWnd* button = focus && IsPushButton(focusKind) ? focus : DefaultButton();
            // With no default button at all, Enter still sends IDOK. A hidden or disabled default
            // button swallows Enter without a command.
            if (!button) {
                SendCommand(IDOK, BN_CLICKED);
            } else if (Usable(button)) {
                SendCommand(button->GetDlgCtrlID(), BN_CLICKED);
            }
            return TRUE;
        }
        case VK_ESCAPE: {
            CWnd* cancel = GetDlgItem(IDCANCEL);
            // Esc cancels unless a Cancel control exists and is disabled; a dialog with no Cancel
            // button still cancels.
            if (!cancel || cancel->IsWindowEnabled()) SendCommand(IDCANCEL, BN_CLICKED);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

BOOL CDialog::PreTranslateMessage(MSG* msg) {
    return IsDialogMessage(msg);
}

BOOL CDialog::RouteInput(MSG& msg) {
    CWnd* target = CWnd::FromHandle(msg.hwnd);
    if (!target) target = this;
    // The target control gets the first chance, then the dialog; the dialog's own messages are
    // offered once.
    if (target != this && target->PreTranslateMessage(&msg)) return TRUE;
    return PreTranslateMessage(&msg);
}

void CDialog::UserClicked(CWnd& control) {
    if (!Usable(&control) || control.GetOwningDialog() != this) return;
    WindowState& st = control.m_state;
    if (TakesFocus(st.kind)) MoveFocus(&control);
    if (st.kind == ControlKind::CheckBox) {
        // Anything but checked becomes checked, so an indeterminate box goes to checked and a
        // checked one to unchecked.
        static_cast<CButton&>(control).SetCheck(st.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
    } else if (st.kind == ControlKind::RadioButton) {
        // Unchecks the other radio buttons of the same group before checking this one, keeping one
        // checked per group.
        for (CWnd* member : GroupOf(&control)) {
            if (member->State().kind == ControlKind::RadioButton && member != &control &&
                member->State().check != BST_UNCHECKED) {
                static_cast<CButton*>(member)->SetCheck(BST_UNCHECKED);
            }
        }
        static_cast<CButton&>(control).SetCheck(BST_CHECKED);
    }
    // Clicks on static text stop here; only buttons send BN_CLICKED.
    if (IsButtonKind(st.kind)) SendCommand(st.id, BN_CLICKED);
}

void CDialog::UserChangedText(CWnd& control, const std::string& text) {
    if (!Usable(&control) || control.State().kind != ControlKind::Edit) return;
    std::string accepted = text;
    int limit = control.State().limit;
    // A limit of zero or less means unlimited. With limit 5, "abcdefg" is stored as "abcde".
    if (limit > 0 && static_cast<int>(accepted.size()) > limit) accepted.resize(static_cast<size_t>(limit));
    // When truncation leaves the text unchanged, no EN_CHANGE is sent.
    if (accepted == control.State().text) return;
    control.SetWindowText(accepted.c_str());
    SendCommand(control.GetDlgCtrlID(), EN_CHANGE);
}

void CDialog::UserSelected(CWnd& control, int index) {
    ControlKind kind = control.State().kind;
    if (!Usable(&control) || (kind != ControlKind::ListBox && kind != ControlKind::ComboBox)) return;
    auto& list = static_cast<CListBox&>(control);
    // An index the control rejects changes neither focus nor selection and sends no notification.
    if (list.SetCurSel(index) == LB_ERR) return;
    MoveFocus(&control);
    SendCommand(control.GetDlgCtrlID(), LBN_SELCHANGE);
}

void CDialog::UserDoubleClicked(CWnd& control, int index) {
    if (control.State().kind != ControlKind::ListBox) return;
    UserSelected(control, index);
    // LBN_DBLCLK follows only when the selection really moved to the clicked index.
    if (Usable(&control) && control.State().curSel == index) SendCommand(control.GetDlgCtrlID(), LBN_DBLCLK);
}

void CDialog::UserFocused(CWnd* control) {
    if (!control || (control->GetOwningDialog() == this && TakesFocus(control->State().kind))) {
        // Null is accepted, meaning focus left every control; otherwise the control must belong
        // here and take focus.
        m_pFocus = control;
    }
}

void CDialog::UserKeyToControl(const MSG& msg) {
    if (msg.message != WM_KEYDOWN || !m_pFocus || !Usable(m_pFocus)) return;
    ControlKind kind = m_pFocus->State().kind;
    if (msg.wParam == VK_SPACE && IsButtonKind(kind)) {
        UserClicked(*m_pFocus);
    } else if ((msg.wParam == VK_UP || msg.wParam == VK_DOWN) &&
               (kind == ControlKind::ListBox || kind == ControlKind::ComboBox)) {
        auto* list = static_cast<CListBox*>(m_pFocus);
        int next = list->GetCurSel() + (msg.wParam == VK_DOWN ? 1 : -1);
        // With no selection, GetCurSel is below zero and either arrow selects item 0. At the ends
        // nothing wraps: selection 2 of 3 with Down gives 3, which is out of range, so nothing
        // happens.
        if (list->GetCurSel() < 0) next = 0;
        if (next >= 0 && next < list->GetCount()) UserSelected(*list, next);
    }
}

void CDialog::UserClosed() {
    OnClose();
}

void CDialog::Painted() {
    OnPaint();
}

void CDialog::SendCommand(int id, UINT notifyCode) {
    // lParam carries the control object, or 0 when no control has this id, as for IDOK sent
    // without an OK button.
    OnCommand(MAKEWPARAM(static_cast<WORD>(id), static_cast<WORD>(notifyCode)),
              reinterpret_cast<LPARAM>(GetDlgItem(id)));
}

BOOL CDialog::OnInitDialog() {
    // Loads the fields into the controls; TRUE asks Open to focus the first tab stop.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    // Validation failure leaves the dialog open with focus on the failing control.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::OnClose() {
    CWnd* cancel = GetDlgItem(IDCANCEL);
    // A close acts like a Cancel click, so overrides of OnCommand see it; a disabled Cancel button
    // keeps the dialog open.
    if (!cancel || cancel->IsWindowEnabled()) SendCommand(IDCANCEL, BN_CLICKED);
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM) {
    // Only clicks of IDOK and IDCANCEL are handled; every other command returns FALSE for derived
    // classes.
    if (HIWORD(wParam) != BN_CLICKED) return FALSE;
    switch (static_cast<int>(LOWORD(wParam))) {
        case IDOK:
            OnOK();
            return TRUE;
        case IDCANCEL:
            OnCancel();
            return TRUE;
        default:
            return FALSE;
    }
}

// ---- dialog data exchange ----

CWnd* CDataExchange::PrepareCtrl(int id) {
    // Recorded even when the control is missing, because Fail and DDV_MaxChars act on the last
    // prepared id.
    m_idLastControl = id;
    CWnd* control = m_pDlgWnd->GetDlgItem(id);
    if (!control)
        std::fprintf(stderr, "dialog %u: no control %d for data exchange\n",
                     m_pDlgWnd->Template() ? m_pDlgWnd->Template()->id : 0u, id);
    // Null makes each DDX helper skip this control, so the exchange goes on with the rest.
    return control;
}

CWnd* CDataExchange::PrepareEditCtrl(int id) {
    return PrepareCtrl(id);
}

void CDataExchange::Fail() {
    // Focus moves only when saving; a failure while loading just ends the exchange.
    if (m_bSaveAndValidate) m_pDlgWnd->GotoDlgCtrl(m_pDlgWnd->GetDlgItem(m_idLastControl));
    throw DataExchangeFailure{};
}

namespace {

void FailWith(CDataExchange* pDX, const std::string& message) {
    // The message is shown before the throw, so the user sees it while focus moves to the control.
    AfxMessageBox(message.c_str(), MB_ICONEXCLAMATION);
    pDX->Fail();
}

std::string Trimmed(const std::string& text) {
    // Only spaces and tabs are trimmed; "  42\t" becomes "42".
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool ParseLong(const std::string& text, long long& out) {
    std::string t = Trimmed(text);
    if (t.empty()) return false;
    // strtoll sets errno only on failure, so it is cleared first to let ERANGE be seen.
    errno = 0;
    char* end = nullptr;
    out = std::strtoll(t.c_str(), &end, 10);
    // The whole trimmed text must be a number; "12a" leaves end at 'a' and fails.
    return errno == 0 && end && *end == '\0';
}

}  // namespace

void DDX_Text(CDataExchange* pDX, int id, std::string& value) {
    CWnd* control = pDX->PrepareEditCtrl(id);
    if (!control) return;
    if (pDX->m_bSaveAndValidate) {
        control->GetWindowText(value);
    } else {
        control->SetWindowText(value.c_str());
    }
}

void DDX_Text(CDataExchange* pDX, int id, int& value) {
    CWnd* control = pDX->PrepareEditCtrl(id);
    if (!control) return;
    if (pDX->m_bSaveAndValidate) {
        long long parsed = 0;
        // Out-of-range values fail like bad text; "3000000000" parses but is above INT32_MAX.
        if (!ParseLong(control->State().text, parsed) || parsed < INT32_MIN || parsed > INT32_MAX) {
            FailWith(pDX, "Please enter an integer.");
        }
        value = static_cast<int>(parsed);
    } else {
        control->SetWindowText(std::to_string(value).c_str());
    }
}

void DDX_Text(CDataExchange* pDX, int id, UINT& value) {
    CWnd* control = pDX->PrepareEditCtrl(id);
    if (!control) return;
    if (pDX->m_bSaveAndValidate) {
        long long parsed = 0;
        // Negative input such as "-1" is refused instead of wrapping to a large unsigned value.
        if (!ParseLong(control->State().text, parsed) || parsed < 0 || parsed > UINT32_MAX) {
            FailWith(pDX, "Please enter a positive integer.");
        }
        value = static_cast<UINT>(parsed);
    } else {
        control->SetWindowText(std::to_string(value).c_str());
    }
}

void DDX_Text(CDataExchange* pDX, int id, char* buffer, int bufferSize) {
    CWnd* control = pDX->PrepareEditCtrl(id);
    if (!control || !buffer || bufferSize <= 0) return;
    if (pDX->m_bSaveAndValidate) {
        const std::string& text = control->State().text;
        // One byte is kept for the terminator, so a buffer of 8 accepts at most 7 characters.
        if (static_cast<int>(text.size()) > bufferSize - 1) {
            FailWith(pDX, "Enter no more than " + std::to_string(bufferSize - 1) + " characters.");
        }
        std::memcpy(buffer, text.data(), text.size());
        buffer[text.size()] = '\0';
    } else {
        // strnlen stops at bufferSize, so a buffer lacking a terminator is read no further than
        // its size.
        control->SetWindowText(std::string(buffer, strnlen(buffer, static_cast<size_t>(bufferSize))).c_str());
    }
}

void DDX_Check(CDataExchange* pDX, int id, int& value) {
    auto* button = dynamic_cast<CButton*>(pDX->PrepareCtrl(id));
    if (!button) return;
    if (pDX->m_bSaveAndValidate) {
        value = button->GetCheck();
    } else {
        // Any other value loads as unchecked; 5 shows an empty box.
        button->SetCheck(value == BST_CHECKED || value == BST_INDETERMINATE ? value : BST_UNCHECKED);
    }
}

void DDX_Radio(CDataExchange* pDX, int firstId, int& value) {
    CWnd* first = pDX->PrepareCtrl(firstId);
    if (!first) return;
    const auto& controls = pDX->m_pDlgWnd->Controls();
    size_t at = 0;
    while (at < controls.size() && controls[at].get() != first) ++at;
    // Starts at -1 so the first checked button sets it; later checked buttons are ignored.
    if (pDX->m_bSaveAndValidate) value = -1;
    int index = 0;
    for (size_t i = at; i < controls.size(); ++i) {
        CWnd* control = controls[i].get();
        if (i > at && (control->State().style & WS_GROUP)) break;
        // Controls that are not radio buttons are skipped without counting, so index numbers only
        // the radio buttons.
        if (control->State().kind != ControlKind::RadioButton) continue;
        auto* radio = static_cast<CButton*>(control);
        if (pDX->m_bSaveAndValidate) {
            if (radio->GetCheck() == BST_CHECKED && value == -1) value = index;
        } else {
            // A value of -1, or one past the last button, unchecks every button of the group.
            radio->SetCheck(index == value ? BST_CHECKED : BST_UNCHECKED);
        }
        ++index;
    }
}

void DDV_MaxChars(CDataExchange* pDX, const std::string& value, int maxChars) {
    if (pDX->m_bSaveAndValidate) {
        if (static_cast<int>(value.size()) > maxChars) {
            FailWith(pDX, "Enter no more than " + std::to_string(maxChars) + " characters.");
        }
    } else if (auto* edit = dynamic_cast<CEdit*>(pDX->m_pDlgWnd->GetDlgItem(pDX->m_idLastControl))) {
        edit->SetLimitText(static_cast<UINT>(maxChars));
    }
}

void DDV_MinMaxInt(CDataExchange* pDX, int value, int minValue, int maxValue) {
    // Checks only when saving, on the value the preceding DDX call stored; loading never fails.
    if (pDX->m_bSaveAndValidate && (value < minValue || value > maxValue)) {
        FailWith(pDX, "Enter an integer between " + std::to_string(minValue) + " and " +
                          std::to_string(maxValue) + ".");
    }
}
