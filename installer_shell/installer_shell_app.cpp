#include "installer_shell_app.h"

#include "installer_shell_dlg.h"

// The dialog object is made before the application object, both static.
static CCorvanaInstallerShellDlg s_samplerDialog;
static CCorvanaInstallerShellApp s_theApp;

BOOL CCorvanaInstallerShellApp::InitInstance() {
    AfxEnableControlContainer();
    Enable3dControlsStatic();
    // Modeless, without parent; the framework's message loop runs until "Exit" ends the process.
    if (!s_samplerDialog.Create(CCorvanaInstallerShellDlg::IDD, nullptr)) return FALSE;
    m_pMainWnd = &s_samplerDialog;
    s_samplerDialog.ShowWindow(SW_SHOW);
    s_samplerDialog.UpdateWindow();
    return TRUE;
}

int main() {
    return AfxWinMain();
}
