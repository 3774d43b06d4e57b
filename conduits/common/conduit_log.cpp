/*
 * Puts the conduits' lines into the HotSync log through LogAddLine, either as given or
 * printf-formatted. It also builds the extra line said after a handheld call failed because the
 * handheld folder is full or a write to it failed. That line is made from the result code and from
 * the file name and error that the sync layer hands over through its Take calls.
 */
#include "conduit_log.h"

#include <cstdarg>
#include <cstdio>

#include <string>

#include "error_codes.h"
#include "sync_api.h"
#include "sync_durability.h"

namespace conduit {

void LogLine(int code, const char* text) {
    // A null text is logged as an empty line rather than passed on.
    LogAddLine(text ? text : "", code, 0);
}

void LogLineF(int code, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts the text to 1023 bytes and always ends it with a zero.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LogLine(code, text);
}

std::string HandheldWriteFailureLine(long result) {
    char text[1024];
    if (result == SYNC_ERR_DISK_FULL) {
        const std::string file = hhs::sync::TakeFullHandheldFile();
        if (file.empty())
            std::snprintf(text, sizeof text, "The handheld folder is full (error %li)", result);
        else
            std::snprintf(
                text, sizeof text,
                "The handheld folder is full (error %li): the handheld file '%s' could not be written; "
                "make room there and synchronize again",
                result, file.c_str());
        return text;
    }
    // Any result other than the disk-full and file-I/O codes gives no line.
    if (result != SYNC_ERR_FILE_IO) return {};
    DWORD error = 0;
    const std::string file = hhs::sync::TakeFailedHandheldFile(&error);
    if (error == 0) return {};  // no write failed: a read, which its own line names
    if (file.empty())
        std::snprintf(text, sizeof text, "The handheld folder could not be written: %s",
                      hhs::FileErrorText(error).c_str());
    else
        std::snprintf(text, sizeof text, "The handheld file '%s' could not be written: %s", file.c_str(),
                      hhs::FileErrorText(error).c_str());
    return text;
}

void SayHandheldWriteFailure(long result) {
    const std::string line = HandheldWriteFailureLine(result);
    // An empty line means there is nothing to say, so nothing is logged.
    if (!line.empty()) LogLine(kLogError, line.c_str());
}

}  // namespace conduit
