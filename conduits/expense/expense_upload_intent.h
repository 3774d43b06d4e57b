// The expense conduit's upload intent (conduits/common/upload_intent.h): written before each batch
// of transactions is posted into the data file, it names the batch's handheld records as they are
// posted and the data file's last transaction id before the batch. Each record's checksum is taken
// of its category (without the changed and posted bits, which its mark changes) and its bytes; its
// value is the CRC-32 of the key its desktop copy is found by (description, merchant and amount) in
// its low half and, with flag kIntentFlagAsWrittenCheck, the CRC-32 of the fields the data file keeps
// as they were written (the key, the other texts, the charge kind and the modified time) in its
// high half; an intent of an earlier conduit has flags 0 and the key alone. The batch
// is posted inside one buffering bracket, so it reaches the data file whole or not at all; the next
// synchronisation tells which from the transactions after that id, marks what was posted and clears the
// intent.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "conduit_interface.h"
#include "upload_intent.h"
#include "win_types.h"

namespace tbconduit {

// What the intent's kind field says: the desktop target is the expense data file.
inline constexpr std::uint16_t kIntentKindDataFile = 1;

// The flag of a record whose value holds its as-written check in its high half.
inline constexpr std::uint8_t kIntentFlagAsWrittenCheck = 0x01;

inline std::int64_t IntentValue(std::uint32_t key, std::uint32_t asWritten) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(asWritten) << 32) | key);
}
inline std::uint32_t IntentKey(const conduit::IntentRecord& record) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(record.value));
}
inline std::uint32_t IntentAsWrittenCheck(const conduit::IntentRecord& record) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(record.value) >> 32);
}

// "<user folder>/TBConduit.intent".
std::string ExpenseIntentPath(const SyncProperties& properties);

// The intent of a batch about to be posted into `dataFile`, whose last transaction id is `lastId`.
conduit::UploadIntent BatchIntent(const char* dataFile, std::int32_t lastId,
                                  std::vector<conduit::IntentRecord> records);

// Why `intent` is no batch this conduit could have left for `dataFile`, naming the field ("its
// target 'X' is not ..."), or empty when it fits: its kind is the data file's, its target the data
// file the settings name, its start a transaction id and its end 0 (a batch is found by its
// transactions' keys after that id, not by a length).
std::string BatchIntentMisfit(const conduit::UploadIntent& intent, const char* dataFile);

// Makes the handheld marks written so far durable, then the intent: false (logged, code 8) when
// either failed; nothing of the batch may then be posted.
bool RecordBatchIntent(const std::string& path, const conduit::UploadIntent& intent);

// Makes the marks durable and removes the intent: false (logged) when that failed.
bool ClearBatchIntent(const std::string& path);

// Makes the handheld marks written so far durable: false (logged) when that failed.
bool FlushHandheldMarks();

}  // namespace tbconduit
