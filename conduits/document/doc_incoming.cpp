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
constexpr std::size_t kRecordCheckAt = 12;
constexpr std::size_t kRecordLength = 16;
// Longest file name the "_<n>" rule builds (without ".txt").
constexpr int kMaxBaseName = 200;
// MakeUniqueDbName cycles through 10000 suffixes; past that every name is taken.
constexpr int kMaxTwins = 10001;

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

std::optional<Saved> ReadRecord(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (!hhs::ReadWholeFile(hhs::CurrentFileSystem(), hhs::ToPosixPath(path), bytes, nullptr,
                            kRecordLength) ||
        bytes.size() != kRecordLength || std::memcmp(bytes.data(), kRecordSignature, 4) != 0 ||
        hhs::GetLe32(bytes.data() + kRecordCheckAt) != hhs::Crc32(bytes.data(), kRecordCheckAt))
        return std::nullopt;
    return Saved{hhs::GetLe32(bytes.data() + kRecordSizeAt), hhs::GetLe32(bytes.data() + kRecordCrcAt)};
}

bool WriteRecord(const char* userFolder, const std::string& fileName, const Saved& saved) {
    if (!EnsureFolder(hhs::JoinPath(userFolder, kRecordFolder).c_str())) return false;
    std::uint8_t bytes[kRecordLength];
    std::memcpy(bytes, kRecordSignature, 4);
    hhs::PutLe32(bytes + kRecordSizeAt, saved.size);
    hhs::PutLe32(bytes + kRecordCrcAt, saved.crc);
    hhs::PutLe32(bytes + kRecordCheckAt, hhs::Crc32(bytes, kRecordCheckAt));
    return hhs::WriteFileAtomically(hhs::ToPosixPath(RecordPath(userFolder, fileName)), bytes, nullptr);
}

// What the upload folder holds under a name: nothing, a file of these bytes, or something that
// cannot be read as a whole file (a folder, an unreadable file): never replaced.
struct Present {
    bool exists = false;
    std::optional<Saved> bytes;  // none when it exists and cannot be read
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
    if (looked != ERROR_SUCCESS) return present;
    std::vector<std::uint8_t> bytes;
    if (info.isRegular &&
        hhs::ReadWholeFile(hhs::CurrentFileSystem(), posix, bytes, nullptr, CDocumentFile::kMaxSize))
        present.bytes = SavedOf(bytes.data(), bytes.size());
    return present;
}

// True when the file under `fileName` may be replaced by `text`: absent, holding the text, or
// holding what the conduit saved there last.
bool Replaceable(const char* userFolder, const std::string& fileName, const Present& present,
                 const Saved& text) {
    if (!present.exists) return true;
    if (!present.bytes) return false;
    if (*present.bytes == text) return true;
    const std::optional<Saved> record = ReadRecord(RecordPath(userFolder, fileName));
    return record && *record == *present.bytes;
}

// A file of the upload folder holding `saved`: where a removed copy may have been renamed to.
std::string FindRenamed(const std::string& folder, const Saved& saved) {
    CFolderScanner scanner;
    scanner.SetFolder(folder.c_str());
    while (scanner.Next()) {
        // Only a file of the same size is read.
        hhs::FileInfo info;
        if (hhs::CurrentFileSystem().GetInfo(hhs::ToPosixPath(scanner.FullPath()), info) != ERROR_SUCCESS ||
            info.size != saved.size)
            continue;
        const Present present = Look(scanner.FullPath());
        if (present.bytes && *present.bytes == saved) return scanner.FileName();
    }
    return {};
}

bool SaveWithRecord(const char* userFolder, const std::string& path, const BYTE* bytes, DWORD size,
                    const Saved& text, const char* dbName) {
    if (!CDocumentFile::Save(path.c_str(), bytes, size)) {
        conduit::LogLineF(conduit::kLogItemFailed, " - ERROR : The document '%s' could not be saved to '%s'",
                          dbName, path.c_str());
        return false;
    }
    if (!WriteRecord(userFolder, FileNameOf(path), text))
        conduit::LogLineF(
            conduit::kLogItemFailed,
            " - The record of the copy saved to '%s' could not be written; the next upload of '%s' "
            "is saved beside it",
            path.c_str(), dbName);
    return true;
}

}  // namespace

BOOL SaveIncomingCopy(const char* userFolder, const char* dbName, const char* filePath, const BYTE* bytes,
                      DWORD size) {
    const std::string path = filePath;
    const std::string fileName = FileNameOf(path);
    const Saved text = SavedOf(bytes, size);
    const Present present = Look(path);
    if (!present.exists) {
        const std::optional<Saved> record = ReadRecord(RecordPath(userFolder, fileName));
        if (record && *record == text) {
            // Saved so by an earlier synchronisation, which ended before it reset the handheld's
            // marks; the user removed or renamed the copy since.
            const std::string renamed = FindRenamed(ParentOf(path), text);
            if (renamed.empty())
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
                    dbName, fileName.c_str(), renamed.c_str());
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
    for (int twins = 0; twins < kMaxTwins; ++twins) {
        MakeUniqueDbName(name.data(), kMaxBaseName);
        const std::string twinName = std::string(name.data()) + ".txt";
        const std::string twin = hhs::JoinPath(folder, twinName);
        const Present there = Look(twin);
        if (!Replaceable(userFolder, twinName, there, text)) continue;
        conduit::LogLineF(conduit::kLogPlain,
                          " - KEPT '%s': it is not what the conduit last saved there; '%s' is saved as '%s'",
                          fileName.c_str(), dbName, twinName.c_str());
        return SaveWithRecord(userFolder, twin, bytes, size, text, dbName) ? TRUE : FALSE;
    }
    conduit::LogLineF(conduit::kLogItemFailed,
                      " - ERROR : The document '%s' could not be saved beside '%s': every name is taken",
                      dbName, path.c_str());
    return FALSE;
}
