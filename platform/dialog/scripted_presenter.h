// The scripted presenter: shows nothing, takes the user's actions from a small script and
// records what a person would have seen (dialogs with their controls, message boxes, beeps).
//
// Script: one action a line; blank lines and lines starting with '#' are skipped.
//   click <id>                 mouse click on a control (a hidden or disabled one cannot be hit)
//   dblclick <id> <index>      double click on a list box entry
//   text <id> <text>           type into an edit: the rest of the line, or "quoted" with \" \\ \n \t
//   check <id> 0|1             click a check box until it shows the state
//   select <id> <index>        pick a list box / combo box entry by position
//   choose <id> <text>         pick a list box / combo box entry by its text
//   focus <id>                 put the focus on a control
//   key <name>                 TAB, SHIFT+TAB, RETURN (ENTER), ESCAPE (ESC), SPACE, LEFT, RIGHT, UP, DOWN
//   close                      the close box of the active dialog
//   answer <button>            answers the next message box: OK, CANCEL, YES, NO, ABORT, RETRY, IGNORE
//   snapshot                   records the active dialog's controls
// A message box not answered by the next line takes its default button. When the script runs out,
// the active dialog gets the close box (and is ended if it stays), so a run always finishes.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "presenter.h"

namespace hhs::dialog {

struct ScriptStep {
    enum class Action {
        Click,
        DoubleClick,
        SetText,
        Check,
        Select,
        Choose,
        Focus,
        Key,
        Close,
        Answer,
        Snapshot
    };
    Action action = Action::Snapshot;
    int id = 0;
    int value = 0;  // index, check state, virtual key or answer
    bool shift = false;
    std::string text;
    int line = 0;
    std::string source;  // the line as written
};

// false with `error` = "line N: reason" on the first bad line.
bool ParseDialogScript(std::string_view script, std::vector<ScriptStep>& steps, std::string& error);

class ScriptedPresenter : public Presenter {
public:
    // recordPath: when not empty, every record line is also written (and flushed) to that file.
    explicit ScriptedPresenter(std::vector<ScriptStep> steps = {}, const std::string& recordPath = {});
    ~ScriptedPresenter() override;
    // A script that does not parse records its error and runs as an empty script.
    static std::unique_ptr<ScriptedPresenter> FromScriptText(std::string_view script,
                                                             const std::string& recordPath = {});
    // HHS_DIALOG_SCRIPT=<file> (none: empty script), HHS_DIALOG_RECORD=<file> (none: memory only).
    static std::unique_ptr<Presenter> FromEnvironment();

    const std::vector<std::string>& Record() const { return m_record; }
    // Record lines as one text, one line each.
    std::string RecordText() const;
    bool ScriptFinished() const { return m_next >= m_steps.size(); }

    const char* Name() const override { return "scripted"; }
    BaseUnits MeasureBaseUnits(const DialogTemplate&) override { return BaseUnits{6, 13}; }
    bool OpenWindow(CDialog&) override { return true; }
    void CloseWindow(CDialog& dialog) override;
    void Show(CDialog& dialog, bool visible) override;
    void Refresh(CWnd&) override {}
    void FocusChanged(CDialog&) override {}
    void Paint(CDialog& dialog) override;
    void RunModalLoop(CDialog& dialog) override;
    int RunMessageLoop() override;
    void PostQuit(int exitCode) override;
    int ShowMessageBox(CWnd* owner, const std::string& text, const std::string& caption, UINT type) override;
    void Beep(UINT type) override;

    // Adds a line to the record.
    void Note(const std::string& line);

private:
    void RecordDialog(const char* verb, CDialog& dialog);
    bool NextStep(ScriptStep& step);
    void Apply(const ScriptStep& step, CDialog& dialog);
    void CloseAtScriptEnd(CDialog& dialog);

    std::vector<ScriptStep> m_steps;
    size_t m_next = 0;
    std::vector<std::string> m_record;
    FILE* m_recordFile = nullptr;
    bool m_quit = false;
    int m_exitCode = 0;
};

}  // namespace hhs::dialog
