/*
 * Runs the conduit's settings dialog, where five check boxes map to bits of the option word and an
 * edit box holds the password. RunFinanceSettingsDialog presets the members from the prefs and
 * shows the dialog modally. Only on OK does it write the members back and derive the sync type.
 * MFC data exchange moves the members to and from the controls. The skip box is enabled only while
 * the download-accounts box is checked.
 */
#include "fin_settings_dlg.h"

#include <algorithm>
#include <cstring>

#include "fin_target.h"
#include "hhs/bounded_text.h"

namespace {

struct BitBox {
    int id;
    DWORD bit;
};
// The order of this table must match the member arrays in Preset and Apply, which index both by
// the same i.
constexpr BitBox kBitBoxes[] = {
    {kIdUpload, finance::kFlagUpload},
    {kIdDeleteUploaded, finance::kFlagDeleteUploaded},
    {kIdDownloadAccounts, conduit::kFlagDownloadAccounts},
    {kIdSkipAssetLiability, finance::kFlagSkipAssetLiability},
    {kIdDownloadCategories, conduit::kFlagDownloadCategories},
};

}  // namespace

CFinanceSettingsDlg::CFinanceSettingsDlg(CWnd* parent) : CDialog(kFinSettingsTemplateId, parent) {}

void CFinanceSettingsDlg::Preset(const conduit::ConduitPrefs& prefs) {
    int* fields[] = {&m_bUpload, &m_bDeleteUploaded, &m_bDownloadAccounts, &m_bSkipAssetLiability,
                     &m_bDownloadCategories};
    for (std::size_t i = 0; i < std::size(kBitBoxes); ++i)
        *fields[i] = (prefs.flags & kBitBoxes[i].bit) ? 1 : 0;
    m_password = hhs::BoundedText(prefs.password, sizeof prefs.password);
}

void CFinanceSettingsDlg::Apply(conduit::ConduitPrefs& prefs, std::int32_t& syncType) {
    const int values[] = {m_bUpload, m_bDeleteUploaded, m_bDownloadAccounts, m_bSkipAssetLiability,
                          m_bDownloadCategories};
    for (std::size_t i = 0; i < std::size(kBitBoxes); ++i) {
        if (values[i]) {
            // Bits that none of the five boxes covers are left as they were.
            prefs.flags |= kBitBoxes[i].bit;
        } else {
            prefs.flags &= ~kBitBoxes[i].bit;
        }
    }
    conduit::CopyField(prefs.password, sizeof prefs.password, m_password.c_str());
    const DWORD transfers =
        conduit::kFlagDownloadAccounts | conduit::kFlagDownloadCategories | finance::kFlagUpload;
    // The sync type is 0 when download accounts, download categories or upload is set; otherwise
    // it is the do-nothing type.
    syncType = (prefs.flags & transfers) ? 0 : kSyncTypeDoNothing;
}

BOOL CFinanceSettingsDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // This runs after the base call, so the controls exist and already hold their preset check
    // states.
    EnableSkipBox();
    return TRUE;
}

void CFinanceSettingsDlg::DoDataExchange(CDataExchange* pDX) {
    DDX_Check(pDX, kIdUpload, m_bUpload);
    DDX_Check(pDX, kIdDeleteUploaded, m_bDeleteUploaded);
    DDX_Check(pDX, kIdDownloadAccounts, m_bDownloadAccounts);
    DDX_Check(pDX, kIdSkipAssetLiability, m_bSkipAssetLiability);
    DDX_Check(pDX, kIdDownloadCategories, m_bDownloadCategories);
    DDX_Text(pDX, kIdPassword, m_password);
    DDV_MaxChars(pDX, m_password, kMaxPasswordLength);
}

BOOL CFinanceSettingsDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    // Only clicks on the download-accounts box are handled here; every command is still passed on
    // to the base.
    if (LOWORD(wParam) == kIdDownloadAccounts && HIWORD(wParam) == BN_CLICKED) EnableSkipBox();
    return CDialog::OnCommand(wParam, lParam);
}

void CFinanceSettingsDlg::EnableSkipBox() {
    // If the control is not found, nothing is changed.
    if (CWnd* skip = GetDlgItem(kIdSkipAssetLiability))
        skip->EnableWindow(IsDlgButtonChecked(kIdDownloadAccounts) ? TRUE : FALSE);
}

bool RunFinanceSettingsDialog(conduit::ConduitPrefs& prefs, std::int32_t& syncType) {
    CFinanceSettingsDlg dialog(CWnd::GetActiveWindow());
    dialog.Preset(prefs);
    const bool confirmed = dialog.DoModal() == IDOK;
    if (confirmed) dialog.Apply(prefs, syncType);
    // The password member is overwritten with zeros on both paths, whether or not the user
    // confirmed.
    std::fill(dialog.m_password.begin(), dialog.m_password.end(), '\0');
    return confirmed;
}
