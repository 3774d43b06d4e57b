// The upload intent of a conduit: a small record, kept in the HotSync user folder, that says which
// handheld records a batch of desktop writes covers and where the desktop stood before it. It is
// made durable before the batch is written, so a sync cut off at any moment can tell at its next
// start what reached the desktop: what was written whole is kept and its handheld records are
// marked, a part-written tail is cut back and written again. Then the intent is cleared.
//
// One file per conduit, "<user folder>/<conduit>.intent", replaced atomically (temporary file,
// flush, rename, flush of the folder) through hhs::FileSystem.
//
// Record format, version 4 (little-endian, fields through hhs/byte_order.h):
//
//  offset      size  meaning
//  0           4     signature "UPIN"
//  4           2     format version, 4
//  6           2     kind: what the desktop target is, in the conduit's own numbering
//  8           8     start: where the desktop stood before the batch (a file's or journal's
//                    length, a count)
//  16          8     end: where it stands once the batch is written whole (0 = not known)
//  24          4     record count n
//  28          2     target length t (at most kMaxIntentText)
//  30          2     mark length m (at most kMaxIntentText)
//  32          4     batch check: CRC-32 (hhs/crc32.h) of the bytes the batch was to put into the
//                    target from start to end, for a conduit that judges its batch by them (0 and
//                    unused for one that does not)
//  36          2     handheld length h (at most kMaxIntentText)
//  38          4     batch bytes length b (at most kMaxIntentBytes)
//  42          t     target: the desktop file's path or the name of the desktop store
//  42+t        m     mark: a text position of the desktop (e.g. the last transaction id)
//  42+t+m      h     handheld: the identity of the handheld the batch came from (empty = not known)
//  42+t+m+h    b     batch bytes: what the batch was to put into the target from start to end,
//                    for a conduit that keeps them (empty for one that does not)
//  42+t+m+h+b  21*n  the batch's records, in the order the batch writes them, each:
//                      +0   4  handheld record id
//                      +4   4  checksum of the record as the batch wrote it (IntentRecordChecksum)
//                      +8   8  value: what writing it adds to the desktop, signed, in the
//                              conduit's own terms (the finance conduit: the cents it adds to the
//                              account's balance)
//                      +16  1  flags, the conduit's own
//                      +17  4  desktop check: CRC-32 of what the record itself puts into the
//                              target (the conduit's own terms; 0 when it keeps none)
//  ...         4     CRC-32 of every byte before it
//
// Earlier versions, still read and no longer written: version 3 has no handheld, batch bytes or
// desktop checks (its texts start at offset 36, its records take 17 bytes; `hasBatchBytes` false),
// version 2 moreover no batch check (its texts start at offset 32; `hasBatchCheck` false), version
// 1 moreover keeps 4*n bytes of record ids alone in place of the records: what the batch wrote is
// not known then (`asWritten` false).
//
// A file of any other size, signature, version or check value is damaged: it is reported as
// such, never taken for "no intent", so a conduit never drops what it does not understand.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace conduit {

// The table above, for the code that writes and reads it.
inline constexpr char kIntentSignature[4] = {'U', 'P', 'I', 'N'};
inline constexpr std::uint16_t kIntentVersion = 4;              // written
inline constexpr std::uint16_t kIntentVersionNoBatchBytes = 3;  // still read
inline constexpr std::uint16_t kIntentVersionNoBatchCheck = 2;  // still read
inline constexpr std::uint16_t kIntentVersionIdsOnly = 1;       // still read
inline constexpr std::size_t kIntentSignatureAt = 0;
inline constexpr std::size_t kIntentVersionAt = 4;
inline constexpr std::size_t kIntentKindAt = 6;
inline constexpr std::size_t kIntentStartAt = 8;
inline constexpr std::size_t kIntentEndAt = 16;
inline constexpr std::size_t kIntentCountAt = 24;
inline constexpr std::size_t kIntentTargetLengthAt = 28;
inline constexpr std::size_t kIntentMarkLengthAt = 30;
inline constexpr std::size_t kIntentBatchCheckAt = 32;  // versions 3 and 4
inline constexpr std::size_t kIntentBatchCheckSize = 4;
inline constexpr std::size_t kIntentHandheldLengthAt = 36;  // version 4
inline constexpr std::size_t kIntentBytesLengthAt = 38;     // version 4
// Where the target, then the mark (then the handheld and the batch bytes), then the records begin.
inline constexpr std::size_t kIntentTextsAt = 42;
inline constexpr std::size_t kIntentTextsAtNoBatchBytes = kIntentBatchCheckAt + kIntentBatchCheckSize;  // 3
inline constexpr std::size_t kIntentTextsAtNoBatchCheck = 32;  // versions 1 and 2
// One record of the batch, from its start.
inline constexpr std::size_t kIntentRecordIdAt = 0;
inline constexpr std::size_t kIntentRecordChecksumAt = 4;
inline constexpr std::size_t kIntentRecordValueAt = 8;
inline constexpr std::size_t kIntentRecordFlagsAt = 16;
inline constexpr std::size_t kIntentRecordDesktopCheckAt = 17;  // version 4
inline constexpr std::size_t kIntentRecordSize = 21;
inline constexpr std::size_t kIntentRecordSizeNoDesktopCheck = 17;  // versions 2 and 3
inline constexpr std::size_t kIntentRecordSizeIdsOnly = 4;          // version 1: the id alone
inline constexpr std::size_t kIntentCheckSize = 4;

inline constexpr std::size_t kMaxIntentText = 4096;
inline constexpr std::size_t kMaxIntentRecords = 1u << 20;
inline constexpr std::size_t kMaxIntentBytes = 1u << 26;

// One handheld record of a batch, as the batch wrote it to the desktop.
struct IntentRecord {
    std::uint32_t id = 0;
    std::uint32_t checksum = 0;      // IntentRecordChecksum of the record as written
    std::int64_t value = 0;          // what writing it adds to the desktop (the conduit's terms)
    std::uint8_t flags = 0;          // the conduit's own
    std::uint32_t desktopCheck = 0;  // what the record itself put into the target (version 4)

    bool operator==(const IntentRecord&) const = default;
};

struct UploadIntent {
    std::uint16_t kind = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::string target;
    std::string mark;
    std::vector<IntentRecord> records;
    std::uint32_t batchCheck = 0;  // BatchCheck of the bytes from start to end, as the batch wrote them
    std::string handheld;          // the handheld the batch came from; empty = not known
    std::string bytes;             // what the batch was to put into the target from start to end
    // False for an intent of version 1, which keeps the record ids alone: checksum, value and
    // flags of its records are 0 and say nothing.
    bool asWritten = true;
    // False for an intent of versions 1 and 2, which keep no batch check (`batchCheck` is 0).
    bool hasBatchCheck = true;
    // False for an intent of versions 1 to 3, which keep no handheld, batch bytes or desktop
    // checks (they are empty and 0).
    bool hasBatchBytes = true;

    bool operator==(const UploadIntent&) const = default;
};

// The checksum an intent keeps of a handheld record: CRC-32 of its category byte and its data.
// A conduit passes both as they were when the batch wrote them, with the bits its own marks
// change set as they were then, so a record its marks reached still matches.
std::uint32_t IntentRecordChecksum(std::uint8_t category, const std::uint8_t* data, std::size_t size);

// The batch check of the bytes a batch puts into its target.
std::uint32_t BatchCheck(const void* bytes, std::size_t size);

// The batch check of the bytes [start, end) of the file at `path` (POSIX) as they are now. False,
// with `error` ("<path>: <reason>"), when they cannot be read whole (the file ends before `end`,
// or a read failed).
bool BatchCheckOfFile(const std::string& path, std::uint64_t start, std::uint64_t end, std::uint32_t& check,
                      std::string* error);

// The bytes [start, end) of the file at `path` (POSIX) as they are now. False, with `error` as
// BatchCheckOfFile gives it, when they cannot be read whole.
bool ReadFileRange(const std::string& path, std::uint64_t start, std::uint64_t end, std::string& bytes,
                   std::string* error);

// The version an intent read from a record was stored in, as its flags tell (kIntentVersion for
// one made by a conduit).
std::uint16_t IntentVersionOf(const UploadIntent& intent);

// What ReadUploadIntent found.
enum class IntentStatus {
    kNone,        // no intent file: the last sync left nothing in flight
    kFound,       // a whole intent, returned in `intent`
    kDamaged,     // the file is there but is not a whole intent (torn, cut, overwritten)
    kUnreadable,  // the file could not be read (error text says why); it may still hold an intent
};

// "<user folder>/<conduitName>.intent"; the folder may be Windows-style or POSIX.
std::string UploadIntentPath(const std::string& userFolder, const std::string& conduitName);

// The record's bytes, and the intent they hold, of any version (false when they are not a whole
// record; `error` says what is wrong). A conduit writes kIntentVersion; the bytes of the earlier
// versions are those the earlier conduits wrote.
std::vector<std::uint8_t> EncodeUploadIntent(const UploadIntent& intent,
                                             std::uint16_t version = kIntentVersion);
bool DecodeUploadIntent(const std::vector<std::uint8_t>& bytes, UploadIntent& intent, std::string* error);

// Replaces the intent file at `path` (POSIX) atomically and makes it durable. False with `error`
// ("<path>: <reason>") when it failed; the old intent then stays, except when only the final
// flush of the folder failed. A target, mark or handheld longer than kMaxIntentText, batch bytes
// longer than kMaxIntentBytes or more than kMaxIntentRecords ids are refused.
bool WriteUploadIntent(const std::string& path, const UploadIntent& intent, std::string* error);

// Reads the intent file at `path` (POSIX). `error` describes kDamaged and kUnreadable.
IntentStatus ReadUploadIntent(const std::string& path, UploadIntent& intent, std::string* error);

// Removes the intent file and makes the removal durable; a missing file is already clear.
bool ClearUploadIntent(const std::string& path, std::string* error);

}  // namespace conduit
