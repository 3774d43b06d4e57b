/*
 * Builds, checks, records and clears the expense conduit's upload intent for one batch of
 * transactions. BatchIntent fills kind, start and target, and BatchIntentMisfit checks those same
 * fields, plus a zero end, when an intent is read back. RecordBatchIntent and ClearBatchIntent
 * both call FlushHandheldMarks first and touch the intent file only after it succeeds. Any failure
 * is logged and returns false.
 */
#include "expense_upload_intent.h"

#include <limits>

#include "conduit_log.h"
#include "sync_durability.h"

namespace tbconduit {
namespace {

constexpr char kIntentName[] = "TBConduit";

}  // namespace

std::string ExpenseIntentPath(const SyncProperties& properties) {
    return conduit::UploadIntentPath(properties.userFolder, kIntentName);
}

conduit::UploadIntent BatchIntent(const char* dataFile, std::int32_t lastId,
                                  std::vector<conduit::IntentRecord> records) {
    conduit::UploadIntent intent;
    intent.kind = kIntentKindDataFile;
    // lastId is widened to the unsigned start, so a negative id would wrap above the int32
    // maximum, and BatchIntentMisfit refuses such a start.
    intent.start = static_cast<std::uint64_t>(lastId);
    intent.target = dataFile;
    intent.records = std::move(records);
    return intent;
}

std::string BatchIntentMisfit(const conduit::UploadIntent& intent, const char* dataFile) {
    // A null dataFile compares as the empty text.
    const std::string file = dataFile ? dataFile : "";
    if (intent.kind != kIntentKindDataFile)
        return "its kind (" + std::to_string(intent.kind) + ") is not the Tabrio data file's (" +
               std::to_string(kIntentKindDataFile) + ")";
    if (intent.target != file)
        return "its target '" + intent.target + "' is not the Tabrio data file the settings name ('" + file +
               "')";
    // start always comes from a non-negative int32 id, so anything above INT32_MAX cannot be one;
    // for example, 2147483648 is refused.
    if (intent.start > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return "its start (" + std::to_string(intent.start) + ") is no transaction id";
    // A batch is found by its keys after start, not by a length, so any nonzero end is refused.
    if (intent.end != 0) return "its end (" + std::to_string(intent.end) + ") is not 0";
    return {};
}

bool FlushHandheldMarks() {
    // Any result other than SYNC_ERR_NONE is logged and also passed to SayHandheldWriteFailure.
    const long result = hhs::sync::FlushChangeLogs();
    if (result == SYNC_ERR_NONE) return true;
    conduit::LogLineF(conduit::kLogError,
                      "Unable to make the handheld's transaction marks durable because of error %li.",
                      result);
    conduit::SayHandheldWriteFailure(result);
    return false;
}

bool RecordBatchIntent(const std::string& path, const conduit::UploadIntent& intent) {
    // Marks come first, then the intent; if the flush fails, no intent is written and the caller
    // must post nothing.
    if (!FlushHandheldMarks()) return false;
    std::string error;
    if (conduit::WriteUploadIntent(path, intent, &error)) return true;
    conduit::LogLineF(
        conduit::kLogError,
        "Unable to record the transactions about to be posted (%s); they stay on the handheld for "
        "the next synchronization.",
        error.c_str());
    return false;
}

bool ClearBatchIntent(const std::string& path) {
    if (!FlushHandheldMarks()) return false;
    std::string error;
    if (conduit::ClearUploadIntent(path, &error)) return true;
    conduit::LogLineF(conduit::kLogError, "Unable to clear the record of the posted transactions (%s).",
                      error.c_str());
    return false;
}

}  // namespace tbconduit
