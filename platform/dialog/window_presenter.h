// The window presenter: real windows under X11 through FLTK. Each dialog becomes a window whose
// controls are laid out from the template's dialog units with the font's average character size
// (x * cx / 4, y * cy / 8), the way the original platform lays dialogs out.
// Linking the target platform_dialog_fltk registers it; CurrentPresenter() then picks it when
// HHS_PRESENTER=window, or when HHS_PRESENTER is unset and DISPLAY is set.
#pragma once
#include <memory>

#include "presenter.h"

namespace hhs::dialog {

// nullptr when the display cannot be opened.
std::unique_ptr<Presenter> MakeWindowPresenter();

// Pixel size of the font a template asks for (its point size at 96 dots an inch, in the
// suite's sans-serif face); opens the display on first use. {0, 0} when there is no display.
BaseUnits MeasureFontBaseUnits(const DialogTemplate& tpl);

}  // namespace hhs::dialog
