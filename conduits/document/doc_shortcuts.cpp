/*
 * Builds, creates and deletes the conduit's two shell shortcuts to the download folder. Each
 * public call resolves the special folder and formats the per-user name. It then either saves a
 * shell link there or removes the matching .lnk file. The file name is the sanitised name, while
 * the link's description keeps the name unchanged.
 */
#include "doc_shortcuts.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "doc_files.h"
#include "shell_folders.h"
#include "shell_link.h"
#include "win_path.h"

std::string ShortcutName(const char* format, const char* userName) {
    char name[256];
    // A null user fills %s with nothing; names longer than 255 characters are cut.
    std::snprintf(name, sizeof name, format, userName == nullptr ? "" : userName);
    return name;
}

std::string ShortcutFileName(const std::string& name) {
    std::string safe = name;
    for (char& c : safe) {
        // Example: "Scribbet! (A/B)" becomes "Scribbet! (A_B)"; every other character, spaces
        // included, stays.
        if (std::strchr("\\/:*?\"<>|", c) != nullptr) c = '_';
    }
    return safe;
}

namespace {
std::string ShortcutPath(const char* folder, const char* name) {
    return hhs::JoinPath(folder, ShortcutFileName(name) + ".lnk");
}
}  // namespace

BOOL GetSpecialFolderPath(char* buffer, int folderKind) {
    // The Send To folder belongs to this suite and is made when missing; the desktop is the user's.
    return SHGetSpecialFolderPathA(nullptr, buffer, folderKind, folderKind == kFolderSendTo ? TRUE : FALSE);
}

HRESULT CreateShortcut(const char* target, const char* folder, const char* name) {
    std::unique_ptr<CShellLink> link;
    HRESULT hr = CShellLink::Create(link);
    if (FAILED(hr)) return hr;
    hr = link->SetPath(target);
    if (SUCCEEDED(hr)) hr = link->SetDescription(name);
    // Each step runs only if the one before succeeded, so the first failing HRESULT is the one
    // returned.
    if (SUCCEEDED(hr)) hr = link->Save(ShortcutPath(folder, name).c_str(), TRUE);
    return hr;
}

BOOL DeleteShortcut(const char* folder, const char* name) {
    return RemoveFile(ShortcutPath(folder, name).c_str());
}

namespace {
BOOL CreateIn(int folderKind, const char* format, const char* userName, const char* target) {
    char folder[MAX_PATH];
    // When the folder cannot be named, the call ends with FALSE before any link is made.
    if (!GetSpecialFolderPath(folder, folderKind)) return FALSE;
    return SUCCEEDED(CreateShortcut(target, folder, ShortcutName(format, userName).c_str())) ? TRUE : FALSE;
}
void DeleteIn(int folderKind, const char* format, const char* userName) {
    char folder[MAX_PATH];
    // Deletion results are dropped, so a shortcut that is not there is no error to the caller.
    if (GetSpecialFolderPath(folder, folderKind))
        DeleteShortcut(folder, ShortcutName(format, userName).c_str());
}
}  // namespace

BOOL CreateSendToShortcut(const char* userName, const char* target) {
    return CreateIn(kFolderSendTo, kSendToShortcutFormat, userName, target);
}
BOOL CreateDesktopShortcut(const char* userName, const char* target) {
    return CreateIn(kFolderDesktop, kDesktopShortcutFormat, userName, target);
}
void DeleteSendToShortcut(const char* userName) {
    DeleteIn(kFolderSendTo, kSendToShortcutFormat, userName);
}
void DeleteDesktopShortcut(const char* userName) {
    DeleteIn(kFolderDesktop, kDesktopShortcutFormat, userName);
}
