// The line a conduit logs when its settings could not be read for any cause but their absence: it
// then does nothing and saves nothing, so the user's settings are never replaced by defaults.
#pragma once
#include <string>

#include "win_types.h"

namespace conduit {

// That the settings in `file` could not be read because of `cause`, that nothing was done and no
// setting was changed, and what the user can do about it (`fileError`: the file layer's code of
// the failed step, 0 for a file that was read but is damaged).
std::string UnreadableSettingsText(const std::string& file, const std::string& cause, DWORD fileError);
// Logs that text (code 8).
void LogUnreadableSettings(const std::string& file, const std::string& cause, DWORD fileError);

}  // namespace conduit
