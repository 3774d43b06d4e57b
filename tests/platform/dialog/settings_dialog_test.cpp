// A settings dialog written the way the conduits write theirs: template data, data exchange for
// edits, check boxes and radio groups, a handler that enables a control, message boxes; driven
// through the scripted presenter as a user would.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "scripted_presenter.h"
#include "win_dialog.h"

using namespace hhs::dialog;

namespace {

// Visible tab stop; the template adds WS_GROUP where a new group starts.
constexpr DWORD kTab = WS_VISIBLE | WS_TABSTOP;

// Only 1011 of the three radio buttons has WS_GROUP and only it has WS_TABSTOP, so 1011, 1009 and
// 1010 form one group that is a single tab stop, and DDX_Radio gives their index 0 to 2 in
// template order. The dialog style has no WS_VISIBLE, which is why a modeless Create leaves it
// hidden.
const DialogTemplate kSettingsTemplate = {
    7129,
    "Change HotSync Action",
    {0, 0, 220, 160},
    8,
    "MS Sans Serif",
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
    0,
    {
        {1000, ControlKind::CheckBox, {8, 8, 80, 10}, "Enable Conduit", kTab | WS_GROUP},
        {1001, ControlKind::Edit, {8, 22, 120, 12}, "", kTab | WS_GROUP | ES_AUTOHSCROLL},
        {1002, ControlKind::PushButton, {132, 22, 40, 14}, "Browse", kTab},
        {1011, ControlKind::RadioButton, {8, 40, 40, 10}, "Auto", kTab | WS_GROUP},
        {1009, ControlKind::RadioButton, {50, 40, 40, 10}, "Always", WS_VISIBLE},
        {1010, ControlKind::RadioButton, {92, 40, 40, 10}, "Never", WS_VISIBLE},
        {1003, ControlKind::CheckBox, {8, 56, 120, 10}, "Transfer Account Details", kTab | WS_GROUP},
        {1005, ControlKind::CheckBox, {16, 68, 120, 10}, "Skip Asset and Liability Accounts", kTab},
        {1012, ControlKind::Edit, {8, 84, 80, 12}, "", kTab | ES_PASSWORD},
        {1020, ControlKind::Edit, {100, 84, 40, 12}, "", kTab},
        {IDOK, ControlKind::DefPushButton, {110, 140, 50, 14}, "OK", kTab | WS_GROUP},
        {IDCANCEL, ControlKind::PushButton, {164, 140, 50, 14}, "Cancel", kTab},
    },
};

// The public members are what DoDataExchange puts into the controls when the dialog opens; they
// change only when OK passes validation.
class SettingsDlg : public CDialog {
public:
    SettingsDlg() : CDialog(kSettingsTemplate) {}
    int enabled = 1;
    std::string folder = "/data/in";
    int lineJoin = 0;
    int details = 0;
    int skipAssets = 0;
    // An 8-byte array, so DDX_Text takes its fixed-buffer form, which accepts at most 7 characters
    // plus the terminator.
    char password[8] = "secret";
    int count = 3;
    // Counts BN_CLICKED from Browse, so the keyboard test can tell Enter on Browse from Enter on
    // OK.
    int browsePresses = 0;

protected:
    // The base call comes first because it loads the members into the controls; UpdateSkipBox then
    // reads 1003 as just set, and with details at 0 box 1005 opens disabled.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        UpdateSkipBox();
        return TRUE;
    }
    // The order matters: DDV_MaxChars right after the 1001 exchange puts a 20-character limit on
    // that edit (the record shows limit=20). The int exchange of 1020 fails on text that is not a
    // number.
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Check(pDX, 1000, enabled);
        DDX_Text(pDX, 1001, folder);
        DDV_MaxChars(pDX, folder, 20);
        DDX_Radio(pDX, 1011, lineJoin);
        DDX_Check(pDX, 1003, details);
        DDX_Check(pDX, 1005, skipAssets);
        DDX_Text(pDX, 1012, password);
        DDX_Text(pDX, 1020, count);
    }
    // Clicks on 1003 and 1002 are handled here and return TRUE; every other command, IDOK and
    // IDCANCEL among them, goes to the base class, which ends the dialog.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == 1003) {
            UpdateSkipBox();
            return TRUE;
        }
        if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == 1002) {
            ++browsePresses;
            return TRUE;
        }
        return CDialog::OnCommand(wParam, lParam);
    }

private:
    // Called again on each click of 1003, so 1005 can be clicked only while 1003 is checked.
    void UpdateSkipBox() { GetDlgItem(1005)->EnableWindow(IsDlgButtonChecked(1003) == BST_CHECKED); }
};

class SettingsDialogTest : public ::testing::Test {
protected:
    // The reference is taken before the move, because after SetPresenter takes ownership the local
    // unique_ptr is empty.
    ScriptedPresenter& UseScript(const std::string& script) {
        auto presenter = ScriptedPresenter::FromScriptText(script);
        ScriptedPresenter& ref = *presenter;
        SetPresenter(std::move(presenter));
        return ref;
    }
    static bool Has(const ScriptedPresenter& p, const std::string& text) {
        return p.RecordText().find(text) != std::string::npos;
    }
};

}  // namespace

TEST_F(SettingsDialogTest, ShowsTheFieldsAndTakesTheUsersChanges) {
    ScriptedPresenter& p = UseScript(
        "check 1000 0\n"
        "text 1001 /data/out\n"
        "click 1010\n"
        "click 1005\n"  // still disabled: cannot be hit
        "click 1003\n"
        "click 1005\n"
        "text 1012 pw\n"
        "text 1020 42\n"
        "click 1\n");
    SettingsDlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.enabled, 0);
    EXPECT_EQ(dlg.folder, "/data/out");
    EXPECT_EQ(dlg.lineJoin, 2);
    EXPECT_EQ(dlg.details, 1);
    EXPECT_EQ(dlg.skipAssets, 1);
    EXPECT_STREQ(dlg.password, "pw");
    EXPECT_EQ(dlg.count, 42);
    // What was shown first: the preset fields, the group's first radio, the disabled box.
    EXPECT_TRUE(Has(p, "show 7129 \"Change HotSync Action\""));
    EXPECT_TRUE(Has(p, "  1000 checkbox \"Enable Conduit\" checked focus"));
    EXPECT_TRUE(Has(p, "  1001 edit \"/data/in\" limit=20"));
    EXPECT_TRUE(Has(p, "  1011 radio \"Auto\" checked"));
    EXPECT_TRUE(Has(p, "  1005 checkbox \"Skip Asset and Liability Accounts\" disabled"));
    EXPECT_TRUE(Has(p, "ignored line 4: control 1005 is disabled"));
    EXPECT_TRUE(Has(p, "end 7129 1"));
}

// Cancel (id 2) skips the saving exchange, so both the typed folder and the radio choice are lost.
TEST_F(SettingsDialogTest, CancelLeavesTheFieldsAlone) {
    UseScript("text 1001 /elsewhere\nclick 1009\nclick 2\n");
    SettingsDlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.folder, "/data/in");
    EXPECT_EQ(dlg.lineJoin, 0);
}

// The 20-character limit keeps "/a/very/long/folder/". On the first OK "many" fails the integer
// exchange: a message box titled with the app name is answered OK, the focus moves to 1020 and the
// dialog stays open. After "7" is typed, the second OK succeeds.
TEST_F(SettingsDialogTest, EditLimitCutsTypingAndValidationKeepsTheDialogOpen) {
    ScriptedPresenter& p = UseScript(
        "text 1001 /a/very/long/folder/name/indeed\n"  // the edit takes 20 characters
        "text 1020 many\n"
        "click 1\n"  // "Please enter an integer." and the dialog stays
        "snapshot\n"
        "text 1020 7\n"
        "click 1\n");
    SettingsDlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.folder, "/a/very/long/folder/");
    EXPECT_EQ(dlg.count, 7);
    EXPECT_TRUE(
        Has(p, "messagebox \"" + std::string(AfxGetAppName()) + "\" \"Please enter an integer.\" -> OK"));
    EXPECT_TRUE(Has(p, "  1020 edit \"many\" focus"));  // focus went to the field in error
}

namespace {

// Exchanges edit 1012 with an 8-byte field that has guard bytes on both sides.
class GuardedBufferDlg : public CDialog {
public:
    GuardedBufferDlg() : CDialog(kSettingsTemplate) {}
    // The three arrays sit one after another in a single struct, so a write past `field` would
    // change `before` or `after`, and memcmp would catch it.
    struct {
        char before[4] = {'G', 'G', 'G', 'G'};
        char field[8] = "secret";
        char after[4] = {'G', 'G', 'G', 'G'};
    } guarded;

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        // SetDlgItemText ignores the edit limit, so the first OK tries to save 22 characters into
        // 8 bytes. Validation reports the 7-character maximum and keeps the dialog open; the typed
        // "1234567" exactly fills the buffer with its terminator.
        SetDlgItemText(1012, "far too long for eight");  // set by the program, past any limit
        return TRUE;
    }
    void DoDataExchange(CDataExchange* pDX) override { DDX_Text(pDX, 1012, guarded.field); }
};

}  // namespace

TEST_F(SettingsDialogTest, FixedBufferIsNeverOverrun) {
    ScriptedPresenter& p = UseScript("click 1\ntext 1012 1234567\nclick 1\n");
    GuardedBufferDlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(Has(p, "\"Enter no more than 7 characters.\""));
    EXPECT_STREQ(dlg.guarded.field, "1234567");
    EXPECT_EQ(std::memcmp(dlg.guarded.before, "GGGG", 4), 0);
    EXPECT_EQ(std::memcmp(dlg.guarded.after, "GGGG", 4), 0);
}

TEST_F(SettingsDialogTest, DialogKeyboardOfTheBaseClass) {
    // Tab walks the tab stops (the radio group is one stop: its checked button), Shift+Tab goes
    // back, arrows move within a group and select the radio, Enter presses the default button
    // unless a push button has the focus.
    ScriptedPresenter& p = UseScript(
        "key TAB\n"        // 1001
        "key TAB\n"        // 1002
        "key RETURN\n"     // Browse, not OK
        "key TAB\n"        // the checked radio 1011
        "key RIGHT\n"      // 1009 selected
        "key SHIFT+TAB\n"  // back to 1002
        "key TAB\n"        // the group's checked radio, now 1009
        "snapshot\n"
        "key RETURN\n");  // OK
    // browsePresses 1 shows that the first RETURN went to Browse; lineJoin 1 shows that RIGHT
    // moved the selection to 1009, the group's second button.
    SettingsDlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.browsePresses, 1);
    EXPECT_EQ(dlg.lineJoin, 1);
    EXPECT_TRUE(Has(p, "  1009 radio \"Always\" checked focus")) << p.RecordText();
}

// Each dialog gets a fresh script, because the first presenter's script is used up by the first
// dialog.
TEST_F(SettingsDialogTest, EscapeAndCloseBoxCancel) {
    UseScript("key ESCAPE\n");
    SettingsDlg a;
    EXPECT_EQ(a.DoModal(), IDCANCEL);
    UseScript("close\n");
    SettingsDlg b;
    EXPECT_EQ(b.DoModal(), IDCANCEL);
}

// When the script runs out the presenter closes the dialog as a cancel, so the unchecked box is
// never saved and enabled stays 1.
TEST_F(SettingsDialogTest, ScriptRunningOutClosesTheDialog) {
    ScriptedPresenter& p = UseScript("check 1000 0\n");
    SettingsDlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.enabled, 1);
    EXPECT_TRUE(Has(p, "script ended: close 7129"));
}

// Each message box takes the next answer. RETRY is not a button of MB_OKCANCEL, so it is reported
// and the box gives OK. The third box finds no answer left and returns IDNO, the button that
// MB_DEFBUTTON2 makes the default. A null caption is recorded as "Error", and the beep records
// MB_ICONEXCLAMATION's value 48.
TEST_F(SettingsDialogTest, MessageBoxAnswersComeFromTheScript) {
    ScriptedPresenter& p = UseScript("answer NO\nanswer RETRY\n");
    EXPECT_EQ(MessageBox(nullptr, "Replace it?", "Warning", MB_YESNO), IDNO);
    EXPECT_EQ(MessageBox(nullptr, "Again?", nullptr, MB_OKCANCEL), IDOK);  // RETRY not offered
    EXPECT_EQ(MessageBox(nullptr, "Sure?", "Q", MB_YESNOCANCEL | MB_DEFBUTTON2), IDNO);
    MessageBeep(MB_ICONEXCLAMATION);
    EXPECT_TRUE(Has(p, "messagebox \"Warning\" \"Replace it?\" -> NO"));
    EXPECT_TRUE(Has(p, "the message box has no RETRY button"));
    EXPECT_TRUE(Has(p, "messagebox \"Error\" \"Again?\" -> OK"));
    EXPECT_TRUE(Has(p, "messagebox \"Q\" \"Sure?\" -> NO"));
    EXPECT_TRUE(Has(p, "beep 48"));
}

namespace {

// OK posts a quit with code 7 instead of ending a modal loop, and Cancel destroys the window; both
// suit a modeless dialog.
class QuitDlg : public CDialog {
public:
    QuitDlg() : CDialog(kSettingsTemplate) {}

protected:
    void OnOK() override { PostQuitMessage(7); }
    void OnCancel() override { DestroyWindow(); }
};

class TestApp : public CWinApp {
public:
    // This name is what AfxGetAppName returns while the app object exists.
    TestApp() : CWinApp("Test App") {}
};

}  // namespace

// First block: "click 1" reaches OnOK, and its PostQuitMessage(7) ends RunMessageLoop with 7.
// Second block: "click 2" destroys the dialog, which is the app's main window, so m_pMainWnd is
// cleared and a quit with code 0 ends the loop.
TEST_F(SettingsDialogTest, ModelessDialogAndMessageLoop) {
    TestApp app;
    {
        UseScript("snapshot\nclick 1\n");
        QuitDlg dlg;
        ASSERT_TRUE(dlg.Create(kSettingsTemplate));
        EXPECT_FALSE(dlg.IsWindowVisible());  // no WS_VISIBLE in the template
        dlg.ShowWindow(SW_SHOW);
        EXPECT_EQ(CurrentPresenter().RunMessageLoop(), 7);
        // OnOK only posted the quit, so the window still exists and is destroyed here.
        dlg.DestroyWindow();
    }
    {
        // The main window going away ends the loop.
        ScriptedPresenter& p = UseScript("click 2\n");
        QuitDlg dlg;
        ASSERT_TRUE(dlg.Create(kSettingsTemplate));
        dlg.ShowWindow(SW_SHOW);
        app.m_pMainWnd = &dlg;
        EXPECT_EQ(CurrentPresenter().RunMessageLoop(), 0);
        EXPECT_EQ(app.m_pMainWnd, nullptr);
        EXPECT_TRUE(Has(p, "destroy 7129"));
        EXPECT_TRUE(Has(p, "quit 0"));
    }
    EXPECT_STREQ(AfxGetAppName(), "Test App");
}

TEST_F(SettingsDialogTest, MissingTemplateFailsToOpen) {
    UseScript("");
    // No template has this id: DoModal returns -1 and Create fails.
    CDialog dlg(424242);
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_FALSE(dlg.Create(424242));
}

// The record is also written to recordPath. In both copies, the 1012 edit appears as eight
// asterisks in the snapshot and in the echoed script step, while the dialog still receives the
// real text and other edits are echoed as typed.
TEST_F(SettingsDialogTest, PasswordEditsAreMaskedInTheRecordAndNeverEchoed) {
    const std::string recordPath = ::testing::TempDir() + "password_record.txt";
    auto presenter = ScriptedPresenter::FromScriptText(
        "text 1012 hunter2\n"
        "snapshot\n"
        "text 1020 7\n"
        "click 1\n",
        recordPath);
    ScriptedPresenter& p = *presenter;
    SetPresenter(std::move(presenter));
    SettingsDlg dlg;  // preset with "secret"
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_STREQ(dlg.password, "hunter2");  // the dialog itself still gets the text

    // The file is read after DoModal returns, once every line of the run is in it.
    std::ifstream file(recordPath);
    std::stringstream written;
    written << file.rdbuf();
    for (const std::string& record : {p.RecordText(), written.str()}) {
        SCOPED_TRACE(record);
        EXPECT_EQ(record.find("secret"), std::string::npos);
        EXPECT_EQ(record.find("hunter2"), std::string::npos);
        EXPECT_NE(record.find("  1012 edit \"********\" password"), std::string::npos);
        EXPECT_NE(record.find("> text 1012 \"********\""), std::string::npos);
        EXPECT_NE(record.find("> text 1020 7"), std::string::npos);  // other edits are echoed as typed
    }
}
