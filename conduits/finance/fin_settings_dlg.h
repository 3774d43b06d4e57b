// The settings dialog of the finance conduit ("Conduit Settings", template 129).
#pragma once
#include "conduit_prefs.h"
#include "win_dialog.h"

constexpr UINT kFinSettingsTemplateId = 129;
constexpr int kIdDownloadAccounts = 1003;
constexpr int kIdDownloadCategories = 1004;
constexpr int kIdSkipAssetLiability = 1005;
constexpr int kIdDeleteUploaded = 1010;
constexpr int kIdUpload = 1011;
constexpr int kIdPassword = 1012;
constexpr int kIconTransactions = 130;
constexpr int kIconDownloads = 131;
constexpr int kMaxPasswordLength = 99;

class CFinanceSettingsDlg : public CDialog {
public:
    explicit CFinanceSettingsDlg(CWnd* parent = nullptr);

    int m_bUpload = 0;
    int m_bDeleteUploaded = 0;
    int m_bDownloadAccounts = 0;
    int m_bSkipAssetLiability = 0;
    int m_bDownloadCategories = 0;
    std::string m_password;

    // Presets the boxes from the option word and the edit from the password.
    void Preset(const conduit::ConduitPrefs& prefs);
    // Writes the five bits back (other bits unchanged) and the password; the sync type follows:
    // 0 when anything is to be transferred, 6 otherwise.
    void Apply(conduit::ConduitPrefs& prefs, std::int32_t& syncType);

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    void EnableSkipBox();
};

// ConfigureConduit's dialog step: TRUE when the user confirmed.
bool RunFinanceSettingsDialog(conduit::ConduitPrefs& prefs, std::int32_t& syncType);
