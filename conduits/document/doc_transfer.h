// The document passes of one synchronisation: every file of the desktop download folder becomes
// a new PalmDOC database on the handheld (download), and every changed PalmDOC database of the
// handheld is saved as a text file in the desktop upload folder (upload).
#pragma once
#include <string>

#include "doc_prefs.h"
#include "win_types.h"

// Outcomes of SendDocument, and ReceiveDocument's result for a skipped document.
constexpr long kDocSent = 0;
constexpr long kDocNotADocument = 6666;
constexpr long kDocNotTransferred = 1;
constexpr long kDocSkipped = 6666;

constexpr int kDocMaxNameLength = 31;

// 0, or -1 (logged, nothing done) when the settings file is there but cannot be read.
long DownloadDocuments(const char* userFolder);
long SendDocument(const DocPrefs& prefs, const char* filePath);
// Gives `name` (room for maxLength + 1 bytes) a new numeric suffix: Report -> Report_1,
// Report_1 -> Report_2, Report_9999 -> Report_0; the name is cut so the suffix fits.
void MakeUniqueDbName(char* name, int maxLength);
// MakeUniqueDbName cycles through 10000 suffixes: after this many tries from one name, every name
// is taken.
constexpr int kMaxUniqueNameTries = 10001;
// 0, the failure of the document that stopped the pass, or -1 (logged, nothing done) when the
// settings file is there but cannot be read.
long UploadDocuments(const char* userFolder);
// 0; kDocSkipped for a document skipped because of an error; -1 without a record buffer; a sync
// error from opening or reading the database. The text is saved for `filePath` as SaveIncomingCopy
// says, with its records in `userFolder`.
long ReceiveDocument(BYTE card, const char* dbName, const char* filePath, const char* userFolder);

// The desktop file name (without ".txt") for a handheld database name: \ / : * ? " < > | and
// control characters become '_', and leading dots become '_', so the name stays one entry of
// the upload folder whatever the handheld sends.
std::string HandheldNameToFileName(const char* dbName);
