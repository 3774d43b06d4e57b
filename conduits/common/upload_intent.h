// The upload intent of a conduit: a small record, kept in the HotSync user folder, that says which
// handheld records a batch of desktop writes covers and where the desktop stood before it. It is
// made durable before the batch is written, so a sync cut off at any moment can tell at its next
// start what reached the desktop: what was written whole is kept and its handheld records are
// marked, a part-written tail is cut back and written again. Then the intent is cleared.
//
// One file per conduit, "<user folder>/<conduit>.intent", replaced atomically (temporary file,
// flush, rename, flush of the folder) through hhs::FileSystem.
//
// Record format (little-endian, fields through hhs/byte_order.h):
//
//  offset      size  meaning
//  0           4     signature "UPIN"
//  4           2     format version, 1
//  6           2     kind: what the desktop target is, in the conduit's own numbering
//  8           8     start: where the desktop stood before the batch (a file's or journal's
//                    length, a count)
//  16          8     end: where it stands once the batch is written whole (0 = not known)
//  24          4     record count n
//  28          2     target length t (at most kMaxIntentText)
//  30          2     mark length m (at most kMaxIntentText)
//  32          t     target: the desktop file's path or the name of the desktop store
//  32+t        m     mark: a text position of the desktop (e.g. the last transaction id)
//  32+t+m      4*n   handheld record ids, u32 each, in the order the batch writes them
//  32+t+m+4n   4     CRC-32 (hhs/crc32.h) of every byte before it
//
// A file of any other size, signature, version or check value is damaged: it is reported as
// such, never taken for "no intent", so a conduit never drops what it does not understand.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace conduit {

inline constexpr std::size_t kMaxIntentText = 4096;
inline constexpr std::size_t kMaxIntentRecords = 1u << 20;

struct UploadIntent {
    std::uint16_t kind = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::string target;
    std::string mark;
    std::vector<std::uint32_t> recordIds;

    bool operator==(const UploadIntent&) const = default;
};

// What ReadUploadIntent found.
enum class IntentStatus {
    kNone,        // no intent file: the last sync left nothing in flight
    kFound,       // a whole intent, returned in `intent`
    kDamaged,     // the file is there but is not a whole intent (torn, cut, overwritten)
    kUnreadable,  // the file could not be read (error text says why); it may still hold an intent
};

// "<user folder>/<conduitName>.intent"; the folder may be Windows-style or POSIX.
std::string UploadIntentPath(const std::string& userFolder, const std::string& conduitName);

// The record's bytes, and the intent they hold (false when they are not a whole record; `error`
// says what is wrong).
std::vector<std::uint8_t> EncodeUploadIntent(const UploadIntent& intent);
bool DecodeUploadIntent(const std::vector<std::uint8_t>& bytes, UploadIntent& intent, std::string* error);

// Replaces the intent file at `path` (POSIX) atomically and makes it durable. False with `error`
// ("<path>: <reason>") when it failed; the old intent then stays, except when only the final
// flush of the folder failed. A target or mark longer than kMaxIntentText or more than
// kMaxIntentRecords ids are refused.
bool WriteUploadIntent(const std::string& path, const UploadIntent& intent, std::string* error);

// Reads the intent file at `path` (POSIX). `error` describes kDamaged and kUnreadable.
IntentStatus ReadUploadIntent(const std::string& path, UploadIntent& intent, std::string* error);

// Removes the intent file and makes the removal durable; a missing file is already clear.
bool ClearUploadIntent(const std::string& path, std::string* error);

}  // namespace conduit
