/*
 * Builds the log line for settings that could not be read and logs it under code 8, ending it with
 * a remedy chosen by the file layer's error code.
 */
#include "settings_unreadable.h"

#include "conduit_log.h"
#include "win_file.h"

namespace conduit {
namespace {

// Error 0 marks a file that was read but is damaged; codes not listed get the advice to check the
// disk.
const char* Remedy(DWORD fileError) {
    switch (fileError) {
        case 0:
            return "restore the file from a backup or correct it, then synchronize again";
        case ERROR_DISK_FULL:
            return "make room on its disk, then synchronize again";
        case ERROR_ACCESS_DENIED:
            return "let your account read and write the file and its folder, then synchronize again";
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return "close the program that holds it, then synchronize again";
        default:
            return "check the disk it lies on, then synchronize again";
    }
}

}  // namespace

std::string UnreadableSettingsText(const std::string& file, const std::string& cause, DWORD fileError) {
    return "Unable to read the settings in " + file + ": " + cause +
           ". Nothing was done and no setting was changed; " + Remedy(fileError) + ".";
}

void LogUnreadableSettings(const std::string& file, const std::string& cause, DWORD fileError) {
    LogLine(kLogError, UnreadableSettingsText(file, cause, fileError).c_str());
}

}  // namespace conduit
