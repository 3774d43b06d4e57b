// The dialog script: what parses, and that a bad line is reported with its number.
#include <gtest/gtest.h>

#include "scripted_presenter.h"

using namespace hhs::dialog;
using Action = ScriptStep::Action;

TEST(DialogScript, ParsesEveryAction) {
    const char* script =
        "# comment\n"
        "\n"
        "click 1000\n"
        "  dblclick 1121 2  \n"
        "text 1001 C:\\Data\\my file.tbx\n"
        "text 1012 \"two words \\\"quoted\\\"\\n\"\n"
        "text 1001\n"
        "check 1007 1\n"
        "select 1136 1\n"
        "choose 1136 All Files (*.*)\n"
        "focus 1001\n"
        "key SHIFT+TAB\n"
        "key esc\n"
        "answer IDNO\n"
        "answer yes\n"
        "close\r\n"
        "snapshot\n";
    std::vector<ScriptStep> steps;
    std::string error;
    ASSERT_TRUE(ParseDialogScript(script, steps, error)) << error;
    ASSERT_EQ(steps.size(), 15u);
    EXPECT_EQ(steps[0].action, Action::Click);
    EXPECT_EQ(steps[0].id, 1000);
    EXPECT_EQ(steps[0].line, 3);
    EXPECT_EQ(steps[1].action, Action::DoubleClick);
    EXPECT_EQ(steps[1].value, 2);
    // Unquoted text runs to the end of the line and keeps backslashes and inner spaces as written,
    // while the quoted form below decodes \" and \n.
    EXPECT_EQ(steps[2].text, "C:\\Data\\my file.tbx");
    EXPECT_EQ(steps[3].text, "two words \"quoted\"\n");
    EXPECT_EQ(steps[4].text, "");
    EXPECT_EQ(steps[5].value, 1);
    EXPECT_EQ(steps[7].text, "All Files (*.*)");
    EXPECT_TRUE(steps[9].shift);
    // The SHIFT+ prefix sets the shift flag and leaves only the key's virtual-key code in value;
    // key names are matched in any case, as "esc" shows.
    EXPECT_EQ(steps[9].value, static_cast<int>(VK_TAB));
    EXPECT_EQ(steps[10].value, static_cast<int>(VK_ESCAPE));
    // Answers accept both the IDNO form and a bare word in lower case.
    EXPECT_EQ(steps[11].value, IDNO);
    EXPECT_EQ(steps[12].value, IDYES);
    EXPECT_EQ(steps[13].action, Action::Close);
    EXPECT_EQ(steps[14].action, Action::Snapshot);
}

TEST(DialogScript, BadLinesAreReportedWithTheirNumber) {
    const char* bad[] = {"click",        "click x",  "click 1 2",    "check 1 5",
                         "select 1 -1",  "key F13",  "answer MAYBE", "text 5 \"unterminated",
                         "frobnicate 1", "close now"};
    for (const char* line : bad) {
        std::vector<ScriptStep> steps;
        std::string error;
        EXPECT_FALSE(ParseDialogScript(std::string("snapshot\n") + line + "\n", steps, error)) << line;
        EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << line << " -> " << error;
    }
}

// A script that fails to parse still yields a presenter: it has nothing to run, and its record
// holds one line that names the failing line.
TEST(DialogScript, UnparsableScriptRunsEmptyAndSaysWhy) {
    auto presenter = ScriptedPresenter::FromScriptText("click\n");
    EXPECT_TRUE(presenter->ScriptFinished());
    ASSERT_EQ(presenter->Record().size(), 1u);
    EXPECT_NE(presenter->Record()[0].find("script error line 1"), std::string::npos);
}
