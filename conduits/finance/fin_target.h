// The export target and the import source of a finance sync: a text file in one of the folders
// of the settings, or a posting session with the desktop finance program (format 3).
#pragma once
#include <string>

#include "conduit_interface.h"
#include "conduit_prefs.h"
#include "text_file.h"

class CCategory;

namespace finance {

// Transfer formats, bits 6-8 of the option word; any other value is QIF.
constexpr int kFormatCsv = 1;
constexpr int kFormatText = 2;
constexpr int kFormatPosting = 3;
inline int TransferFormat(const conduit::ConduitPrefs& prefs) {
    return static_cast<int>((prefs.flags >> 6) & 7);
}

constexpr DWORD kFlagNewFileEachTime = 0x001;
constexpr DWORD kFlagFilePerAccount = 0x002;
constexpr DWORD kFlagDeleteUploaded = 0x200;
constexpr DWORD kFlagUpload = 0x400;
constexpr DWORD kFlagSkipAssetLiability = 0x800;

// Kinds of import source.
constexpr int kImportAccounts = 1;
constexpr int kImportCategories = 2;

// One open export target or import source.
struct TransferTarget {
    hhs::TextFile file;
    std::string path;  // the export or accounts file as opened (Windows-style or POSIX)
    bool sessionOpen = false;
    std::string postingHeader;
    DWORD session = 0;
    char* texts[3] = {};  // extracted accounts, categories, classes (owned by the session)
    std::size_t cursors[3] = {};
    bool textsHeld = false;
    int importKind = 0;
    int reading = 0;              // the extracted text being read
    std::string createdPath;      // an export file this open made; removed at close when still empty
    bool createdDurable = false;  // the folder of `createdPath` was flushed, so its name stays

    TransferTarget() = default;
    TransferTarget(const TransferTarget&) = delete;
    TransferTarget& operator=(const TransferTarget&) = delete;
};

// The posting cookie path of this run: the system folder, "\", "PMcookie.dat" (256 bytes).
constexpr std::size_t kCookiePathSize = 256;
void BuildCookiePath(char (&cookie)[kCookiePathSize]);

// The handle of this library, passed to the posting session.
void* ConduitInstance();

// The path the export file of `account` gets (without the trial number); the account's name is
// made one safe file name, so no name leaves the output folder.
std::string ExportFileBase(const conduit::ConduitPrefs& prefs, const CCategory* account);

// The export file doOpenExportTransactionFile opens for the account of `accountOrdinal` (a file
// format): the account's own, the shared one, or with a new file each sync the first free numbered
// name. False when no number up to 999 is free. Changes nothing.
bool ChooseExportFile(const conduit::ConduitPrefs& prefs, int accountOrdinal, const CCategory* account,
                      std::string& path);

// Whether `posixPath` is a file the settings could name as an account's export file: in the output
// folder, with the format's extension and, with one file for all accounts, the output file's name
// (or a numbered one of it). Letter case of the name is not told apart.
bool IsExportFileOf(const conduit::ConduitPrefs& prefs, const std::string& posixPath);

// Closes the file (an export file it made and nothing was written to is removed, so a sync with
// nothing to upload leaves no file); in posting mode frees the extracted texts still held and
// closes the session.
void CloseTransferTarget(const conduit::ConduitPrefs& prefs, TransferTarget& target, const char* cookie);

// The next non-empty line of the import source, blanks removed at both ends; FALSE at the end.
bool ReadSourceLine(TransferTarget& source, std::string& line);

// Opens a posting session for `caller`; 0 or the posting library's error.
long OpenPostingSession(TransferTarget& target, const char* caller, const char* cookie);

// After a call of `session` (0: an open) that gave `error`: ": <file>: <cause>" when it is a file
// error the posting library names, else empty; said after the error's number and text.
std::string PostingFileCause(DWORD session, long error);

// Logs (a conversion error) that a posting session could not be opened `purpose` ("for
// exporting", "for data import"), with the error's number, text and file cause.
void LogPostingSessionNotOpened(const char* purpose, long error);

// Forgets the export path remembered for the later accounts of a run.
void ResetRememberedExportPath();

}  // namespace finance

// The two extra exports (also called by the sync driver itself): TRUE when the target is open.
CONDUIT_EXPORT BOOL doOpenExportTransactionFile(finance::TransferTarget* target,
                                                const SyncProperties* properties,
                                                conduit::ConduitPrefs* prefs, int accountOrdinal,
                                                CCategory* account, BYTE* appInfo, const char* cookie);
CONDUIT_EXPORT BOOL doOpenImportTransactionFile(finance::TransferTarget* target,
                                                const SyncProperties* properties,
                                                conduit::ConduitPrefs* prefs, const char* cookie, int kind);
