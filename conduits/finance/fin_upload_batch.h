// Exactly-once upload of handheld transactions: each batch of up to kUploadBatchSize transactions
// is announced by the upload intent (conduits/common/upload_intent.h) before it reaches the
// export file or the posting journal, and its handheld marks follow; the next sync resolves an
// intent left by a sync that was cut off, before it does anything else.
//
// Per batch, in this order:
//   1. the handheld marks of the batch before are made durable against power loss
//      (hhs::sync::FlushChangeLogs; each mark already survives the process's death);
//   2. the intent: the batch's records as written (id, checksum, the amount each adds, and for a
//      post the check value of its text), where the desktop stood, the account's balance before,
//      the handheld it comes from, and for a file batch the bytes it is to write;
//   3. the desktop write: the batch's text (its lines gathered by WriteTextLine in a BatchText,
//      fin_qif.h) in one write and one flush of the export file, or one post per transaction
//      (the posting library flushes every post);
//   4. the marks (upload flag and dirty attribute cleared, deleted when asked) and the account's
//      new balance in the application-info block.
// A batch that fails on its way to the desktop is resolved at once as after a crash. A mark that
// cannot be stored (the handheld folder full, say) stops the upload with the intent kept: the next
// sync marks what was written without writing it again.
//
// Resolving an intent: one that does not fit what the settings now name or the batch it describes
// is refused like a damaged one (fin_intent_checks.h), and one made with another handheld is left
// for that handheld's next sync, with a line, and nothing is downloaded or uploaded meanwhile
// (another handheld's records may carry the same ids). A file batch any of whose marks reached the
// handheld was in the file whole and flushed (marks follow the flush): it counts as written whatever
// the file holds now, and nothing of the file is cut. For a batch none of whose marks reached the
// handheld, an export file whose bytes from the intent's start to its end are those the batch was
// to write (the intent's batch check) holds the batch whole; bytes after the start that can be
// nothing but the batch's own part-written or torn bytes are cut back, with a line naming the file;
// anything else there (the file changed, replaced or added to) is left as it is, and the batch goes
// again at the file's end with a line that says it may show twice. What counts as written adds to
// the balance the amounts the intent says its transactions added, and each transaction the handheld
// still holds as it was written is marked (those not marked yet); one the handheld side changed
// since is not marked and goes up again as changed, as after a clean sync, and one removed stays
// removed (a line says so, with counts). An export file the cut-off upload made itself (a new file
// each time) that holds nothing after the cut is removed, as a sync with nothing to write leaves no
// file. Such a file is announced before it is made (an intent without records), so a sync cut off
// before its first batch is covered too, and its folder is flushed once its first batch is in,
// before any mark of it can reach the handheld, so its name outlives a power cut. The export target
// is opened only for an account with a transaction to send. For the posting journal the check values
// of the records after the intent's start (PostShimJournalChecks) tell which of the batch's posts
// are in: the ones that match its posts in order, each flushed before the next; another program's
// records are never counted, a transaction marked uploaded counts as posted also when the journal
// no longer holds it, and the rest go again with a line that says a program that took the journal
// may get them twice. An intent of the oldest format, which keeps the ids alone, takes each
// transaction as written as the handheld holds it now; one of a format before the batch check
// judges a file batch by the file's length, one before the batch bytes cuts nothing and counts the
// journal's records.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "conduit_interface.h"
#include "conduit_prefs.h"
#include "fin_amount.h"
#include "fin_qif.h"
#include "fin_target.h"
#include "sync_api.h"

namespace finance {

inline constexpr std::size_t kUploadBatchSize = 256;

// The intent's kinds of desktop target.
enum UploadIntentKind : std::uint16_t {
    kIntentExportFile = 1,      // target: the export file's POSIX path; start/end: its length
    kIntentPostingJournal = 2,  // target: the cookie path; start/end: the journal's record count
    kIntentNewExportFile = 3,   // as kIntentExportFile, for an export file this upload made
};

// One transaction on its way to the desktop.
struct UploadItem {
    SyncRecordDesc record{};  // as read, for writing the mark back
    std::vector<BYTE> data;   // the record's bytes
    std::string text;         // the posting text; empty for a transaction not posted and for the
                              // file formats (their text is the batch's BatchText)
    Amount amount;            // what it adds to its account's balance
    std::string label;        // names it in a log line: "of <account> dated <date>"
};

// Where the upload of a run keeps its intent and how it marks the handheld.
struct UploadPlace {
    std::string intentPath;  // empty when the sync manager named no user folder
    BYTE* block = nullptr;   // the application-info block of the run
    bool deleteUploaded = false;
    const char* cookie = nullptr;
    const conduit::ConduitPrefs* prefs = nullptr;  // the settings of the run
    std::string handheld;                          // the identity of this sync's handheld
    bool announced = false;                        // an intent was written in this run
};

// The finance conduit's intent "PMConduit.intent" in the HotSync user folder of `properties`.
UploadPlace MakeUploadPlace(const SyncProperties& properties, const conduit::ConduitPrefs& prefs, BYTE* block,
                            const char* cookie);

// Writes and posts the batches of one account.
class AccountBatches {
public:
    AccountBatches(UploadPlace& place, BYTE db, int accountIndex, BYTE* entry)
        : place_(place), db_(db), accountIndex_(accountIndex), entry_(entry) {}

    // Writes the batch's text (the account's header when it is the first, and the items) to the
    // export file. `balance` becomes the new balance when the batch reached the file; `written`
    // tells whether it did. False when the upload must stop: the intent could not be kept or a
    // part-written tail could not be cut back (the intent then stays for the next sync).
    bool WriteToFile(TransferTarget& target, const BatchText& text, std::vector<UploadItem>& items,
                     Amount& balance, bool& written);
    // Posts the items in order; those that reached the journal are marked and counted in
    // `balance`, a failed post is logged and stays waiting. False as above.
    bool Post(TransferTarget& target, std::vector<UploadItem>& items, Amount& balance);

    // Marks the items [from, to) whose `written` flag is set (counted from `from`), adds their
    // amounts to `balance` and stores it. False, logged, at the first mark that cannot be stored:
    // the upload must stop with its intent kept.
    bool ApplyWritten(std::vector<UploadItem>& items, std::size_t from, std::size_t to,
                      const std::vector<bool>& written, Amount& balance);

    // Announces, before the export target is opened, the export file at `posixPath` that the open
    // is about to make: a sync cut off before its first batch was announced leaves no empty file
    // behind. False when the upload must stop (the intent could not be kept).
    bool AnnounceNewFile(const std::string& posixPath);

    // The application-info block of the run, which holds the account entries.
    const BYTE* Block() const { return place_.block; }

private:
    bool Announce(std::uint16_t kind, const std::string& target, std::uint64_t start, std::uint64_t end,
                  const std::string& bytes, const std::vector<UploadItem>& items, std::size_t from,
                  const Amount& balance);

    UploadPlace& place_;
    BYTE db_;
    int accountIndex_;
    BYTE* entry_;
    bool journalKnown_ = false;
    DWORD journalRecords_ = 0;
};

// Resolves the intent a cut-off sync left (nothing to do when there is none). False, with its
// lines logged, when it is damaged or cannot be resolved now: nothing may be uploaded then.
bool ResolveUploadIntent(UploadPlace& place, BYTE db);

// Ends an upload: makes the marks durable and clears the intent. False, logged, when the intent
// could not be removed (the next sync resolves it then, which finds everything marked).
bool FinishUpload(const UploadPlace& place);

}  // namespace finance
