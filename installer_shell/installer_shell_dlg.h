// The sampler dialog: the demo list as a radio group, "Install..." and "Exit".
#pragma once
#include "resource.h"
#include "win_dialog.h"

class CCorvanaInstallerShellDlg : public CDialog {
public:
    static constexpr UINT IDD = IDD_CORVANAINSTALLERSHELL_DIALOG;

    explicit CCorvanaInstallerShellDlg(CWnd* parent = nullptr);

    // The dialog does no keyboard navigation: Tab, arrows, Enter and Esc have no dialog effect;
    // it is worked with the mouse (and the space bar on the focused button).
    BOOL PreTranslateMessage(MSG* msg) override;

    int m_nDemoIndex = 0;  // position of the selected radio button in its group
    // Process-wide: an install press is in progress.
    static BYTE s_installBusy;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;      // "Install..."
    void OnCancel() override;  // "Exit", the close box

    // The steps of an install press that reach outside the dialog; tests replace them.
    virtual BOOL GetModulePath(char* out, std::size_t size);
    virtual BOOL StartSetup(const char* path);
    virtual void PauseAfterInstall();
};
