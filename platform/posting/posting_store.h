// The desktop finance program's data folder as the posting library sees it.
//
// | file             | meaning                                                                  |
// |------------------|--------------------------------------------------------------------------|
// | "mervane.ini"    | settings, "key=value" lines: Version (must be 99), PasswordHash (present = |
// |                  | the data needs a password; form in password_hash.h) or the older           |
// |                  | PasswordSalt and PasswordSha256, and the test setting TestError<Call>=<n>  |
// |                  | (Call: Open, Templates, Extract, Post, or the caller's name for the opens  |
// |                  | it makes) that makes that call return result n                           |
// | "mervane.lck"    | present while the desktop program has its data open                      |
// | "accounts.txt"   | one account a line: name TAB type TAB balance TAB balance date TAB limit  |
// | "categories.txt" | one category a line: name TAB "E" (expense) or "I" (income)              |
// | "classes.txt"    | one class a line: name                                                     |
// | "posted.jnl"     | the posting journal: every posted record followed by one empty line,       |
// |                  | appended and flushed before the post reports success                       |
//
// The settings hold a hash of the password, so WriteSettings makes the file the user's alone.
//
// In the three lists empty lines and lines starting with "#" are skipped; a line with another
// number of fields, an empty name or a control character makes the data damaged. The texts are
// served as the desktop program keeps them (balances with "." and ",", dates as written).
#pragma once
#include <map>
#include <string>
#include <vector>

#include "password_hash.h"
#include "posting_api.h"

namespace postshim {

// The file a call could not read or write and the cause (a Windows error code of win_file.h).
struct FileFailure {
    DWORD error = 0;
    std::string path;  // as the data folder names it
};

struct DataFolder {
    std::string folder;  // Windows-style or POSIX, as the cookie names it
    std::map<std::string, std::string> settings;
};

// Reads the cookie file and the data folder's settings: POSTSHIM_OK, or
// POSTSHIM_MISSING_LIBRARY (no cookie file, or no "DataFolder=" line), POSTSHIM_FILE_MISSING (no
// settings file), POSTSHIM_FILE_NEEDS_CONVERT (another version), POSTSHIM_FILE_DAMAGED,
// POSTSHIM_FILE_IN_USE (lock file present), POSTSHIM_FILE_ERROR (the settings could not be read,
// or the lock file could not be looked for: an open of it that fails for any cause but "no such
// file" cannot tell that the program does not hold its data), with the file and the cause in
// `failure` when given.
long OpenDataFolder(const char* cookiePath, DataFolder& out, FileFailure* failure = nullptr);

// The result the test setting TestError<call> asks for, else POSTSHIM_OK.
long TestErrorFor(const DataFolder& data, const char* call);

bool NeedsPassword(const DataFolder& data);
// Against "PasswordHash" when present, else against the older form.
bool PasswordMatches(const DataFolder& data, const char* password);

// Writes `data.settings` as the settings file, one "key=value" line each (CR LF), Version first:
// replaced atomically and private to the user (0600 whatever the umask), also when an older file
// was wider. Comment lines of an older file are not kept. POSTSHIM_OK, POSTSHIM_BAD_PARAMETER (a
// key or value that would not read back as itself) or POSTSHIM_FILE_ERROR.
long WriteSettings(const DataFolder& data);

// Puts the hash of `password` (no password when null or empty) in the current form into
// `data.settings`, drops the older form, and writes the settings. POSTSHIM_OK,
// POSTSHIM_INTERNAL_ERROR (no hash could be made) or as WriteSettings.
long SetPassword(DataFolder& data, const char* password, unsigned iterations = kPasswordIterations);

// The lines of one list file, split at tabs; each line must have `fields` fields.
// POSTSHIM_OK, POSTSHIM_FILE_DAMAGED or POSTSHIM_FILE_ERROR (unreadable). A missing file is empty.
long ReadList(const DataFolder& data, const char* fileName, std::size_t fields,
              std::vector<std::vector<std::string>>& rows);

// Appends `record` and an empty line to the journal and flushes it. POSTSHIM_OK, POSTSHIM_DISK_FULL
// or POSTSHIM_FILE_ERROR, with the file and the cause in `failure`; a journal the failed append
// made is removed (never one that was there before, also when it could not be looked at).
long AppendToJournal(const DataFolder& data, const std::string& record, FileFailure& failure);

// True when nothing is at `posixPath` (a file or folder that cannot be looked at counts as there).
bool NothingAt(const std::string& posixPath);

// Path of a file of the data folder.
std::string DataFile(const DataFolder& data, const char* fileName);

}  // namespace postshim
