// The window presenter's own widgets drawn on a real display (the test runs under an Xvfb of its
// own, see run_with_display.sh): '&' marks a mnemonic in static texts and group frames, "&&" and
// SS_NOPREFIX show the ampersand itself, and a radio button's mark is as tall as its control.
#include <gtest/gtest.h>
// After the test framework: the display's headers define names such as None.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "window_presenter.h"
#include "window_widgets.h"

using namespace hhs::dialog;

namespace {

constexpr int kW = 160, kH = 24;

// Gray levels of a widget drawn on white.
struct Picture {
    std::vector<unsigned char> gray;
    bool Dark(int x, int y) const { return gray[static_cast<std::size_t>(y * kW + x)] < 128; }
    int DarkCount() const {
        int n = 0;
        for (unsigned char g : gray) n += g < 128;
        return n;
    }
};

Picture Draw(Fl_Widget& widget) {
    Fl_Offscreen offscreen = fl_create_offscreen(kW, kH);
    fl_begin_offscreen(offscreen);
    fl_color(FL_WHITE);
    fl_rectf(0, 0, kW, kH);
    widget.color(FL_WHITE);
    widget.labelsize(11);
    widget.draw();
    std::unique_ptr<uchar[]> rgb(fl_read_image(nullptr, 0, 0, kW, kH));
    fl_end_offscreen();
    fl_delete_offscreen(offscreen);
    Picture p;
    for (int i = 0; i < kW * kH; ++i)
        p.gray.push_back(static_cast<unsigned char>((rgb[3 * i] + rgb[3 * i + 1] + rgb[3 * i + 2]) / 3));
    return p;
}

Picture DrawStatic(const char* text, bool mnemonics) {
    StaticText box(0, 0, kW, kH, mnemonics);
    box.align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE);
    box.label(text);
    return Draw(box);
}

// `marked` shows every dot of `plain` at the same place (the '&' takes no room) and adds the
// underline of the mnemonic letter.
void ExpectUnderlinedCopy(const Picture& marked, const Picture& plain) {
    int missing = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) missing += plain.Dark(x, y) && !marked.Dark(x, y);
    EXPECT_EQ(missing, 0);
    EXPECT_GT(marked.DarkCount(), plain.DarkCount());
}

class WindowWidgets : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        // Opens the display the way the presenter does.
        ASSERT_NE(MeasureFontBaseUnits(hhs::dialog::DialogTemplate{}).cx, 0);
        Fl::visual(FL_RGB);
    }
};

TEST_F(WindowWidgets, AmpersandUnderlinesTheNextLetterInsteadOfShowingItself) {
    const Picture marked = DrawStatic("&Directories:", true);
    const Picture plain = DrawStatic("Directories:", true);
    ExpectUnderlinedCopy(marked, plain);
}

TEST_F(WindowWidgets, DoubleAmpersandAndNoPrefixShowTheAmpersand) {
    const Picture literal = DrawStatic("Tom & Jerry", false);  // SS_NOPREFIX
    EXPECT_EQ(DrawStatic("Tom && Jerry", true).gray, literal.gray);
    EXPECT_NE(DrawStatic("Tom  Jerry", false).gray, literal.gray);
    EXPECT_NE(DrawStatic("Tom & Jerry", true).gray, literal.gray);  // a mnemonic on ' ' there
}

TEST_F(WindowWidgets, GroupFrameTextTakesMnemonicsToo) {
    GroupFrame marked(0, 0, kW, kH, 11), plain(0, 0, kW, kH, 11);
    marked.label("&Options");
    plain.label("Options");
    const Picture a = Draw(marked), b = Draw(plain);
    ExpectUnderlinedCopy(a, b);
}

TEST_F(WindowWidgets, RadioMarkIsAsTallAsTheControlAllows) {
    // 10 dialog units of an 8-point font: 16 pixels, so a 13-pixel mark.
    ASSERT_EQ(RadioMarkSize(16), 13);
    RadioButton radio(0, 4, kW, 16, RadioMarkSize(16));
    radio.box(FL_NO_BOX);
    radio.value(1);
    const Picture p = Draw(radio);
    int top = kH, bottom = -1, left = kW, right = -1;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < 20; ++x)
            if (p.gray[static_cast<std::size_t>(y * kW + x)] < 250) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                left = std::min(left, x);
                right = std::max(right, x);
            }
    EXPECT_GE(bottom - top + 1, 12);
    EXPECT_GE(right - left + 1, 12);
    // The selection dot in the middle is dark.
    EXPECT_TRUE(p.Dark((left + right) / 2, (top + bottom) / 2));
}

}  // namespace
