// Special folders of the user's shell.
//
//   CSIDL_SENDTO (9)             the "Send To" folder: hhs::ConfigFolder() + "/SendTo"
//                                (env HHS_CONFIG_DIR, else $XDG_CONFIG_HOME/hhsuite, else
//                                ~/.config/hhsuite; see platform/paths/win_path.h)
//   CSIDL_DESKTOPDIRECTORY (16)  the user's desktop folder: env HHS_DESKTOP_DIR when set and not
//                                empty, else $XDG_DESKTOP_DIR (absolute), else $HOME/Desktop
#pragma once
#include <string>

#include "win_types.h"

constexpr int CSIDL_SENDTO = 9;
constexpr int CSIDL_DESKTOPDIRECTORY = 16;

// The folder of kind `csidl` (POSIX path, no trailing '/'), or empty when it cannot be named.
std::string SpecialFolderPath(int csidl);

// The shell's call: fills `path` (MAX_PATH bytes) with the folder; when `create` is TRUE a missing
// folder is made (with its parents; for the Send To folder, a settings folder, each one made is
// private, 0700, whatever the umask). FALSE when the folder cannot be named, does not fit, or
// cannot be made.
BOOL SHGetSpecialFolderPathA(void* owner, LPSTR path, int csidl, BOOL create);
