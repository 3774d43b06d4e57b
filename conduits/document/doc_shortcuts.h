// Shortcuts to the document download folder in the user's Send To folder and on the desktop.
// A shortcut is the file folder + "\" + name + ".lnk", where \ / : * ? " < > | in the name become
// '_'; it points to the download folder and carries the unaltered name as its description.
#pragma once
#include <string>

#include "shell_com.h"
#include "win_types.h"

constexpr int kFolderSendTo = 9;
constexpr int kFolderDesktop = 16;
constexpr const char* kSendToShortcutFormat = "Scribbet! (%s)";
constexpr const char* kDesktopShortcutFormat = "Scribbet! Items (%s)";

// The shortcut's name for a user ("Scribbet! (%s)" or "Scribbet! Items (%s)").
std::string ShortcutName(const char* format, const char* userName);
// The name with the characters a file name cannot hold replaced by '_'.
std::string ShortcutFileName(const std::string& name);

// The Send To (9) or desktop (16) folder; FALSE when the shell cannot name it.
BOOL GetSpecialFolderPath(char* buffer, int folderKind);

// Saves a shell link to `target` named `name` in `folder`, replacing an existing one; the last
// component-model result (negative = failure).
HRESULT CreateShortcut(const char* target, const char* folder, const char* name);
// Deletes folder + "\" + sanitised name + ".lnk"; TRUE when deleted.
BOOL DeleteShortcut(const char* folder, const char* name);

// TRUE only when the folder was found and the shortcut saved. `userName` fills the %s.
BOOL CreateSendToShortcut(const char* userName, const char* target);
BOOL CreateDesktopShortcut(const char* userName, const char* target);
void DeleteSendToShortcut(const char* userName);
void DeleteDesktopShortcut(const char* userName);
