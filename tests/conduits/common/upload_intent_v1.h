// An upload intent of the older version 1 as the earlier conduits wrote it: the record ids alone;
// or of another older version. For the tests that show it is still read and settled.
#pragma once
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "upload_intent.h"

namespace testsupport {

inline std::vector<std::uint8_t> UploadIntentV1(const conduit::UploadIntent& intent) {
    return conduit::EncodeUploadIntent(intent, conduit::kIntentVersionIdsOnly);
}

// Writes `intent` as `version` to `path`, as the conduit of that version wrote it.
inline void WriteUploadIntentAs(const std::string& path, const conduit::UploadIntent& intent,
                                std::uint16_t version) {
    const std::vector<std::uint8_t> bytes = conduit::EncodeUploadIntent(intent, version);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes `intent` as version 1 to `path`.
inline void WriteUploadIntentV1(const std::string& path, const conduit::UploadIntent& intent) {
    WriteUploadIntentAs(path, intent, conduit::kIntentVersionIdsOnly);
}

}  // namespace testsupport
