/*
 * Runs dialogs without a display by replaying a line-based script of user actions and recording
 * what each dialog shows. ParseDialogScript turns the script into ScriptSteps, and the presenter
 * walks them with m_next. RunModalLoop, RunMessageLoop and ShowMessageBox all advance m_next, so
 * steps are used in script order across every dialog and message box. Apply checks each step
 * against the dialog's controls and passes it to the dialog's user-input methods, and Note keeps
 * every record line in memory and writes it to the record file. When the steps run out, the open
 * dialog is closed as if by the user; if it survives, it is cancelled or destroyed.
 */
#include "scripted_presenter.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <strings.h>

#include "dialog.h"
#include "message_box_layout.h"

namespace hhs::dialog {
namespace {

using Action = ScriptStep::Action;

// Escapes quotes, backslashes, newlines and tabs so that each record entry stays on one line; for
// example a"b becomes "a\"b". Other control characters pass through unchanged.
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

bool IsPasswordEdit(const WindowState& state) {
    return state.kind == ControlKind::Edit && (state.style & ES_PASSWORD) != 0;
}

// A password edit's text in the record: a fixed mask when anything is there, so neither the text
// nor its length reaches the record file.
std::string MaskedText(const std::string& text) {
    return text.empty() ? std::string() : std::string("********");
}

// Gives the kind names used in record lines. The return after the switch covers values outside the
// listed kinds.
const char* KindName(ControlKind kind) {
    switch (kind) {
        case ControlKind::PushButton:
            return "button";
        case ControlKind::DefPushButton:
            return "defbutton";
        case ControlKind::CheckBox:
            return "checkbox";
        case ControlKind::RadioButton:
            return "radio";
        case ControlKind::Edit:
            return "edit";
        case ControlKind::Static:
            return "static";
        case ControlKind::GroupBox:
            return "groupbox";
        case ControlKind::Bitmap:
            return "bitmap";
        case ControlKind::Icon:
            return "icon";
        case ControlKind::ListBox:
            return "listbox";
        case ControlKind::ComboBox:
            return "combobox";
    }
    return "control";
}

struct Named {
    const char* name;
    int value;
};

// ENTER and ESC are aliases, so each pair of entries gives the same virtual key.
constexpr Named kKeys[] = {{"TAB", VK_TAB},       {"RETURN", VK_RETURN}, {"ENTER", VK_RETURN},
                           {"ESCAPE", VK_ESCAPE}, {"ESC", VK_ESCAPE},    {"SPACE", VK_SPACE},
                           {"LEFT", VK_LEFT},     {"RIGHT", VK_RIGHT},   {"UP", VK_UP},
                           {"DOWN", VK_DOWN}};
// AnswerName also uses this table to name answers in the record; any value missing from it is
// recorded as "?".
constexpr Named kAnswers[] = {{"OK", IDOK},       {"CANCEL", IDCANCEL}, {"YES", IDYES},      {"NO", IDNO},
                              {"ABORT", IDABORT}, {"RETRY", IDRETRY},   {"IGNORE", IDIGNORE}};

const char* AnswerName(int answer) {
    for (const auto& a : kAnswers) {
        if (a.value == answer) return a.name;
    }
    return "?";
}

// Matches case-insensitively. For the answer table a leading "ID" is dropped first, so IDYES and
// yes both give IDYES. The prefix test itself is case-sensitive, so "id" in lower case is not
// dropped. word is a copy, so the caller's string is unchanged.
bool Lookup(const Named* table, size_t count, std::string word, int& value) {
    if (word.rfind("ID", 0) == 0 && table == kAnswers) word.erase(0, 2);
    for (size_t i = 0; i < count; ++i) {
        if (strcasecmp(table[i].name, word.c_str()) == 0) {
            value = table[i].value;
            return true;
        }
    }
    return false;
}

// Accepts only a whole decimal number from -1000000 to 1000000. An empty word or one with trailing
// characters, such as "12x" or "2 3", fails and leaves value unchanged.
bool ParseInt(const std::string& word, int& value) {
    if (word.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(word.c_str(), &end, 10);
    if (*end != '\0' || v < -1000000 || v > 1000000) return false;
    value = static_cast<int>(v);
    return true;
}

// The rest of a line: verbatim, or a quoted text with escapes.
bool ParseTextArgument(const std::string& rest, std::string& text) {
    // Unquoted text is kept verbatim, inner blanks included.
    if (rest.empty() || rest[0] != '"') {
        text = rest;
        return true;
    }
    text.clear();
    for (size_t i = 1; i < rest.size(); ++i) {
        char c = rest[i];
        // The closing quote may be followed only by blanks; anything else after it makes the
        // argument fail.
        if (c == '"') return rest.find_first_not_of(" \t", i + 1) == std::string::npos;
        // A backslash before n or t gives a newline or tab; before any other character it gives
        // that character, so the escapes Quote writes read back as the original text.
        if (c == '\\' && i + 1 < rest.size()) {
            char e = rest[++i];
            text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        } else {
            text += c;
        }
    }
    return false;  // no closing quote
}

// Possible answers of a message box type, the first one being the default.
}  // namespace

// Parses one step per line, skipping blank lines and lines whose first non-blank character is '#'.
// It stops at the first bad line and returns false, with error set to "line N: why"; N counts
// every line, including skipped ones. steps then holds the lines parsed before the bad one.
bool ParseDialogScript(std::string_view script, std::vector<ScriptStep>& steps, std::string& error) {
    steps.clear();
    std::istringstream in{std::string(script)};
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Dropping a trailing CR lets scripts with CRLF line ends parse the same as LF ones.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        std::string body = line.substr(start);
        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        while (!body.empty() && (body.back() == ' ' || body.back() == '\t')) body.pop_back();
        size_t space = body.find_first_of(" \t");
        std::string verb = body.substr(0, space);
        std::string rest;
        // This cannot be npos here: trailing blanks were trimmed, so a blank after the verb is
        // always followed by text.
        if (space != std::string::npos) rest = body.substr(body.find_first_not_of(" \t", space));
        // First word of the rest and what follows it.
        size_t restSpace = rest.find_first_of(" \t");
        std::string word = rest.substr(0, restSpace);
        std::string after;
        if (restSpace != std::string::npos) {
            size_t afterStart = rest.find_first_not_of(" \t", restSpace);
            if (afterStart != std::string::npos) after = rest.substr(afterStart);
        }
        ScriptStep step;
        step.line = number;
        step.source = body;
        if (verb == "click" || verb == "focus") {
            step.action = verb == "click" ? Action::Click : Action::Focus;
            // "click 1001" sets id 1001, while "click 1001 x" fails because of the extra word.
            if (!ParseInt(word, step.id) || !after.empty()) return fail("expected: " + verb + " <id>");
        } else if (verb == "dblclick" || verb == "select") {
            step.action = verb == "dblclick" ? Action::DoubleClick : Action::Select;
            // after must be exactly one number, so "select 5 2 3" fails because ParseInt rejects
            // "2 3".
            if (!ParseInt(word, step.id) || !ParseInt(after, step.value) || step.value < 0) {
                return fail("expected: " + verb + " <id> <index>");
            }
        } else if (verb == "check") {
            step.action = Action::Check;
            if (!ParseInt(word, step.id) || !ParseInt(after, step.value) || step.value < 0 ||
                step.value > 1) {
                return fail("expected: check <id> 0|1");
            }
        } else if (verb == "text" || verb == "choose") {
            step.action = verb == "text" ? Action::SetText : Action::Choose;
            // The text may be empty: "text 1001" sets the edit to nothing.
            if (!ParseInt(word, step.id)) return fail("expected: " + verb + " <id> <text>");
            if (!ParseTextArgument(after, step.text)) return fail("unterminated quoted text");
        } else if (verb == "key") {
            step.action = Action::Key;
            std::string name = word;
            // "SHIFT+TAB" sets shift and looks up TAB. The error message quotes the word as
            // written, prefix included.
            if (strncasecmp(name.c_str(), "SHIFT+", 6) == 0) {
                step.shift = true;
                name.erase(0, 6);
            }
            if (!Lookup(kKeys, std::size(kKeys), name, step.value) || !after.empty()) {
                return fail("unknown key '" + word + "'");
            }
        } else if (verb == "answer") {
            step.action = Action::Answer;
            if (!Lookup(kAnswers, std::size(kAnswers), word, step.value) || !after.empty()) {
                return fail("unknown answer '" + word + "'");
            }
        } else if (verb == "close" || verb == "snapshot") {
            step.action = verb == "close" ? Action::Close : Action::Snapshot;
            // Tests rest rather than word, so any argument at all fails.
            if (!rest.empty()) return fail(verb + " takes no argument");
        } else {
            return fail("unknown action '" + verb + "'");
        }
        steps.push_back(std::move(step));
    }
    return true;
}

// An empty recordPath keeps the record in memory only. If the file cannot be opened, this is
// reported and m_record still collects every line.
ScriptedPresenter::ScriptedPresenter(std::vector<ScriptStep> steps, const std::string& recordPath)
    : m_steps(std::move(steps)) {
    if (!recordPath.empty()) {
        m_recordFile = std::fopen(recordPath.c_str(), "w");
        if (!m_recordFile)
            std::fprintf(stderr, "dialog: cannot write the record file %s\n", recordPath.c_str());
    }
}

ScriptedPresenter::~ScriptedPresenter() {
    if (m_recordFile) std::fclose(m_recordFile);
}

// A script with any error gives a presenter with no steps, so every dialog ends at script end. The
// error becomes the first record line.
std::unique_ptr<ScriptedPresenter> ScriptedPresenter::FromScriptText(std::string_view script,
                                                                     const std::string& recordPath) {
    std::vector<ScriptStep> steps;
    std::string error;
    bool ok = ParseDialogScript(script, steps, error);
    auto presenter =
        std::make_unique<ScriptedPresenter>(ok ? std::move(steps) : std::vector<ScriptStep>{}, recordPath);
    if (!ok) presenter->Note("script error " + error);
    return presenter;
}

// Without HHS_DIALOG_SCRIPT the script is empty. With HHS_DIALOG_RECORD unset or empty there is no
// record file.
std::unique_ptr<Presenter> ScriptedPresenter::FromEnvironment() {
    const char* record = std::getenv("HHS_DIALOG_RECORD");
    const char* scriptPath = std::getenv("HHS_DIALOG_SCRIPT");
    std::string recordPath = record ? record : "";
    if (!scriptPath || !*scriptPath)
        return std::make_unique<ScriptedPresenter>(std::vector<ScriptStep>{}, recordPath);
    std::ifstream in(scriptPath, std::ios::binary);
    if (!in) {
        auto presenter = std::make_unique<ScriptedPresenter>(std::vector<ScriptStep>{}, recordPath);
        presenter->Note(std::string("script error: cannot read ") + scriptPath);
        return presenter;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return FromScriptText(text.str(), recordPath);
}

std::string ScriptedPresenter::RecordText() const {
    std::string text;
    for (const auto& line : m_record) text += line + "\n";
    return text;
}

// Flushes after each line so that the file holds every line noted so far.
void ScriptedPresenter::Note(const std::string& line) {
    m_record.push_back(line);
    if (m_recordFile) {
        std::fputs(line.c_str(), m_recordFile);
        std::fputc('\n', m_recordFile);
        std::fflush(m_recordFile);
    }
}

// Writes a header line with the verb, dialog id and quoted caption, then one indented line per
// control. Each control line has its id, kind, quoted text and only the flags that differ from the
// plain state. For example, a checked, focused check box 1002 labelled Keep is recorded as: 1002
// checkbox "Keep" checked focus.
void ScriptedPresenter::RecordDialog(const char* verb, CDialog& dialog) {
    Note(std::string(verb) + " " + std::to_string(dialog.GetDlgCtrlID()) + " " + Quote(dialog.State().text));
    for (const auto& control : dialog.Controls()) {
        const WindowState& st = control->State();
        const bool secret = IsPasswordEdit(st);
        std::string line = "  " + std::to_string(st.id) + " " + KindName(st.kind) + " " +
                           Quote(secret ? MaskedText(st.text) : st.text);
        if (secret) line += " password";
        // Check states are recorded only for check boxes and radio buttons.
        bool button = st.kind == ControlKind::CheckBox || st.kind == ControlKind::RadioButton;
        if (button && st.check == BST_CHECKED) line += " checked";
        if (button && st.check == BST_INDETERMINATE) line += " indeterminate";
        if (!st.visible) line += " hidden";
        if (!st.enabled) line += " disabled";
        if (dialog.FocusedControl() == control.get()) line += " focus";
        if (st.limit > 0) line += " limit=" + std::to_string(st.limit);
        if (st.kind == ControlKind::Bitmap || st.kind == ControlKind::Icon)
            line += " resource=" + std::to_string(st.resource);
        if (st.kind == ControlKind::ListBox || st.kind == ControlKind::ComboBox) {
            line += " sel=" + std::to_string(st.curSel) + " items=[";
            for (size_t i = 0; i < st.items.size(); ++i) line += (i ? "," : "") + Quote(st.items[i]);
            line += "]";
        }
        Note(line);
    }
}

void ScriptedPresenter::CloseWindow(CDialog& dialog) {
    Note("destroy " + std::to_string(dialog.GetDlgCtrlID()));
}

// Showing records the full dialog and calls Painted directly, as Paint does, because nothing is
// drawn. Hiding records only the id.
void ScriptedPresenter::Show(CDialog& dialog, bool visible) {
    if (visible) {
        RecordDialog("show", dialog);
        dialog.Painted();
    } else {
        Note("hide " + std::to_string(dialog.GetDlgCtrlID()));
    }
}

void ScriptedPresenter::Paint(CDialog& dialog) {
    dialog.Painted();
}

// ShowMessageBox advances the same m_next, so steps it takes are never returned here.
bool ScriptedPresenter::NextStep(ScriptStep& step) {
    if (m_next >= m_steps.size()) return false;
    step = m_steps[m_next++];
    return true;
}

void ScriptedPresenter::CloseAtScriptEnd(CDialog& dialog) {
    Note("script ended: close " + std::to_string(dialog.GetDlgCtrlID()));
    dialog.UserClosed();
}

// Records each step before acting on it. It then either records why the step was ignored or hands
// it to the dialog's user-input methods. A step that does not fit the dialog's state never stops
// the run.
void ScriptedPresenter::Apply(const ScriptStep& step, CDialog& dialog) {
    // What is typed into a password edit is never echoed, whether or not the line takes effect.
    CWnd* target = step.action == Action::SetText ? dialog.GetDlgItem(step.id) : nullptr;
    if (target && IsPasswordEdit(target->State()))
        Note("> text " + std::to_string(step.id) + " " + Quote(MaskedText(step.text)));
    else
        Note("> " + step.source);
    auto ignored = [&](const std::string& why) {
        Note("ignored line " + std::to_string(step.line) + ": " + why);
    };
    CWnd* control = nullptr;
    // Key, Close, Answer and Snapshot act on the dialog itself. Every other action needs a control
    // with step.id that is visible and enabled, checked in that order.
    bool needsControl = step.action != Action::Key && step.action != Action::Close &&
                        step.action != Action::Answer && step.action != Action::Snapshot;
    if (needsControl) {
        control = dialog.GetDlgItem(step.id);
        if (!control) return ignored("no control " + std::to_string(step.id));
        if (!control->IsWindowVisible()) return ignored("control " + std::to_string(step.id) + " is hidden");
        if (!control->IsWindowEnabled())
            return ignored("control " + std::to_string(step.id) + " is disabled");
    }
    // With no control the kind is Static, and none of the control-less actions read it.
    const ControlKind kind = control ? control->State().kind : ControlKind::Static;
    const bool isList = kind == ControlKind::ListBox || kind == ControlKind::ComboBox;
    switch (step.action) {
        // An answer step reaching this point was not taken by a message box, since ShowMessageBox
        // consumes a pending answer step before this loop sees it.
        case Action::Answer:
            return ignored("no message box is open");
        case Action::Snapshot:
            return RecordDialog("snapshot", dialog);
        case Action::Close:
            return dialog.UserClosed();
        // The key goes to the focused control, or to the dialog when nothing has focus. If
        // RouteInput does not take it, the dialog delivers it to the control as typed. shift puts
        // kKeyShiftFlag in lParam.
        case Action::Key: {
            MSG msg;
            CWnd* focus = dialog.FocusedControl();
            msg.hwnd = focus ? focus->GetSafeHwnd() : dialog.GetSafeHwnd();
            msg.message = WM_KEYDOWN;
            msg.wParam = static_cast<WPARAM>(step.value);
            msg.lParam = step.shift ? kKeyShiftFlag : 0;
            if (!dialog.RouteInput(msg)) dialog.UserKeyToControl(msg);
            return;
        }
        case Action::Focus:
            return dialog.GotoDlgCtrl(control);
        case Action::SetText:
            if (kind != ControlKind::Edit)
                return ignored("control " + std::to_string(step.id) + " is not an edit");
            // Focus moves to the edit first, as it would when a user types into it.
            dialog.GotoDlgCtrl(control);
            return dialog.UserChangedText(*control, step.text);
        case Action::Select:
        case Action::Choose: {
            if (!isList) return ignored("control " + std::to_string(step.id) + " is not a list");
            auto* list = static_cast<CListBox*>(control);
            // Choose looks for the entry whose text matches exactly, searching the whole list. A
            // missing entry gives a negative index and the step is ignored.
            int index =
                step.action == Action::Select ? step.value : list->FindStringExact(-1, step.text.c_str());
            if (index < 0 || index >= list->GetCount()) return ignored("no such entry");
            return dialog.UserSelected(*control, index);
        }
        case Action::Click:
        case Action::DoubleClick:
        case Action::Check: {
            if (step.action == Action::Check && kind != ControlKind::CheckBox) {
                return ignored("control " + std::to_string(step.id) + " is not a check box");
            }
            // A check box already in the requested state gets no click, so "check 1002 1" on a
            // checked box adds nothing after the echoed line.
            if (step.action == Action::Check && control->State().check == step.value) return;
            // Double-click applies only to list boxes, and the index must be below the entry
            // count. The parser has already rejected negative indices.
            if (step.action == Action::DoubleClick &&
                (kind != ControlKind::ListBox || step.value >= static_cast<CListBox*>(control)->GetCount())) {
                return ignored("no such list entry");
            }
            MSG msg;
            msg.hwnd = control->GetSafeHwnd();
            msg.message = step.action == Action::DoubleClick ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
            // When RouteInput takes the mouse message, the control never sees the click and the
            // record says the line was swallowed.
            if (dialog.RouteInput(msg)) return Note("swallowed line " + std::to_string(step.line));
            if (step.action == Action::DoubleClick) return dialog.UserDoubleClicked(*control, step.value);
            if (step.action == Action::Check) {
                // An auto check box cycles through its states; click until it shows the one asked for.
                for (int i = 0; i < 3 && control->State().check != step.value && control->IsWindowEnabled();
                     ++i) {
                    // A click can run a handler that ends or destroys the dialog. The loop stops
                    // then instead of clicking a window that no longer exists; it also stops after
                    // three clicks or if the box becomes disabled.
                    dialog.UserClicked(*control);
                    if (!dialog.HasWindow()) break;
                }
                return;
            }
            return dialog.UserClicked(*control);
        }
    }
}

// Applies steps until the dialog ends or loses its window. When the steps run out, the dialog is
// closed as if by the user; if its handler neither ends nor destroys it, it is ended with
// IDCANCEL, so a modal dialog never waits for steps that will not come. The closing "end id
// result" line is written in every case.
void ScriptedPresenter::RunModalLoop(CDialog& dialog) {
    while (dialog.HasWindow() && !dialog.HasEnded()) {
        ScriptStep step;
        if (!NextStep(step)) {
            CloseAtScriptEnd(dialog);
            if (dialog.HasWindow() && !dialog.HasEnded()) {
                Note("script ended: dialog " + std::to_string(dialog.GetDlgCtrlID()) + " ended as cancelled");
                dialog.EndDialog(IDCANCEL);
            }
            break;
        }
        Apply(step, dialog);
    }
    Note("end " + std::to_string(dialog.GetDlgCtrlID()) + " " + std::to_string(dialog.Result()));
}

// Applies each step to whichever dialog is active at that moment, so one script can drive several
// modeless windows in turn. At script end the active dialog is closed, then destroyed if it is
// still active and no quit was posted. This repeats until PostQuit is called or no window is left;
// when no window is left, the recorded exit code is whatever m_exitCode already held.
int ScriptedPresenter::RunMessageLoop() {
    m_quit = false;
    while (!m_quit) {
        CDialog* target = CDialog::ActiveDialog();
        if (!target) {
            Note("no window left");
            break;
        }
        ScriptStep step;
        if (NextStep(step)) {
            Apply(step, *target);
            continue;
        }
        CloseAtScriptEnd(*target);
        if (!m_quit && CDialog::ActiveDialog() == target) {
            Note("script ended: window " + std::to_string(target->GetDlgCtrlID()) + " destroyed");
            target->DestroyWindow();
        }
    }
    Note("quit " + std::to_string(m_exitCode));
    return m_exitCode;
}

// Only sets state; RunMessageLoop sees it at its next loop check.
void ScriptedPresenter::PostQuit(int exitCode) {
    m_quit = true;
    m_exitCode = exitCode;
}

// Answers without any window: it returns the type's default button unless the very next step is an
// answer. An answer step is used up even when the box lacks that button; the mismatch is noted and
// the default stands. For example, "answer yes" on an OK/Cancel box records an ignored line and
// returns the default. A next step of any other kind is left for the dialog.
int ScriptedPresenter::ShowMessageBox(CWnd*, const std::string& text, const std::string& caption, UINT type) {
    const std::vector<int> buttons = MessageBoxButtons(type);
    int answer = buttons[MessageBoxDefaultButton(type)];
    if (m_next < m_steps.size() && m_steps[m_next].action == Action::Answer) {
        const ScriptStep& step = m_steps[m_next++];
        bool offered = false;
        for (int b : buttons) offered = offered || b == step.value;
        if (offered) {
            answer = step.value;
        } else {
            Note("ignored line " + std::to_string(step.line) + ": the message box has no " +
                 AnswerName(step.value) + " button");
        }
    }
    Note("messagebox " + Quote(caption) + " " + Quote(text) + " -> " + AnswerName(answer));
    return answer;
}

// Records only the type number.
void ScriptedPresenter::Beep(UINT type) {
    Note("beep " + std::to_string(type));
}

}  // namespace hhs::dialog
