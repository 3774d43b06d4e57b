// The sampler dialog in-process: its template, the path each radio button leads to, the busy
// flag, and the keyboard doing nothing. The steps that reach outside (own path, starting the
// setup program, the pause) are replaced so the tests see exactly what would be started.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "demo_table.h"
#include "installer_shell_dlg.h"
#include "sampler_template.h"
#include "scripted_presenter.h"
#include "readable_test_name.h"

using namespace hhs::dialog;

namespace {

// The dialog's outward steps are replaced here. The module path comes from modulePath. Each start
// attempt records its path and the value of s_installBusy at that moment, then reports failure.
// Each pause is counted.
class ProbeDialog : public CCorvanaInstallerShellDlg {
public:
    std::string modulePath = "/opt/S/CorvanaInstallerShell";
    std::vector<std::string> started;
    std::vector<int> busyWhileStarting;
    int pauses = 0;
    using CCorvanaInstallerShellDlg::OnOK;

protected:
    // Fails unless the path and its terminating zero fit. For example, a 26-character path needs
    // size 27.
    BOOL GetModulePath(char* out, std::size_t size) override {
        if (modulePath.size() + 1 > size) return FALSE;
        std::memcpy(out, modulePath.c_str(), modulePath.size() + 1);
        return TRUE;
    }
    // Every start reports FALSE. The radio test still expects one pause and the busy flag back at
    // 0 afterwards, so those steps must not depend on the start succeeding.
    BOOL StartSetup(const char* path) override {
        started.emplace_back(path);
        busyWhileStarting.push_back(s_installBusy);
        return FALSE;
    }
    void PauseAfterInstall() override { ++pauses; }
};

// SetUp hands a ScriptedPresenter to SetPresenter and keeps a raw pointer to read its record
// later, then creates and shows the dialog. TearDown destroys the window and resets the static
// busy flag, so one test's value cannot reach the next.
class SamplerDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto presenter = std::make_unique<ScriptedPresenter>();
        presenter_ = presenter.get();
        SetPresenter(std::move(presenter));
        ASSERT_TRUE(dlg.Create(CCorvanaInstallerShellDlg::IDD));
        dlg.ShowWindow(SW_SHOW);
    }
    void TearDown() override {
        dlg.DestroyWindow();
        CCorvanaInstallerShellDlg::s_installBusy = 0;
    }
    void Click(int id) { dlg.UserClicked(*dlg.GetDlgItem(id)); }
    // Sends a key-down to the focused control, or to the dialog if nothing has focus. If
    // RouteInput does not swallow it, the control gets it as a user key. Returns whether it was
    // swallowed.
    BOOL Key(UINT vk) {
        MSG msg;
        CWnd* focus = dlg.FocusedControl();
        msg.hwnd = focus ? focus->GetSafeHwnd() : dlg.GetSafeHwnd();
        msg.message = WM_KEYDOWN;
        msg.wParam = vk;
        BOOL swallowed = dlg.RouteInput(msg);
        if (!swallowed) dlg.UserKeyToControl(msg);
        return swallowed;
    }

    ScriptedPresenter* presenter_ = nullptr;
    ProbeDialog dlg;
};

struct RadioCase {
    int radio;
    const char* setup;
};

class SamplerRadioTest : public SamplerDialogTest, public ::testing::WithParamInterface<RadioCase> {};

}  // namespace

// The controls in template order are 1 (install), 2 (exit), the radios 1000 to 1006 with 1002
// placed last, and three static controls (-1). Index 8 is 1002, which must be hidden. Indexes 10
// and 11 carry bitmaps 130 and 131.
TEST(SamplerTemplate, MatchesTheDialogAsDesigned) {
    const DialogTemplate& tpl = SamplerDialogTemplate();
    EXPECT_EQ(FindDialogTemplate(102), &tpl);
    EXPECT_EQ(tpl.caption, "Corvana Palm Solutions Sampler");
    EXPECT_EQ(tpl.rect.cx, 342);
    EXPECT_EQ(tpl.rect.cy, 281);
    EXPECT_EQ(tpl.pointSize, 8);
    EXPECT_EQ(tpl.faceName, "MS Sans Serif");
    std::vector<int> order;
    for (const auto& c : tpl.controls) order.push_back(c.id);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 1000, 1001, 1003, 1004, 1005, 1006, 1002, -1, -1, -1}));
    EXPECT_FALSE(tpl.controls[8].style & WS_VISIBLE);  // Wendaway
    EXPECT_TRUE(tpl.controls[9].style & WS_GROUP);     // the text starts a new group
    EXPECT_EQ(tpl.controls[10].resource, 130);
    EXPECT_EQ(tpl.controls[11].resource, 131);
}

// The pixel data holds three bytes per pixel. Each triple is packed into one 24-bit value so that
// distinct colours can be counted.
TEST(SamplerArtwork, BothPicturesAreRegisteredAndDrawn) {
    for (int id : {130, 131}) {
        const BitmapResource* bitmap = FindBitmap(id);
        ASSERT_NE(bitmap, nullptr) << id;
        ASSERT_GT(bitmap->width, 100);
        ASSERT_EQ(bitmap->rgb.size(), static_cast<size_t>(bitmap->width * bitmap->height * 3));
        // A picture, not a plain fill: many different colours.
        std::set<std::uint32_t> colours;
        for (size_t i = 0; i + 2 < bitmap->rgb.size(); i += 3) {
            colours.insert(bitmap->rgb[i] << 16 | bitmap->rgb[i + 1] << 8 | bitmap->rgb[i + 2]);
        }
        EXPECT_GT(colours.size(), 20u) << id;
    }
}

// Only indexes 0 to 6 name a demo, so -1 and 7 fail. The result is the module's folder, up to its
// last '/', followed by installers/<demo>/setup.exe.
TEST(DemoSetupPath, TableOfDemosAndLimits) {
    struct Case {
        std::string module;
        int index;
        const char* expected;  // nullptr: nothing to start
    };
    const std::string dir150(150, 'd');
    const Case cases[] = {
        {"/opt/S/shell", 0, "/opt/S/installers/Orbit/setup.exe"},
        {"/opt/S/shell", 1, "/opt/S/installers/Budget Pilot/setup.exe"},
        {"/opt/S/shell", 2, "/opt/S/installers/Pocket Mervane/setup.exe"},
        {"/opt/S/shell", 3, "/opt/S/installers/Tabrio/setup.exe"},
        {"/opt/S/shell", 4, "/opt/S/installers/Scribbet/setup.exe"},
        {"/opt/S/shell", 5, "/opt/S/installers/Platewise/setup.exe"},
        {"/opt/S/shell", 6, "/opt/S/installers/Wendaway/setup.exe"},
        {"/opt/S/shell", -1, nullptr},
        {"/opt/S/shell", 7, nullptr},
        {"shell", 0, "shell/installers/Orbit/setup.exe"},  // no folder: the name stays whole
        {"/shell", 0, "/installers/Orbit/setup.exe"},
        // A backslash in the executable's folder is part of that folder's name, not a separator.
        {"/opt/a\\b/shell", 1, "/opt/a\\b/installers/Budget Pilot/setup.exe"},
        {"C:\\S\\shell.exe", 0, "C:\\S\\shell.exe/installers/Orbit/setup.exe"},
    };
    // The buffer is pre-filled with 'G' and has four bytes more than the size passed, so the last
    // check shows nothing is written past the limit. On failure the output must be an empty
    // string.
    for (const auto& t : cases) {
        char out[MAX_PATH + 4];
        std::memset(out, 'G', sizeof out);
        bool ok = BuildDemoSetupPath(t.module, t.index, out, MAX_PATH);
        EXPECT_EQ(ok, t.expected != nullptr) << t.module << " " << t.index;
        EXPECT_STREQ(out, t.expected ? t.expected : "") << t.module << " " << t.index;
        EXPECT_EQ(std::memcmp(out + MAX_PATH, "GGGG", 4), 0);
    }
    // The limit: 259 characters and the terminating zero fit, one more does not.
    const std::string tail = "/installers/Orbit/setup.exe";
    // The tail is 27 characters, so fits is "/" plus 231 x's, 232 characters. The module's folder
    // is fits, and folder plus tail is 232 + 27 = 259 characters. One more 'x' makes 260, which
    // must fail.
    std::string fits = "/" + std::string(259 - tail.size() - 1, 'x');
    char out[MAX_PATH];
    ASSERT_TRUE(BuildDemoSetupPath(fits + "/shell", 0, out, sizeof out));
    EXPECT_EQ(std::strlen(out), 259u);
    EXPECT_FALSE(BuildDemoSetupPath(fits + "x/shell", 0, out, sizeof out));
    EXPECT_STREQ(out, "");
}

// Visible radios are clicked as a user would. The hidden 1002 can only be set through
// CheckRadioButton. One install press must try exactly one start with the busy flag at 1, then
// pause once and clear the flag.
TEST_P(SamplerRadioTest, InstallStartsTheSelectedDemo) {
    const RadioCase& t = GetParam();
    if (dlg.GetDlgItem(t.radio)->IsWindowVisible()) {
        Click(t.radio);
    } else {
        dlg.CheckRadioButton(1000, 1006, t.radio);  // only the program can select the hidden one
    }
    Click(IDOK);
    ASSERT_EQ(dlg.started.size(), 1u);
    EXPECT_EQ(dlg.started[0], std::string("/opt/S/installers/") + t.setup);
    EXPECT_EQ(dlg.busyWhileStarting[0], 1);
    EXPECT_EQ(dlg.pauses, 1);
    EXPECT_EQ(CCorvanaInstallerShellDlg::s_installBusy, 0);
    EXPECT_FALSE(dlg.HasEnded());  // stays open for further installs
}

INSTANTIATE_TEST_SUITE_P(
    EveryRadio, SamplerRadioTest,
    ::testing::Values(RadioCase{1000, "Orbit/setup.exe"}, RadioCase{1001, "Budget Pilot/setup.exe"},
                      RadioCase{1003, "Pocket Mervane/setup.exe"}, RadioCase{1004, "Tabrio/setup.exe"},
                      RadioCase{1005, "Scribbet/setup.exe"}, RadioCase{1006, "Platewise/setup.exe"},
                      RadioCase{1002, "Wendaway/setup.exe"}),
    [](const ::testing::TestParamInfo<RadioCase>& info) {
        // "Budget Pilot/setup.exe" -> "BudgetPilot": the demo's folder names the case.
        const std::string setup = info.param.setup;
        // The folder part of the setup path, before its '/', is made readable and used as the test
        // name.
        return testsupport::ReadableTestName(setup.substr(0, setup.find('/')));
    });

// Clicking the hidden 1002 leaves Orbit checked. Clicking 1005 selects Scribbet, and UpdateData
// then gives index 4, its place in the demo table.
TEST_F(SamplerDialogTest, FirstRadioIsSelectedAtStartAndTheHiddenOneCannotBeClicked) {
    auto* orbit = static_cast<CButton*>(dlg.GetDlgItem(1000));
    EXPECT_EQ(orbit->GetCheck(), BST_CHECKED);
    EXPECT_FALSE(dlg.GetDlgItem(1002)->IsWindowVisible());
    Click(1002);
    EXPECT_EQ(orbit->GetCheck(), BST_CHECKED);
    Click(1005);
    ASSERT_TRUE(dlg.UpdateData(TRUE));
    EXPECT_EQ(dlg.m_nDemoIndex, 4);
}

TEST_F(SamplerDialogTest, NoSelectionAndTooLongPathStartNothing) {
    // Passing id 0 unchecks every radio in the range, so the first press has no selection.
    dlg.CheckRadioButton(1000, 1006, 0);
    Click(IDOK);
    EXPECT_TRUE(dlg.started.empty());
    dlg.CheckRadioButton(1000, 1006, 1000);
    dlg.modulePath = "/" + std::string(240, 'p') + "/CorvanaInstallerShell";  // fits, the setup path does not
    Click(IDOK);
    EXPECT_TRUE(dlg.started.empty());
    EXPECT_EQ(dlg.pauses, 2);  // each press still pauses and frees the button again
    EXPECT_EQ(CCorvanaInstallerShellDlg::s_installBusy, 0);
    EXPECT_EQ(presenter_->RecordText().find("messagebox"), std::string::npos);  // silent
}

// The flag is already 1, so the press starts nothing and pauses nothing, the flag keeps its value,
// and the presenter records a beep.
TEST_F(SamplerDialogTest, PressWhileBusyOnlyBeeps) {
    CCorvanaInstallerShellDlg::s_installBusy = 1;
    Click(IDOK);
    EXPECT_TRUE(dlg.started.empty());
    EXPECT_EQ(dlg.pauses, 0);
    EXPECT_EQ(CCorvanaInstallerShellDlg::s_installBusy, 1);
    EXPECT_NE(presenter_->RecordText().find("beep 0"), std::string::npos);
}

// Each key is first offered to PreTranslateMessage, which must not swallow it, and is then
// delivered through Key. Afterwards nothing has started, the dialog is still open, and focus and
// the Orbit selection are unchanged.
TEST_F(SamplerDialogTest, KeyboardHasNoDialogEffect) {
    CWnd* focus = dlg.FocusedControl();
    for (UINT vk : {VK_RETURN, VK_ESCAPE, VK_TAB, VK_DOWN, VK_RIGHT}) {
        MSG msg;
        msg.hwnd = focus->GetSafeHwnd();
        msg.message = WM_KEYDOWN;
        msg.wParam = vk;
        EXPECT_FALSE(dlg.PreTranslateMessage(&msg)) << vk;
        Key(vk);
    }
    EXPECT_TRUE(dlg.started.empty());
    EXPECT_FALSE(dlg.HasEnded());
    EXPECT_EQ(dlg.FocusedControl(), focus);
    EXPECT_EQ(static_cast<CButton*>(dlg.GetDlgItem(1000))->GetCheck(), BST_CHECKED);
    // The space bar still presses the focused button.
    ASSERT_EQ(focus->GetDlgCtrlID(), IDOK);
    // The focused control is the install button, so the space bar presses it and exactly one start
    // is attempted.
    Key(VK_SPACE);
    EXPECT_EQ(dlg.started.size(), 1u);
}
