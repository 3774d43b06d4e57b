#include "conduit_log.h"

#include <cstdarg>
#include <cstdio>

#include <string>

#include "sync_api.h"
#include "sync_durability.h"

namespace conduit {

void LogLine(int code, const char* text) {
    LogAddLine(text ? text : "", code, 0);
}

void LogLineF(int code, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LogLine(code, text);
}

void SayIfHandheldFolderFull(long result) {
    if (result != SYNC_ERR_DISK_FULL) return;
    const std::string file = hhs::sync::TakeFullHandheldFile();
    if (file.empty()) {
        LogLineF(kLogError, "The handheld folder is full (error %li)", result);
        return;
    }
    LogLineF(kLogError,
             "The handheld folder is full (error %li): the handheld file '%s' could not be written; make "
             "room there and synchronize again",
             result, file.c_str());
}

}  // namespace conduit
