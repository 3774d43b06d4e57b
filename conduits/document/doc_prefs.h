// Settings of the document conduit, kept in the HotSync user folder as "ScribbetPrefs.txt".
//
// File record, 544 bytes, little-endian:
//   offset size field
//   0      2    version (1)
//   2      260  download folder, zero-terminated
//   262    260  upload folder, zero-terminated
//   522    2    zero (alignment)
//   524    4    compress: nonzero writes compressed PalmDOC records
//   528    4    after download: 0 move the desktop file to "Sent Items", 1 delete it
//   532    4    line join: 0 automatic, 1 always, 2 never
//   536    4    Send To shortcut wanted
//   540    4    desktop shortcut wanted
#pragma once
#include <cstdint>
#include <string>

#include "win_types.h"

constexpr DWORD kDocPrefsFileSize = 544;
constexpr int kDocFolderSize = 260;
constexpr const char* kDocPrefsFileName = "ScribbetPrefs.txt";
constexpr const char* kDocDefaultFolderName = "Scribbet!";
constexpr const char* kDocIncomingFolderName = "Incoming";

struct DocPrefs {
    WORD version = 0;
    char downloadFolder[kDocFolderSize] = {};
    char uploadFolder[kDocFolderSize] = {};
    std::int32_t compress = 0;
    std::int32_t afterDownload = 0;  // 0 move to "Sent Items", 1 delete
    std::int32_t lineJoin = 0;
    std::int32_t sendToShortcut = 0;
    std::int32_t desktopShortcut = 0;
};

// The 544 bytes of the file record, and back. Reading always leaves both folders terminated.
void SerializeDocPrefs(const DocPrefs& prefs, BYTE out[kDocPrefsFileSize]);
DocPrefs ParseDocPrefs(const BYTE in[kDocPrefsFileSize]);

// user folder + "\ScribbetPrefs.txt"
std::string DocPrefsPath(const char* userFolder);

// Why a settings file that is there could not be read.
struct DocPrefsFailure {
    std::string cause;    // e.g. "I/O error", "permission denied (or not a regular file)"
    DWORD fileError = 0;  // the file layer's code of the failed step
};

// Reads the settings of `userFolder`. A missing or short file gives the defaults (download
// folder = user folder + "\Scribbet!", upload folder = that + "\Incoming", both created when
// missing; compress on, move after download, automatic joining, both shortcuts). Reports nothing.
// False when the file is there but could not be read (`failure`, when given, says why): the
// defaults are not taken then and no folder is made, so the caller must do nothing with `prefs`.
bool LoadDocPrefs(DocPrefs& prefs, const char* userFolder, DocPrefsFailure* failure = nullptr);

// Writes the settings of `userFolder`, replacing the file as a whole; a file that cannot be
// written keeps the old settings, silently. TRUE when written.
BOOL SaveDocPrefs(const DocPrefs& prefs, const char* userFolder);

// Copies `text` into a folder field, cut to fit and always terminated.
void SetDocFolder(char (&field)[kDocFolderSize], const std::string& text);
