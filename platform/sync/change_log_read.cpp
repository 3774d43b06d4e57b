// Reading a change log into its whole entries (format in change_log.h).
#include "change_log_read.h"

#include <algorithm>
#include <cstring>

#include "hhs/byte_order.h"
#include "hhs/crc32.h"

namespace hhs::pdb {
namespace {

// Kind, record id, attributes, category and seed: 1 + 4 + 1 + 1 + 4 = 11 bytes, matching the
// offsets ReadRecordFields reads. Format 1 has no before field after them.
constexpr std::size_t kRecordFieldsSizeV1 = 1 + 4 + 1 + 1 + 4;
constexpr std::size_t kMaxEntryBodyV1 = kRecordFieldsSizeV1 + kMaxBlockSize;
// The kind byte, then the five-byte before field that ReadBefore reads at offset 1. The block data
// starts at offset 6.
constexpr std::size_t kAppInfoFieldsSize = 1 + 5;
// The kind byte, then a four-byte checksum that DecodeBody always treats as present.
constexpr std::size_t kAllDeletedBodySize = 1 + 4;

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
    return hhs::Crc32(bytes.data(), bytes.size());
}

// The flag byte must be 0 or 1. An absent before must also carry checksum 0, so a flag of 0 with
// any other checksum fails and makes the body count as damaged.
bool ReadBefore(const std::uint8_t* at, Before& before) {
    if (at[0] > 1) return false;
    before.present = at[0] == 1;
    before.checksum = GetBe32(at + 1);
    return before.present || before.checksum == 0;
}

// The fields a record body of either format starts with (kind, id, attributes, category, seed),
// and its data from `dataAt` on.
void ReadRecordFields(std::span<const std::uint8_t> body, std::size_t dataAt, Change& change) {
    // Callers first check that the body holds at least `dataAt` bytes, so offsets 1 to 10 exist.
    // The data is empty when the body is exactly the fields.
    change.recordId = GetBe32(body.data() + 1);
    change.attributes = body[5];
    change.category = body[6];
    change.uniqueIdSeed = GetBe32(body.data() + 7);
    change.data.assign(body.begin() + static_cast<std::ptrdiff_t>(dataAt), body.end());
}

// The entry a format-2 body holds; false when it is no entry of a known kind.
bool DecodeBody(std::span<const std::uint8_t> body, ParsedEntry& entry) {
    Change& change = entry.change;
    // The same ParsedEntry is reused across reads in ReadEntries, so clearing it keeps data from
    // an earlier entry out of this one.
    change = {};
    // The body is never empty, because ReadEntry rejects a size of 0. A kind byte outside the enum
    // reaches no case and falls to the final return false.
    change.kind = static_cast<ChangeKind>(body[0]);
    switch (change.kind) {
        case ChangeKind::kRecordWritten:
            if (body.size() < kRecordFieldsSize) return false;
            ReadRecordFields(body, kRecordFieldsSize, change);
            return ReadBefore(body.data() + 11, change.before);
        case ChangeKind::kAppInfoWritten:
            if (body.size() < kAppInfoFieldsSize) return false;
            change.data.assign(body.begin() + kAppInfoFieldsSize, body.end());
            return ReadBefore(body.data() + 1, change.before);
        case ChangeKind::kAllRecordsDeleted:
            if (body.size() != kAllDeletedBodySize) return false;
            change.before = {true, GetBe32(body.data() + 1)};
            return true;
        case ChangeKind::kStored:
            // A body of 17 bytes carries the checksum at offset 13, after the kind (1) and the
            // version (12). A body of 13 bytes carries none, and the checksum is set to 0.
            if (body.size() != kStoredBodySize && body.size() != kStoredBodySizeUnchecked) return false;
            entry.stored = ReadVersion(body.data() + 1);
            entry.storedChecked = body.size() == kStoredBodySize;
            entry.storedChecksum = entry.storedChecked ? GetBe32(body.data() + 13) : 0;
            return true;
    }
    return false;
}

// The body of a format-1 entry.
bool DecodeBodyV1(std::span<const std::uint8_t> body, Change& change) {
    change = {};
    change.kind = static_cast<ChangeKind>(body[0]);
    switch (change.kind) {
        case ChangeKind::kRecordWritten:
            if (body.size() < kRecordFieldsSizeV1) return false;
            ReadRecordFields(body, kRecordFieldsSizeV1, change);
            return true;
        case ChangeKind::kAppInfoWritten:
            change.data.assign(body.begin() + 1, body.end());
            return true;
        case ChangeKind::kAllRecordsDeleted:
            // In format 1 this kind is the kind byte alone; there is no checksum.
            return body.size() == 1;
        case ChangeKind::kStored:
            // Format 1 has no kStored entries, so a body with this kind is damaged.
            break;
    }
    return false;
}

enum class EntryRead {
    kWhole,
    kCut,        // the bytes end inside it
    kCutStored,  // the bytes end inside a kStored entry, which is no change
    kDamaged,
};

// The format-2 entry at `at`; `end` receives where it ends.
EntryRead ReadEntry(std::span<const std::uint8_t> bytes, std::size_t at, ParsedEntry& entry,
                    std::size_t& end) {
    // Callers only pass `at` < bytes.size(), so `left` is at least 1.
    const std::size_t left = bytes.size() - at;
    // Fewer bytes than a prefix count as a cut write only if they match the start of the mark. For
    // example, two trailing bytes equal to the first two mark bytes give kCut; any other bytes
    // give kDamaged.
    if (left < kEntryPrefixSize)
        return std::memcmp(bytes.data() + at, kEntryMark, std::min(left, sizeof kEntryMark)) == 0
                   ? EntryRead::kCut
                   : EntryRead::kDamaged;
    if (std::memcmp(bytes.data() + at, kEntryMark, sizeof kEntryMark) != 0) return EntryRead::kDamaged;
    // The prefix holds the mark at offset 0, the sequence at 4 and the big-endian body size at 8.
    const std::uint32_t bodySize = GetBe32(bytes.data() + at + 8);
    if (bodySize == 0 || bodySize > kMaxEntryBody) return EntryRead::kDamaged;
    // The body plus its four-byte CRC must fit in what is left. An entry that is cut short counts
    // as a stored entry when its size is a stored size and its first body byte, if one was
    // written, is the kStored kind.
    if (left - kEntryPrefixSize < std::size_t{bodySize} + 4) {
        const bool stored = (bodySize == kStoredBodySize || bodySize == kStoredBodySizeUnchecked) &&
                            (left == kEntryPrefixSize ||
                             bytes[at + kEntryPrefixSize] == static_cast<std::uint8_t>(ChangeKind::kStored));
        return stored ? EntryRead::kCutStored : EntryRead::kCut;
    }
    // The CRC covers the prefix and the body, but not itself.
    const auto covered = bytes.subspan(at, kEntryPrefixSize + bodySize);
    if (GetBe32(bytes.data() + at + kEntryPrefixSize + bodySize) != Crc32(covered))
        return EntryRead::kDamaged;
    if (!DecodeBody(covered.subspan(kEntryPrefixSize), entry)) return EntryRead::kDamaged;
    entry.sequence = GetBe32(bytes.data() + at + 4);
    // `end` is set only for whole entries; for other results it keeps its old value.
    end = at + kEntryPrefixSize + bodySize + 4;
    return EntryRead::kWhole;
}

// The entries of format 2 from `at` on. After a part that is no whole entry, reading goes on at
// the next mark that starts a whole entry of a later sequence number.
void ReadEntries(std::span<const std::uint8_t> bytes, std::size_t at, ParsedLog& log) {
    // Sequences must rise. An entry whose sequence is below `expected` is handled like damage and
    // skipped.
    std::uint32_t expected = 0;
    ParsedEntry entry;
    std::size_t end = 0;
    // This reuses `entry` and `end`. The main loop then reads again at the position it finds, so
    // the result here is only a test.
    auto wholeAt = [&](std::size_t p) {
        return ReadEntry(bytes, p, entry, end) == EntryRead::kWhole && entry.sequence >= expected;
    };
    while (at < bytes.size()) {
        const EntryRead read = ReadEntry(bytes, at, entry, end);
        if (read != EntryRead::kWhole || entry.sequence < expected) {
            std::size_t next = at + 1;
            for (;; ++next) {
                const auto found = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(next), bytes.end(),
                                               std::begin(kEntryMark), std::end(kEntryMark));
                // When std::search finds no mark it returns bytes.end(), which makes `next` equal
                // to bytes.size() and ends the scan.
                next = static_cast<std::size_t>(found - bytes.begin());
                if (next >= bytes.size() || wholeAt(next)) break;
            }
            // No whole entry follows, so the tail is judged by how reading failed. kCut sets
            // cutShort; kCutStored counts nothing because it is no change. Anything else,
            // including a whole entry with an old sequence, counts one damaged entry.
            if (next >= bytes.size()) {
                if (read == EntryRead::kCut) {
                    log.cutShort = true;
                } else if (read != EntryRead::kCutStored) {
                    log.damaged += 1;
                    log.damagedTail = 1;
                }
                break;
            }
            at = next;
            continue;
        }
        // For example, expected 5 and sequence 8 give lostBefore 3, and `expected` becomes 9.
        entry.lostBefore = entry.sequence - expected;
        log.damaged += entry.lostBefore;
        expected = entry.sequence + 1;
        log.entries.push_back(std::move(entry));
        at = end;
    }
    log.nextSequence = expected;
}

// The entries of format 1 from `at` on, up to the first one that is cut short or damaged; that
// one and those after it (walked by their sizes) are counted as damaged.
void ReadEntriesV1(std::span<const std::uint8_t> bytes, std::size_t at, ParsedLog& log) {
    // The loop condition guarantees four bytes at `p`.
    auto sane = [&](std::size_t p, std::uint32_t& size) {
        size = GetBe32(bytes.data() + p);
        return size != 0 && size <= kMaxEntryBodyV1;
    };
    std::uint32_t bodySize = 0;
    while (bytes.size() - at >= 4) {
        if (!sane(at, bodySize)) break;
        // Body plus CRC run past the end: the log is cut short, and nothing is counted as damaged.
        if (bytes.size() - at - 4 < std::size_t{bodySize} + 4) {
            log.cutShort = true;
            return;
        }
        const auto covered = bytes.subspan(at, 4 + bodySize);
        ParsedEntry entry;
        if (GetBe32(bytes.data() + at + 4 + bodySize) != Crc32(covered) ||
            !DecodeBodyV1(covered.subspan(4), entry.change))
            break;
        // Format 1 has no sequence numbers, so the entry's place stands in for one.
        entry.sequence = static_cast<std::uint32_t>(log.entries.size());
        log.entries.push_back(std::move(entry));
        at += 4 + bodySize + 4;
    }
    if (at == bytes.size()) return;
    // One to three trailing bytes cannot hold a size field, so they are read as a cut write.
    if (bytes.size() - at < 4) {
        log.cutShort = true;
        return;
    }
    // Damaged at `at`: it and every entry its size leads to are lost.
    log.damaged = 1;
    // Further entries are followed by their size fields alone, without checking their CRCs. For
    // example, a damaged entry followed by two entries with sane, fitting sizes gives damaged = 3.
    if (sane(at, bodySize)) {
        for (at += 4 + bodySize + 4; at < bytes.size() && bytes.size() - at >= 4; at += 4 + bodySize + 4) {
            if (!sane(at, bodySize) || bytes.size() - at - 4 < std::size_t{bodySize} + 4) break;
            ++log.damaged;
        }
    }
    // Format 1 stops at its first damage, so every damaged entry comes after the last whole one.
    log.damagedTail = log.damaged;
}

bool StartsWith(std::span<const std::uint8_t> bytes, const char (&magic)[kMagicSize]) {
    return bytes.size() >= kMagicSize && std::memcmp(bytes.data(), magic, kMagicSize) == 0;
}

}  // namespace

// Three big-endian 32-bit values, 12 bytes in all.
FileVersion ReadVersion(const std::uint8_t* at) {
    return {GetBe32(at), GetBe32(at + 4), GetBe32(at + 8)};
}

ParsedLog ReadChangeLog(std::span<const std::uint8_t> bytes) {
    ParsedLog log;
    // Anything without the format-1 magic is read with the format-2 layout, including bytes with
    // unknown magic.
    const bool v1 = StartsWith(bytes, kChangeLogMagicV1);
    const std::size_t headerSize = v1 ? kChangeLogHeaderSizeV1 : kChangeLogHeaderSize;
    if (bytes.size() < headerSize) {
        // A first write cut short holds the start of a header (and nothing lost when empty).
        const std::size_t n = std::min(bytes.size(), kMagicSize);
        // Empty bytes give kCut without cutShort: nothing was written, so nothing is lost.
        const bool prefix = bytes.empty() || std::memcmp(bytes.data(), kChangeLogMagic, n) == 0 ||
                            std::memcmp(bytes.data(), kChangeLogMagicV1, n) == 0;
        log.header = prefix ? LogHeader::kCut : LogHeader::kDamaged;
        log.cutShort = prefix && !bytes.empty();
        return log;
    }
    const std::size_t crcAt = v1 ? kChangeLogHeaderSizeV1 - 4 : kHeaderCrcAt;
    const bool known = v1 || StartsWith(bytes, kChangeLogMagic);
    // The header counts as whole only when the magic is known and the stored CRC matches the bytes
    // before it. Otherwise format stays 0 and base and name stay empty.
    log.header = known && GetBe32(bytes.data() + crcAt) == Crc32(bytes.first(crcAt)) ? LogHeader::kWhole
                                                                                     : LogHeader::kDamaged;
    if (log.header == LogHeader::kWhole) {
        log.format = v1 ? 1 : 2;
        log.base = ReadVersion(bytes.data() + kHeaderVersionAt);
        if (!v1) {
            const auto* name = reinterpret_cast<const char*>(bytes.data() + kHeaderNameAt);
            // strnlen stops at the first NUL, or at kNameSize when the field has none.
            log.name.assign(name, strnlen(name, kNameSize));
        }
    }
    // Entries are read whether or not the header is whole. The choice of format rests only on the
    // magic.
    if (v1)
        ReadEntriesV1(bytes, headerSize, log);
    else
        ReadEntries(bytes, headerSize, log);
    return log;
}

}  // namespace hhs::pdb
