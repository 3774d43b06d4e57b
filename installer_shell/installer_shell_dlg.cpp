#include "installer_shell_dlg.h"

#include <chrono>
#include <thread>

#include "demo_launcher.h"
#include "demo_table.h"

BYTE CCorvanaInstallerShellDlg::s_installBusy = 0;

CCorvanaInstallerShellDlg::CCorvanaInstallerShellDlg(CWnd* parent) : CDialog(IDD, parent) {}

BOOL CCorvanaInstallerShellDlg::PreTranslateMessage(MSG*) {
    return FALSE;
}

BOOL CCorvanaInstallerShellDlg::OnInitDialog() {
    CDialog::OnInitDialog();  // the demo index 0 selects the first radio button
    return TRUE;
}

void CCorvanaInstallerShellDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Radio(pDX, IDC_RADIO_ORBIT, m_nDemoIndex);
}

void CCorvanaInstallerShellDlg::OnOK() {
    if (s_installBusy) {
        MessageBeep(0);
        return;
    }
    s_installBusy = 1;
    UpdateData(TRUE);
    char modulePath[MAX_PATH] = {};
    char setupPath[MAX_PATH] = {};
    // A path that does not fit, or no selection, starts nothing; neither is shown to the user.
    if (GetModulePath(modulePath, sizeof modulePath) &&
        BuildDemoSetupPath(modulePath, m_nDemoIndex, setupPath, sizeof setupPath)) {
        StartSetup(setupPath);  // a setup program that cannot be started is silent
    }
    PauseAfterInstall();
    s_installBusy = 0;
}

void CCorvanaInstallerShellDlg::OnCancel() {
    CDialog::OnCancel();
    ExitProcess(0);
}

BOOL CCorvanaInstallerShellDlg::GetModulePath(char* out, std::size_t size) {
    return GetOwnExecutablePath(out, size);
}

BOOL CCorvanaInstallerShellDlg::StartSetup(const char* path) {
    return LaunchDemoSetup(path);
}

void CCorvanaInstallerShellDlg::PauseAfterInstall() {
    std::this_thread::sleep_for(std::chrono::seconds(1));
}
