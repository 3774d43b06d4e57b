/*
 * Runs the open or save file chooser as a CDialog built from a template. The constructor stores
 * the caller's settings in m_ofn; DoModal parses the filter pairs into m_filters and picks the
 * template; OnInitDialog then fills the drive, folder and file lists from the real file system,
 * starting at a chosen folder. OnCommand reacts to list and combo changes, mostly through
 * ChangeFolder, which refills the folder and file lists and re-selects a drive. OnOK checks the
 * typed name against the flags, writes the chosen path to m_ofn.lpstrFile and m_pathName, and ends
 * the dialog. m_filters must be filled by DoModal before OnInitDialog and Pattern read it.
 */
#include "file_dialog.h"

#include <fnmatch.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "message_box.h"
#include "win_path.h"

namespace fs = std::filesystem;
using hhs::dialog::ControlKind;
using hhs::dialog::ControlTemplate;
using hhs::dialog::DialogTemplate;

namespace {

// Style shared by every control that Tab can reach.
constexpr DWORD kTab = WS_VISIBLE | WS_TABSTOP;

// The built-in chooser, laid out as the platform's older open-file dialog.
const DialogTemplate kFileOpenTemplate = {
    1536,
    "Open",
    {36, 24, 268, 134},
    8,
    "MS Sans Serif",
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
    0,
    {
        ControlTemplate{
            kFileNameLabelId, ControlKind::Static, {6, 6, 76, 9}, "File &name:", WS_VISIBLE | WS_GROUP},
        ControlTemplate{kFileNameEditId, ControlKind::Edit, {6, 16, 90, 12}, "", kTab | ES_AUTOHSCROLL},
        ControlTemplate{kFileListId, ControlKind::ListBox, {6, 32, 90, 68}, "", kTab | LBS_SORT | WS_VSCROLL},
        ControlTemplate{kFileTypeLabelId,
                        ControlKind::Static,
                        {6, 104, 90, 9},
                        "List files of &type:",
                        WS_VISIBLE | WS_GROUP},
        ControlTemplate{kFileTypeComboId, ControlKind::ComboBox, {6, 114, 90, 36}, "", kTab},
        ControlTemplate{
            IDC_STATIC, ControlKind::Static, {110, 6, 92, 9}, "&Directories:", WS_VISIBLE | WS_GROUP},
        ControlTemplate{kCurrentFolderTextId,
                        ControlKind::Static,
                        {110, 18, 92, 9},
                        "",
                        WS_VISIBLE | SS_NOPREFIX | SS_PATHELLIPSIS},
        ControlTemplate{kFolderListId, ControlKind::ListBox, {110, 32, 92, 68}, "", kTab | WS_VSCROLL},
        ControlTemplate{
            kDriveLabelId, ControlKind::Static, {110, 104, 92, 9}, "Dri&ves:", WS_VISIBLE | WS_GROUP},
        ControlTemplate{kDriveComboId, ControlKind::ComboBox, {110, 114, 92, 68}, "", kTab},
        ControlTemplate{IDOK, ControlKind::DefPushButton, {208, 6, 50, 14}, "OK", kTab | WS_GROUP},
        ControlTemplate{IDCANCEL, ControlKind::PushButton, {208, 24, 50, 14}, "Cancel", kTab | WS_GROUP},
        ControlTemplate{kHelpButtonId, ControlKind::PushButton, {208, 46, 50, 14}, "&Help", kTab | WS_GROUP},
        ControlTemplate{
            kReadOnlyBoxId, ControlKind::CheckBox, {208, 68, 50, 12}, "&Read only", kTab | WS_GROUP},
        ControlTemplate{
            kNetworkButtonId, ControlKind::PushButton, {208, 114, 50, 14}, "Net&work...", kTab | WS_GROUP},
    },
};

// A name with '*' or '?' is taken as a filter pattern rather than a file to open (see OnOK).
bool HasWildcard(const std::string& name) {
    return name.find_first_of("*?") != std::string::npos;
}

// The error_code overload makes a missing or unreadable path count as false instead of throwing;
// Exists below does the same.
bool IsFolder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Purely lexical: links are not resolved and the path need not exist. Trailing slashes go except
// on the root, so "/tmp/a/../b/" gives "/tmp/b", and both "" and "/" give "/".
std::string Normal(const std::string& path) {
    std::string n = fs::path(path).lexically_normal().string();
    while (n.size() > 1 && n.back() == '/') n.pop_back();
    return n.empty() ? "/" : n;
}

bool MatchesPattern(const std::string& name, const std::string& patterns) {
    size_t start = 0;
    // Patterns are split at ';' and each piece is tried in turn; empty pieces, as in
    // "*.txt;;*.doc" or from a trailing ';', are skipped, so an empty pattern string matches
    // nothing. FNM_PERIOD keeps leading-dot names out of '*', and case is ignored, so "README.TXT"
    // matches "*.txt".
    while (start <= patterns.size()) {
        size_t end = patterns.find(';', start);
        std::string one = patterns.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (one == "*.*") one = "*";  // the platform's "all files", with or without a dot
        if (!one.empty() && fnmatch(one.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

// Falls back to "/" when the working folder cannot be read or its path does not fit PATH_MAX.
std::string CurrentWorkingFolder() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string("/");
}

}  // namespace

CFileDialog::CFileDialog(BOOL openFileDialog, LPCSTR defExt, LPCSTR fileName, DWORD flags, LPCSTR filter,
                         CWnd* parent)
    : CDialog(kFileOpenTemplate, parent), m_bOpenFileDialog(openFileDialog) {
    m_ofn.Flags = flags;
    m_ofn.lpstrDefExt = defExt;
    // lpstrFile points at this object's own m_szFileName, which receives the preset name (snprintf
    // cuts it to MAX_PATH - 1 characters) and which OnOK overwrites with the chosen path.
    m_ofn.lpstrFile = m_szFileName;
    m_ofn.nMaxFile = MAX_PATH;
    m_ofn.hwndOwner = parent ? parent->GetSafeHwnd() : nullptr;
    if (fileName) std::snprintf(m_szFileName, sizeof m_szFileName, "%s", fileName);
    // The '|' separators become zero bytes, giving the layout DoModal parses: "A|*.a||" becomes
    // "A\0*.a\0\0", and the std::string's own terminator ends it.
    if (filter) {
        m_filterStorage = filter;
        for (char& c : m_filterStorage) {
            if (c == '|') c = '\0';
        }
        m_ofn.lpstrFilter = m_filterStorage.c_str();
    }
}

INT_PTR CFileDialog::DoModal() {
    // The filter pairs, as the platform reads them.
    m_filters.clear();
    if (m_ofn.lpstrFilter) {
        const char* p = m_ofn.lpstrFilter;
        // Each entry is a text followed by its pattern, both zero-terminated; parsing stops at an
        // empty text, or after a text whose pattern is empty, which is still kept with that empty
        // pattern. "A\0*.a\0B\0*.b\0\0" gives {A, *.a} and {B, *.b}.
        while (*p) {
            std::string text = p;
            p += text.size() + 1;
            std::string pattern = p;
            if (!pattern.empty()) p += pattern.size() + 1;
            m_filters.emplace_back(text, pattern);
            if (pattern.empty()) break;
        }
    }
    if (m_ofn.Flags & OFN_ENABLETEMPLATE) {
        // lpTemplateName carries the numeric id itself, as MAKEINTRESOURCE stores it, so it is
        // cast back rather than read as text.
        auto id = static_cast<UINT>(reinterpret_cast<std::uintptr_t>(m_ofn.lpTemplateName));
        const DialogTemplate* tpl = hhs::dialog::FindDialogTemplate(id);
        // A missing template ends the call with IDCANCEL without showing anything.
        if (!tpl) {
            std::fprintf(stderr, "dialog: file chooser template %u not found\n", id);
            return IDCANCEL;
        }
        UseTemplate(*tpl);
    }
    // Cleared so that a path from an earlier run is not returned after a cancel.
    m_pathName.clear();
    INT_PTR result = CDialog::DoModal();
    // Any result other than IDOK from CDialog::DoModal is reported as IDCANCEL.
    return result == IDOK ? IDOK : IDCANCEL;
}

// Everything after the last '/', or the whole path when there is none.
std::string CFileDialog::GetFileName() const {
    size_t slash = m_pathName.rfind('/');
    return slash == std::string::npos ? m_pathName : m_pathName.substr(slash + 1);
}

// Splits at the last dot of the file name: "a.tar.gz" gives "gz" here and "a.tar" from
// GetFileTitle; a name without a dot has an empty extension and is its own title.
std::string CFileDialog::GetFileExt() const {
    std::string name = GetFileName();
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string CFileDialog::GetFileTitle() const {
    std::string name = GetFileName();
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Returns "*" when there is no combo, no selection, or an index past m_filters.
std::string CFileDialog::Pattern() const {
    auto* combo = static_cast<CComboBox*>(GetDlgItem(kFileTypeComboId));
    int sel = combo ? combo->GetCurSel() : -1;
    if (sel >= 0 && sel < static_cast<int>(m_filters.size()))
        return m_filters[static_cast<size_t>(sel)].second;
    return "*";
}

BOOL CFileDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    SetWindowText(m_ofn.lpstrTitle ? m_ofn.lpstrTitle : (m_bOpenFileDialog ? "Open" : "Save As"));
    if (CWnd* help = GetDlgItem(kHelpButtonId))
        help->ShowWindow((m_ofn.Flags & OFN_SHOWHELP) ? SW_SHOW : SW_HIDE);
    if (CWnd* readOnly = GetDlgItem(kReadOnlyBoxId)) {
        readOnly->ShowWindow((m_ofn.Flags & OFN_HIDEREADONLY) ? SW_HIDE : SW_SHOW);
        CheckDlgButton(kReadOnlyBoxId, (m_ofn.Flags & OFN_READONLY) ? BST_CHECKED : BST_UNCHECKED);
    }
    if (CWnd* network = GetDlgItem(kNetworkButtonId)) {
        // Shown as the template has it, but there is no network browsing here: folders on other
        // machines are reached through the file system's own mounts, which the lists show.
        network->ShowWindow((m_ofn.Flags & OFN_NONETWORKBUTTON) ? SW_HIDE : SW_SHOW);
        network->EnableWindow(FALSE);
    }
    if (auto* types = static_cast<CComboBox*>(GetDlgItem(kFileTypeComboId))) {
        types->ResetContent();
        for (const auto& f : m_filters) types->AddString(f.first.c_str());
        if (!m_filters.empty()) {
            // nFilterIndex is 1-based; 0 or an index past the list selects the first filter.
            int index = static_cast<int>(m_ofn.nFilterIndex) - 1;
            types->SetCurSel(index >= 0 && index < static_cast<int>(m_filters.size()) ? index : 0);
        }
    }
    // The start folder: the preset name's folder, else the initial folder, else the current one.
    std::string name =
        hhs::ToPosixPath(std::string(m_szFileName, strnlen(m_szFileName, sizeof m_szFileName)));
    std::string folder;
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
        // A slash at index 0 keeps "/" as the folder, so "/a.txt" yields folder "/"; a relative
        // folder is taken from the current working folder.
        std::string presetFolder = name.substr(0, slash == 0 ? 1 : slash);
        if (presetFolder[0] != '/') presetFolder = CurrentWorkingFolder() + "/" + presetFolder;
        // The name is cut to its last part only when its folder exists; otherwise the whole preset
        // text stays in the edit field.
        if (IsFolder(presetFolder)) {
            folder = presetFolder;
            name.erase(0, slash + 1);
        }
    }
    if (folder.empty() && m_ofn.lpstrInitialDir && *m_ofn.lpstrInitialDir) {
        std::string initial = hhs::ToPosixPath(m_ofn.lpstrInitialDir);
        if (IsFolder(initial)) folder = initial;
    }
    if (folder.empty()) folder = CurrentWorkingFolder();
    FillDrives();
    // If the chosen folder cannot be listed, the root is tried instead.
    if (!ChangeFolder(folder)) ChangeFolder("/");
    // With no preset name, the edit field shows the current filter pattern, such as "*.txt".
    SetDlgItemText(kFileNameEditId, name.empty() ? Pattern().c_str() : name.c_str());
    return TRUE;
}

void CFileDialog::FillDrives() {
    m_drivePaths.clear();
    auto* drives = static_cast<CComboBox*>(GetDlgItem(kDriveComboId));
    if (drives) drives->ResetContent();
    auto add = [&](const std::string& text, const std::string& path) {
        m_drivePaths.push_back(path);
        if (drives) drives->InsertString(-1, text.c_str());
    };
    // Entry 0 is always the root, and m_drivePaths stays parallel to the combo entries, so a combo
    // index maps straight to a folder; letters whose DriveFolder is empty or not a folder are left
    // out.
    add("/", "/");
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        std::string folder = hhs::DriveFolder(letter);
        if (!folder.empty() && IsFolder(folder)) add(std::string(1, letter) + ":", Normal(folder));
    }
}

BOOL CFileDialog::ChangeFolder(const std::string& folder) {
    std::string target = Normal(folder);
    std::error_code ec;
    // Opening a directory iterator probes the folder, so one that exists but cannot be read is
    // refused too, leaving m_folder and the lists unchanged.
    fs::directory_iterator probe(target, ec);
    if (ec) {
        MessageBeep(MB_OK);
        return FALSE;
    }
    m_folder = target;
    SetDlgItemText(kCurrentFolderTextId, m_folder.c_str());
    FillFolders();
    FillFiles();
    // The drive whose folder holds the current folder (the longest such), else "/".
    if (auto* drives = static_cast<CComboBox*>(GetDlgItem(kDriveComboId))) {
        int best = 0;
        for (size_t i = 1; i < m_drivePaths.size(); ++i) {
            const std::string& d = m_drivePaths[i];
            // Matching d + "/" as a prefix, not d alone, keeps a drive at "/mnt/c" from claiming
            // "/mnt/cd". The loop starts at 1 because index 0, the root, is the fallback.
            bool inside = m_folder == d || (m_folder.rfind(d + "/", 0) == 0);
            if (inside && d.size() > m_drivePaths[static_cast<size_t>(best)].size())
                best = static_cast<int>(i);
        }
        drives->SetCurSel(best);
    }
    return TRUE;
}

void CFileDialog::FillFolders() {
    auto* list = static_cast<CListBox*>(GetDlgItem(kFolderListId));
    m_folderPaths.clear();
    if (list) list->ResetContent();
    // The folders from the root down to the current one, then its sub-folders, indented.
    std::vector<std::string> chain{"/"};
    std::string path;
    // relative_path drops the root, so "/home/u" yields the parts "home" and "u" and the chain
    // "/", "/home", "/home/u".
    for (const auto& part : fs::path(m_folder).relative_path()) {
        path += "/" + part.string();
        chain.push_back(path);
    }
    // Each level is indented two more spaces; after the loop depth equals the chain's length, so
    // sub-folders sit one level below the current folder.
    size_t depth = 0;
    for (const auto& p : chain) {
        std::string name = p == "/" ? "/" : fs::path(p).filename().string();
        m_folderPaths.push_back(p);
        if (list) list->InsertString(-1, (std::string(depth * 2, ' ') + name).c_str());
        ++depth;
    }
    std::vector<std::string> children;
    std::error_code ec;
    for (fs::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::error_code typeEc;
        // Names starting with '.' are hidden, and entries whose type cannot be read are skipped.
        if (name.empty() || name[0] == '.' || !it->is_directory(typeEc)) continue;
        children.push_back(name);
    }
    std::sort(children.begin(), children.end(), [](const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    for (const auto& name : children) {
        m_folderPaths.push_back(m_folder == "/" ? "/" + name : m_folder + "/" + name);
        if (list) list->InsertString(-1, (std::string(depth * 2, ' ') + name).c_str());
    }
    // Selects the current folder, the last entry of the chain.
    if (list) list->SetCurSel(static_cast<int>(chain.size()) - 1);
}

void CFileDialog::FillFiles() {
    auto* list = static_cast<CListBox*>(GetDlgItem(kFileListId));
    // Directories and names that do not match the current pattern are left out.
    if (!list) return;
    list->ResetContent();
    std::string pattern = Pattern();
    std::error_code ec;
    for (fs::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::error_code typeEc;
        if (name.empty() || it->is_directory(typeEc) || !MatchesPattern(name, pattern)) continue;
        list->AddString(name.c_str());
    }
}

BOOL CFileDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    int id = LOWORD(wParam);
    UINT code = HIWORD(wParam);
    // Only a double-click opens a folder entry; a single click just moves the selection.
    if (id == kFolderListId && code == LBN_DBLCLK) {
        auto* list = static_cast<CListBox*>(GetDlgItem(kFolderListId));
        int sel = list ? list->GetCurSel() : -1;
        if (sel >= 0 && sel < static_cast<int>(m_folderPaths.size()))
            ChangeFolder(m_folderPaths[static_cast<size_t>(sel)]);
        return TRUE;
    }
    // Selecting a file copies its name into the edit field; a double-click also accepts it through
    // OnOK, with the same checks as the OK button.
    if (id == kFileListId && (code == LBN_SELCHANGE || code == LBN_DBLCLK)) {
        auto* list = static_cast<CListBox*>(GetDlgItem(kFileListId));
        std::string name;
        if (list && list->GetText(list->GetCurSel(), name) != LB_ERR)
            SetDlgItemText(kFileNameEditId, name.c_str());
        if (code == LBN_DBLCLK) OnOK();
        return TRUE;
    }
    if (id == kFileTypeComboId && code == CBN_SELCHANGE) {
        FillFiles();
        // The name field is replaced only when it is empty or holds a pattern, so a typed file
        // name survives a change of type.
        if (HasWildcard(GetDlgItemText(kFileNameEditId)) || GetDlgItemText(kFileNameEditId).empty()) {
            SetDlgItemText(kFileNameEditId, Pattern().c_str());
        }
        return TRUE;
    }
    if (id == kDriveComboId && code == CBN_SELCHANGE) {
        auto* drives = static_cast<CComboBox*>(GetDlgItem(kDriveComboId));
        int sel = drives ? drives->GetCurSel() : -1;
        // The selection indexes m_drivePaths, which FillDrives keeps in the combo's order.
        if (sel >= 0 && sel < static_cast<int>(m_drivePaths.size()))
            ChangeFolder(m_drivePaths[static_cast<size_t>(sel)]);
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CFileDialog::OnOK() {
    // Enter on the folder list opens the selected folder rather than closing the dialog.
    auto* folders = static_cast<CListBox*>(GetDlgItem(kFolderListId));
    if (folders && FocusedControl() == folders) {
        int sel = folders->GetCurSel();
        if (sel >= 0 && sel < static_cast<int>(m_folderPaths.size()) &&
            m_folderPaths[static_cast<size_t>(sel)] != m_folder) {
            ChangeFolder(m_folderPaths[static_cast<size_t>(sel)]);
            return;
        }
    }
    std::string typed = GetDlgItemText(kFileNameEditId);
    size_t first = typed.find_first_not_of(" \t");
    size_t last = typed.find_last_not_of(" \t");
    // Leading and trailing spaces and tabs are trimmed; an all-blank entry beeps and keeps the
    // dialog open.
    std::string name = first == std::string::npos ? std::string() : typed.substr(first, last - first + 1);
    if (name.empty()) {
        MessageBeep(MB_OK);
        return;
    }
    if (HasWildcard(name)) {
        // A pattern typed into the name field filters the file list.
        auto* files = static_cast<CListBox*>(GetDlgItem(kFileListId));
        if (files) {
            files->ResetContent();
            std::error_code ec;
            for (fs::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
                std::string entry = it->path().filename().string();
                std::error_code typeEc;
                // The typed pattern only filters the list; the file-type combo keeps its selection
                // and the edit field keeps the pattern.
                if (!it->is_directory(typeEc) && MatchesPattern(entry, name)) files->AddString(entry.c_str());
            }
        }
        return;
    }
    std::string posix = hhs::ToPosixPath(name);
    // An empty mapping result is treated as a name that is not valid.
    if (posix.empty()) {
        MessageBox((name + "\nThis file name is not valid.").c_str(), State().text.c_str(),
                   MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // Relative names are resolved from the shown folder and normalised, so a mapped "../b.txt" in
    // "/home/u" gives "/home/b.txt".
    std::string full = Normal(posix[0] == '/' ? posix : m_folder + "/" + posix);
    // A typed folder name opens that folder and resets the edit field to the pattern instead of
    // closing the dialog.
    if (IsFolder(full)) {
        ChangeFolder(full);
        SetDlgItemText(kFileNameEditId, Pattern().c_str());
        return;
    }
    std::string folder = fs::path(full).parent_path().string();
    std::string file = fs::path(full).filename().string();
    // The default extension is added only when the name has no dot and the bare name does not
    // exist: "notes" with lpstrDefExt "txt" becomes "notes.txt" unless a file "notes" is already
    // there.
    if (m_ofn.lpstrDefExt && *m_ofn.lpstrDefExt && file.find('.') == std::string::npos && !Exists(full)) {
        full += std::string(".") + m_ofn.lpstrDefExt;
    }
    // The parent folder must exist whatever the flags; an empty parent is checked as the root.
    if (!IsFolder(folder.empty() ? "/" : folder)) {
        MessageBox((full + "\nPath does not exist.\nCheck the path and try again.").c_str(),
                   State().text.c_str(), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    bool exists = Exists(full);
    // Open mode with OFN_FILEMUSTEXIST refuses a missing file; save mode with OFN_OVERWRITEPROMPT
    // asks before taking an existing one, and any answer but Yes keeps the dialog open.
    if (m_bOpenFileDialog && (m_ofn.Flags & OFN_FILEMUSTEXIST) && !exists) {
        MessageBox((full + "\nFile not found.\nPlease verify the correct file name was given.").c_str(),
                   State().text.c_str(), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    if (!m_bOpenFileDialog && (m_ofn.Flags & OFN_OVERWRITEPROMPT) && exists &&
        MessageBox((full + " already exists.\nDo you want to replace it?").c_str(), State().text.c_str(),
                   MB_YESNO | MB_ICONEXCLAMATION) != IDYES) {
        return;
    }
    // A path that would not fit nMaxFile together with its terminator is refused, so lpstrFile
    // never receives a cut path.
    if (m_ofn.lpstrFile && full.size() >= m_ofn.nMaxFile) {
        MessageBox((full + "\nThe path is too long.").c_str(), State().text.c_str(),
                   MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    if (m_ofn.lpstrFile && m_ofn.nMaxFile > 0)
        std::snprintf(m_ofn.lpstrFile, m_ofn.nMaxFile, "%s", full.c_str());
    // The check box state is copied into OFN_READONLY, where GetReadOnlyPref reads it; the box is
    // read even when OFN_HIDEREADONLY hides it.
    if (IsDlgButtonChecked(kReadOnlyBoxId))
        m_ofn.Flags |= OFN_READONLY;
    else
        m_ofn.Flags &= ~OFN_READONLY;
    // m_pathName is set just before EndDialog, so it is non-empty only after an accepted name.
    m_pathName = full;
    EndDialog(IDOK);
}
