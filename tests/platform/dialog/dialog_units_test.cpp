// Dialog units, presenter choice: the rules every layout and start-up depends on.
#include <gtest/gtest.h>

#include "dialog_template.h"
#include "presenter.h"

using namespace hhs::dialog;

TEST(DialogUnits, MulDivRoundsHalfAwayFromZero) {
    struct Case {
        int a, b, c, expected;
    };
    // Trace: 229*6/4 = 343.5 gives 344, 7*6/4 = 10.5 gives 11, and -1*6/4 = -1.5 gives -2, so
    // halves round away from zero on both signs. A zero divisor gives -1.
    const Case cases[] = {{229, 6, 4, 344}, {7, 6, 4, 11},   {1, 6, 4, 2},  {1, 13, 8, 2}, {3, 13, 8, 5},
                          {-1, 6, 4, -2},   {-3, 13, 8, -5}, {5, 1, 0, -1}, {0, 7, 4, 0}};
    for (const auto& t : cases)
        EXPECT_EQ(MulDiv(t.a, t.b, t.c), t.expected) << t.a << "*" << t.b << "/" << t.c;
}

TEST(DialogUnits, ConvertWithTheFontsAverageCharacter) {
    // Horizontal values scale by base x / 4 and vertical values by base y / 8: 229*6/4 = 343.5
    // gives 344, 260*13/8 = 422.5 gives 423, and 14*13/8 = 22.75 gives 23.
    DialogRect px = DialogUnitsToPixels({229, 260, 50, 14}, BaseUnits{6, 13});
    EXPECT_EQ(px.x, 344);
    EXPECT_EQ(px.y, 423);
    EXPECT_EQ(px.cx, 75);
    EXPECT_EQ(px.cy, 23);
    // 342*7/4 = 598.5 gives 599, and 281*14/8 = 491.75 gives 492.
    DialogRect whole = DialogUnitsToPixels({0, 0, 342, 281}, BaseUnits{7, 14});
    EXPECT_EQ(whole.cx, 599);
    EXPECT_EQ(whole.cy, 492);
}

TEST(DialogUnits, AverageWidthFromTheAlphabet) {
    // 312 / 26 = 12 per letter pair, halved to 6; 338 / 26 = 13, and its half, 6.5, rounds up to
    // 7.
    EXPECT_EQ(AverageCharWidthFromAlphabet(312), 6);  // 12 a letter pair -> 6
    EXPECT_EQ(AverageCharWidthFromAlphabet(338), 7);  // 13 -> 7 (rounded up)
}

TEST(PresenterChoice, EnvironmentTable) {
    struct Case {
        const char* presenter;
        const char* display;
        PresenterKind expected;
    };
    // A recognised presenter value wins. An unset or unrecognised value falls back to the display,
    // and the window presenter is chosen only when the display is set and non-empty.
    const Case cases[] = {
        {nullptr, nullptr, PresenterKind::Scripted}, {nullptr, "", PresenterKind::Scripted},
        {nullptr, ":0", PresenterKind::Window},      {"scripted", ":0", PresenterKind::Scripted},
        {"window", nullptr, PresenterKind::Window},  {"bogus", nullptr, PresenterKind::Scripted},
        {"bogus", ":5", PresenterKind::Window},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(ChoosePresenterKind(t.presenter, t.display), t.expected)
            << (t.presenter ? t.presenter : "(unset)") << " / " << (t.display ? t.display : "(unset)");
    }
}

TEST(Templates, RegistryFindsByIdAndLaterRegistrationReplaces) {
    // These are static so the registered objects outlive the test. FindDialogTemplate returns the
    // registered object's own address, and the second registration under id 9001 displaces the
    // first.
    static DialogTemplate first, second;
    first.id = second.id = 9001;
    first.caption = "First";
    second.caption = "Second";
    RegisterDialogTemplate(first);
    EXPECT_EQ(FindDialogTemplate(9001), &first);
    RegisterDialogTemplate(second);
    EXPECT_EQ(FindDialogTemplate(9001), &second);
    EXPECT_EQ(FindDialogTemplate(9002), nullptr);
}
