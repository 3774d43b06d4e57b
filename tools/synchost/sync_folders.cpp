/*
 * Makes a folder the synchronisation needs through the current file system, or prints one stderr
 * line naming the folder, the reason and the remedy.
 */
#include "sync_folders.h"

#include <cstdio>

#include "error_codes.h"
#include "file_system.h"
#include "sync_host.h"
#include "win_file.h"

namespace synchost {

bool MakeSyncFolder(const std::string& folder, const char* what, const char* remedy) {
    const DWORD made = hhs::MakeFolders(hhs::CurrentFileSystem(), folder, false);
    if (made == ERROR_SUCCESS) return true;
    // ERROR_ALREADY_EXISTS is worded as a file in the way; any other code gets the generic error
    // text.
    const std::string why =
        made == ERROR_ALREADY_EXISTS ? "a file of that name is in the way" : hhs::FileErrorText(made);
    std::fprintf(stderr, "synchost: cannot make the %s %s: %s; %s\n", what,
                 hhs::sync::PrintableText(folder).c_str(), why.c_str(), remedy);
    return false;
}

}  // namespace synchost
