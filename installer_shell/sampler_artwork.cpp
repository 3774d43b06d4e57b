/*
 * Draws the sampler's two pictures in code as RGB pixel buffers and registers them while static
 * objects are set up. A Canvas owns a BitmapResource whose buffer holds 3 bytes per pixel, row by
 * row, and starts black. Every shape helper writes through Put, which drops points outside the
 * canvas and clamps each channel to 0..255, so shapes may overhang the edges. DrawBannerPicture
 * and DrawTitlePicture each fill a gradient, paint shapes in order (later ones cover earlier
 * ones), then hand the buffer over with Take. The registration block converts dialog-unit sizes to
 * pixels and registers both pictures.
 */
#include "sampler_artwork.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "resource.h"

using hhs::dialog::BitmapResource;

namespace {

struct Rgb {
    int r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t) {
    return {static_cast<int>(a.r + (b.r - a.r) * t), static_cast<int>(a.g + (b.g - a.g) * t),
            static_cast<int>(a.b + (b.b - a.b) * t)};
}

class Canvas {
public:
    Canvas(int id, int w, int h) {
        m_bitmap.id = id;
        m_bitmap.width = w;
        m_bitmap.height = h;
        // The product is formed in size_t, not int.
        m_bitmap.rgb.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0);
    }
    int W() const { return m_bitmap.width; }
    int H() const { return m_bitmap.height; }

    void Put(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= W() || y >= H()) return;
        // Row-major offset: on a canvas 10 wide, pixel (2,1) starts at (1*10+2)*3 = 36.
        size_t at = (static_cast<size_t>(y) * static_cast<size_t>(W()) + static_cast<size_t>(x)) * 3;
        m_bitmap.rgb[at] = static_cast<std::uint8_t>(std::clamp(c.r, 0, 255));
        m_bitmap.rgb[at + 1] = static_cast<std::uint8_t>(std::clamp(c.g, 0, 255));
        m_bitmap.rgb[at + 2] = static_cast<std::uint8_t>(std::clamp(c.b, 0, 255));
    }

    void VerticalGradient(Rgb top, Rgb bottom) {
        for (int y = 0; y < H(); ++y) {
            // t runs from 0 on the top row to 1 on the bottom row; a canvas one row high gets only
            // the top colour, and the division by zero is avoided.
            Rgb c = Mix(top, bottom, H() > 1 ? static_cast<double>(y) / (H() - 1) : 0.0);
            for (int x = 0; x < W(); ++x) Put(x, y, c);
        }
    }

    void RoundRect(int x0, int y0, int w, int h, int radius, Rgb c) {
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                // dx is how far x lies outside the inner band shrunk by radius, 0 inside it; with
                // x0=0, w=10, radius=3, x=0 gives 3 and x=5 gives 0, so only corner pixels are
                // tested against the circle.
                int dx = std::max({x0 + radius - x, 0, x - (x0 + w - 1 - radius)});
                int dy = std::max({y0 + radius - y, 0, y - (y0 + h - 1 - radius)});
                if (dx * dx + dy * dy <= radius * radius) Put(x, y, c);
            }
        }
    }

    // Fills the disc including its edge; radius 1 sets five pixels in a plus shape.
    void Circle(int cx, int cy, int radius, Rgb c) {
        for (int y = cy - radius; y <= cy + radius; ++y) {
            for (int x = cx - radius; x <= cx + radius; ++x) {
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) Put(x, y, c);
            }
        }
    }

    // Moves the bitmap out, leaving the canvas's own bitmap in a moved-from state.
    BitmapResource Take() { return std::move(m_bitmap); }

private:
    BitmapResource m_bitmap;
};

// A handheld organiser: body, screen with lines of writing, four round buttons and a stylus.
void DrawHandheld(Canvas& c, int x, int y, int w, int h) {
    // The shadow goes first, offset by 4 and 6, so the body painted next hides all of it but its
    // lower right edge.
    c.RoundRect(x + 4, y + 6, w, h, w / 8, {20, 30, 45});  // shadow
    c.RoundRect(x, y, w, h, w / 8, {70, 78, 92});
    c.RoundRect(x + w / 14, y + h / 16, w - w / 7, h * 11 / 16, w / 20, {40, 44, 52});
    int sx = x + w / 8, sy = y + h / 10, sw = w - w / 4, sh = h * 9 / 16;
    c.RoundRect(sx, sy, sw, sh, 3, {168, 196, 150});
    for (int line = 0; line < 7; ++line) {
        int ly = sy + sh / 9 + line * sh / 8;
        int lw = sw * (line % 3 == 2 ? 5 : 8) / 10;
        c.RoundRect(sx + sw / 12, ly, lw - sw / 6, std::max(2, sh / 40), 1, {60, 80, 60});
    }
    int by = y + h * 13 / 16, br = std::max(3, w / 14);
    // Button centres fall at w/8, 3w/8, 5w/8 and 7w/8.
    for (int i = 0; i < 4; ++i) c.Circle(x + w * (2 * i + 1) / 8, by, br, {120, 128, 140});
    c.RoundRect(x + w * 3 / 8, by - br / 2, w / 4, br, br / 2, {140, 150, 160});
    // The stylus sits right of the body, starting w/10 past its edge.
    c.RoundRect(x + w + w / 10, y + h / 8, std::max(3, w / 24), h * 3 / 4, 2, {190, 190, 200});  // stylus
}

}  // namespace

BitmapResource DrawBannerPicture(int width, int height) {
    Canvas c(IDB_SAMPLER_BANNER, width, height);
    c.VerticalGradient({16, 40, 96}, {24, 132, 140});
    // A scatter of small lights over the sky, placed by a fixed sequence so it is the same each run.
    std::uint32_t seed = 12345;
    for (int i = 0; i < 60; ++i) {
        // Linear congruential step, wrapping modulo 2^32 in unsigned arithmetic; >>8 drops the
        // weakest low bits.
        seed = seed * 1103515245u + 12345u;
        int x = static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(width));
        seed = seed * 1103515245u + 12345u;
        // Lights stay in the top third of the picture.
        int y = static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(std::max(1, height / 3)));
        c.Circle(x, y, 1, {220, 230, 255});
    }
    // Rolling hills at the bottom.
    for (int x = 0; x < width; ++x) {
        // Hill line at 4/5 of the height, waving up and down by height/30.
        int top = height * 4 / 5 + static_cast<int>(std::sin(x * 0.035) * height / 30.0);
        for (int y = top; y < height; ++y)
            c.Put(x, y, Mix({40, 110, 70}, {20, 70, 40}, double(y - top) / std::max(1, height - top)));
    }
    int w = width * 9 / 20, h = height / 2;
    // Body 9/20 of the width and half the height, centred then shifted left by width/20, which
    // leaves room for the stylus on its right.
    DrawHandheld(c, (width - w) / 2 - width / 20, height / 4, w, h);
    return c.Take();
}

BitmapResource DrawTitlePicture(int width, int height) {
    Canvas c(IDB_SAMPLER_TITLE, width, height);
    c.VerticalGradient({250, 236, 200}, {236, 190, 120});
    // Six tiles, one for each demo, each with its own simple sign.
    const Rgb colours[6] = {{200, 60, 60},  {60, 140, 70},  {50, 90, 180},
                            {150, 80, 170}, {220, 150, 30}, {40, 150, 160}};
    int cols = 3, rows = 2;
    int gap = std::max(4, width / 20);
    // With width 200: gap 10, tile width (200 - 40) / 3 = 53.
    int tw = (width - gap * (cols + 1)) / cols;
    int th = (height * 3 / 4 - gap * (rows + 1)) / rows;
    for (int i = 0; i < 6; ++i) {
        int tx = gap + (i % cols) * (tw + gap);
        // The grid starts height/8 down and fills about 3/4 of the height.
        int ty = height / 8 + gap + (i / cols) * (th + gap);
        c.RoundRect(tx + 2, ty + 3, tw, th, tw / 6, {150, 110, 60});
        c.RoundRect(tx, ty, tw, th, tw / 6, colours[i]);
        // Each sign's size is a quarter of the tile's shorter side.
        int cx = tx + tw / 2, cy = ty + th / 2, r = std::min(tw, th) / 4;
        switch (i) {
            case 0:
                c.Circle(cx, cy, r, {245, 245, 245});
                break;  // a ball
            case 1:     // bars
                for (int b = 0; b < 3; ++b)
                    c.RoundRect(cx - r + b * r * 2 / 3, cy + r - (b + 1) * r * 2 / 3, r / 2,
                                (b + 1) * r * 2 / 3, 1, {245, 245, 245});
                break;
            case 2:
                c.RoundRect(cx - r, cy - r / 2, 2 * r, r, 2, {245, 245, 245});
                break;  // a card
            case 3:     // a diamond
                // Each row is r - |dy| wide on either side, giving a diamond with its points r
                // from the centre.
                for (int dy = -r; dy <= r; ++dy) {
                    int half = r - std::abs(dy);
                    for (int dx = -half; dx <= half; ++dx) c.Put(cx + dx, cy + dy, {245, 245, 245});
                }
                break;
            case 4:  // lines of a page
                for (int l = 0; l < 3; ++l)
                    c.RoundRect(cx - r, cy - r + l * r * 3 / 4, 2 * r, std::max(2, r / 4), 1,
                                {245, 245, 245});
                break;
            default:  // a plate
                c.Circle(cx, cy, r, {245, 245, 245});
                // The inner disc in the tile colour leaves a white ring about r/3 wide.
                c.Circle(cx, cy, r * 2 / 3, colours[i]);
                break;
        }
    }
    return c.Take();
}

namespace {

// Drawn at the size the dialog shows them with the standard 8-point font; presenters scale.
[[maybe_unused]] const bool kRegistered = [] {
    hhs::dialog::BaseUnits standard{6, 13};
    auto title = hhs::dialog::DialogUnitsToPixels({194, 7, 141, 129}, standard);
    auto banner = hhs::dialog::DialogUnitsToPixels({7, 7, 186, 266}, standard);
    hhs::dialog::RegisterBitmap(DrawTitlePicture(title.cx, title.cy));
    hhs::dialog::RegisterBitmap(DrawBannerPicture(banner.cx, banner.cy));
    return true;
}();

}  // namespace
