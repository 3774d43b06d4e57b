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
// its start, by no fewer and no more bytes than its transactions can take).
std::string IntentMisfit(const conduit::UploadIntent& intent, const conduit::ConduitPrefs& prefs,
                         const char* cookie);

// What the export file of a file intent says of its batch.
enum class FileBatch {
    kWhole,     // the batch's bytes are in the file as the batch wrote them
    kNotWhole,  // not (yet) there: the file holds no byte of the batch now (cut back, said in a line)
    kStop,      // the file could not be read or cut (logged): nothing may be uploaded
};

// Judges the batch of a file intent (IntentMisfit found it fitting): whole when the file reaches
// the intent's end and its bytes from the start match the batch check (an intent of the older
// version, which keeps none, by the file's length alone); otherwise a part-written tail is cut
// back to the start with a line naming the file. A file shorter than the start (or gone) holds
// none of the batch: said in a line when the start is not 0.
FileBatch SettleFileBatch(const conduit::UploadIntent& intent);

}  // namespace finance
