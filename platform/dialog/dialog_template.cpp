/*
 * Keeps module-wide tables of dialog templates and bitmaps keyed by id, with lookups that return
 * null for unknown ids, and converts dialog units to pixels with rounded integer arithmetic.
 */
#include "dialog_template.h"

#include <cstdlib>
#include <map>

namespace hhs::dialog {
namespace {

// A function-local static is built on first use, so the table exists before any static
// registration object calls into it, whatever order the module's initialisers run in.
std::map<UINT, const DialogTemplate*>& Templates() {
    static std::map<UINT, const DialogTemplate*> table;
    return table;
}

std::map<int, BitmapResource>& Bitmaps() {
    static std::map<int, BitmapResource> table;
    return table;
}

}  // namespace

void RegisterDialogTemplate(const DialogTemplate& tpl) {
    Templates()[tpl.id] = &tpl;
}

const DialogTemplate* FindDialogTemplate(UINT id) {
    auto it = Templates().find(id);
    return it == Templates().end() ? nullptr : it->second;
}

void RegisterBitmap(BitmapResource bitmap) {
    int id = bitmap.id;
    Bitmaps()[id] = std::move(bitmap);
}

const BitmapResource* FindBitmap(int id) {
    auto it = Bitmaps().find(id);
    return it == Bitmaps().end() ? nullptr : &it->second;
}

int MulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    long long product = static_cast<long long>(a) * b;
    long long half = std::llabs(static_cast<long long>(c)) / 2;
    bool negative = (product < 0) != (c < 0);
    // Rounds half away from zero on the magnitude, then restores the sign: MulDiv(7, 3, 2) has
    // product 21 and half 1, so (21 + 1) / 2 = 11; with a = -7 the magnitude is still 11 and the
    // result is -11.
    long long magnitude = (std::llabs(product) + half) / std::llabs(static_cast<long long>(c));
    return static_cast<int>(negative ? -magnitude : magnitude);
}

DialogRect DialogUnitsToPixels(const DialogRect& du, const BaseUnits& base) {
    return DialogRect{MulDiv(du.x, base.cx, 4), MulDiv(du.y, base.cy, 8), MulDiv(du.cx, base.cx, 4),
                      MulDiv(du.cy, base.cy, 8)};
}

int AverageCharWidthFromAlphabet(int widthOf52Letters) {
    return (widthOf52Letters / 26 + 1) / 2;
}

}  // namespace hhs::dialog
