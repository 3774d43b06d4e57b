// The sampler's two pictures, drawn by the program itself from simple shapes and registered as
// bitmap resources 130 and 131.
#pragma once
#include "dialog_template.h"

// Draws both pictures at `width` x `height` pixels each; exposed for tests.
hhs::dialog::BitmapResource DrawTitlePicture(int width, int height);
hhs::dialog::BitmapResource DrawBannerPicture(int width, int height);
