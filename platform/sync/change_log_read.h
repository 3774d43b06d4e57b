// Reading a change log into its entries (format in change_log.h), for the replay: the header, and
// every whole entry with what was lost between them.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "change_log.h"

namespace hhs::pdb {

inline constexpr std::size_t kMagicSize = 8;
inline constexpr char kChangeLogMagic[kMagicSize] = {'H', 'H', 'S', 'C', 'H', 'G', '0', '2'};
inline constexpr char kChangeLogMagicV1[kMagicSize] = {'H', 'H', 'S', 'C', 'H', 'G', '0', '1'};
inline constexpr std::uint8_t kEntryMark[4] = {'H', 'H', 'S', 'E'};
// Header fields (format 2; format 1 has the version at the same place and no name).
inline constexpr std::size_t kHeaderVersionAt = 8;
inline constexpr std::size_t kHeaderNameAt = 20;
inline constexpr std::size_t kHeaderCrcAt = 52;
// kStored bodies: kind, version, checksum of the database as folded; earlier builds wrote no
// checksum.
inline constexpr std::size_t kStoredBodySize = 1 + 12 + 4;
inline constexpr std::size_t kStoredBodySizeUnchecked = 1 + 12;

FileVersion ReadVersion(const std::uint8_t* at);

struct ParsedEntry {
    std::uint32_t sequence = 0;    // format 2; format 1: the entry's place
    std::uint32_t lostBefore = 0;  // entries lost in a damaged part right before this one
    Change change;
    FileVersion stored;                // kStored
    bool storedChecked = false;        // kStored: it keeps `storedChecksum`
    std::uint32_t storedChecksum = 0;  // kStored: FoldedChecksum of the database as folded
};

struct ParsedLog {
    LogHeader header = LogHeader::kCut;
    int format = 0;
    std::string name;  // format 2
    FileVersion base;
    std::vector<ParsedEntry> entries;  // the whole entries, in order
    // Changes lost in damaged parts: format 2 counts them by the sequence numbers; format 1, which
    // is read only up to its first damaged entry, counts that one and those after it.
    std::size_t damaged = 0;
    std::size_t damagedTail = 0;  // of those, the ones after the last whole entry
    bool cutShort = false;        // the log ends inside an entry
    std::uint32_t nextSequence = 0;
};

// Reads `bytes`. With a damaged header, the entries of format 2 found by their marks are read
// (to count them); nothing else is trusted.
ParsedLog ReadChangeLog(std::span<const std::uint8_t> bytes);

}  // namespace hhs::pdb
