// The settings dialog of the document conduit ("Change HotSync Action", template 129) and its
// folder picker CDirDlg (template 6002 "Choose Directory").
#pragma once
#include <string>

#include "doc_prefs.h"
#include "win_dialog.h"

// Control ids of template 129.
constexpr UINT kDocSettingsTemplateId = 129;
constexpr int kIdEnableConduit = 1000;
constexpr int kIdDownloadFolder = 1001;
constexpr int kIdBrowseDownload = 1002;
constexpr int kIdUploadFolder = 1003;
constexpr int kIdBrowseUpload = 1004;
constexpr int kIdMoveToSent = 1005;
constexpr int kIdDeleteDocument = 1006;
constexpr int kIdUseCompression = 1007;
constexpr int kIdSendToShortcut = 1008;
constexpr int kIdJoinAlways = 1009;
constexpr int kIdJoinNever = 1010;
constexpr int kIdJoinAuto = 1011;
constexpr int kIdDesktopShortcut = 1012;
constexpr int kIconDownload = 133;
constexpr int kIconUpload = 134;
constexpr UINT kDirDlgTemplateId = 6002;

// Folder picker: the file chooser's older form with its file controls hidden; OK accepts the
// folder shown.
class CDirDlg : public CFileDialog {
public:
    explicit CDirDlg(CWnd* parent = nullptr);
    // IDOK with the chosen folder (without a closing separator) in GetFolder().
    INT_PTR DoModal() override;
    const std::string& GetFolder() const { return m_folder; }

protected:
    BOOL OnInitDialog() override;
    void OnPaint() override;

private:
    CWnd* m_pParent;
    bool m_firstPaintDue = false;
    std::string m_folder;
};

class CDocSettingsDlg : public CDialog {
public:
    explicit CDocSettingsDlg(CWnd* parent = nullptr);

    int m_bEnabled = 0;
    char m_szDownloadFolder[kDocFolderSize] = {};
    char m_szUploadFolder[kDocFolderSize] = {};
    int m_nLineJoin = -1;
    int m_nAfterDownload = -1;
    int m_bCompress = 0;
    int m_bSendToShortcut = 0;
    int m_bDesktopShortcut = 0;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    void BrowseFor(char (&field)[kDocFolderSize]);
};

// Shows the settings of `userFolder` preset from them and from the current sync type. Cancel: -1.
// OK: the download folder must exist or be creatable (else a message and the dialog again); the
// settings are saved, *newSyncType is 0 (enabled) or 6, *confirmed 1, and the shortcuts are
// remade as ticked; 0.
int RunSettingsDialog(int currentSyncType, int* newSyncType, int* confirmed, const char* userFolder);
