// Where the document code writes its sync log lines. The conduit points this at the sync
// manager's log for the length of one synchronisation; without a sink lines are dropped.
#pragma once

using DocLogSink = void (*)(const char* text, int activityCode);

void SetDocLogSink(DocLogSink sink);

// Formats like printf and hands the line to the sink.
void DocLog(int activityCode, const char* format, ...) __attribute__((format(printf, 2, 3)));
