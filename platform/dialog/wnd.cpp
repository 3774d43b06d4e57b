/*
 * Implements the window and control classes by editing each object's WindowState and then asking
 * the current presenter to show the change. Changes reach the presenter only once the owning
 * dialog has a window; before that they are just stored. Focus and active-window queries go
 * through CDialog, which holds the focused control. List and combo boxes keep their entries in the
 * state's vector and shift the selection index whenever entries are inserted or removed, so the
 * same entry stays selected.
 */
#include "wnd.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "dialog.h"
#include "message_box.h"
#include "presenter.h"

using hhs::dialog::ControlKind;

CWnd::~CWnd() = default;

CDialog* CWnd::GetOwningDialog() const {
    // A dialog owns itself; for a control the parent chain is walked up until a dialog is found,
    // or nullptr when there is none.
    if (m_state.isDialog) return const_cast<CDialog*>(static_cast<const CDialog*>(this));
    return m_pParentWnd ? m_pParentWnd->GetOwningDialog() : nullptr;
}

void CWnd::NotifyChanged() {
    CDialog* dialog = GetOwningDialog();
    // Skipped until the dialog has a window, so state set during setup is only stored, not
    // refreshed.
    if (dialog && dialog->HasWindow()) hhs::dialog::CurrentPresenter().Refresh(*this);
}

void CWnd::SetWindowText(LPCSTR text) {
    m_state.text = text ? text : "";
    NotifyChanged();
}

int CWnd::GetWindowText(LPSTR buffer, int maxCount) const {
    if (!buffer || maxCount <= 0) return 0;
    // Truncates to fit: "hello" with maxCount 4 copies "hel" and returns 3.
    int count = std::min<int>(static_cast<int>(m_state.text.size()), maxCount - 1);
    std::memcpy(buffer, m_state.text.data(), static_cast<size_t>(count));
    buffer[count] = '\0';
    return count;
}

BOOL CWnd::EnableWindow(BOOL enable) {
    BOOL wasDisabled = !m_state.enabled;
    m_state.enabled = enable != FALSE;
    NotifyChanged();
    return wasDisabled;
}

BOOL CWnd::ShowWindow(int cmdShow) {
    BOOL wasVisible = m_state.visible;
    // Any command other than SW_HIDE shows the window.
    m_state.visible = cmdShow != SW_HIDE;
    // A dialog is shown or hidden as a whole window instead of being refreshed like a control.
    if (m_state.isDialog) {
        CDialog* dialog = static_cast<CDialog*>(this);
        if (dialog->HasWindow()) hhs::dialog::CurrentPresenter().Show(*dialog, m_state.visible);
    } else {
        NotifyChanged();
    }
    return wasVisible;
}

CWnd* CWnd::SetFocus() {
    CDialog* dialog = GetOwningDialog();
    if (!dialog) return nullptr;
    CWnd* previous = dialog->m_pFocus;
    // Focus never moves to the dialog itself, but the previous focus is still returned.
    if (!m_state.isDialog) dialog->MoveFocus(this);
    return previous;
}

CWnd* CWnd::GetFocus() {
    CDialog* active = CDialog::ActiveDialog();
    return active ? active->m_pFocus : nullptr;
}

CWnd* CWnd::GetActiveWindow() {
    return CDialog::ActiveDialog();
}

void CWnd::UpdateWindow() {
    CDialog* dialog = GetOwningDialog();
    if (dialog) dialog->UpdateWindow();
}

BOOL CWnd::DestroyWindow() {
    return FALSE;
}

int CWnd::MessageBox(LPCSTR text, LPCSTR caption, UINT type) {
    return ::MessageBox(m_hWnd, text, caption, type);
}

BOOL CWnd::PreTranslateMessage(MSG*) {
    return FALSE;
}

void CButton::SetCheck(int check) {
    m_state.check = check;
    NotifyChanged();
}

void CEdit::SetLimitText(UINT maxChars) {
    // Clamping keeps large values such as UINT_MAX from turning negative when stored in the int.
    m_state.limit = static_cast<int>(std::min<UINT>(maxChars, 0x7FFFFFFEu));
    NotifyChanged();
}

bool CListBox::Sorted() const {
    // Combo boxes share this class but use their own sort style bit.
    return m_state.style & (m_state.kind == ControlKind::ComboBox ? CBS_SORT : LBS_SORT);
}

int CListBox::AddString(LPCSTR item) {
    std::string text = item ? item : "";
    auto& items = m_state.items;
    size_t at = items.size();
    if (Sorted()) {
        // upper_bound places a new entry after any that compare equal ignoring case, so equal
        // entries keep their insertion order; adding "b" to {"a","B","c"} lands at index 2.
        at = static_cast<size_t>(std::upper_bound(items.begin(), items.end(), text,
                                                  [](const std::string& a, const std::string& b) {
                                                      return strcasecmp(a.c_str(), b.c_str()) < 0;
                                                  }) -
                                 items.begin());
    }
    items.insert(items.begin() + static_cast<long>(at), text);
    // An entry inserted at or before the selected one moves the selection down with it; no
    // selection (-1) is left alone.
    if (m_state.curSel >= static_cast<int>(at)) ++m_state.curSel;
    NotifyChanged();
    return static_cast<int>(at);
}

int CListBox::InsertString(int index, LPCSTR item) {
    auto& items = m_state.items;
    // An out-of-range index, including -1, appends; InsertString never sorts.
    if (index < 0 || index > static_cast<int>(items.size())) index = static_cast<int>(items.size());
    items.insert(items.begin() + index, item ? item : "");
    if (m_state.curSel >= index) ++m_state.curSel;
    NotifyChanged();
    return index;
}

int CListBox::DeleteString(int index) {
    auto& items = m_state.items;
    if (index < 0 || index >= static_cast<int>(items.size())) return LB_ERR;
    items.erase(items.begin() + index);
    // Deleting the selected entry clears the selection; deleting one above it moves the index up
    // by one.
    if (m_state.curSel == index)
        m_state.curSel = -1;
    else if (m_state.curSel > index)
        --m_state.curSel;
    NotifyChanged();
    return static_cast<int>(items.size());
}

void CListBox::ResetContent() {
    m_state.items.clear();
    m_state.curSel = -1;
    NotifyChanged();
}

int CListBox::SetCurSel(int index) {
    if (index < -1 || index >= GetCount()) return LB_ERR;
    m_state.curSel = index;
    NotifyChanged();
    return index;
}

int CListBox::GetText(int index, std::string& text) const {
    if (index < 0 || index >= GetCount()) return LB_ERR;
    text = m_state.items[static_cast<size_t>(index)];
    return static_cast<int>(text.size());
}

int CListBox::GetTextLen(int index) const {
    if (index < 0 || index >= GetCount()) return LB_ERR;
    return static_cast<int>(m_state.items[static_cast<size_t>(index)].size());
}

int CListBox::FindStringExact(int startAfter, LPCSTR item) const {
    int count = GetCount();
    for (int step = 1; step <= count; ++step) {
        // The search wraps around, starting after startAfter (at 0 for any negative) and ending on
        // startAfter itself: with 5 items and startAfter 3 it checks 4, 0, 1, 2, 3. With no items
        // the loop does not run.
        int i = ((startAfter < 0 ? -1 : startAfter) + step) % count;
        if (strcasecmp(m_state.items[static_cast<size_t>(i)].c_str(), item ? item : "") == 0) return i;
    }
    return LB_ERR;
}

int CListBox::SelectString(int startAfter, LPCSTR prefix) {
    int count = GetCount();
    size_t len = prefix ? std::strlen(prefix) : 0;
    for (int step = 1; step <= count; ++step) {
        int i = ((startAfter < 0 ? -1 : startAfter) + step) % count;
        // Prefix match ignoring case; a null or empty prefix matches the first entry checked.
        if (strncasecmp(m_state.items[static_cast<size_t>(i)].c_str(), prefix ? prefix : "", len) == 0) {
            return SetCurSel(i);
        }
    }
    return LB_ERR;
}
