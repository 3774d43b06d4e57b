#include "conduit_log.h"

#include <cstdarg>
#include <cstdio>

#include "sync_api.h"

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

}  // namespace conduit
