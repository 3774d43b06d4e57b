/*
 * Defines the sampler's single dialog as one constant template: caption, frame rectangle, 8-point
 * "MS Sans Serif" font, window styles, and a control list in tab order. The list holds two push
 * buttons, a column of seven radio buttons, a prompt and two bitmaps, which show resources
 * IDB_SAMPLER_TITLE and IDB_SAMPLER_BANNER. A DialogTemplateRegistration object is built from the
 * template during static initialization. SamplerDialogTemplate hands out the same constant.
 */
#include "sampler_template.h"

#include "resource.h"

using hhs::dialog::ControlKind;
using hhs::dialog::ControlTemplate;
using hhs::dialog::DialogTemplate;

namespace {

// Only the visibility bit, so each control adds its own WS_TABSTOP or WS_GROUP. The Wendaway radio
// gets 0 instead and is therefore neither visible nor a tab stop. WS_GROUP on Orbit Pinball starts
// the radio group and WS_GROUP on the prompt ends it, so all seven radios, Wendaway included, are
// one group. Ids 1 and 2 are the values Windows uses for IDOK and IDCANCEL.
constexpr DWORD kShown = WS_VISIBLE;

// Controls in tab order. The Wendaway button belongs to the radio group but is never shown.
const DialogTemplate kSamplerTemplate = {
    IDD_CORVANAINSTALLERSHELL_DIALOG,
    "Corvana Palm Solutions Sampler",
    {0, 0, 342, 281},
    8,
    "MS Sans Serif",
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
    WS_EX_APPWINDOW,
    {
        ControlTemplate{1, ControlKind::DefPushButton, {229, 260, 50, 14}, "Install...", kShown | WS_TABSTOP},
        ControlTemplate{2, ControlKind::PushButton, {285, 260, 50, 14}, "Exit", kShown | WS_TABSTOP},
        ControlTemplate{IDC_RADIO_ORBIT,
                        ControlKind::RadioButton,
                        {215, 162, 106, 10},
                        "Orbit Pinball",
                        kShown | WS_GROUP | WS_TABSTOP},
        ControlTemplate{
            IDC_RADIO_BUDGET_PILOT, ControlKind::RadioButton, {215, 175, 93, 10}, "Budget Pilot", kShown},
        ControlTemplate{IDC_RADIO_POCKET_MERVANE,
                        ControlKind::RadioButton,
                        {215, 188, 87, 10},
                        "Pocket Mervane\u00ae",
                        kShown},
        ControlTemplate{IDC_RADIO_TABRIO,
                        ControlKind::RadioButton,
                        {215, 201, 94, 10},
                        "Mervane\u00ae Tabrio\u00ae",
                        kShown},
        ControlTemplate{IDC_RADIO_SCRIBBET,
                        ControlKind::RadioButton,
                        {215, 214, 120, 10},
                        "Scribbet! and/or Verbatrix",
                        kShown},
        ControlTemplate{IDC_RADIO_PLATEWISE,
                        ControlKind::RadioButton,
                        {215, 227, 107, 10},
                        "Platewise\u00ae Restaurant Survey",
                        kShown},
        ControlTemplate{IDC_RADIO_WENDAWAY, ControlKind::RadioButton, {215, 240, 49, 10}, "Wendaway", 0},
        ControlTemplate{IDC_STATIC,
                        ControlKind::Static,
                        {202, 142, 125, 20},
                        "Select the demo you would like to\ninstall and tap the \"Install...\" button.",
                        kShown | WS_GROUP},
        ControlTemplate{IDC_STATIC, ControlKind::Bitmap, {194, 7, 141, 129}, "", kShown, IDB_SAMPLER_TITLE},
        ControlTemplate{IDC_STATIC, ControlKind::Bitmap, {7, 7, 186, 266}, "", kShown, IDB_SAMPLER_BANNER},
    },
};

// Defined after kSamplerTemplate in the same file, so the template is already initialized when
// this constructor runs; moving it above would pass an unbuilt template.
const hhs::dialog::DialogTemplateRegistration kRegistration(kSamplerTemplate);

}  // namespace

// Returns a reference to the file-level constant, which lives for the whole program.
const DialogTemplate& SamplerDialogTemplate() {
    return kSamplerTemplate;
}
