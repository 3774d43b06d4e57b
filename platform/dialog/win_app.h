// The application object and its message loop. A program defines one static object of a class
// derived from CWinApp and calls AfxWinMain() from main(); InitInstance makes the first window
// and Run keeps the message loop going until PostQuitMessage.
#pragma once
#include <string>

#include "win_dialog_types.h"

class CWinApp {
public:
    explicit CWinApp(LPCSTR appName = nullptr);
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;
    virtual ~CWinApp();

    // FALSE ends the program before the message loop.
    virtual BOOL InitInstance() { return TRUE; }
    // Returns the program's exit code.
    virtual int ExitInstance() { return m_exitCode; }
    virtual int Run();

    // The 3-D look of dialog controls is always on here; kept so programs can ask for it.
    BOOL Enable3dControls() { return TRUE; }
    BOOL Enable3dControlsStatic() { return TRUE; }

    CWnd* m_pMainWnd = nullptr;
    std::string m_appName;          // the program's file name without folder, unless given
    const char* m_pszAppName = "";  // points into m_appName

protected:
    int m_exitCode = 1;  // start-up failure unless the message loop ran
};

CWinApp* AfxGetApp();
const char* AfxGetAppName();
// Runs the application object: InitInstance, then Run. Returns the exit code.
int AfxWinMain();
// Controls hosting other components are not supported here; kept so programs can ask for it.
void AfxEnableControlContainer();
void PostQuitMessage(int exitCode);
// Ends the process at once with the exit code; nothing else is cleaned up (stdio is flushed).
[[noreturn]] void ExitProcess(UINT exitCode);
