// Message box layout: wrapping to about 60 average characters, the box on the screen whatever the
// text, no character lost, and the buttons, default and Esc answer of each box type.
#include "message_box_layout.h"

#include <gtest/gtest.h>

#include <string>

#include "readable_test_name.h"

using namespace hhs::dialog;

namespace {

// A fixed-pitch font of 6 x 13 pixels, the usual base units of an 8-point dialog font.
MessageBoxMetrics FixedMetrics() {
    MessageBoxMetrics m;
    m.textWidth = [](std::string_view s) { return static_cast<int>(s.size()) * 6; };
    m.lineHeight = 13;
    m.averageCharWidth = 6;
    return m;
}

std::string WithoutSpaces(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\n') out += c;
    return out;
}

// The longest text the document conduit shows: its folder error with a folder of 259 characters,
// without a space to break at.
std::string LongestConduitText() {
    std::string folder = "/home/ann/sync/Demo";
    while (folder.size() < 259) folder += "/Documents";
    folder.resize(259);
    return "ERROR : The directory '" + folder +
           "' could not be created.  Please check the path and try again, or use the 'Browse' button to "
           "select an existing directory";
}

struct LayoutCase {
    const char* name;
    std::string text;
    UINT type;
    DialogRect screen;
};

class MessageBoxLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(MessageBoxLayoutTest, FitsTheScreenKeepsTheTextAndWrapsAtSixtyCharacters) {
    const LayoutCase& c = GetParam();
    const MessageBoxMetrics metrics = FixedMetrics();
    const MessageBoxLayout layout = LayOutMessageBox(c.text, c.type, metrics, c.screen);
    const DialogRect& w = layout.window;
    // On the screen, whole.
    EXPECT_GE(w.x, c.screen.x);
    EXPECT_GE(w.y, c.screen.y);
    EXPECT_LE(w.x + w.cx, c.screen.x + c.screen.cx);
    EXPECT_LE(w.y + w.cy, c.screen.y + c.screen.cy);
    // No line wider than 60 average characters, and none wider than the box leaves for it.
    std::string shown;
    for (const std::string& line : layout.lines) {
        EXPECT_LE(metrics.textWidth(line), kMessageBoxWrapChars * metrics.averageCharWidth) << line;
        EXPECT_LE(layout.text.x + metrics.textWidth(line), w.cx - kMessageBoxMargin + 1) << line;
        shown += line;
    }
    const bool cut = !layout.lines.empty() && layout.lines.back().ends_with("...");
    if (!cut) {
        EXPECT_EQ(WithoutSpaces(shown), WithoutSpaces(c.text));
    }
    // The icon of the type, and every button inside the box below the text.
    EXPECT_EQ(layout.icon.cx > 0, MessageBoxIconOf(c.type) != MessageBoxIcon::NoIcon);
    ASSERT_EQ(layout.buttons.size(), MessageBoxButtons(c.type).size());
    for (const DialogRect& b : layout.buttons) {
        EXPECT_GE(b.x, 0);
        EXPECT_LE(b.x + b.cx, w.cx);
        EXPECT_LE(b.y + b.cy, w.cy);
        EXPECT_GE(b.y, layout.text.y + layout.text.cy);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MessageBoxLayoutTest,
    ::testing::Values(
        LayoutCase{"longest conduit error at 1024x768",
                   LongestConduitText(),
                   MB_OK | MB_ICONERROR,
                   {0, 0, 1024, 768}},
        LayoutCase{
            "longest conduit error at 640x480", LongestConduitText(), MB_OK | MB_ICONERROR, {0, 0, 640, 480}},
        LayoutCase{"shortcut error",
                   "An unexpected error occurred attempting to create the desktop shortcut",
                   MB_OK | MB_ICONERROR,
                   {0, 0, 1024, 768}},
        LayoutCase{
            "expense data file warning",
            "WARNING!  Changing the data file will cause all future synchronization to occur with the new "
            "file.  This will cause any pending transactions on the handheld to be posted to the newly "
            "selected file, and could result in data loss on the handheld.",
            MB_OK,
            {0, 0, 1024, 768}},
        LayoutCase{"short question", "Replace it?", MB_YESNOCANCEL | MB_ICONQUESTION, {0, 0, 1024, 768}},
        LayoutCase{
            "own line breaks", "First line\nSecond line\n\nAfter an empty one", MB_OK, {0, 0, 1024, 768}},
        LayoutCase{"narrow screen", LongestConduitText(), MB_OKCANCEL | MB_ICONWARNING, {0, 0, 200, 600}},
        LayoutCase{"second screen", "Saved.", MB_OK | MB_ICONINFORMATION, {1280, 0, 1024, 768}},
        LayoutCase{"text taller than the screen", std::string(40000, 'x'), MB_OK, {0, 0, 1024, 768}}),
    testsupport::NameFromField<&LayoutCase::name>());

TEST(MessageBoxLayout, LongTextIsWrappedToAboutSixtyCharactersAndCentred) {
    const MessageBoxLayout layout =
        LayOutMessageBox(LongestConduitText(), MB_OK | MB_ICONERROR, FixedMetrics(), {0, 0, 1024, 768});
    ASSERT_GE(layout.lines.size(), 6u);
    // Lines are filled: between the first and the last none is much shorter than the wrap width.
    for (std::size_t i = 1; i + 1 < layout.lines.size(); ++i) EXPECT_GE(layout.lines[i].size(), 45u) << i;
    // The box is far narrower than the screen and stands in its middle.
    EXPECT_LE(layout.window.cx, 12 + 32 + 12 + 360 + 12);
    EXPECT_EQ(layout.window.x, (1024 - layout.window.cx) / 2);
    EXPECT_EQ(layout.window.y, (768 - layout.window.cy) / 2);
    // The path is broken after a separator, not in the middle of a name.
    bool brokeAfterSlash = false;
    for (const std::string& line : layout.lines) brokeAfterSlash = brokeAfterSlash || line.ends_with("/");
    EXPECT_TRUE(brokeAfterSlash);
}

TEST(MessageBoxLayout, ShortTextTakesTheButtonRowsWidthAndStandsByTheIcon) {
    const MessageBoxLayout layout =
        LayOutMessageBox("Saved.", MB_OK | MB_ICONINFORMATION, FixedMetrics(), {0, 0, 1024, 768});
    ASSERT_EQ(layout.lines, std::vector<std::string>{"Saved."});
    EXPECT_EQ(layout.window.cx, 12 + 32 + 12 + 36 + 12);
    // Centred on the icon's height.
    EXPECT_NEAR(layout.text.y + layout.text.cy / 2, layout.icon.y + layout.icon.cy / 2, 1);
    ASSERT_EQ(layout.buttons.size(), 1u);
    EXPECT_EQ(layout.buttons[0].x, (layout.window.cx - kMessageBoxButtonWidth) / 2);
}

TEST(MessageBoxLayout, TextTallerThanTheScreenEndsInAnEllipsis) {
    const MessageBoxLayout layout =
        LayOutMessageBox(std::string(40000, 'x'), MB_OK, FixedMetrics(), {0, 0, 1024, 768});
    EXPECT_LE(layout.window.cy, 768);
    EXPECT_TRUE(layout.lines.back().ends_with("..."));
}

TEST(MessageBoxWrap, BreaksAtSpacesAndInsideOverlongWords) {
    const auto width = [](std::string_view s) { return static_cast<int>(s.size()); };
    EXPECT_EQ(WrapMessageText("aaa bbb ccc", 7, width), (std::vector<std::string>{"aaa bbb", "ccc"}));
    // Two spaces at a break are swallowed; inside a line they stay.
    EXPECT_EQ(WrapMessageText("ab  cd  ef", 6, width), (std::vector<std::string>{"ab  cd", "ef"}));
    // A word longer than a line starts a line of its own and is cut, after a separator where
    // there is one.
    EXPECT_EQ(WrapMessageText("x /usr/local/share", 8, width),
              (std::vector<std::string>{"x", "/usr/", "local/", "share"}));
    EXPECT_EQ(WrapMessageText("abcdefghij", 4, width), (std::vector<std::string>{"abcd", "efgh", "ij"}));
    EXPECT_EQ(WrapMessageText("one\r\ntwo\n", 10, width), (std::vector<std::string>{"one", "two", ""}));
    EXPECT_EQ(WrapMessageText("", 10, width), (std::vector<std::string>{""}));
}

struct ButtonsCase {
    const char* name;
    UINT type;
    std::vector<int> buttons;
    std::size_t defaultIndex;
    int escape;
};

class MessageBoxButtonsTest : public ::testing::TestWithParam<ButtonsCase> {};

TEST_P(MessageBoxButtonsTest, OrderDefaultAndEscape) {
    const ButtonsCase& c = GetParam();
    EXPECT_EQ(MessageBoxButtons(c.type), c.buttons);
    EXPECT_EQ(MessageBoxDefaultButton(c.type), c.defaultIndex);
    EXPECT_EQ(MessageBoxEscapeAnswer(c.type), c.escape);
}

INSTANTIATE_TEST_SUITE_P(
    Types, MessageBoxButtonsTest,
    ::testing::Values(
        ButtonsCase{"ok", MB_OK, {IDOK}, 0, IDOK},
        ButtonsCase{"ok cancel second default", MB_OKCANCEL | MB_DEFBUTTON2, {IDOK, IDCANCEL}, 1, IDCANCEL},
        ButtonsCase{"yes no", MB_YESNO, {IDYES, IDNO}, 0, 0},
        ButtonsCase{"yes no cancel third default",
                    MB_YESNOCANCEL | MB_DEFBUTTON3,
                    {IDYES, IDNO, IDCANCEL},
                    2,
                    IDCANCEL},
        ButtonsCase{"retry cancel", MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, 0, IDCANCEL},
        ButtonsCase{"abort retry ignore", MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}, 0, 0},
        ButtonsCase{"default beyond the buttons", MB_OK | MB_DEFBUTTON3, {IDOK}, 0, IDOK}),
    testsupport::NameFromField<&ButtonsCase::name>());

TEST(MessageBoxIcons, EachTypeHasItsOwn) {
    EXPECT_EQ(MessageBoxIconOf(MB_OK), MessageBoxIcon::NoIcon);
    EXPECT_EQ(MessageBoxIconOf(MB_ICONERROR), MessageBoxIcon::Error);
    EXPECT_EQ(MessageBoxIconOf(MB_ICONQUESTION | MB_YESNO), MessageBoxIcon::Question);
    EXPECT_EQ(MessageBoxIconOf(MB_ICONWARNING), MessageBoxIcon::Warning);
    EXPECT_EQ(MessageBoxIconOf(MB_ICONINFORMATION | MB_DEFBUTTON2), MessageBoxIcon::Information);
}

}  // namespace
