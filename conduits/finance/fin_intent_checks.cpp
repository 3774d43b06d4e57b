#include "fin_intent_checks.h"

#include "atomic_file.h"
#include "conduit_log.h"
#include "error_codes.h"
#include "file_system.h"
#include "fin_line_words.h"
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
    if (intent.hasBatchBytes && intent.bytes.size() != length)
        return "its batch's bytes (" + Number(intent.bytes.size()) + ") do not fit its start (" +
               Number(intent.start) + ") and end (" + Number(intent.end) + ")";
    if (intent.hasBatchBytes &&
        conduit::BatchCheck(intent.bytes.data(), intent.bytes.size()) != intent.batchCheck)
        return "its batch's bytes do not match its batch check";
    return {};
}

namespace {

// Whether `tail`, what the file holds after the batch's start, can only be the batch's own bytes
// part-written: each byte is the batch's at its place, or a zero where a power cut lost the sector
// that held it (a text this conduit or a user writes holds no zero byte).
bool IsPartOfBatch(const std::string& tail, const std::string& batch) {
    if (tail.size() > batch.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (tail[i] != batch[i] && tail[i] != '\0') return false;
    return true;
}

// Whether the export file, `size` bytes long, holds the intent's batch from its start to its end
// as written (an intent that keeps no batch check: by the length alone). False too when its bytes
// cannot be read, with `unreadable` saying why (empty otherwise).
bool HoldsBatch(const conduit::UploadIntent& intent, std::uint64_t size, std::string& unreadable) {
    unreadable.clear();
    if (size < intent.end) return false;
    if (!intent.hasBatchCheck) return true;
    std::uint32_t check = 0;
    if (!conduit::BatchCheckOfFile(intent.target, intent.start, intent.end, check, &unreadable)) return false;
    return check == intent.batchCheck;
}

}  // namespace

bool FileHoldsBatch(const conduit::UploadIntent& intent, std::string& unreadable) {
    unreadable.clear();
    hhs::FileInfo info;
    const DWORD found = hhs::CurrentFileSystem().GetInfo(intent.target, info);
    if (found != ERROR_SUCCESS) {
        if (!hhs::IsNoSuchFile(found)) unreadable = hhs::FileErrorText(found);
        return false;
    }
    return HoldsBatch(intent, info.size, unreadable);
}

FileBatch SettleFileBatch(const conduit::UploadIntent& intent) {
    hhs::FileInfo info;
    const DWORD found = hhs::CurrentFileSystem().GetInfo(intent.target, info);
    const bool missing = hhs::IsNoSuchFile(found);
    if (found != ERROR_SUCCESS && !missing) {
        conduit::LogLineF(conduit::kLogError, "Unable to read %s to finish the upload of the last sync (%s)",
                          intent.target.c_str(), hhs::FileErrorText(found).c_str());
        return FileBatch::kStop;
    }
    const std::uint64_t size = missing ? 0 : info.size;
    const std::size_t count = intent.records.size();
    if (!missing && size > intent.start) {
        std::string error;
        if (HoldsBatch(intent, size, error)) return FileBatch::kWhole;
        if (!error.empty()) {
            conduit::LogLineF(conduit::kLogError,
                              "Unable to read %s to finish the upload of the last sync (%s)",
                              intent.target.c_str(), error.c_str());
            return FileBatch::kStop;
        }
    }
    if (missing || size < intent.start) {
        // Gone or shorter than before the batch (removed, emptied or cut since, by the user or an
        // import): whether the batch had reached it cannot be told, and what was there before is
        // not the upload's to bring back.
        if (count == 0) return FileBatch::kNotWhole;  // only announced: no batch was on its way
        conduit::LogLineF(
            conduit::kLogError,
            "The export file %s %s where the upload the last sync left unfinished had found %llu "
            "bytes before its batch: the %s of that batch %s up again (a program that took the file "
            "since may get %s twice)",
            intent.target.c_str(), missing ? "is gone" : ("holds " + Number(size) + " bytes").c_str(),
            static_cast<unsigned long long>(intent.start), Transactions(count).c_str(), GoOrGoes(count),
            ItOrThem(count));
        return FileBatch::kNotWhole;
    }
    if (size == intent.start) return FileBatch::kNotWhole;  // nothing after where the batch began

    // Bytes after the start that are not the batch whole: cut back only when they can be nothing but
    // the batch's own, part-written or torn; never bytes past its end or of a file longer than it.
    bool own = false;
    if (intent.hasBatchBytes && size <= intent.end && intent.bytes.size() == intent.end - intent.start) {
        std::string tail, error;
        if (!conduit::ReadFileRange(intent.target, intent.start, size, tail, &error)) {
            conduit::LogLineF(conduit::kLogError,
                              "Unable to read %s to finish the upload of the last sync (%s)",
                              intent.target.c_str(), error.c_str());
            return FileBatch::kStop;
        }
        own = IsPartOfBatch(tail, intent.bytes);
    }
    if (!own) {
        conduit::LogLineF(
            conduit::kLogError,
            "The export file %s holds %llu bytes after the %llu it held before the batch of the upload "
            "the last sync left unfinished, and they are not that batch as it was written (the file was "
            "changed, replaced or added to since): nothing was removed from it, and the %s of that "
            "batch %s up again at its end, so some of %s may show twice there",
            intent.target.c_str(), static_cast<unsigned long long>(size - intent.start),
            static_cast<unsigned long long>(intent.start), Transactions(count).c_str(), GoOrGoes(count),
            ItOrThem(count));
        return FileBatch::kNotWhole;
    }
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
        intent.target.c_str(), static_cast<unsigned long long>(intent.start), Transactions(count).c_str(),
        GoOrGoes(count));
    return FileBatch::kNotWhole;
}

}  // namespace finance
