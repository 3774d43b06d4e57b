// HotSync log lines of the conduits: a text and its activity code.
#pragma once
#include <string>

namespace conduit {

enum LogCode : int {
    kLogPlain = -1,            // progress texts, the do-nothing line, skipped passes
    kLogError = 8,             // settings, handheld database open/create/app info, upload failed
    kLogItemFailed = 9,        // one list item, envelope, category or document record
    kLogDownloadFailure = 11,  // categories or accounts could not be downloaded
    kLogTransactionNotDeleted = 12,
    kLogConversionError = 13,    // a transaction, document or posting session failed
    kLogEnvelopeSubmitted = 17,  // the desktop has already submitted the envelope
    kLogSyncStart = 19,
    kLogSyncEndOk = 20,
    kLogSyncEndFailed = 21,
    kLogDesktopWarning = 22,  // desktop program open or unreachable; warnings for the user
};

// Adds one line to the HotSync log.
void LogLine(int code, const char* text);
// printf-style; the text is cut at 1023 bytes.
void LogLineF(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// After a handheld call failed with `result`: when the handheld folder is full, or a write to it
// failed for another cause, one more line (code 8) that says so, naming the handheld file the call
// could not write and the cause.
void SayHandheldWriteFailure(long result);
// That line, taken at once (empty when there is none to say), for a caller that says it only
// after further calls: the sync layer keeps the note of a failed write until its next call.
std::string HandheldWriteFailureLine(long result);

}  // namespace conduit
