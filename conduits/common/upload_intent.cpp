/*
 * Keeps an upload intent as a binary file in the user folder. The file holds a header with a
 * signature, a format version and fields at fixed offsets, then the texts and batch bytes back to
 * back, one fixed-size entry per record, and a CRC-32 of all preceding bytes at the end.
 * EncodeUploadIntent and DecodeUploadIntent convert between UploadIntent and these bytes for four
 * versions that differ in header length and entry size. WriteUploadIntent checks the limits and
 * writes the file through WriteFileAtomically, ReadUploadIntent tells a missing file from an
 * unreadable or damaged one, and ClearUploadIntent removes the file and flushes its folder.
 */
#include "upload_intent.h"

#include <algorithm>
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

// Larger than any record the limits allow, so reading never takes in an unbounded file.
constexpr std::uint64_t kMaxFileSize = kIntentTextsAt + 3 * kMaxIntentText + kMaxIntentBytes +
                                       kIntentRecordSize * kMaxIntentRecords + kIntentCheckSize;

// The ids-only version has the shortest entry and the current version the full one; every other
// value, including an unknown one, gets the entry without the desktop check. DecodeUploadIntent
// rejects unknown versions before asking.
std::size_t RecordSizeOf(std::uint16_t version) {
    if (version == kIntentVersionIdsOnly) return kIntentRecordSizeIdsOnly;
    return version == kIntentVersion ? kIntentRecordSize : kIntentRecordSizeNoDesktopCheck;
}

// Only the current and no-batch-bytes versions have header lengths of their own; the
// no-batch-check and ids-only versions share the shortest header.
std::size_t TextsAtOf(std::uint16_t version) {
    if (version == kIntentVersion) return kIntentTextsAt;
    return version == kIntentVersionNoBatchBytes ? kIntentTextsAtNoBatchBytes : kIntentTextsAtNoBatchCheck;
}

bool HasBatchCheck(std::uint16_t version) {
    return version == kIntentVersion || version == kIntentVersionNoBatchBytes;
}

void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// "/a/b.intent" gives "/a", "/b.intent" gives "/" and "b.intent" gives ".".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

// The category byte is hashed first and its CRC seeds the data's, so equal data under two
// categories gives two different checksums.
std::uint32_t IntentRecordChecksum(std::uint8_t category, const std::uint8_t* data, std::size_t size) {
    return hhs::Crc32(data, size, hhs::Crc32(&category, 1));
}

std::uint32_t BatchCheck(const void* bytes, std::size_t size) {
    return hhs::Crc32(bytes, size);
}

namespace {

// Passes the bytes [start, end) of the file at `path` to `take` a chunk at a time. False, with
// `error`, when they cannot be read whole.
template <class Take>
bool ReadChunks(const std::string& path, std::uint64_t start, std::uint64_t end, Take take,
                std::string* error) {
    hhs::FileSystem& fs = hhs::CurrentFileSystem();
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD result = fs.Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, handle);
    bool endsEarly = false;
    std::vector<std::uint8_t> chunk(65536);
    // Reads at most 64 KiB per call and stops at the first failed read, at a read that returns no
    // bytes, or at `end`; once the file is open, start >= end reads nothing and succeeds.
    for (std::uint64_t at = start; result == ERROR_SUCCESS && !endsEarly && at < end;) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(end - at, chunk.size()));
        result = fs.ReadAt(handle, at, chunk.data(), want, got);
        // A successful read of zero bytes means the file ends before `end`.
        endsEarly = result == ERROR_SUCCESS && got == 0;
        take(chunk.data(), got);
        at += got;
    }
    // The handle is closed whether or not the reads succeeded.
    if (handle != INVALID_HANDLE_VALUE) fs.Close(handle);
    if (result != ERROR_SUCCESS || endsEarly) {
        SetError(error,
                 path + ": " +
                     (endsEarly ? std::string("it ends before the batch does") : hhs::FileErrorText(result)));
        return false;
    }
    return true;
}

}  // namespace

bool BatchCheckOfFile(const std::string& path, std::uint64_t start, std::uint64_t end, std::uint32_t& check,
                      std::string* error) {
    // The check stays 0 when the range cannot be read whole.
    check = 0;
    std::uint32_t crc = 0;
    if (!ReadChunks(
            path, start, end,
            [&](const std::uint8_t* bytes, DWORD size) { crc = hhs::Crc32(bytes, size, crc); }, error))
        return false;
    check = crc;
    return true;
}

bool ReadFileRange(const std::string& path, std::uint64_t start, std::uint64_t end, std::string& bytes,
                   std::string* error) {
    bytes.clear();
    if (ReadChunks(
            path, start, end,
            [&](const std::uint8_t* chunk, DWORD size) {
                bytes.append(reinterpret_cast<const char*>(chunk), size);
            },
            error))
        return true;
    // Bytes taken before a failure are dropped, so a partial range is never returned.
    bytes.clear();
    return false;
}

// An intent not as written is stored as ids only, whatever its other flags say; DecodeUploadIntent
// sets the three flags back from the version in the same way.
std::uint16_t IntentVersionOf(const UploadIntent& intent) {
    if (!intent.asWritten) return kIntentVersionIdsOnly;
    if (!intent.hasBatchCheck) return kIntentVersionNoBatchCheck;
    return intent.hasBatchBytes ? kIntentVersion : kIntentVersionNoBatchBytes;
}

std::string UploadIntentPath(const std::string& userFolder, const std::string& conduitName) {
    std::string folder = hhs::ToPosixPath(userFolder);
    if (folder.empty()) folder = ".";
    if (folder.back() != '/') folder += '/';
    return folder + conduitName + ".intent";
}

std::vector<std::uint8_t> EncodeUploadIntent(const UploadIntent& intent, std::uint16_t version) {
    const std::size_t recordSize = RecordSizeOf(version);
    const std::size_t textsAt = TextsAtOf(version);
    const bool current = version == kIntentVersion;
    // Only the current version carries the handheld text and the batch bytes; older versions are
    // written without them.
    const std::size_t handheld = current ? intent.handheld.size() : 0;
    const std::size_t bytes = current ? intent.bytes.size() : 0;
    // The size is the version's header, the texts, one fixed entry per record and the trailing
    // check value.
    std::vector<std::uint8_t> out(textsAt + intent.target.size() + intent.mark.size() + handheld + bytes +
                                  recordSize * intent.records.size() + kIntentCheckSize);
    std::uint8_t* p = out.data();
    std::memcpy(p + kIntentSignatureAt, kIntentSignature, sizeof kIntentSignature);
    hhs::PutLe16(p + kIntentVersionAt, version);
    hhs::PutLe16(p + kIntentKindAt, intent.kind);
    hhs::PutLe64(p + kIntentStartAt, intent.start);
    hhs::PutLe64(p + kIntentEndAt, intent.end);
    // Counts and lengths are stored in 32 and 16 bits; WriteUploadIntent checks the limits before
    // it encodes.
    hhs::PutLe32(p + kIntentCountAt, static_cast<std::uint32_t>(intent.records.size()));
    hhs::PutLe16(p + kIntentTargetLengthAt, static_cast<std::uint16_t>(intent.target.size()));
    hhs::PutLe16(p + kIntentMarkLengthAt, static_cast<std::uint16_t>(intent.mark.size()));
    if (HasBatchCheck(version)) hhs::PutLe32(p + kIntentBatchCheckAt, intent.batchCheck);
    if (current) {
        hhs::PutLe16(p + kIntentHandheldLengthAt, static_cast<std::uint16_t>(handheld));
        hhs::PutLe32(p + kIntentBytesLengthAt, static_cast<std::uint32_t>(bytes));
    }
    std::uint8_t* at = p + textsAt;
    auto put = [&at](const std::string& text, std::size_t size) {
        std::memcpy(at, text.data(), size);
        at += size;
    };
    // The texts follow the header back to back in this order, and DecodeUploadIntent reads them in
    // the same order.
    put(intent.target, intent.target.size());
    put(intent.mark, intent.mark.size());
    put(intent.handheld, handheld);
    put(intent.bytes, bytes);
    for (const IntentRecord& record : intent.records) {
        hhs::PutLe32(at + kIntentRecordIdAt, record.id);
        if (version != kIntentVersionIdsOnly) {
            hhs::PutLe32(at + kIntentRecordChecksumAt, record.checksum);
            hhs::PutLe64(at + kIntentRecordValueAt, static_cast<std::uint64_t>(record.value));
            at[kIntentRecordFlagsAt] = record.flags;
        }
        if (current) hhs::PutLe32(at + kIntentRecordDesktopCheckAt, record.desktopCheck);
        at += recordSize;
    }
    // The check value is the CRC-32 of every byte before it, stored in the last bytes of the file.
    const std::size_t checked = out.size() - kIntentCheckSize;
    hhs::PutLe32(p + checked, hhs::Crc32(p, checked));
    return out;
}

bool DecodeUploadIntent(const std::vector<std::uint8_t>& bytes, UploadIntent& intent, std::string* error) {
    // Reset first, so a failed decode leaves an empty intent.
    intent = {};
    const std::uint8_t* p = bytes.data();
    // The signature is compared only when enough bytes are present for it; shorter input fails the
    // length test below.
    if (bytes.size() >= sizeof kIntentSignature &&
        std::memcmp(p + kIntentSignatureAt, kIntentSignature, sizeof kIntentSignature) != 0) {
        SetError(error, "not an intent record (wrong signature)");
        return false;
    }
    // The minimum is the shortest header plus the check, which is enough to read the version
    // field.
    if (bytes.size() < kIntentTextsAtNoBatchCheck + kIntentCheckSize) {
        SetError(error, "too short for an intent (" + std::to_string(bytes.size()) + " bytes)");
        return false;
    }
    const std::uint16_t version = hhs::GetLe16(p + kIntentVersionAt);
    if (version != kIntentVersion && version != kIntentVersionNoBatchBytes &&
        version != kIntentVersionNoBatchCheck && version != kIntentVersionIdsOnly) {
        SetError(error, "intent format version " + std::to_string(version) + " is not known");
        return false;
    }
    const std::size_t recordSize = RecordSizeOf(version);
    const std::size_t textsAt = TextsAtOf(version);
    const bool current = version == kIntentVersion;
    // Checked again now that the version's own header length is known.
    if (bytes.size() < textsAt + kIntentCheckSize) {
        SetError(error, "too short for an intent (" + std::to_string(bytes.size()) + " bytes)");
        return false;
    }
    const std::uint64_t count = hhs::GetLe32(p + kIntentCountAt);
    const std::size_t targetLength = hhs::GetLe16(p + kIntentTargetLengthAt);
    const std::size_t markLength = hhs::GetLe16(p + kIntentMarkLengthAt);
    const std::size_t handheldLength = current ? hhs::GetLe16(p + kIntentHandheldLengthAt) : 0;
    const std::uint64_t bytesLength = current ? hhs::GetLe32(p + kIntentBytesLengthAt) : 0;
    const std::uint64_t expected = textsAt + targetLength + markLength + handheldLength + bytesLength +
                                   recordSize * count + kIntentCheckSize;
    // The length must match exactly, so missing bytes and leftover bytes both count as damage.
    // Example: a current-version file with 2 records and empty texts must be kIntentTextsAt + 2 *
    // kIntentRecordSize + kIntentCheckSize bytes.
    if (count > kMaxIntentRecords || targetLength > kMaxIntentText || markLength > kMaxIntentText ||
        handheldLength > kMaxIntentText || bytesLength > kMaxIntentBytes || expected != bytes.size()) {
        SetError(error, "cut or damaged (" + std::to_string(bytes.size()) + " bytes, the header asks for " +
                            std::to_string(expected) + ")");
        return false;
    }
    const std::size_t checked = bytes.size() - kIntentCheckSize;
    // The CRC is checked only once the length is known to match, so every read below lies within
    // the bytes.
    if (hhs::Crc32(p, checked) != hhs::GetLe32(p + checked)) {
        SetError(error, "damaged (check value does not match)");
        return false;
    }
    intent.kind = hhs::GetLe16(p + kIntentKindAt);
    intent.start = hhs::GetLe64(p + kIntentStartAt);
    intent.end = hhs::GetLe64(p + kIntentEndAt);
    const char* text = reinterpret_cast<const char*>(p + textsAt);
    intent.target.assign(text, targetLength);
    text += targetLength;
    intent.mark.assign(text, markLength);
    text += markLength;
    intent.handheld.assign(text, handheldLength);
    text += handheldLength;
    intent.bytes.assign(text, static_cast<std::size_t>(bytesLength));
    // The flags are set back from the version, so IntentVersionOf on the result gives the version
    // that was read.
    intent.asWritten = version != kIntentVersionIdsOnly;
    intent.hasBatchCheck = HasBatchCheck(version);
    intent.hasBatchBytes = current;
    if (intent.hasBatchCheck) intent.batchCheck = hhs::GetLe32(p + kIntentBatchCheckAt);
    const std::uint8_t* at = p + textsAt + targetLength + markLength + handheldLength + bytesLength;
    intent.records.resize(static_cast<std::size_t>(count));
    for (IntentRecord& record : intent.records) {
        record.id = hhs::GetLe32(at + kIntentRecordIdAt);
        // Entries of the ids-only version leave checksum, value and flags at their defaults.
        if (intent.asWritten) {
            record.checksum = hhs::GetLe32(at + kIntentRecordChecksumAt);
            record.value = static_cast<std::int64_t>(hhs::GetLe64(at + kIntentRecordValueAt));
            record.flags = at[kIntentRecordFlagsAt];
        }
        if (current) record.desktopCheck = hhs::GetLe32(at + kIntentRecordDesktopCheckAt);
        at += recordSize;
    }
    return true;
}

bool WriteUploadIntent(const std::string& path, const UploadIntent& intent, std::string* error) {
    // Checked before encoding, because the lengths and count go into 16- and 32-bit fields and
    // must stay within the limits DecodeUploadIntent enforces.
    if (intent.target.size() > kMaxIntentText || intent.mark.size() > kMaxIntentText ||
        intent.handheld.size() > kMaxIntentText || intent.bytes.size() > kMaxIntentBytes ||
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
    // A missing file means there is no intent, and no error text is set.
    if (hhs::IsNoSuchFile(found)) return IntentStatus::kNone;
    if (found != ERROR_SUCCESS) {
        SetError(error, path + ": " + hhs::FileErrorText(found));
        return IntentStatus::kUnreadable;
    }
    std::vector<std::uint8_t> bytes;
    // A regular file larger than any valid intent counts as damaged without being read; the read
    // below is also capped at that size.
    if (info.isRegular && info.size > kMaxFileSize) {
        SetError(error, path + ": damaged (" + std::to_string(info.size) + " bytes, larger than any intent)");
        return IntentStatus::kDamaged;
    }
    if (!hhs::ReadWholeFile(fs, path, bytes, error, kMaxFileSize)) return IntentStatus::kUnreadable;
    std::string why;
    // A decoding failure makes the file damaged rather than unreadable.
    if (!DecodeUploadIntent(bytes, intent, &why)) {
        SetError(error, path + ": " + why);
        return IntentStatus::kDamaged;
    }
    return IntentStatus::kFound;
}

bool ClearUploadIntent(const std::string& path, std::string* error) {
    hhs::FileSystem& fs = hhs::CurrentFileSystem();
    const DWORD removed = fs.Remove(path);
    // A file that is already gone counts as cleared.
    if (hhs::IsNoSuchFile(removed)) return true;
    if (removed != ERROR_SUCCESS) {
        SetError(error, path + ": cannot remove: " + hhs::FileErrorText(removed));
        return false;
    }
    // After the removal the folder is flushed; a failed flush reports failure even though the file
    // is already removed.
    if (const DWORD flushed = fs.FlushFolder(FolderOf(path)); flushed != ERROR_SUCCESS) {
        SetError(error, path + ": cannot flush the folder: " + hhs::FileErrorText(flushed));
        return false;
    }
    return true;
}

}  // namespace conduit
