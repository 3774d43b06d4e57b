// CFileDialog: the open / save file chooser in the platform's older (non-Explorer) form, built on
// CDialog: file name edit 1152, file list 1120, file-type combo 1136, current folder text 1088,
// folder list 1121, drive combo 1137. A derived class may bring its own template with the same
// control ids (OFN_ENABLETEMPLATE + lpTemplateName) and hide or preset controls in OnInitDialog,
// which makes folder pickers possible. The lists show the real file system; Windows-style paths
// typed or preset are mapped with hhs::ToPosixPath.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "dialog.h"

struct OPENFILENAME {
    HWND hwndOwner = nullptr;
    LPCSTR lpstrFilter = nullptr;  // pairs of zero-terminated texts, ended by an empty one
    DWORD nFilterIndex = 1;        // 1-based
    LPSTR lpstrFile = nullptr;     // in: initial name; out: the chosen path
    DWORD nMaxFile = 0;
    LPCSTR lpstrInitialDir = nullptr;
    LPCSTR lpstrTitle = nullptr;
    DWORD Flags = 0;
    LPCSTR lpstrDefExt = nullptr;
    LPCSTR lpTemplateName = nullptr;  // MAKEINTRESOURCE(id) with OFN_ENABLETEMPLATE
};

constexpr DWORD OFN_READONLY = 0x00000001u;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002u;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004u;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008u;
constexpr DWORD OFN_SHOWHELP = 0x00000010u;
constexpr DWORD OFN_ENABLEHOOK = 0x00000020u;
constexpr DWORD OFN_ENABLETEMPLATE = 0x00000040u;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800u;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000u;
constexpr DWORD OFN_NONETWORKBUTTON = 0x00020000u;

inline LPCSTR MAKEINTRESOURCE(UINT id) {
    return reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(id));
}

// Control ids of the file chooser templates.
constexpr int kFileTypeLabelId = 1089;
constexpr int kFileNameLabelId = 1090;
constexpr int kFileNameEditId = 1152;
constexpr int kFileListId = 1120;
constexpr int kFileTypeComboId = 1136;
constexpr int kCurrentFolderTextId = 1088;
constexpr int kFolderListId = 1121;
constexpr int kDriveLabelId = 1091;
constexpr int kDriveComboId = 1137;
constexpr int kHelpButtonId = 1038;
constexpr int kReadOnlyBoxId = 1040;
constexpr int kNetworkButtonId = 1037;

class CFileDialog : public CDialog {
public:
    // filter: "Text (*.txt)|*.txt|All Files (*.*)|*.*||" as the class library writes it.
    explicit CFileDialog(BOOL openFileDialog, LPCSTR defExt = nullptr, LPCSTR fileName = nullptr,
                         DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCSTR filter = nullptr,
                         CWnd* parent = nullptr);

    // IDOK when a name was accepted (its path is in m_ofn.lpstrFile and GetPathName), else IDCANCEL.
    INT_PTR DoModal() override;
    std::string GetPathName() const { return m_pathName; }
    std::string GetFileName() const;
    std::string GetFileExt() const;
    std::string GetFileTitle() const;
    BOOL GetReadOnlyPref() const { return (m_ofn.Flags & OFN_READONLY) != 0; }
    // The folder the lists show while the dialog runs.
    const std::string& CurrentFolder() const { return m_folder; }

    OPENFILENAME m_ofn;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    // Shows `folder` in the lists; FALSE (and a beep) when it cannot be read.
    BOOL ChangeFolder(const std::string& folder);

private:
    void FillDrives();
    void FillFolders();
    void FillFiles();
    std::string Pattern() const;

    BOOL m_bOpenFileDialog;
    char m_szFileName[MAX_PATH] = {};
    std::string m_filterStorage;  // the filter with zero separators, m_ofn.lpstrFilter points here
    std::vector<std::pair<std::string, std::string>> m_filters;  // shown text, pattern
    std::vector<std::string> m_folderPaths;  // the folder each entry of the folder list stands for
    std::vector<std::string> m_drivePaths;
    std::string m_folder;
    std::string m_pathName;
};
