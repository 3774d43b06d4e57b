#include "doc_incoming.h"

#include <cstring>
#include <optional>
#include <vector>

#include "atomic_file.h"
#include "error_codes.h"
#include "conduit_log.h"
#include "doc_files.h"
#include "doc_transfer.h"
#include "file_system.h"
#include "hhs/byte_order.h"
#include "hhs/crc32.h"
#include "win_file.h"
#include "win_path.h"

namespace {

constexpr char kRecordFolder[] = "ScribbetSaved";
constexpr char kRecordSignature[4] = {'S', 'D', 'S', 'V'};
constexpr std::size_t kRecordSizeAt = 4;
constexpr std::size_t kRecordCrcAt = 8;
constexpr std::size_t kRecordOwnerAt = 12;
constexpr std::size_t kRecordCheckAt = 16;
constexpr std::size_t kRecordLength = 20;
// Longest file name the "_<n>" rule builds (without ".txt").
constexpr int kMaxBaseName = 200;

struct Saved {
    std::uint32_t size = 0;
    std::uint32_t crc = 0;
    bool operator==(const Saved&) const = default;
};

Saved SavedOf(const BYTE* bytes, std::size_t size) {
    return {static_cast<std::uint32_t>(size), hhs::Crc32(bytes, size)};
}

std::string FileNameOf(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string RecordPath(const char* userFolder, const std::string& fileName) {
    return hhs::JoinPath(hhs::JoinPath(userFolder, kRecordFolder), fileName + ".saved");
}

// What a record says: the text saved, and the document it is the copy of.
struct Record {
    Saved saved;
    std::uint32_t owner = 0;  // OwnerOf the document's name
};

std::uint32_t OwnerOf(const char* dbName) {
    return hhs::Crc32(reinterpret_cast<const std::uint8_t*>(dbName), std::strlen(dbName));
}

std::optional<Record> ReadRecord(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (!hhs::ReadWholeFile(hhs::CurrentFileSystem(), hhs::ToPosixPath(path), bytes, nullptr,
                            kRecordLength) ||
        bytes.size() != kRecordLength || std::memcmp(bytes.data(), kRecordSignature, 4) != 0 ||
        hhs::GetLe32(bytes.data() + kRecordCheckAt) != hhs::Crc32(bytes.data(), kRecordCheckAt))
        return std::nullopt;
    return Record{{hhs::GetLe32(bytes.data() + kRecordSizeAt), hhs::GetLe32(bytes.data() + kRecordCrcAt)},
                  hhs::GetLe32(bytes.data() + kRecordOwnerAt)};
}

// On failure, `failure` says why: the file layer's text for the failed step of the write, or that
// the record folder could not be made.
bool WriteRecord(const char* userFolder, const std::string& fileName, const Record& record,
                 std::string& failure) {
    const std::string folder = hhs::JoinPath(userFolder, kRecordFolder);
    if (!EnsureFolder(folder.c_str())) {
        failure = "its folder '" + folder + "' could not be made";
        return false;
    }
    std::uint8_t bytes[kRecordLength];
    std::memcpy(bytes, kRecordSignature, 4);
    hhs::PutLe32(bytes + kRecordSizeAt, record.saved.size);
    hhs::PutLe32(bytes + kRecordCrcAt, record.saved.crc);
    hhs::PutLe32(bytes + kRecordOwnerAt, record.owner);
    hhs::PutLe32(bytes + kRecordCheckAt, hhs::Crc32(bytes, kRecordCheckAt));
    DWORD code = ERROR_SUCCESS;
    if (hhs::WriteFileAtomically(hhs::CurrentFileSystem(), hhs::ToPosixPath(RecordPath(userFolder, fileName)),
                                 bytes, nullptr, &code))
        return true;
    failure = hhs::FileErrorText(code);
    return false;
}

// What the upload folder holds under a name: nothing, a file of these bytes, or something that
// cannot be read as a whole file (a folder, an unreadable file): never replaced.
struct Present {
    bool exists = false;
    std::optional<Saved> bytes;  // none when it exists and cannot be read
    // The file layer's code of a look or read that failed (an I/O error, a refused open): what
    // the file holds is then not known. ERROR_SUCCESS for a folder or a file too large.
    DWORD failure = ERROR_SUCCESS;
};

Present Look(const std::string& path) {
    Present present;
    const std::string posix = hhs::ToPosixPath(path);
    hhs::FileInfo info;
    const DWORD looked = hhs::CurrentFileSystem().GetInfo(posix, info);
    // Only "not there" is absent: a file whose look fails (an I/O error) may be the user's, and is
    // kept as one whose bytes cannot be read.
    if (hhs::IsNoSuchFile(looked)) return present;
    present.exists = true;
    if (looked != ERROR_SUCCESS) {
        present.failure = looked;
        return present;
    }
    if (!info.isRegular) return present;
    std::vector<std::uint8_t> bytes;
    DWORD read = ERROR_SUCCESS;
    if (hhs::ReadWholeFile(hhs::CurrentFileSystem(), posix, bytes, nullptr, CDocumentFile::kMaxSize, &read))
        present.bytes = SavedOf(bytes.data(), bytes.size());
    else if (read != ERROR_FILE_TOO_LARGE)
        present.failure = read;
    return present;
}

// True when the file under `fileName` holds the copy the conduit saved there last of another
// document than `owner` (one whose name the "_<n>" rule gave that file, say).
bool AnotherDocumentsCopy(const char* userFolder, const std::string& fileName, const Present& present,
                          std::uint32_t owner) {
    const std::optional<Record> record = ReadRecord(RecordPath(userFolder, fileName));
    return present.bytes && record && record->saved == *present.bytes && record->owner != owner;
}

// True when the file under `fileName` may be replaced by text `text` of document `owner`: absent,
// holding the text, or holding what the conduit saved there last as that document's copy.
bool Replaceable(const char* userFolder, const std::string& fileName, const Present& present,
                 const Record& text) {
    if (!present.exists) return true;
    if (!present.bytes) return false;
    if (*present.bytes == text.saved) return true;
    const std::optional<Record> record = ReadRecord(RecordPath(userFolder, fileName));
    return record && record->saved == *present.bytes && record->owner == text.owner;
}

// A file of the upload folder holding `saved`: where a removed copy may have been renamed to.
struct Renamed {
    std::string name;  // empty when no file holds it
    // Why the search could not tell, when no file was found: the folder could not be listed, or
    // a file of it could not be looked at or read. Empty when every file was looked at.
    std::string failure;
};

Renamed FindRenamed(const std::string& folder, const Saved& saved) {
    Renamed renamed;
    CFolderScanner scanner;
    scanner.SetFolder(folder.c_str());
    while (scanner.Next()) {
        // Only a file of the same size is read.
        hhs::FileInfo info;
        const DWORD looked = hhs::CurrentFileSystem().GetInfo(hhs::ToPosixPath(scanner.FullPath()), info);
        if (looked == ERROR_SUCCESS && info.size != saved.size) continue;
        const Present present =
            looked == ERROR_SUCCESS ? Look(scanner.FullPath()) : Present{true, {}, looked};
        if (present.bytes && *present.bytes == saved) return {scanner.FileName(), {}};
        // A file removed since the listing holds nothing to look for.
        if (present.failure != ERROR_SUCCESS && !hhs::IsNoSuchFile(present.failure) &&
            renamed.failure.empty())
            renamed.failure = "'" + scanner.FullPath() + "' could not be read (" +
                              hhs::FileErrorText(present.failure) + ")";
    }
    if (scanner.ListFailure() != ERROR_SUCCESS && !hhs::IsNoSuchFile(scanner.ListFailure()))
        renamed.failure = "the folder '" + folder + "' could not be read (" +
                          hhs::FileErrorText(scanner.ListFailure()) + ")";
    return renamed;
}

bool SaveWithRecord(const char* userFolder, const std::string& path, const BYTE* bytes, DWORD size,
                    const Record& text, const char* dbName) {
    if (!CDocumentFile::Save(path.c_str(), bytes, size)) {
        conduit::LogLineF(conduit::kLogItemFailed, " - ERROR : The document '%s' could not be saved to '%s'",
                          dbName, path.c_str());
        return false;
    }
    std::string failure;
    if (!WriteRecord(userFolder, FileNameOf(path), text, failure))
        conduit::LogLineF(
            conduit::kLogItemFailed,
            " - The record of the copy saved to '%s' could not be written (%s); the next upload of '%s' "
            "is saved beside it",
            path.c_str(), failure.c_str(), dbName);
    return true;
}

}  // namespace

BOOL SaveIncomingCopy(const char* userFolder, const char* dbName, const char* filePath, const BYTE* bytes,
                      DWORD size) {
    const std::string path = filePath;
    const std::string fileName = FileNameOf(path);
    const Record text{SavedOf(bytes, size), OwnerOf(dbName)};
    const Present present = Look(path);
    if (!present.exists) {
        const std::optional<Record> record = ReadRecord(RecordPath(userFolder, fileName));
        if (record && record->saved == text.saved && record->owner == text.owner) {
            // Saved so by an earlier synchronisation, which ended before it reset the handheld's
            // marks; the user removed or renamed the copy since.
            const Renamed renamed = FindRenamed(ParentOf(path), text.saved);
            if (renamed.name.empty() && !renamed.failure.empty())
                conduit::LogLineF(
                    conduit::kLogPlain,
                    " - NOT SAVED '%s' again: its copy '%s', saved by an earlier synchronization, is no "
                    "longer there, and whether it was renamed is not known: %s",
                    dbName, fileName.c_str(), renamed.failure.c_str());
            else if (renamed.name.empty())
                conduit::LogLineF(
                    conduit::kLogPlain,
                    " - NOT SAVED '%s' again: its copy '%s', saved by an earlier synchronization, was "
                    "removed since",
                    dbName, fileName.c_str());
            else
                conduit::LogLineF(
                    conduit::kLogPlain,
                    " - NOT SAVED '%s' again: its copy '%s', saved by an earlier synchronization, was "
                    "renamed to '%s' since",
                    dbName, fileName.c_str(), renamed.name.c_str());
            return TRUE;
        }
        if (record)
            conduit::LogLineF(
                conduit::kLogPlain,
                " - '%s', saved by an earlier synchronization, is no longer there: '%s' is saved there "
                "again",
                fileName.c_str(), dbName);
        return SaveWithRecord(userFolder, path, bytes, size, text, dbName) ? TRUE : FALSE;
    }
    if (Replaceable(userFolder, fileName, present, text))
        return SaveWithRecord(userFolder, path, bytes, size, text, dbName) ? TRUE : FALSE;

    // Changed since the conduit saved it, or never saved by it: kept, and the text goes beside it.
    const std::string folder = ParentOf(path);
    std::string base = fileName.size() > 4 ? fileName.substr(0, fileName.size() - 4) : fileName;
    std::vector<char> name(base.begin(), base.end());
    name.resize(kMaxBaseName + 1, '\0');
    for (int twins = 0; twins < kMaxUniqueNameTries; ++twins) {
        MakeUniqueDbName(name.data(), kMaxBaseName);
        const std::string twinName = std::string(name.data()) + ".txt";
        const std::string twin = hhs::JoinPath(folder, twinName);
        const Present there = Look(twin);
        if (!Replaceable(userFolder, twinName, there, text)) {
            if (there.failure != ERROR_SUCCESS)
                conduit::LogLineF(conduit::kLogPlain,
                                  " - '%s' could not be read (%s): it is kept, and '%s' is not saved under "
                                  "that name",
                                  twin.c_str(), hhs::FileErrorText(there.failure).c_str(), dbName);
            continue;
        }
        if (present.failure != ERROR_SUCCESS)
            conduit::LogLineF(
                conduit::kLogPlain, " - KEPT '%s': it could not be read (%s); '%s' is saved as '%s'",
                fileName.c_str(), hhs::FileErrorText(present.failure).c_str(), dbName, twinName.c_str());
        else if (AnotherDocumentsCopy(userFolder, fileName, present, text.owner))
            conduit::LogLineF(conduit::kLogPlain,
                              " - KEPT '%s': it holds the copy of another document; '%s' is saved as '%s'",
                              fileName.c_str(), dbName, twinName.c_str());
        else
            conduit::LogLineF(
                conduit::kLogPlain,
                " - KEPT '%s': it is not what the conduit last saved there; '%s' is saved as '%s'",
                fileName.c_str(), dbName, twinName.c_str());
        return SaveWithRecord(userFolder, twin, bytes, size, text, dbName) ? TRUE : FALSE;
    }
    conduit::LogLineF(conduit::kLogItemFailed,
                      " - ERROR : The document '%s' could not be saved beside '%s': every name is taken",
                      dbName, path.c_str());
    return FALSE;
}
