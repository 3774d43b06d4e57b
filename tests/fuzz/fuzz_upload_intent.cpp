// Upload intent records on any input. The record's check value is set over the input first, so
// the fuzzer reaches the fields behind it rather than the check alone. A record that decodes is
// within its limits and encodes back to exactly its bytes (in its own version, of all four); one
// that does not says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hhs/byte_order.h"
#include "hhs/crc32.h"
#include "upload_intent.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    if (bytes.size() >= conduit::kIntentCheckSize) {
        const std::size_t body = bytes.size() - conduit::kIntentCheckSize;
        hhs::PutLe32(bytes.data() + body, hhs::Crc32(bytes.data(), body));
    }
    conduit::UploadIntent intent;
    std::string error;
    if (!conduit::DecodeUploadIntent(bytes, intent, &error)) {
        if (error.empty()) std::abort();  // a refusal always says what is wrong
        return 0;
    }
    if (intent.target.size() > conduit::kMaxIntentText || intent.mark.size() > conduit::kMaxIntentText ||
        intent.records.size() > conduit::kMaxIntentRecords)
        std::abort();
    if (conduit::EncodeUploadIntent(intent, conduit::IntentVersionOf(intent)) != bytes) std::abort();
    // Only the current version keeps a batch check; the earlier ones say nothing of it.
    if (!intent.hasBatchCheck && intent.batchCheck != 0) std::abort();
    if (!intent.hasBatchBytes && (!intent.handheld.empty() || !intent.bytes.empty())) std::abort();
    return 0;
}
