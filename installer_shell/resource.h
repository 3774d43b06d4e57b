// Resource ids of Corvana Installer Shell.
#pragma once

constexpr unsigned IDD_CORVANAINSTALLERSHELL_DIALOG = 102;
constexpr int IDB_SAMPLER_TITLE = 130;   // picture above the demo list
constexpr int IDB_SAMPLER_BANNER = 131;  // tall picture on the left
constexpr int IDC_RADIO_ORBIT = 1000;
constexpr int IDC_RADIO_BUDGET_PILOT = 1001;
constexpr int IDC_RADIO_WENDAWAY = 1002;
constexpr int IDC_RADIO_POCKET_MERVANE = 1003;
constexpr int IDC_RADIO_TABRIO = 1004;
constexpr int IDC_RADIO_SCRIBBET = 1005;
constexpr int IDC_RADIO_PLATEWISE = 1006;
