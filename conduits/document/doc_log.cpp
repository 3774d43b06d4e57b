/*
 * Holds one process-wide sink; DocLog formats each line into 1024 bytes, cutting longer text, and
 * hands it on with its activity code.
 */
#include "doc_log.h"

#include <cstdarg>
#include <cstdio>

namespace {
DocLogSink g_sink = nullptr;
}

void SetDocLogSink(DocLogSink sink) {
    g_sink = sink;
}

void DocLog(int activityCode, const char* format, ...) {
    if (g_sink == nullptr) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_sink(line, activityCode);
}
