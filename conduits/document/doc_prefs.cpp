/*
 * Converts the conduit's settings between the DocPrefs struct and its fixed 544-byte little-endian
 * record, and loads and stores that record in the user folder. LoadDocPrefs reads the file through
 * the current file system and parses it with ParseDocPrefs; when there is no file, or it is too
 * short, it builds defaults and creates their folders. SaveDocPrefs serialises the struct and
 * writes the file whole. SetDocFolder is the one way text enters a folder field, so every field
 * stays cut to 259 characters and zero-terminated.
 */
#include "doc_prefs.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "atomic_file.h"
#include "doc_files.h"
#include "error_codes.h"
#include "file_system.h"
#include "hhs/byte_order.h"
#include "win_file.h"
#include "win_path.h"

namespace {

// Offsets follow the record: the version takes bytes 0-1 and each folder takes 260 bytes
// (2+260=262, 262+260=522). Two padding bytes then bring the integers to 524.
constexpr size_t kDownloadAt = 2;
constexpr size_t kUploadAt = 262;
constexpr size_t kCompressAt = 524;
constexpr size_t kAfterDownloadAt = 528;
constexpr size_t kLineJoinAt = 532;
constexpr size_t kSendToAt = 536;
constexpr size_t kDesktopAt = 540;

}  // namespace

void SerializeDocPrefs(const DocPrefs& prefs, BYTE out[kDocPrefsFileSize]) {
    // Zeroing first leaves the padding at 522-523 and the unused tail of each folder field at
    // zero.
    std::memset(out, 0, kDocPrefsFileSize);
    hhs::PutLe16(out, prefs.version);
    std::memcpy(out + kDownloadAt, prefs.downloadFolder, kDocFolderSize);
    std::memcpy(out + kUploadAt, prefs.uploadFolder, kDocFolderSize);
    // Forces a terminator even when a caller filled all 260 bytes of a field.
    out[kDownloadAt + kDocFolderSize - 1] = 0;
    out[kUploadAt + kDocFolderSize - 1] = 0;
    hhs::PutLe32(out + kCompressAt, static_cast<std::uint32_t>(prefs.compress));
    hhs::PutLe32(out + kAfterDownloadAt, static_cast<std::uint32_t>(prefs.afterDownload));
    hhs::PutLe32(out + kLineJoinAt, static_cast<std::uint32_t>(prefs.lineJoin));
    hhs::PutLe32(out + kSendToAt, static_cast<std::uint32_t>(prefs.sendToShortcut));
    hhs::PutLe32(out + kDesktopAt, static_cast<std::uint32_t>(prefs.desktopShortcut));
}

DocPrefs ParseDocPrefs(const BYTE in[kDocPrefsFileSize]) {
    DocPrefs prefs;
    prefs.version = hhs::GetLe16(in);
    std::memcpy(prefs.downloadFolder, in + kDownloadAt, kDocFolderSize);
    std::memcpy(prefs.uploadFolder, in + kUploadAt, kDocFolderSize);
    // The file may hold anything: a folder without its zero must not run into the next field.
    prefs.downloadFolder[kDocFolderSize - 1] = 0;
    prefs.uploadFolder[kDocFolderSize - 1] = 0;
    // Files written before kept "\" after the user folder; the folders are shown, logged and
    // stored again in the user's one style.
    SetDocFolder(prefs.downloadFolder, hhs::ToUserPathStyle(prefs.downloadFolder));
    SetDocFolder(prefs.uploadFolder, hhs::ToUserPathStyle(prefs.uploadFolder));
    prefs.compress = static_cast<std::int32_t>(hhs::GetLe32(in + kCompressAt));
    prefs.afterDownload = static_cast<std::int32_t>(hhs::GetLe32(in + kAfterDownloadAt));
    prefs.lineJoin = static_cast<std::int32_t>(hhs::GetLe32(in + kLineJoinAt));
    prefs.sendToShortcut = static_cast<std::int32_t>(hhs::GetLe32(in + kSendToAt));
    prefs.desktopShortcut = static_cast<std::int32_t>(hhs::GetLe32(in + kDesktopAt));
    return prefs;
}

std::string DocPrefsPath(const char* userFolder) {
    // A null user folder is treated as empty, which gives just the file name.
    return hhs::JoinPath(hhs::ToUserPathStyle(userFolder == nullptr ? "" : userFolder), kDocPrefsFileName);
}

void SetDocFolder(char (&field)[kDocFolderSize], const std::string& text) {
    // Example: a 300-character text keeps its first 259 characters and byte 259 is zero; a shorter
    // text is zero-padded to the end.
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), std::min<size_t>(text.size(), kDocFolderSize - 1));
}

bool LoadDocPrefs(DocPrefs& prefs, const char* userFolder, DocPrefsFailure* failure) {
    prefs = DocPrefs{};
    hhs::FileSystem& fs = hhs::CurrentFileSystem();
    const std::string path = hhs::ToPosixPath(DocPrefsPath(userFolder));
    hhs::FileInfo info;
    const DWORD found = fs.GetInfo(path, info);
    // Only a file that is not there gives the defaults: one that cannot be read is never taken
    // for missing, or the passes would work on the default folders.
    if (!hhs::IsNoSuchFile(found)) {
        std::vector<std::uint8_t> bytes;
        std::string error;
        // Starts from the info call's code, so a failure there, and not only one in the read, is
        // what gets reported.
        DWORD code = found;
        if (found == ERROR_SUCCESS &&
            hhs::ReadWholeFile(fs, path, bytes, &error, hhs::kDefaultWholeFileLimit, &code)) {
            // A file shorter than 544 bytes is neither an error nor parsed, so control falls
            // through to the defaults below. A longer file is parsed from its first 544 bytes.
            if (bytes.size() >= kDocPrefsFileSize) {
                prefs = ParseDocPrefs(bytes.data());
                return true;
            }
        } else {
            if (failure) *failure = {hhs::FileErrorText(code), code};
            return false;
        }
    }
    // Only this defaults path creates folders; the folders of a loaded file are taken as they
    // stand.
    prefs.version = 1;
    prefs.afterDownload = 0;
    prefs.lineJoin = 0;
    prefs.compress = 1;
    const std::string user = hhs::ToUserPathStyle(userFolder == nullptr ? "" : userFolder);
    SetDocFolder(prefs.downloadFolder, hhs::JoinPath(user, kDocDefaultFolderName));
    EnsureFolder(prefs.downloadFolder);
    // The upload folder is built from the download field after it was cut, so it always nests
    // inside it.
    SetDocFolder(prefs.uploadFolder, hhs::JoinPath(prefs.downloadFolder, kDocIncomingFolderName));
    EnsureFolder(prefs.uploadFolder);
    prefs.sendToShortcut = 1;
    prefs.desktopShortcut = 1;
    return true;
}

BOOL SaveDocPrefs(const DocPrefs& prefs, const char* userFolder) {
    BYTE record[kDocPrefsFileSize];
    SerializeDocPrefs(prefs, record);
    return hhs::WriteFileAtomically(hhs::ToPosixPath(DocPrefsPath(userFolder)),
                                    std::span<const std::uint8_t>(record, kDocPrefsFileSize), nullptr)
               ? TRUE
               : FALSE;
}
