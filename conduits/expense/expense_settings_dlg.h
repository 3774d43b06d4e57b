// The settings dialog of the expense conduit ("Change HotSync Action", template 129): enable the
// conduit and choose the expense data file.
#pragma once
#include <string>

#include "conduit_prefs.h"
#include "win_dialog.h"

constexpr UINT kExpenseSettingsTemplateId = 129;
constexpr int kIdExpenseEnable = 1000;
constexpr int kIdExpenseDataFile = 1001;
constexpr int kIdExpenseBrowse = 1002;
constexpr int kExpenseDataFileLength = 255;

class CExpenseSettingsDlg : public CDialog {
public:
    explicit CExpenseSettingsDlg(CWnd* parent = nullptr);

    int m_bEnabled = 0;
    char m_szDataFile[kExpenseDataFileLength + 1] = {};

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    void Browse();
};

// ConfigureConduit's dialog: preset from the settings and the sync type; on OK the data file
// becomes the output path and the sync type 0 (enabled) or 6. TRUE when confirmed.
bool RunExpenseSettingsDialog(conduit::ConduitPrefs& prefs, std::int32_t& syncType);
