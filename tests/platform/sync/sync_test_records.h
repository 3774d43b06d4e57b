// Writing one record through the sync interface, for the tests of the sync layer.
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pdb_format.h"
#include "sync_api.h"
#include "sync_host.h"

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

// A sync that died after rewriting the first record of database `name` as it was: its change log
// stays beside the database file for the next open to fold. The sync call's first failure.
inline long LeaveChangeLogOf(const char* name) {
    DWORD registration = 0;
    if (long r = SyncRegisterConduit(&registration)) return r;
    BYTE db = 0;
    long result = SyncOpenDatabase(name, 0, &db, SYNC_MODE_READ_WRITE);
    std::vector<BYTE> data(0xFFFF);
    SyncRecordDesc record{};
    record.handle = db;
    record.buffer = data.data();
    record.bufferSize = static_cast<WORD>(data.size());
    if (result == 0) result = SyncReadRecordByIndex(&record);
    DWORD id = record.recordId;
    if (result == 0)
        result = WriteSyncRecord(db, std::string(data.begin(), data.begin() + record.recordSize),
                                 record.attributes, record.category, id);
    hhs::sync::DiscardSession();
    return result;
}

// The ".pdb" files of `folder` that do not parse as databases, each followed by a space; "" when
// every one does.
inline std::string UnparsedDatabaseFiles(const std::filesystem::path& folder) {
    std::string unparsed;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".pdb") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        hhs::pdb::Database db;
        if (hhs::pdb::Parse(bytes, db, nullptr) != hhs::pdb::ParseResult::kOk)
            unparsed += entry.path().filename().string() + " ";
    }
    return unparsed;
}

}  // namespace testsupport
