// What an upload that did not finish added to the account balances, kept until one finishes.
//
// After a sync that downloads the balances and uploads, an account's balance on the handheld is
// the desktop's balance plus what that sync uploaded (the desktop takes those in later). A sync
// cut off part way (a full disk, a kill) has uploaded only some of the transactions, and the next
// sync's download would replace the balance that counted them: the account would lack them for
// good. So before its first upload a sync records each account's base, the balance it downloaded
// (plus what it carried); the next sync takes what the handheld's balance has above the base as
// carried and adds it to the balance it downloads. An upload that finishes removes the record.
//
// The record, "<user folder>/PMConduit.balances", is an upload-intent record (upload_intent.h,
// written atomically and durably) with no record ids; its kind is the stage and its mark holds
// one line per account, "<index> <base cents> <0|1> <carry cents> <0|1> <name>":
//   kCarryWritten (1): base and carry, written before the handheld's block gets base + carry;
//       nothing is uploaded in this stage, so the carry stands as written.
//   kUploading (2): written once the handheld holds base + carry, before the first upload; the
//       carry is then the handheld's balance less the base (the upload intents keep that balance
//       exactly right however the sync ends).
//   kFinished (3): the upload finished and nothing is carried (no lines); written before the
//       record is removed, so a removal that fails still leaves the next sync right.
// The record's handheld field names the handheld whose sync wrote it (its identity, as the upload
// intent keeps it). A record of stage 1 or 2 that names another handheld holds that handheld's
// bases: a sync with this one leaves it for that handheld's next sync, says so and stops before
// anything is downloaded or uploaded. A record that names no handheld (one of the intent format's
// version 3, one written before the record named its handheld, or one of a sync whose handheld
// gave no identity) is taken as this handheld's, as before. One of stage 3 carries nothing, and
// this sync may replace it whichever handheld it names.
#pragma once
#include <string>
#include <vector>

#include "fin_amount.h"
#include "win_types.h"

namespace finance {

class BalanceCarry {
public:
    // `intentPath`: the upload intent's path (the record lies beside it); empty when the sync
    // manager named no user folder (nothing is carried then). `handheld`: the identity of this
    // sync's handheld (empty when the sync layer gave none).
    BalanceCarry(const std::string& intentPath, const std::string& handheld);

    // False, logged, when the record holds the bases of another handheld's sync (stage 1 or 2): it
    // is left as it is, and the sync must stop before it downloads or uploads anything. A record
    // that cannot be read, or is damaged, is left to Load or Finish.
    bool BelongsToThisHandheld() const;

    // Reads the record and, against the handheld's `block` (after the last sync's cut-off batch
    // was resolved), what is carried. False, logged, when the record is damaged or unreadable:
    // no balance may be downloaded then.
    bool Load(const BYTE* block);
    // After the download wrote the desktop's balances into the entries of `downloaded` (bit i =
    // account index i): adds what is carried and records it (stage 1) before the caller stores
    // the block. False, logged, when the record could not be written.
    bool AddToDownloaded(BYTE* block, unsigned downloaded);
    // Before the first upload, once the block is stored: stage 2. False, logged, as above.
    bool BeginUpload(const BYTE* block);
    // After an upload that finished: the record first says so, then it is removed; either step
    // alone leaves the next sync carrying nothing. False, logged, when the record stays (it then
    // says the upload finished, or the line names the file and what to do) or its removal may
    // not outlive a power cut.
    bool Finish();

private:
    struct Entry {
        int index = 0;
        std::string name;
        Amount base, carry;
    };
    bool Write(std::uint16_t stage);

    std::string path_;
    std::string handheld_;
    bool present_ = false;
    std::vector<Entry> entries_;
};

}  // namespace finance
