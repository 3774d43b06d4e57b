/*
 * Keeps a small mark file that records the last transaction id the data file held after a posting,
 * reusing the upload intent's reader and writer. PostedMarkPath derives the mark's path from the
 * intent's path. RecordPostedMark fills in the kind, the id and the data file. ReadPostedMark
 * returns the id only when the stored mark has exactly that shape and names the same data file.
 */
#include "expense_posted_mark.h"

#include <limits>

#include "conduit_log.h"
#include "expense_upload_intent.h"
#include "upload_intent.h"

namespace tbconduit {

std::string PostedMarkPath(const SyncProperties& properties) {
    // Beside the upload intent, under its name.
    const std::string path = ExpenseIntentPath(properties);
    // Drops the last seven characters, the length of ".intent", so a path ending "X.intent"
    // becomes "X.posted".
    return path.substr(0, path.size() - std::string(".intent").size()) + ".posted";
}

bool RecordPostedMark(const std::string& path, const char* dataFile, std::int32_t lastId) {
    conduit::UploadIntent mark;
    mark.kind = kPostedMarkKind;
    // A negative id is stored as 0 (-1 becomes 0), so the cast to the unsigned field never wraps.
    mark.start = static_cast<std::uint64_t>(lastId < 0 ? 0 : lastId);
    // A null data file is stored as an empty target, which is the same substitution ReadPostedMark
    // compares against.
    mark.target = dataFile ? dataFile : "";
    std::string error;
    if (conduit::WriteUploadIntent(path, mark, &error)) return true;
    conduit::LogLineF(
        conduit::kLogError,
        "Unable to record where the Tabrio data file stands after posting (%s); a data file put "
        "back to an older copy is not noticed until a synchronization records it.",
        error.c_str());
    return false;
}

std::optional<std::int32_t> ReadPostedMark(const std::string& path, const char* dataFile) {
    conduit::UploadIntent mark;
    std::string error;
    switch (conduit::ReadUploadIntent(path, mark, &error)) {
        case conduit::IntentStatus::kNone:
            return std::nullopt;
        case conduit::IntentStatus::kFound:
            break;
        case conduit::IntentStatus::kDamaged:
        case conduit::IntentStatus::kUnreadable:
            conduit::LogLineF(
                conduit::kLogPlain,
                "The record of where the Tabrio data file stood after the last posting cannot be "
                "read (%s); it is replaced at the next posting.",
                error.c_str());
            return std::nullopt;
    }
    // Rejects a mark of another kind, one for another data file, one carrying records, or one
    // whose start would not fit back into an int32. Each of these returns none without a log line.
    if (mark.kind != kPostedMarkKind || mark.target != (dataFile ? dataFile : "") || !mark.records.empty() ||
        mark.start > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    return static_cast<std::int32_t>(mark.start);
}

}  // namespace tbconduit
