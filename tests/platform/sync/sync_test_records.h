// Writing one record through the sync interface, for the tests of the sync layer.
#pragma once
#include <string>

#include "sync_api.h"

namespace testsupport {

// Writes `data` as record `id` (0 = a new one) of the open database `db`; `id` receives the
// record's id. The sync call's result.
inline long WriteSyncRecord(BYTE db, const std::string& data, BYTE attributes, WORD category, DWORD& id) {
    SyncRecordDesc r{};
    r.handle = db;
    r.recordId = id;
    r.attributes = attributes;
    r.category = category;
    r.buffer = reinterpret_cast<BYTE*>(const_cast<char*>(data.data()));
    r.recordSize = static_cast<DWORD>(data.size());
    r.bufferSize = static_cast<WORD>(data.size());
    const long result = SyncWriteRecord(&r);
    id = r.recordId;
    return result;
}

}  // namespace testsupport
