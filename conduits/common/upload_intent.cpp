#include "upload_intent.h"

#include <cstring>

#include "atomic_file.h"
#include "error_codes.h"
#include "file_system.h"
#include "hhs/byte_order.h"
#include "hhs/crc32.h"
#include "win_file.h"
#include "win_path.h"

namespace conduit {
namespace {

constexpr char kSignature[4] = {'U', 'P', 'I', 'N'};
constexpr std::uint16_t kVersion = 2;
constexpr std::uint16_t kVersionIdsOnly = 1;
constexpr std::size_t kFixedSize = 32;  // up to the target text
constexpr std::size_t kRecordSize = 17;
constexpr std::size_t kRecordSizeV1 = 4;
constexpr std::size_t kCheckSize = 4;
// Larger than any record the limits above allow, so reading never takes in an unbounded file.
constexpr std::uint64_t kMaxFileSize =
    kFixedSize + 2 * kMaxIntentText + kRecordSize * kMaxIntentRecords + kCheckSize;

void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::uint32_t IntentRecordChecksum(std::uint8_t category, const std::uint8_t* data, std::size_t size) {
    return hhs::Crc32(data, size, hhs::Crc32(&category, 1));
}

std::string UploadIntentPath(const std::string& userFolder, const std::string& conduitName) {
    std::string folder = hhs::ToPosixPath(userFolder);
    if (folder.empty()) folder = ".";
    if (folder.back() != '/') folder += '/';
    return folder + conduitName + ".intent";
}

std::vector<std::uint8_t> EncodeUploadIntent(const UploadIntent& intent) {
    std::vector<std::uint8_t> out(kFixedSize + intent.target.size() + intent.mark.size() +
                                  kRecordSize * intent.records.size() + kCheckSize);
    std::uint8_t* p = out.data();
    std::memcpy(p, kSignature, sizeof kSignature);
    hhs::PutLe16(p + 4, kVersion);
    hhs::PutLe16(p + 6, intent.kind);
    hhs::PutLe64(p + 8, intent.start);
    hhs::PutLe64(p + 16, intent.end);
    hhs::PutLe32(p + 24, static_cast<std::uint32_t>(intent.records.size()));
    hhs::PutLe16(p + 28, static_cast<std::uint16_t>(intent.target.size()));
    hhs::PutLe16(p + 30, static_cast<std::uint16_t>(intent.mark.size()));
    std::uint8_t* at = p + kFixedSize;
    std::memcpy(at, intent.target.data(), intent.target.size());
    at += intent.target.size();
    std::memcpy(at, intent.mark.data(), intent.mark.size());
    at += intent.mark.size();
    for (const IntentRecord& record : intent.records) {
        hhs::PutLe32(at, record.id);
        hhs::PutLe32(at + 4, record.checksum);
        hhs::PutLe64(at + 8, static_cast<std::uint64_t>(record.value));
        at[16] = record.flags;
        at += kRecordSize;
    }
    const std::size_t checked = out.size() - kCheckSize;
    hhs::PutLe32(p + checked, hhs::Crc32(p, checked));
    return out;
}

bool DecodeUploadIntent(const std::vector<std::uint8_t>& bytes, UploadIntent& intent, std::string* error) {
    intent = {};
    const std::uint8_t* p = bytes.data();
    if (bytes.size() >= sizeof kSignature && std::memcmp(p, kSignature, sizeof kSignature) != 0) {
        SetError(error, "not an intent record (wrong signature)");
        return false;
    }
    if (bytes.size() < kFixedSize + kCheckSize) {
        SetError(error, "too short for an intent (" + std::to_string(bytes.size()) + " bytes)");
        return false;
    }
    const std::uint16_t version = hhs::GetLe16(p + 4);
    if (version != kVersion && version != kVersionIdsOnly) {
        SetError(error, "intent format version " + std::to_string(version) + " is not known");
        return false;
    }
    const std::size_t recordSize = version == kVersion ? kRecordSize : kRecordSizeV1;
    const std::uint64_t count = hhs::GetLe32(p + 24);
    const std::size_t targetLength = hhs::GetLe16(p + 28);
    const std::size_t markLength = hhs::GetLe16(p + 30);
    const std::uint64_t expected = kFixedSize + targetLength + markLength + recordSize * count + kCheckSize;
    if (count > kMaxIntentRecords || targetLength > kMaxIntentText || markLength > kMaxIntentText ||
        expected != bytes.size()) {
        SetError(error, "cut or damaged (" + std::to_string(bytes.size()) + " bytes, the header asks for " +
                            std::to_string(expected) + ")");
        return false;
    }
    const std::size_t checked = bytes.size() - kCheckSize;
    if (hhs::Crc32(p, checked) != hhs::GetLe32(p + checked)) {
        SetError(error, "damaged (check value does not match)");
        return false;
    }
    intent.kind = hhs::GetLe16(p + 6);
    intent.start = hhs::GetLe64(p + 8);
    intent.end = hhs::GetLe64(p + 16);
    const char* text = reinterpret_cast<const char*>(p + kFixedSize);
    intent.target.assign(text, targetLength);
    intent.mark.assign(text + targetLength, markLength);
    intent.asWritten = version == kVersion;
    const std::uint8_t* at = p + kFixedSize + targetLength + markLength;
    intent.records.resize(static_cast<std::size_t>(count));
    for (IntentRecord& record : intent.records) {
        record.id = hhs::GetLe32(at);
        if (intent.asWritten) {
            record.checksum = hhs::GetLe32(at + 4);
            record.value = static_cast<std::int64_t>(hhs::GetLe64(at + 8));
            record.flags = at[16];
        }
        at += recordSize;
    }
    return true;
}

bool WriteUploadIntent(const std::string& path, const UploadIntent& intent, std::string* error) {
    if (intent.target.size() > kMaxIntentText || intent.mark.size() > kMaxIntentText ||
        intent.records.size() > kMaxIntentRecords) {
        SetError(error, path + ": the intent is too large to be stored");
        return false;
    }
    const std::vector<std::uint8_t> bytes = EncodeUploadIntent(intent);
    return hhs::WriteFileAtomically(path, bytes, error);
}

IntentStatus ReadUploadIntent(const std::string& path, UploadIntent& intent, std::string* error) {
    intent = {};
    hhs::FileSystem& fs = hhs::CurrentFileSystem();
    hhs::FileInfo info;
    const DWORD found = fs.GetInfo(path, info);
    if (found == ERROR_FILE_NOT_FOUND || found == ERROR_PATH_NOT_FOUND) return IntentStatus::kNone;
    if (found != ERROR_SUCCESS) {
        SetError(error, path + ": " + hhs::FileErrorText(found));
        return IntentStatus::kUnreadable;
    }
    std::vector<std::uint8_t> bytes;
    if (info.isRegular && info.size > kMaxFileSize) {
        SetError(error, path + ": damaged (" + std::to_string(info.size) + " bytes, larger than any intent)");
        return IntentStatus::kDamaged;
    }
    if (!hhs::ReadWholeFile(fs, path, bytes, error, kMaxFileSize)) return IntentStatus::kUnreadable;
    std::string why;
    if (!DecodeUploadIntent(bytes, intent, &why)) {
        SetError(error, path + ": " + why);
        return IntentStatus::kDamaged;
    }
    return IntentStatus::kFound;
}

bool ClearUploadIntent(const std::string& path, std::string* error) {
    hhs::FileSystem& fs = hhs::CurrentFileSystem();
    const DWORD removed = fs.Remove(path);
    if (removed == ERROR_FILE_NOT_FOUND || removed == ERROR_PATH_NOT_FOUND) return true;
    if (removed != ERROR_SUCCESS) {
        SetError(error, path + ": cannot remove: " + hhs::FileErrorText(removed));
        return false;
    }
    if (const DWORD flushed = fs.FlushFolder(FolderOf(path)); flushed != ERROR_SUCCESS) {
        SetError(error, path + ": cannot flush the folder: " + hhs::FileErrorText(flushed));
        return false;
    }
    return true;
}

}  // namespace conduit
