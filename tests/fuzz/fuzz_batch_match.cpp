// The settling's match of a killed batch with the data file's transactions on any input: the
// input is split into intent records (id, value, flags) and desktop copies (id, key, check). Every
// copy is taken at most once, a record found as written agrees with its copy by key (and by check
// when its intent keeps one), and the batch counts as reached exactly when one record was found.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "batch_match.h"
#include "expense_upload_intent.h"
#include "hhs/byte_order.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kRecordBytes = 6;  // id, key byte, check byte, flags, 2 unused
    constexpr std::size_t kCopyBytes = 4;    // id (2), key byte, check byte
    if (size < 1) return 0;
    const std::size_t recordCount = data[0] % 64;
    std::size_t at = 1;
    std::vector<conduit::IntentRecord> records;
    for (std::size_t i = 0; i < recordCount && at + kRecordBytes <= size; ++i, at += kRecordBytes) {
        conduit::IntentRecord r;
        r.id = hhs::GetLe16(data + at);
        // Small keys and checks, so that they collide often.
        r.value = tbconduit::IntentValue(data[at + 2] % 8, data[at + 3] % 4);
        r.flags = data[at + 4] & tbconduit::kIntentFlagAsWrittenCheck;
        records.push_back(r);
    }
    std::vector<tbconduit::DesktopCopy> copies;
    std::map<std::int32_t, tbconduit::DesktopCopy> byId;
    for (; at + kCopyBytes <= size; at += kCopyBytes) {
        tbconduit::DesktopCopy copy{static_cast<std::int32_t>(1 + hhs::GetLe16(data + at)),
                                    static_cast<std::uint32_t>(data[at + 2] % 8),
                                    static_cast<std::uint32_t>(data[at + 3] % 4)};
        if (byId.emplace(copy.id, copy).second) copies.push_back(copy);  // ids are unique in a file
    }
    const tbconduit::BatchMatch match = tbconduit::MatchBatch(records, copies);
    if (match.asWritten.size() != records.size()) std::abort();
    std::set<std::int32_t> taken;
    bool any = false;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::int32_t id = match.asWritten[i];
        if (id == 0) continue;
        any = true;
        if (!taken.insert(id).second) std::abort();  // one copy for two records
        const auto copy = byId.find(id);
        if (copy == byId.end() || copy->second.key != tbconduit::IntentKey(records[i])) std::abort();
        if ((records[i].flags & tbconduit::kIntentFlagAsWrittenCheck) &&
            copy->second.check != tbconduit::IntentAsWrittenCheck(records[i]))
            std::abort();
    }
    if (any != match.reached) std::abort();
    return 0;
}
