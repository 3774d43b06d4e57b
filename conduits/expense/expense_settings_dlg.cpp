/*
 * Defines the expense conduit's settings dialog and its template, and the function that runs it
 * against the saved preferences. The template is registered during static initialisation. The
 * dialog class moves the enable checkbox and the data-file text through its two members. Browse
 * warns the user, then opens a file picker seeded with the current text and writes back a chosen
 * path only if it fits. RunExpenseSettingsDialog presets those members from the preferences and
 * the sync type, runs the dialog modally, and copies the results back only when OK is pressed.
 */
#include "expense_settings_dlg.h"

#include <cstring>

#include "conduit_interface.h"
#include "file_dialog.h"
#include "message_box.h"

namespace {

using hhs::dialog::ControlKind;
using hhs::dialog::DialogTemplate;

constexpr DWORD kTab = WS_VISIBLE | WS_TABSTOP;
constexpr DWORD kGroupTab = WS_VISIBLE | WS_TABSTOP | WS_GROUP;

constexpr char kChangeWarning[] =
    "WARNING!  Changing the data file will cause all future synchronization to occur with the new file.  "
    "This will cause any pending transactions on the handheld to be posted to the newly selected file, and "
    "could result in data loss on the handheld.";
constexpr char kDataFileFilter[] = "Tabrio Files (*.tbx)|*.tbx|All Files (*.*)|*.*||";

const DialogTemplate kSettingsTemplate = {
    kExpenseSettingsTemplateId,
    "Change HotSync Action",
    {0, 0, 250, 112},
    8,
    "MS Sans Serif",
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
    0,
    {
        {IDC_STATIC,
         ControlKind::GroupBox,
         {7, 4, 236, 28},
         "HotSync Action for Mervane Tabrio",
         WS_VISIBLE,
         0},
        {kIdExpenseEnable, ControlKind::CheckBox, {16, 16, 120, 10}, "Enable Conduit", kGroupTab, 0},
        {IDC_STATIC, ControlKind::Static, {10, 42, 120, 8}, "Tabrio Data File:", WS_VISIBLE, 0},
        {kIdExpenseDataFile, ControlKind::Edit, {10, 54, 176, 13}, "", kGroupTab | ES_AUTOHSCROLL, 0},
        {kIdExpenseBrowse, ControlKind::PushButton, {192, 54, 50, 13}, "Browse", kTab, 0},
        {IDOK, ControlKind::DefPushButton, {134, 88, 50, 14}, "OK", kGroupTab, 0},
        {IDCANCEL, ControlKind::PushButton, {192, 88, 50, 14}, "Cancel", kTab, 0},
        {IDC_STATIC, ControlKind::Static, {10, 92, 40, 8}, "v 1.0", WS_VISIBLE, 0},
    },
};

// A namespace-scope object, so the template is registered during static initialisation, before any
// dialog with this id is created.
const hhs::dialog::DialogTemplateRegistration g_registerSettings(kSettingsTemplate);

}  // namespace

CExpenseSettingsDlg::CExpenseSettingsDlg(CWnd* parent) : CDialog(kExpenseSettingsTemplateId, parent) {}

void CExpenseSettingsDlg::DoDataExchange(CDataExchange* pDX) {
    // Runs both ways: it fills the controls from the members when the dialog opens, and reads them
    // back into the members on OK.
    DDX_Check(pDX, kIdExpenseEnable, m_bEnabled);
    DDX_Text(pDX, kIdExpenseDataFile, m_szDataFile);
}

BOOL CExpenseSettingsDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    // Only a click on Browse is handled here; every other command, OK and Cancel included, goes to
    // the base class.
    if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kIdExpenseBrowse) {
        Browse();
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CExpenseSettingsDlg::Browse() {
    // Holds 255 characters plus the terminator, so longer edit text is cut at 255.
    char current[kExpenseDataFileLength + 1] = {};
    GetDlgItemText(kIdExpenseDataFile, current, sizeof current);
    // The warning appears on every Browse click, before the picker opens, even if the picker is
    // then cancelled.
    MessageBox(kChangeWarning, "WARNING", MB_OK);
    CFileDialog picker(TRUE, nullptr, current, OFN_HIDEREADONLY, kDataFileFilter, this);
    if (picker.DoModal() != IDOK) return;
    // Paths keep their letter case: the file system tells names apart by it.
    const std::string chosen = picker.GetPathName();
    // A path longer than 255 characters is refused rather than truncated, because m_szDataFile
    // could not hold it; the edit box keeps its old text.
    if (chosen.size() > static_cast<std::size_t>(kExpenseDataFileLength)) {
        MessageBox("The path of the chosen file is too long.", "WARNING", MB_OK | MB_ICONWARNING);
        return;
    }
    SetDlgItemText(kIdExpenseDataFile, chosen.c_str());
}

bool RunExpenseSettingsDialog(conduit::ConduitPrefs& prefs, std::int32_t& syncType) {
    CExpenseSettingsDlg dialog(CWnd::GetActiveWindow());
    // Any sync type other than kSyncTypeDoNothing shows as checked.
    dialog.m_bEnabled = syncType != kSyncTypeDoNothing ? 1 : 0;
    conduit::CopyField(dialog.m_szDataFile, sizeof dialog.m_szDataFile, prefs.outputPath);
    // Cancel leaves both the preferences and syncType untouched.
    if (dialog.DoModal() != IDOK) return false;
    // A checked box always yields 0, so an earlier enabled type other than 0 is replaced.
    syncType = dialog.m_bEnabled ? 0 : kSyncTypeDoNothing;
    conduit::CopyField(prefs.outputPath, sizeof prefs.outputPath, dialog.m_szDataFile);
    return true;
}
