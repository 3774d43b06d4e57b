// A change log of the older format 1 as the earlier library wrote it, field by field, for the
// tests that show it is still read.
#pragma once
#include <cstdint>
#include <vector>

#include "change_log.h"
#include "hhs/byte_order.h"
#include "hhs/crc32.h"

namespace testsupport {

// Builds the bytes of a format 1 change log from the database header fields and the changes, in
// the order they are given. The log is a 24-byte header followed by one framed entry per change.
// Each entry is a 32-bit length, the kind byte, the record fields if the change is a written
// record, then the data, then a CRC of the entry.
inline std::vector<std::uint8_t> ChangeLogV1(const hhs::pdb::Database& base,
                                             const std::vector<hhs::pdb::Change>& changes) {
    namespace pdb = hhs::pdb;
    std::vector<std::uint8_t> out = {'H', 'H', 'S', 'C', 'H', 'G', '0', '1'};
    hhs::AppendBe32(out, base.modificationNumber);
    hhs::AppendBe32(out, base.modificationTime);
    hhs::AppendBe32(out, base.creationTime);
    // The header CRC covers the 8-byte tag and the three 32-bit fields, so 20 bytes, and brings
    // the header to 24 bytes.
    hhs::AppendBe32(out, hhs::Crc32(out.data(), out.size()));
    for (const pdb::Change& change : changes) {
        const std::size_t start = out.size();
        // For a written record the fields are the kind 1, id 4, attributes 1, category 1 and seed
        // 4, which makes 11; any other kind has only its kind byte. The length counts neither
        // itself nor the CRC, so a written record with 8 data bytes gives 19.
        const std::size_t fields = change.kind == pdb::ChangeKind::kRecordWritten ? 11 : 1;
        hhs::AppendBe32(out, static_cast<std::uint32_t>(fields + change.data.size()));
        out.push_back(static_cast<std::uint8_t>(change.kind));
        if (change.kind == pdb::ChangeKind::kRecordWritten) {
            hhs::AppendBe32(out, change.recordId);
            out.push_back(change.attributes);
            out.push_back(change.category);
            hhs::AppendBe32(out, change.uniqueIdSeed);
        }
        out.insert(out.end(), change.data.begin(), change.data.end());
        // The entry CRC runs from the entry's own length field through its data, so each entry
        // checks on its own.
        hhs::AppendBe32(out, hhs::Crc32(out.data() + start, out.size() - start));
    }
    return out;
}

}  // namespace testsupport
