/*
 * Runs the document conduit's settings dialog and its folder picker. RunSettingsDialog loads the
 * saved settings and refuses to go on when the file exists but cannot be read. Otherwise it copies
 * the settings into the CDocSettingsDlg members and repeats the modal dialog until OK is pressed
 * with a download folder that can be created. It then saves the settings and remakes both
 * shortcuts. The Browse buttons open a CDirDlg, which hides the file chooser's file controls and
 * reports the folder part of the accepted path. COM is started for the length of the call and
 * released on each return.
 */
#include "doc_settings_dlg.h"

#include <cstdio>
#include <cstring>

#include "doc_files.h"
#include "doc_shortcuts.h"
#include "settings_unreadable.h"
#include "shell_com.h"
#include "sync_api.h"
#include "win_path.h"

// ---- CDirDlg ----

CDirDlg::CDirDlg(CWnd* parent)
    : CFileDialog(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_ENABLETEMPLATE, nullptr, parent),
      m_pParent(parent) {
    // OFN_ENABLETEMPLATE, set in the constructor, makes the file dialog use this custom template.
    m_ofn.lpTemplateName = MAKEINTRESOURCE(kDirDlgTemplateId);
    m_ofn.lpstrTitle = "Choose Directory";
}

BOOL CDirDlg::OnInitDialog() {
    CFileDialog::OnInitDialog();
    CenterWindow(m_pParent);
    // Hides the file-type and file-name controls and the file list, leaving only folder
    // navigation; a control missing from the template is skipped.
    for (int id : {kFileTypeLabelId, kFileNameLabelId, kFileNameEditId, kFileListId, kFileTypeComboId}) {
        if (CWnd* control = GetDlgItem(id)) control->ShowWindow(SW_HIDE);
    }
    // OK always has a file name to accept; the folder it lies in is the answer.
    SetDlgItemText(kFileNameEditId, "Junk");
    GotoDlgCtrl(GetDlgItem(kFolderListId));
    m_firstPaintDue = true;
    return FALSE;  // the focus was set here
}

void CDirDlg::OnPaint() {
    if (!m_firstPaintDue) return;
    m_firstPaintDue = false;
    // Selects the first entry of the folder list once, on the first paint after initialisation.
    if (auto* folders = static_cast<CListBox*>(GetDlgItem(kFolderListId))) folders->SetCurSel(0);
}

INT_PTR CDirDlg::DoModal() {
    // Cleared first, so a cancelled pick leaves GetFolder empty.
    m_folder.clear();
    const INT_PTR result = CFileDialog::DoModal();
    if (result != IDOK) return result;
    std::string path = GetPathName();
    const size_t cut = path.find_last_of("\\/");
    // Keeps what lies before the last separator. "C:\Docs\Junk" gives "C:\Docs", "\Junk" gives "\"
    // because a cut at 0 keeps the root, and a path with no separator gives an empty folder.
    m_folder = cut == std::string::npos ? std::string() : path.substr(0, cut == 0 ? 1 : cut);
    return IDOK;
}

// ---- CDocSettingsDlg ----

CDocSettingsDlg::CDocSettingsDlg(CWnd* parent) : CDialog(kDocSettingsTemplateId, parent) {}

void CDocSettingsDlg::DoDataExchange(CDataExchange* pDX) {
    DDX_Check(pDX, kIdEnableConduit, m_bEnabled);
    DDX_Text(pDX, kIdDownloadFolder, m_szDownloadFolder);
    DDX_Text(pDX, kIdUploadFolder, m_szUploadFolder);
    // DDX_Radio stores the index within the group whose first button is the given id. That index
    // is copied straight into prefs.lineJoin and prefs.afterDownload, so the buttons' order must
    // follow their numbering.
    DDX_Radio(pDX, kIdJoinAuto, m_nLineJoin);
    DDX_Radio(pDX, kIdMoveToSent, m_nAfterDownload);
    DDX_Check(pDX, kIdUseCompression, m_bCompress);
    DDX_Check(pDX, kIdSendToShortcut, m_bSendToShortcut);
    DDX_Check(pDX, kIdDesktopShortcut, m_bDesktopShortcut);
}

BOOL CDocSettingsDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    // Only the two Browse clicks are handled here; every other command goes to the base dialog.
    if (HIWORD(wParam) == BN_CLICKED) {
        if (LOWORD(wParam) == kIdBrowseDownload) {
            BrowseFor(m_szDownloadFolder);
            return TRUE;
        }
        if (LOWORD(wParam) == kIdBrowseUpload) {
            BrowseFor(m_szUploadFolder);
            return TRUE;
        }
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CDocSettingsDlg::BrowseFor(char (&field)[kDocFolderSize]) {
    // Pulls every field from the controls first, because the UpdateData(FALSE) below writes all
    // members back and would otherwise wipe unsaved edits. A failed validation cancels the browse.
    if (!UpdateData(TRUE)) return;
    CDirDlg picker(this);
    // The picker opens in the folder of the field. It is handed over as the start folder rather
    // than by changing the process's current directory, which belongs to the host.
    const std::string start = hhs::ToPosixPath(field);
    // An empty field leaves the start folder to the dialog's default.
    if (field[0] != '\0') picker.m_ofn.lpstrInitialDir = start.c_str();
    if (picker.DoModal() != IDOK) return;
    // Paths keep their letter case: the file system tells names apart by it.
    SetDocFolder(field, picker.GetFolder());
    UpdateData(FALSE);
}

// ---- RunSettingsDialog ----

namespace {

std::string UserNameOfFolder(const char* userFolder) {
    DWORD id = 0;
    // Any nonzero status gives an empty user name, which the shortcut names then show as an empty
    // %s.
    if (UserDataGetIdFromFolder(userFolder, &id) != 0) return {};
    char name[99] = {};
    // The size is passed in as the buffer length; the last byte is forced to zero afterwards in
    // case the name filled the buffer.
    short size = sizeof name;
    if (UserDataGetUserName(id, name, &size) != 0) return {};
    name[sizeof name - 1] = '\0';
    return name;
}

}  // namespace

int RunSettingsDialog(int currentSyncType, int* newSyncType, int* confirmed, const char* userFolder) {
    CWnd* parent = CWnd::GetActiveWindow();
    // S_FALSE also counts as success, so every successful call is paired with CoUninitialize on
    // each return path.
    const HRESULT com = CoInitialize(nullptr);
    const bool comStarted = SUCCEEDED(com);
    const std::string userName = UserNameOfFolder(userFolder);

    DocPrefs prefs;
    DocPrefsFailure failure;
    if (!LoadDocPrefs(prefs, userFolder, &failure)) {
        // Settings that cannot be read are not shown as defaults, which OK would store over them.
        const std::string text =
            conduit::UnreadableSettingsText(DocPrefsPath(userFolder), failure.cause, failure.fileError);
        MessageBox(parent != nullptr ? parent->GetSafeHwnd() : nullptr, text.c_str(), "ERROR",
                   MB_OK | MB_ICONERROR);
        if (comStarted) CoUninitialize();
        return -1;
    }
    CDocSettingsDlg dialog(parent);
    // Sync type 6 is shown as disabled; after OK the checkbox is mapped back to 0 or 6.
    dialog.m_bEnabled = currentSyncType != 6 ? 1 : 0;
    std::memcpy(dialog.m_szDownloadFolder, prefs.downloadFolder, kDocFolderSize);
    std::memcpy(dialog.m_szUploadFolder, prefs.uploadFolder, kDocFolderSize);
    dialog.m_bCompress = prefs.compress != 0 ? 1 : 0;
    dialog.m_nAfterDownload = prefs.afterDownload;
    dialog.m_nLineJoin = prefs.lineJoin;
    dialog.m_bSendToShortcut = prefs.sendToShortcut != 0 ? 1 : 0;
    dialog.m_bDesktopShortcut = prefs.desktopShortcut != 0 ? 1 : 0;

    // Each failed folder creation reopens the dialog with what the user typed, since the members
    // keep their values.
    for (;;) {
        if (dialog.DoModal() != IDOK) {
            if (comStarted) CoUninitialize();
            return -1;
        }
        // What the user typed is shown, stored and logged in the one path style from here on.
        SetDocFolder(dialog.m_szDownloadFolder, hhs::ToUserPathStyle(dialog.m_szDownloadFolder));
        SetDocFolder(dialog.m_szUploadFolder, hhs::ToUserPathStyle(dialog.m_szUploadFolder));
        // Only the download folder is created here; the upload folder is stored as typed.
        if (EnsureFolder(dialog.m_szDownloadFolder)) break;
        char message[512];
        std::snprintf(
            message, sizeof message,
            "ERROR : The directory '%s' could not be created.  Please check the path and try again, or "
            "use the 'Browse' button to select an existing directory",
            dialog.m_szDownloadFolder);
        MessageBox(parent != nullptr ? parent->GetSafeHwnd() : nullptr, message, "ERROR",
                   MB_OK | MB_ICONERROR);
    }

    *newSyncType = dialog.m_bEnabled ? 0 : 6;
    *confirmed = 1;
    std::memcpy(prefs.downloadFolder, dialog.m_szDownloadFolder, kDocFolderSize);
    std::memcpy(prefs.uploadFolder, dialog.m_szUploadFolder, kDocFolderSize);
    // Re-terminating keeps the stored fields within 259 characters, whatever the dialog left in
    // them.
    prefs.downloadFolder[kDocFolderSize - 1] = '\0';
    prefs.uploadFolder[kDocFolderSize - 1] = '\0';
    prefs.compress = dialog.m_bCompress;
    prefs.afterDownload = dialog.m_nAfterDownload;
    prefs.lineJoin = dialog.m_nLineJoin;
    prefs.sendToShortcut = dialog.m_bSendToShortcut;
    prefs.desktopShortcut = dialog.m_bDesktopShortcut;
    SaveDocPrefs(prefs, userFolder);

    // Both shortcuts point at the download folder with a trailing '/'.
    const std::string target = std::string(prefs.downloadFolder) + "/";
    HWND owner = parent != nullptr ? parent->GetSafeHwnd() : nullptr;
    // Each shortcut is deleted before it is remade, so unticking a box removes the existing
    // shortcut and a ticked one is written fresh.
    DeleteDesktopShortcut(userName.c_str());
    if (prefs.desktopShortcut && !CreateDesktopShortcut(userName.c_str(), target.c_str())) {
        MessageBox(owner, "An unexpected error occurred attempting to create the desktop shortcut", "Error",
                   MB_OK | MB_ICONERROR);
    }
    DeleteSendToShortcut(userName.c_str());
    if (prefs.sendToShortcut && !CreateSendToShortcut(userName.c_str(), target.c_str())) {
        MessageBox(owner, "An unexpected error occurred attempting to create the 'Send To' shortcut", "Error",
                   MB_OK | MB_ICONERROR);
    }
    if (comStarted) CoUninitialize();
    return 0;
}
