// How the finance conduit judges the upload intent a cut-off sync left (fin_upload_batch.h) before
// it settles it: whether the intent fits what the settings now name and the batch it describes,
// and whether the export file holds that batch whole, byte for byte.
#pragma once
#include <cstdint>
#include <string>

#include "conduit_prefs.h"
#include "upload_intent.h"

namespace finance {

// The intent's record flag of a transaction that is not posted and is done all the same (kind 3).
inline constexpr std::uint8_t kIntentNoPost = 0x01;

// Why the intent does not fit, naming the field ("its end (1) does not fit ..."), or empty when it
// fits: its kind is one the conduit writes and the one the settings' transfer format uses, its
// target is the posting cookie (`cookie`) or an export file the settings name, and its start and
// end fit its records (a posting batch: one journal record per post; a file batch: an end after
// its start, by no fewer and no more bytes than its transactions can take, and batch bytes, where
// the intent keeps them, that span them and match its batch check).
std::string IntentMisfit(const conduit::UploadIntent& intent, const conduit::ConduitPrefs& prefs,
                         const char* cookie);

// What the export file of a file intent says of its batch.
enum class FileBatch {
    kWhole,     // the batch's bytes are in the file as the batch wrote them
    kNotWhole,  // not (yet) there: the file holds no byte of the batch now (cut back, said in a line)
    kStop,      // the file could not be read or cut (logged): nothing may be uploaded
};

// Judges the batch of a file intent (IntentMisfit found it fitting) none of whose marks reached
// the handheld: whole when the file reaches the intent's end and its bytes from the start match
// the batch check (an intent of the oldest versions, which keep none, by the file's length alone);
// bytes after the start that can be nothing but the batch's own, part-written or torn by a power
// cut (each the batch's byte at its place or a zero, the file no longer than the batch makes it),
// are cut back with a line naming the file. Anything else after the start (changed, replaced,
// added to, or an intent that keeps no batch bytes) is left as it is, and a line says the batch
// goes again at the file's end and may show twice; a file gone or shorter than the start holds
// none of the batch that can be told, said in a line too.
FileBatch SettleFileBatch(const conduit::UploadIntent& intent);

// Whether the export file still holds a file intent's batch from its start to its end as written.
// False too when it cannot be read, with `unreadable` saying why (empty when it could be read, or
// is gone).
bool FileHoldsBatch(const conduit::UploadIntent& intent, std::string& unreadable);

}  // namespace finance
