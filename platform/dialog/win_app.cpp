/*
 * Keeps one application object in a function-local static slot that the CWinApp constructor fills
 * and its destructor clears. AfxWinMain drives it: InitInstance, then Run, which hands the message
 * loop to the current presenter and returns ExitInstance's code. PostQuitMessage forwards quitting
 * to the presenter.
 */
#include "win_app.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "presenter.h"
#include "wnd.h"

namespace {

CWinApp*& TheApp() {
    static CWinApp* app = nullptr;
    return app;
}

std::string ProgramName() {
    char path[PATH_MAX];
    // readlink does not end the path with a null, so one byte is kept free for it; a failure or an
    // empty result gives "Application".
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "Application";
    path[n] = '\0';
    std::string name(path);
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    return name;
}

}  // namespace

CWinApp::CWinApp(LPCSTR appName) : m_appName(appName ? appName : ProgramName()) {
    m_pszAppName = m_appName.c_str();
    TheApp() = this;
}

CWinApp::~CWinApp() {
    // Cleared only while the slot still points here.
    if (TheApp() == this) TheApp() = nullptr;
}

int CWinApp::Run() {
    m_exitCode = hhs::dialog::CurrentPresenter().RunMessageLoop();
    return ExitInstance();
}

CWinApp* AfxGetApp() {
    return TheApp();
}

const char* AfxGetAppName() {
    CWinApp* app = TheApp();
    if (app) return app->m_pszAppName;
    static const std::string name = ProgramName();
    return name.c_str();
}

int AfxWinMain() {
    CWinApp* app = TheApp();
    if (!app) return 1;
    if (!app->InitInstance()) {
        if (app->m_pMainWnd) app->m_pMainWnd->DestroyWindow();
        return app->ExitInstance();
    }
    return app->Run();
}

void AfxEnableControlContainer() {}

void PostQuitMessage(int exitCode) {
    hhs::dialog::CurrentPresenter().PostQuit(exitCode);
}

void ExitProcess(UINT exitCode) {
    std::fflush(nullptr);
    std::_Exit(static_cast<int>(exitCode));
}
