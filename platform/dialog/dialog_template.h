// Dialog templates as data: every module describes its dialogs as constant tables compiled into
// it, registers them by id, and the dialog classes build their controls from them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "win_dialog_types.h"

namespace hhs::dialog {

enum class ControlKind {
    PushButton,
    DefPushButton,  // the button Enter presses
    CheckBox,       // ticks and unticks itself when clicked
    RadioButton,    // selects itself and clears the others of its group when clicked
    Edit,
    Static,  // text label; "\n" breaks lines, "&" marks the mnemonic letter
    GroupBox,
    Bitmap,  // shows bitmap resource `resource`
    Icon,    // shows icon (bitmap) resource `resource`
    ListBox,
    ComboBox,  // drop-down list
};

// Position and size in dialog units: x and cx in quarters, y and cy in eighths of the font's
// average character size.
struct DialogRect {
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
};

struct ControlTemplate {
    int id = IDC_STATIC;
    ControlKind kind = ControlKind::Static;
    DialogRect rect;
    std::string text;
    DWORD style = WS_VISIBLE;  // WS_VISIBLE, WS_DISABLED, WS_GROUP, WS_TABSTOP, ES_PASSWORD, ...
    int resource = 0;          // bitmap or icon id for Bitmap / Icon controls
};

// Controls are listed in tab order; a control with WS_GROUP starts a new group.
struct DialogTemplate {
    UINT id = 0;
    std::string caption;
    DialogRect rect;
    int pointSize = 8;
    std::string faceName = "MS Sans Serif";
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    DWORD exStyle = 0;
    std::vector<ControlTemplate> controls;
};

// RGB pixel data of a bitmap resource, rows top to bottom, 3 bytes a pixel.
struct BitmapResource {
    int id = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// Module-wide resource tables. A template or bitmap registered again under the same id replaces
// the earlier one. The registered template must outlive its use (templates are static data).
void RegisterDialogTemplate(const DialogTemplate& tpl);
const DialogTemplate* FindDialogTemplate(UINT id);
void RegisterBitmap(BitmapResource bitmap);
const BitmapResource* FindBitmap(int id);

// Registers a template from a static initialiser: `static DialogTemplateRegistration reg(kTpl);`
struct DialogTemplateRegistration {
    explicit DialogTemplateRegistration(const DialogTemplate& tpl) { RegisterDialogTemplate(tpl); }
};

// Average character width and height of a dialog's font, in pixels.
struct BaseUnits {
    int cx = 6;
    int cy = 13;
};

// a * b / c rounded half away from zero, as the platform's MulDiv; c == 0 gives -1.
int MulDiv(int a, int b, int c);

// Dialog units to pixels: x * cx / 4 and y * cy / 8, rounded.
DialogRect DialogUnitsToPixels(const DialogRect& du, const BaseUnits& base);

// Average character width the platform uses for dialog units: the width of the 52 letters
// "A..Za..z" divided by 26, plus one, halved.
int AverageCharWidthFromAlphabet(int widthOf52Letters);

}  // namespace hhs::dialog
