// Prints where the sampler's controls lie on the display named by DISPLAY, computed from the
// dialog template and the font's average character size exactly as the window presenter does:
//   size <width> <height>
//   <id> <centre x> <centre y>      (client coordinates, one line per visible control with an id)
#include <cstdio>

#include "dialog_template.h"
#include "sampler_template.h"
#include "window_presenter.h"

int main() {
    using namespace hhs::dialog;
    const DialogTemplate& tpl = SamplerDialogTemplate();
    BaseUnits base = MeasureFontBaseUnits(tpl);
    if (base.cx <= 0) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    DialogRect size = DialogUnitsToPixels(tpl.rect, base);
    std::printf("size %d %d\n", size.cx, size.cy);
    for (const auto& control : tpl.controls) {
        if (control.id == IDC_STATIC || !(control.style & WS_VISIBLE)) continue;
        DialogRect px = DialogUnitsToPixels(control.rect, base);
        std::printf("%d %d %d\n", control.id, px.x + px.cx / 2, px.y + px.cy / 2);
    }
    return 0;
}
