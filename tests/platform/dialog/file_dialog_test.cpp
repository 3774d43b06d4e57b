// The file chooser over a real folder tree, and a folder picker built on it the way the
// document conduit builds its own (own template, hidden file controls, "Junk" as file name).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "scripted_presenter.h"
#include "win_dialog.h"

namespace fs = std::filesystem;
using namespace hhs::dialog;

namespace {

// Each test gets a fresh temporary tree: root holds a.tbx and b.txt, and sub holds c.TBX and the
// deeper folder. A hidden folder and a hidden .tbx file are added that the chooser must not list.
class FileDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/hhs_filedlg_XXXXXX";
        // mkdtemp replaces the X characters of pattern in place, so afterwards pattern holds the
        // created folder's name.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        fs::create_directories(root + "/sub/deeper");
        fs::create_directories(root + "/.hidden");
        for (const char* f : {"/a.tbx", "/b.txt", "/sub/c.TBX", "/.secret.tbx"})
            std::ofstream(root + f) << "x";
    }
    void TearDown() override { fs::remove_all(root); }

    // The reference is taken before ownership moves into SetPresenter, which leaves the local
    // pointer empty. The reference stays valid while the installed presenter lives.
    ScriptedPresenter& UseScript(const std::string& script) {
        auto presenter = ScriptedPresenter::FromScriptText(script);
        ScriptedPresenter& ref = *presenter;
        SetPresenter(std::move(presenter));
        return ref;
    }
    static bool Has(const ScriptedPresenter& p, const std::string& text) {
        return p.RecordText().find(text) != std::string::npos;
    }
    // Position of root's first sub-folder ("sub") in the folder list: "/", each folder down to
    // root, then root's sub-folders in name order.
    int SubFolderIndex() const {
        // Counting starts at 1 for "/" and adds one per non-empty component of root. For a root of
        // /tmp/d the folders are "/", "tmp" and "d", so "sub" is at index 3.
        int depth = 1;
        for (const auto& part : fs::path(root).relative_path()) depth += part.empty() ? 0 : 1;
        return depth;
    }

    std::string root;
};

// Description and pattern alternate between bars, and a double bar ends the list, so index 1 of
// the type combo is "All Files".
const char* kTbxFilter = "Tabrio Files (*.tbx)|*.tbx|All Files (*.*)|*.*||";

}  // namespace

TEST_F(FileDialogTest, ListsFilesByFilterAndReturnsTheChosenPath) {
    // The script takes a snapshot under the *.tbx filter, switches the type combo to its second
    // entry and takes another snapshot. It then picks b.txt in the file list and presses OK.
    ScriptedPresenter& p = UseScript("snapshot\nselect 1136 1\nsnapshot\nchoose 1120 b.txt\nclick 1\n");
    CFileDialog dlg(TRUE, "tbx", nullptr, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, kTbxFilter);
    dlg.m_ofn.lpstrInitialDir = root.c_str();
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetPathName(), root + "/b.txt");
    EXPECT_STREQ(dlg.m_ofn.lpstrFile, (root + "/b.txt").c_str());
    EXPECT_EQ(dlg.GetFileName(), "b.txt");
    EXPECT_EQ(dlg.GetFileExt(), "txt");
    EXPECT_EQ(dlg.GetFileTitle(), "b");
    // First the *.tbx files (hidden ones left out), then all files.
    EXPECT_TRUE(Has(p, "  1120 listbox \"\" sel=-1 items=[\"a.tbx\"]"));
    EXPECT_TRUE(Has(p, "  1120 listbox \"\" sel=-1 items=[\"a.tbx\",\"b.txt\"]"));
    EXPECT_TRUE(Has(p, "  1152 edit \"*.tbx\""));
    EXPECT_TRUE(Has(p, "  1088 static \"" + root + "\""));
    // OFN_HIDEREADONLY leaves the read-only check box present but hidden.
    EXPECT_TRUE(Has(p, "  1040 checkbox \"&Read only\" hidden"));
    EXPECT_FALSE(Has(p, ".hidden"));
    // There is no network browsing: the button is shown as the template has it, but disabled.
    EXPECT_TRUE(Has(p, "  1037 button \"Net&work...\" disabled"));
}

TEST_F(FileDialogTest, NoNetworkButtonFlagHidesIt) {
    ScriptedPresenter& p = UseScript("snapshot\nclick 2\n");
    CFileDialog dlg(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_NONETWORKBUTTON, kTbxFilter);
    dlg.m_ofn.lpstrInitialDir = root.c_str();
    // Clicking id 2 cancels, so DoModal returns IDCANCEL.
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(Has(p, "  1037 button \"Net&work...\" hidden disabled"));
}

TEST_F(FileDialogTest, FoldersOpenByDoubleClickAndMissingFilesAreRefused) {
    // Double-clicking sub opens it. Under OFN_FILEMUSTEXIST the first OK, with a name that does
    // not exist, is refused and the dialog stays open, so the second OK with c.TBX is the one that
    // ends it.
    std::string script = "snapshot\ndblclick 1121 " + std::to_string(SubFolderIndex()) +
                         "\ntext 1152 missing.tbx\nclick 1\ntext 1152 c.TBX\nclick 1\n";
    ScriptedPresenter& q = UseScript(script);
    CFileDialog dlg(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, kTbxFilter);
    dlg.m_ofn.lpstrInitialDir = root.c_str();
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetPathName(), root + "/sub/c.TBX");
    EXPECT_TRUE(Has(q, "File not found."));
}

TEST_F(FileDialogTest, WindowsStylePresetNameStartsInItsFolder) {
    // HHS_DRIVE_C maps drive C: to root, so the preset C:\sub\c.TBX resolves into root/sub without
    // an initial folder being set. The variable is removed as soon as DoModal returns.
    setenv("HHS_DRIVE_C", root.c_str(), 1);
    ScriptedPresenter& p = UseScript("snapshot\nclick 1\n");
    CFileDialog dlg(TRUE, nullptr, "C:\\sub\\c.TBX", OFN_HIDEREADONLY, kTbxFilter);
    ASSERT_EQ(dlg.DoModal(), IDOK);
    unsetenv("HHS_DRIVE_C");
    EXPECT_EQ(dlg.GetPathName(), root + "/sub/c.TBX");
    EXPECT_TRUE(Has(p, "  1152 edit \"c.TBX\""));
    EXPECT_TRUE(Has(p, "\"c:\"]"));  // the mapped drive is offered in the drive list
}

TEST_F(FileDialogTest, SaveDialogAsksBeforeReplacing) {
    // Answering NO to the replace prompt keeps the save dialog open. "new" then gets the default
    // extension, giving new.tbx.
    ScriptedPresenter& p = UseScript("text 1152 a.tbx\nclick 1\nanswer NO\ntext 1152 new\nclick 1\n");
    CFileDialog dlg(FALSE, "tbx", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, kTbxFilter);
    dlg.m_ofn.lpstrInitialDir = root.c_str();
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetPathName(), root + "/new.tbx");
    EXPECT_TRUE(Has(p, "already exists.\\nDo you want to replace it?\" -> NO"));
}

namespace {

// This style is given to every focusable control in the template below.
constexpr DWORD kTab = WS_VISIBLE | WS_TABSTOP;

// A folder picker template with the chooser's control ids.
const DialogTemplate kChooseFolderTemplate = {
    6002,
    "Choose Directory",
    {0, 0, 200, 130},
    8,
    "MS Sans Serif",
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
    0,
    {
        {1090, ControlKind::Static, {-200, 6, 76, 9}, "File &name:", WS_VISIBLE},
        {1152, ControlKind::Edit, {-200, 16, 90, 12}, "", kTab},
        {1120, ControlKind::ListBox, {-200, 32, 90, 68}, "", kTab},
        {1089, ControlKind::Static, {-200, 104, 90, 9}, "List files of &type:", WS_VISIBLE},
        {1136, ControlKind::ComboBox, {-200, 114, 90, 36}, "", kTab},
        {IDC_STATIC, ControlKind::Static, {6, 6, 92, 9}, "&Directories:", WS_VISIBLE},
        {1088, ControlKind::Static, {6, 18, 92, 9}, "", WS_VISIBLE},
        {1121, ControlKind::ListBox, {6, 32, 92, 68}, "", kTab},
        {1091, ControlKind::Static, {6, 104, 92, 9}, "Dri&ves:", WS_VISIBLE},
        {1137, ControlKind::ComboBox, {6, 114, 92, 68}, "", kTab},
        {IDOK, ControlKind::DefPushButton, {140, 6, 50, 14}, "OK", kTab},
        {IDCANCEL, ControlKind::PushButton, {140, 24, 50, 14}, "Cancel", kTab},
        {1038, ControlKind::PushButton, {140, 46, 50, 14}, "&Help", kTab},
        {1040, ControlKind::CheckBox, {140, 68, 50, 12}, "&Read only", kTab},
        {1037, ControlKind::PushButton, {140, 90, 50, 14}, "Net&work...", kTab},
    },
};
// This object is constructed during static initialisation, before any test runs, so by the time
// FolderPicker runs the template above is already registered under id 6002. Its file controls sit
// at x = -200, outside the 200-unit-wide dialog.
const DialogTemplateRegistration kChooseFolderRegistration(kChooseFolderTemplate);

class FolderPicker : public CFileDialog {
public:
    // The preset name "Junk" gives OK a file name to accept, so GetPathName ends in "/Junk".
    // Folder then cuts the path at the last slash.
    FolderPicker() : CFileDialog(TRUE, nullptr, "Junk", OFN_HIDEREADONLY) {
        // OFN_ENABLETEMPLATE together with lpTemplateName selects template 6002 for the dialog.
        m_ofn.Flags |= OFN_ENABLETEMPLATE;
        m_ofn.lpTemplateName = MAKEINTRESOURCE(6002);
    }
    std::string Folder() const {
        std::string path = GetPathName();
        return path.substr(0, path.rfind('/'));
    }
    int paints = 0;

protected:
    BOOL OnInitDialog() override {
        // The base call runs first, so the controls exist and are filled before they are hidden,
        // given text and focused.
        CFileDialog::OnInitDialog();
        CenterWindow();
        for (int id : {1089, 1090, 1152, 1120, 1136}) GetDlgItem(id)->ShowWindow(SW_HIDE);
        // "Junk" is written into the hidden name edit, where the snapshot expects to find it.
        SetDlgItemText(1152, "Junk");
        GetDlgItem(1121)->SetFocus();
        m_firstPaint = true;
        // This returns FALSE because focus was set here on the folder list; the snapshot expects
        // that list to hold focus.
        return FALSE;
    }
    void OnPaint() override {
        ++paints;
        // Only the first paint after OnInitDialog selects entry 0; later paints only increase the
        // count.
        if (m_firstPaint) {
            m_firstPaint = false;
            static_cast<CListBox*>(GetDlgItem(1121))->SetCurSel(0);
        }
    }

private:
    bool m_firstPaint = false;
};

}  // namespace

TEST_F(FileDialogTest, FolderPickerOnItsOwnTemplate) {
    // Enter on the folder list opens the selected folder; the OK button then accepts it.
    std::string script =
        "snapshot\nselect 1121 " + std::to_string(SubFolderIndex()) + "\nkey RETURN\nsnapshot\nclick 1\n";
    ScriptedPresenter& p = UseScript(script);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The picker has no initial folder, so it opens in the working folder, which is set to root
    // here.
    ASSERT_EQ(chdir(root.c_str()), 0);  // the picker opens in the current folder
    FolderPicker picker;
    INT_PTR result = picker.DoModal();
    // Restoring the working folder before the result is checked means a failed ASSERT cannot leave
    // the process inside root, which TearDown deletes.
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(result, IDOK);
    EXPECT_EQ(picker.Folder(), root + "/sub");
    EXPECT_GE(picker.paints, 1);
    EXPECT_TRUE(Has(p, "show 6002 \"Open\""));
    EXPECT_TRUE(Has(p, "  1152 edit \"Junk\" hidden"));
    EXPECT_TRUE(Has(p, "  1121 listbox \"\" focus sel=0"));  // first paint selected the first entry
    // The folder label shows the sub folder opened by the Enter key.
    EXPECT_TRUE(Has(p, "  1088 static \"" + root + "/sub\""));
}
