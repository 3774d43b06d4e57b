// An upload intent of the older version 1 as the earlier conduits wrote it, field by field: the
// record ids alone. For the tests that show it is still read and settled.
#pragma once
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "hhs/byte_order.h"
#include "hhs/crc32.h"
#include "upload_intent.h"

namespace testsupport {

inline std::vector<std::uint8_t> UploadIntentV1(const conduit::UploadIntent& intent) {
    std::vector<std::uint8_t> out(32 + intent.target.size() + intent.mark.size() + 4 * intent.records.size() +
                                  4);
    std::uint8_t* p = out.data();
    p[0] = 'U', p[1] = 'P', p[2] = 'I', p[3] = 'N';
    hhs::PutLe16(p + 4, 1);
    hhs::PutLe16(p + 6, intent.kind);
    hhs::PutLe64(p + 8, intent.start);
    hhs::PutLe64(p + 16, intent.end);
    hhs::PutLe32(p + 24, static_cast<std::uint32_t>(intent.records.size()));
    hhs::PutLe16(p + 28, static_cast<std::uint16_t>(intent.target.size()));
    hhs::PutLe16(p + 30, static_cast<std::uint16_t>(intent.mark.size()));
    std::uint8_t* at = p + 32;
    for (const std::string* text : {&intent.target, &intent.mark}) {
        std::copy(text->begin(), text->end(), at);
        at += text->size();
    }
    for (const conduit::IntentRecord& record : intent.records) {
        hhs::PutLe32(at, record.id);
        at += 4;
    }
    hhs::PutLe32(at, hhs::Crc32(p, out.size() - 4));
    return out;
}

// Writes `intent` as version 1 to `path`.
inline void WriteUploadIntentV1(const std::string& path, const conduit::UploadIntent& intent) {
    const std::vector<std::uint8_t> bytes = UploadIntentV1(intent);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testsupport
