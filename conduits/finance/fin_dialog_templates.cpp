// The dialog template and icons of the finance conduit, compiled into the library.
#include <cstdint>

#include "fin_settings_dlg.h"

namespace {

using hhs::dialog::ControlKind;
using hhs::dialog::DialogTemplate;

// WS_GROUP marks the first control of a keyboard group; the upload check box, the password edit
// and OK each start one.
constexpr DWORD kTab = WS_VISIBLE | WS_TABSTOP;
constexpr DWORD kGroupTab = WS_VISIBLE | WS_TABSTOP | WS_GROUP;

// Each sub-option sits 12 units to the right of the option it refines (x 52 against 40). The last
// field of each icon control is the bitmap id that RegisterResources registers.
const DialogTemplate kSettingsTemplate = {
    kFinSettingsTemplateId,
    "Conduit Settings",
    {0, 0, 250, 176},
    8,
    "MS Sans Serif",
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
    0,
    {
        {IDC_STATIC,
         ControlKind::GroupBox,
         {7, 4, 236, 140},
         "HotSync Action for Pocket Mervane",
         WS_VISIBLE,
         0},
        {IDC_STATIC, ControlKind::Icon, {14, 18, 20, 20}, "", WS_VISIBLE, kIconTransactions},
        {kIdUpload,
         ControlKind::CheckBox,
         {40, 18, 196, 10},
         "Upload Transactions and Download Balances",
         kGroupTab,
         0},
        {kIdDeleteUploaded,
         ControlKind::CheckBox,
         {52, 32, 184, 10},
         "Delete Transactions from Handheld after Uploading",
         kTab,
         0},
        {IDC_STATIC, ControlKind::Icon, {14, 52, 20, 20}, "", WS_VISIBLE, kIconDownloads},
        {kIdDownloadAccounts,
         ControlKind::CheckBox,
         {40, 52, 196, 10},
         "Transfer Account Details to Handheld",
         kTab,
         0},
        {kIdSkipAssetLiability,
         ControlKind::CheckBox,
         {52, 66, 184, 10},
         "Skip Asset and Liability Accounts",
         kTab,
         0},
        {IDC_STATIC, ControlKind::Icon, {14, 86, 20, 20}, "", WS_VISIBLE, kIconDownloads},
        {kIdDownloadCategories,
         ControlKind::CheckBox,
         {40, 86, 196, 10},
         "Transfer Categories/Classes to Handheld",
         kTab,
         0},
        {IDC_STATIC, ControlKind::Static, {14, 116, 70, 8}, "Mervane Password:", WS_VISIBLE, 0},
        {kIdPassword, ControlKind::Edit, {88, 114, 148, 13}, "", kGroupTab | ES_PASSWORD | ES_AUTOHSCROLL, 0},
        {IDOK, ControlKind::DefPushButton, {134, 154, 50, 14}, "OK", kGroupTab, 0},
        {IDCANCEL, ControlKind::PushButton, {193, 154, 50, 14}, "Cancel", kTab, 0},
        {IDC_STATIC, ControlKind::Static, {10, 158, 40, 8}, "v1.01", WS_VISIBLE, 0},
    },
};

// A 16 x 16 picture: a ledger page for the transactions, an arrow down for the downloads.
hhs::dialog::BitmapResource Icon(int id, bool arrow) {
    // Starts all white (0xFF in every channel) and paints only the ink pixels. Pixel (x, y) lives
    // at byte (y × 16 + x) × 3, so pixel (3, 2) starts at byte 105.
    hhs::dialog::BitmapResource icon;
    icon.id = id;
    icon.width = 16;
    icon.height = 16;
    icon.rgb.assign(16 * 16 * 3, 0xFF);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            bool ink;
            if (arrow) {
                // A shaft over columns 6..9 and rows 1..9, then a head that narrows from columns
                // 2..13 on row 9 to columns 7..8 on row 14.
                ink = (x >= 6 && x <= 9 && y >= 1 && y <= 9) ||
                      (y >= 9 && y <= 14 && x >= y - 7 && x <= 22 - y);
            } else {
                // A frame on columns 2 and 13 and rows 1 and 14, with ruled lines on rows 3, 6, 9
                // and 12 running between columns 4 and 11.
                ink = (x == 2 || x == 13 || y == 1 || y == 14 || (y % 3 == 0 && x > 3 && x < 12)) && x >= 2 &&
                      x <= 13 && y >= 1 && y <= 14;
            }
            if (!ink) continue;
            std::uint8_t* p = &icon.rgb[static_cast<std::size_t>((y * 16 + x) * 3)];
            p[0] = arrow ? 0x20 : 0x30;
            p[1] = arrow ? 0x80 : 0x50;
            p[2] = arrow ? 0x30 : 0xA0;
        }
    }
    return icon;
}

struct RegisterResources {
    // Registration runs in the constructor of this namespace-scope object, so the template and
    // both bitmaps are registered while the library's static objects are initialized, with no call
    // needed.
    RegisterResources() {
        hhs::dialog::RegisterDialogTemplate(kSettingsTemplate);
        hhs::dialog::RegisterBitmap(Icon(kIconTransactions, false));
        hhs::dialog::RegisterBitmap(Icon(kIconDownloads, true));
    }
} g_registerResources;

}  // namespace
