// The Windows system folder, as programs of the suite name it.
//
// The folder is a Windows-style path like every other stored path, so it lands on this machine
// through hhs::ToPosixPath: "C:\WINDOWS\SYSTEM" by default, which is <drive C folder>/WINDOWS/SYSTEM.
// HHS_SYSTEM_DIR, when set and not empty, names another folder (Windows-style or POSIX).
#pragma once
#include <string>

#include "win_types.h"

namespace hhs {

// The system folder as a path text (not mapped), without a closing separator.
std::string SystemFolderText();

}  // namespace hhs

// The Windows call: copies the folder with its terminating zero into `buffer` (room for `size`
// bytes) and returns its length without the zero. When it does not fit, nothing is copied and
// the room needed (with the zero) is returned; 0 only when no folder can be named.
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
