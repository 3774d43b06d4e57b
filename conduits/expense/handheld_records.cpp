/*
 * Wraps the sync layer's record calls for the expense databases. Reads go through one helper that
 * lends a zeroed kRecordBufferSize buffer to the descriptor, copies at most that many bytes into
 * the record's block, and then clears the buffer pointer so the record never points into the freed
 * vector. Writes build a fresh descriptor from the block; WriteRecordBack updates the cached
 * attributes and category only on success. Small helpers count records, cut chunk texts and give
 * today's date.
 */
#include "handheld_records.h"

#include <ctime>
#include <vector>

#include "conduit_log.h"
#include "expense_app_info.h"
#include "expense_databases.h"

namespace tbconduit {

// count is zeroed before and after the call, so a failure never leaves a partial value behind.
bool CountHandheldRecords(BYTE db, WORD& count) {
    count = 0;
    const long result = SyncGetDBRecordCount(db, &count);
    if (result == SYNC_ERR_NONE) return true;
    conduit::LogLineF(conduit::kLogItemFailed,
                      "Unable to count the records of a handheld database because of error %li.", result);
    count = 0;
    return false;
}

namespace {

// Reads one record through `read` (by index or by id, as `record.desc` says) into `record`.
long ReadRecordWith(long (*read)(SyncRecordDesc*), HandheldRecord& record) {
    std::vector<BYTE> buffer(kRecordBufferSize, 0);
    record.desc.buffer = buffer.data();
    record.desc.bufferSize = kRecordBufferSize;
    const long result = read(&record.desc);
    record.desc.buffer = nullptr;
    if (result != SYNC_ERR_NONE) return result;
    // recordSize can exceed the buffer when the record is larger; only the first kRecordBufferSize
    // bytes are kept.
    const std::size_t size = std::min<std::size_t>(record.desc.recordSize, kRecordBufferSize);
    record.block.bytes.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
    // Blocks shorter than the chunk header get no length word; otherwise the word is set to the
    // copied size, replacing whatever the handheld stored.
    if (record.block.bytes.size() >= kChunkBlockHeaderSize)
        ChunkBlockSetLength(record.block, static_cast<WORD>(size));
    return SYNC_ERR_NONE;
}

}  // namespace

long ReadRecordAtIndex(BYTE db, WORD index, HandheldRecord& record) {
    // The reset ensures no id, attributes or bytes from an earlier read remain.
    record = HandheldRecord{};
    record.desc.handle = db;
    record.desc.index = index;
    return ReadRecordWith(SyncReadRecordByIndex, record);
}

long ReadRecordById(BYTE db, DWORD id, HandheldRecord& record) {
    record = HandheldRecord{};
    record.desc.handle = db;
    record.desc.recordId = id;
    return ReadRecordWith(SyncReadRecordById, record);
}

long WriteRecordBack(BYTE db, HandheldRecord& record, BYTE attributes, WORD category) {
    SyncRecordDesc desc{};
    desc.handle = db;
    desc.recordId = record.desc.recordId;
    desc.attributes = attributes;
    desc.category = category;
    // The size comes from the block's bytes rather than its length word, so everything the block
    // holds is written.
    desc.recordSize = static_cast<DWORD>(record.block.bytes.size());
    desc.bufferSize = static_cast<WORD>(record.block.bytes.size());
    desc.buffer = record.block.bytes.data();
    const long result = SyncWriteRecord(&desc);
    if (result == SYNC_ERR_NONE) {
        record.desc.attributes = attributes;
        record.desc.category = category;
    }
    return result;
}

long WriteNewRecord(BYTE db, ChunkBlock& block, WORD category, DWORD* newId) {
    SyncRecordDesc desc{};
    desc.handle = db;
    desc.recordId = 0;
    desc.index = 0;
    desc.attributes = 0;
    desc.category = category;
    // Unlike WriteRecordBack, the size here is the block's length word, so bytes past it are not
    // sent.
    desc.recordSize = ChunkBlockGetLength(block);
    desc.bufferSize = ChunkBlockGetLength(block);
    desc.buffer = block.bytes.data();
    const long result = SyncWriteRecord(&desc);
    // The new id is read back from desc.recordId after the write; newId may be null.
    if (result == SYNC_ERR_NONE && newId) *newId = desc.recordId;
    return result;
}

std::string ChunkText(const ChunkBlock& block, WORD tag, std::size_t maxCharacters) {
    std::string text = ChunkBlockGetText(block, tag).value_or(std::string());
    // resize cuts by bytes; for example, maxCharacters 3 turns "Taxi" into "Tax".
    if (text.size() > maxCharacters) text.resize(maxCharacters);
    return text;
}

std::string TodayShortDate() {
    return ShortDateText(std::time(nullptr));
}

}  // namespace tbconduit
