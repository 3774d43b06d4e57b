#include "fin_intent_checks.h"

#include "atomic_file.h"
#include "conduit_log.h"
#include "error_codes.h"
#include "file_system.h"
#include "fin_record.h"
#include "fin_target.h"
#include "fin_upload_batch.h"
#include "win_file.h"

namespace finance {
namespace {

// The fewest bytes a transaction takes in an export file: every item ends with a line of its own
// ("^" and a line end in QIF, at least the separators and a line end in a comma-separated file).
constexpr std::uint64_t kMinItemBytes = 3;
// The most: each byte of its record at most one line of 16 bytes (a split entry of a
// comma-separated file, quoted); an account's header takes no more than one transaction.
constexpr std::uint64_t kMaxItemBytes = 16 * kRecordBufferSize;

std::string KindText(std::uint16_t kind) {
    switch (kind) {
        case kIntentExportFile:
            return "an export file";
        case kIntentNewExportFile:
            return "a new export file";
        case kIntentPostingJournal:
            return "the posting journal";
        default:
            return "not known";
    }
}

std::string Number(std::uint64_t n) {
    return std::to_string(n);
}

std::string StartAndEnd(const conduit::UploadIntent& intent) {
    return "its end (" + Number(intent.end) + ") does not fit its start (" + Number(intent.start) + ") and ";
}

std::string Transactions(std::uint64_t n) {
    return Number(n) + (n == 1 ? " transaction" : " transactions");
}

}  // namespace

std::string IntentMisfit(const conduit::UploadIntent& intent, const conduit::ConduitPrefs& prefs,
                         const char* cookie) {
    const std::uint16_t kind = intent.kind;
    if (kind != kIntentExportFile && kind != kIntentNewExportFile && kind != kIntentPostingJournal)
        return "its kind (" + Number(kind) + ") is not known";
    const bool posting = TransferFormat(prefs) == kFormatPosting;
    if (posting != (kind == kIntentPostingJournal))
        return "its kind (" + Number(kind) + ", " + KindText(kind) + ") is not what the settings name (" +
               (posting ? KindText(kIntentPostingJournal) : KindText(kIntentExportFile)) + ")";
    const std::string cookiePath = cookie ? cookie : "";
    if (posting && intent.target != cookiePath)
        return "its target '" + intent.target + "' is not the posting cookie the settings name ('" +
               cookiePath + "')";
    if (!posting && !IsExportFileOf(prefs, intent.target))
        return "its target '" + intent.target + "' is not an export file the settings name";
    if (intent.end < intent.start)
        return "its end (" + Number(intent.end) + ") is before its start (" + Number(intent.start) + ")";

    const std::uint64_t count = intent.records.size();
    const std::uint64_t length = intent.end - intent.start;
    if (posting) {
        // One journal record per post; an intent of the oldest version does not say which of its
        // transactions are not posted.
        std::uint64_t posts = 0;
        for (const conduit::IntentRecord& record : intent.records)
            posts += (record.flags & kIntentNoPost) ? 0 : 1;
        if (intent.asWritten ? length != posts : length > count)
            return StartAndEnd(intent) + "its " + Number(posts) + (posts == 1 ? " post" : " posts");
        return {};
    }
    if (count == 0 ? length != 0 : length < count * kMinItemBytes || length > (count + 1) * kMaxItemBytes)
        return StartAndEnd(intent) + "a batch of " + Transactions(count);
    return {};
}

FileBatch SettleFileBatch(const conduit::UploadIntent& intent) {
    hhs::FileInfo info;
    const DWORD found = hhs::CurrentFileSystem().GetInfo(intent.target, info);
    const bool missing = found == ERROR_FILE_NOT_FOUND || found == ERROR_PATH_NOT_FOUND;
    if (found != ERROR_SUCCESS && !missing) {
        conduit::LogLineF(conduit::kLogError, "Unable to read %s to finish the upload of the last sync (%s)",
                          intent.target.c_str(), hhs::FileErrorText(found).c_str());
        return FileBatch::kStop;
    }
    const std::uint64_t size = missing ? 0 : info.size;
    if (size < intent.start) {
        // Shorter than before the batch (removed or cut since, by the user or another program): the
        // batch is not in it, and what was there before is not the upload's to bring back.
        conduit::LogLineF(
            conduit::kLogError,
            "The export file %s %s where the upload the last sync left unfinished had found %llu "
            "bytes before its batch: the %s of that batch %s up again",
            intent.target.c_str(), missing ? "is gone" : ("holds " + Number(size) + " bytes").c_str(),
            static_cast<unsigned long long>(intent.start), Transactions(intent.records.size()).c_str(),
            intent.records.size() == 1 ? "goes" : "go");
        return FileBatch::kNotWhole;
    }
    if (missing) return FileBatch::kNotWhole;  // nothing of the batch is there (nor anything else)
    if (size >= intent.end) {
        if (!intent.hasBatchCheck) return FileBatch::kWhole;  // an older record: the length tells
        std::uint32_t check = 0;
        std::string error;
        if (!conduit::BatchCheckOfFile(intent.target, intent.start, intent.end, check, &error)) {
            conduit::LogLineF(conduit::kLogError,
                              "Unable to read %s to finish the upload of the last sync (%s)",
                              intent.target.c_str(), error.c_str());
            return FileBatch::kStop;
        }
        if (check == intent.batchCheck) return FileBatch::kWhole;
    }
    if (size == intent.start) return FileBatch::kNotWhole;
    std::string error;
    if (!hhs::CutFileAtomically(intent.target, intent.start, &error)) {
        conduit::LogLineF(conduit::kLogError,
                          "Unable to remove a part-written upload of the last sync from %s (%s)",
                          intent.target.c_str(), error.c_str());
        return FileBatch::kStop;
    }
    conduit::LogLineF(
        conduit::kLogPlain,
        "The upload the last sync left unfinished had not reached %s whole: the file was cut back "
        "to the %llu bytes it held before, and the %s of that batch %s up again",
        intent.target.c_str(), static_cast<unsigned long long>(intent.start),
        Transactions(intent.records.size()).c_str(), intent.records.size() == 1 ? "goes" : "go");
    return FileBatch::kNotWhole;
}

}  // namespace finance
