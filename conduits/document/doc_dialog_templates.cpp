// Dialog templates and icons of the document conduit, compiled into the library.
#include <cstdint>
#include <vector>

#include "doc_settings_dlg.h"

namespace {

using hhs::dialog::ControlKind;
using hhs::dialog::ControlTemplate;
using hhs::dialog::DialogTemplate;

// WS_GROUP marks the first control of a dialog group. Controls carrying kGroupTab start a group,
// and kTab controls follow within the preceding one.
constexpr DWORD kTab = WS_VISIBLE | WS_TABSTOP;
constexpr DWORD kGroupTab = WS_VISIBLE | WS_TABSTOP | WS_GROUP;

// The settings dialog forms two radio groups. Auto starts one that also holds Always and Never,
// which carry no WS_GROUP. "Move Document to 'Sent Items'" starts another with Delete Document.
// The Use Compression check box that follows opens a new group, closing the second one. The two
// icon controls name kIconDownload and kIconUpload, whose bitmaps are registered at the end of
// this file.
const DialogTemplate kSettingsTemplate = {
    kDocSettingsTemplateId,
    "Change HotSync Action",
    {0, 0, 276, 262},
    8,
    "MS Sans Serif",
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
    0,
    {
        {IDC_STATIC, ControlKind::GroupBox, {7, 4, 262, 28}, "HotSync Action for Scribbet!", WS_VISIBLE, 0},
        {kIdEnableConduit, ControlKind::CheckBox, {16, 16, 120, 10}, "Enable Conduit", kGroupTab, 0},
        {IDC_STATIC,
         ControlKind::Static,
         {34, 38, 200, 8},
         "Download Desktop Documents From:",
         WS_VISIBLE,
         0},
        {IDC_STATIC, ControlKind::Icon, {10, 48, 20, 20}, "", WS_VISIBLE, kIconDownload},
        {kIdDownloadFolder, ControlKind::Edit, {34, 50, 180, 13}, "", kGroupTab | ES_AUTOHSCROLL, 0},
        {kIdBrowseDownload, ControlKind::PushButton, {219, 50, 50, 13}, "Browse", kTab, 0},
        {IDC_STATIC,
         ControlKind::Static,
         {34, 70, 200, 8},
         "Save Uploaded Handheld Documents To:",
         WS_VISIBLE,
         0},
        {IDC_STATIC, ControlKind::Icon, {10, 80, 20, 20}, "", WS_VISIBLE, kIconUpload},
        {kIdUploadFolder, ControlKind::Edit, {34, 82, 180, 13}, "", kGroupTab | ES_AUTOHSCROLL, 0},
        {kIdBrowseUpload, ControlKind::PushButton, {219, 82, 50, 13}, "Browse", kTab, 0},
        {IDC_STATIC, ControlKind::Static, {10, 104, 200, 8}, "Download to Handheld Options", WS_VISIBLE, 0},
        {IDC_STATIC, ControlKind::Static, {16, 118, 70, 8}, "Convert Linefeeds:", WS_VISIBLE, 0},
        {kIdJoinAuto, ControlKind::RadioButton, {90, 117, 40, 10}, "Auto", kGroupTab, 0},
        {kIdJoinAlways, ControlKind::RadioButton, {134, 117, 44, 10}, "Always", WS_VISIBLE, 0},
        {kIdJoinNever, ControlKind::RadioButton, {182, 117, 40, 10}, "Never", WS_VISIBLE, 0},
        {IDC_STATIC,
         ControlKind::Static,
         {16, 134, 200, 8},
         "After Downloading Desktop Document:",
         WS_VISIBLE,
         0},
        {kIdMoveToSent,
         ControlKind::RadioButton,
         {24, 146, 200, 10},
         "Move Document to 'Sent Items' Subdirectory",
         kGroupTab,
         0},
        {kIdDeleteDocument, ControlKind::RadioButton, {24, 158, 200, 10}, "Delete Document", WS_VISIBLE, 0},
        {kIdUseCompression, ControlKind::CheckBox, {16, 174, 120, 10}, "Use Compression", kGroupTab, 0},
        {IDC_STATIC, ControlKind::GroupBox, {7, 190, 262, 40}, "Scribbet! Shortcut Options", WS_VISIBLE, 0},
        {kIdSendToShortcut,
         ControlKind::CheckBox,
         {16, 202, 220, 10},
         "Create Scribbet! shortcut in 'Send To' Folder",
         kGroupTab,
         0},
        {kIdDesktopShortcut,
         ControlKind::CheckBox,
         {16, 214, 220, 10},
         "Create Scribbet! shortcut on Desktop",
         kTab,
         0},
        {IDOK, ControlKind::DefPushButton, {160, 238, 50, 14}, "OK", kGroupTab, 0},
        {IDCANCEL, ControlKind::PushButton, {219, 238, 50, 14}, "Cancel", kTab, 0},
        {IDC_STATIC, ControlKind::Static, {10, 242, 40, 8}, "v 1.01", WS_VISIBLE, 0},
    },
};

// The older file chooser's layout with the file-name, file-list and file-type controls placed
// off-screen and hidden, leaving the folder list, the drives and the buttons.
const DialogTemplate kDirTemplate = {
    kDirDlgTemplateId,
    "Choose Directory",
    {0, 0, 200, 134},
    8,
    "MS Sans Serif",
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
    0,
    {
        {kFileNameLabelId, ControlKind::Static, {-400, 6, 76, 9}, "File &name:", 0, 0},
        {kFileNameEditId,
         ControlKind::Edit,
         {-400, 16, 90, 12},
         "",
         WS_TABSTOP | WS_GROUP | ES_AUTOHSCROLL,
         0},
        {kFileListId, ControlKind::ListBox, {-400, 32, 90, 68}, "", WS_TABSTOP | WS_VSCROLL, 0},
        {kFileTypeLabelId, ControlKind::Static, {-400, 104, 90, 9}, "List files of &type:", 0, 0},
        {kFileTypeComboId, ControlKind::ComboBox, {-400, 114, 90, 36}, "", WS_TABSTOP, 0},
        {IDC_STATIC, ControlKind::Static, {6, 6, 92, 9}, "&Directories:", WS_VISIBLE, 0},
        {kCurrentFolderTextId,
         ControlKind::Static,
         {6, 18, 130, 9},
         "",
         WS_VISIBLE | SS_NOPREFIX | SS_PATHELLIPSIS,
         0},
        {kFolderListId, ControlKind::ListBox, {6, 30, 130, 70}, "", kGroupTab | WS_VSCROLL, 0},
        {kDriveLabelId, ControlKind::Static, {6, 104, 92, 9}, "Dri&ves:", WS_VISIBLE, 0},
        {kDriveComboId, ControlKind::ComboBox, {6, 114, 130, 68}, "", kGroupTab, 0},
        {IDOK, ControlKind::DefPushButton, {144, 6, 50, 14}, "OK", kGroupTab, 0},
        {IDCANCEL, ControlKind::PushButton, {144, 24, 50, 14}, "Cancel", kTab, 0},
        {kHelpButtonId, ControlKind::PushButton, {144, 46, 50, 14}, "&Help", kTab, 0},
        {kReadOnlyBoxId, ControlKind::CheckBox, {144, 66, 50, 12}, "&Read only", kTab, 0},
        {kNetworkButtonId, ControlKind::PushButton, {144, 114, 50, 14}, "Net&work...", kTab, 0},
    },
};

// A 16 x 16 folder picture; `tint` tells the download and upload folders apart.
hhs::dialog::BitmapResource FolderIcon(int id, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    hhs::dialog::BitmapResource icon;
    icon.id = id;
    icon.width = 16;
    icon.height = 16;
    // The bitmap starts all white, at 3 bytes per pixel in row-major order. Pixels outside the
    // folder shape are never written and stay white.
    icon.rgb.assign(16 * 16 * 3, 0xFF);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // The tab covers rows 2–3 and columns 1–6. The body covers rows 4–13 and columns 1–14,
            // so the tab sits on top of the body's left part.
            const bool tab = y >= 2 && y < 4 && x >= 1 && x < 7;
            const bool body = y >= 4 && y < 14 && x >= 1 && x < 15;
            if (!tab && !body) continue;
            // Edge pixels outline the body's border and the tab's top row and side columns. They
            // are drawn at half of each channel: r = 0xF0 gives an edge value of 0x78.
            const bool edge =
                (body && (y == 4 || y == 13 || x == 1 || x == 14)) || (tab && (y == 2 || x == 1 || x == 6));
            // The offset is (y * 16 + x) * 3; for example, pixel x = 1, y = 4 starts at byte 195.
            std::uint8_t* p = &icon.rgb[static_cast<size_t>((y * 16 + x) * 3)];
            // Channels are stored in the order r, g, b.
            p[0] = edge ? r / 2 : r;
            p[1] = edge ? g / 2 : g;
            p[2] = edge ? b / 2 : b;
        }
    }
    return icon;
}

// Being a namespace-scope object, g_registerResources runs this constructor during static
// initialization. This registers both templates and both icons before later code looks them up by
// id.
struct RegisterResources {
    RegisterResources() {
        hhs::dialog::RegisterDialogTemplate(kSettingsTemplate);
        hhs::dialog::RegisterDialogTemplate(kDirTemplate);
        // The two folder icons share one shape and differ only in their fill and edge colours.
        hhs::dialog::RegisterBitmap(FolderIcon(kIconDownload, 0xF0, 0xC8, 0x40));
        hhs::dialog::RegisterBitmap(FolderIcon(kIconUpload, 0x60, 0xA8, 0xE8));
    }
} g_registerResources;

}  // namespace
