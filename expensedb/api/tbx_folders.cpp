// Folders, the counts of the main lists, buffering and emptying a data file.
#include "db_acct.h"
#include "db_bill_to.h"
#include "db_cat.h"
#include "db_city.h"
#include "db_curr.h"
#include "db_guest.h"
#include "db_merchant.h"
#include "db_str_quick_fill.h"
#include "db_database.h"
#include "db_env_link.h"
#include "db_envelope.h"
#include "db_file_prefs.h"
#include "db_folder.h"
#include "db_trans.h"
#include "tbx_cursors.h"
#include "tbx_frame.h"
#include "tbx_lookup_bodies.h"
#include "tbx_text.h"
#include "tbxdb2.h"

namespace tbx {
namespace {

// Size handed to CopyOut for the caller's name buffer in TBXGetNextFolder, so that buffer must
// hold this many bytes.
constexpr std::size_t kFolderNameSize = 30;
// The name that the one folder TBXDeleteData keeps is given.
constexpr char kMainFolderName[] = "Main Folder";

// A folder about to go: walks into it or its envelopes end.
void EndWalksInto(CDbFolder* folder) {
    Cursors& cursors = GetCursors();
    // The envelope and transaction walks of the folder walk hang off the folder it stands on, so
    // they all end with it.
    if (cursors.iterFolder == folder) {
        cursors.iterFolder = nullptr;
        cursors.envelopes = nullptr;
        cursors.iterEnvelope = nullptr;
        cursors.transactions = nullptr;
    }
    // The envelope walk can stand on a link of this folder even when the folder walk is elsewhere;
    // only then are it and its transactions dropped.
    auto* link = static_cast<CDbEnv*>(cursors.iterEnvelope);
    if (link && link->GetFolder(TRUE) == folder) {
        cursors.iterEnvelope = nullptr;
        cursors.transactions = nullptr;
    }
    // The split walk and the last-transaction and last-split cursors are cleared whatever folder
    // they belong to, so a caller must begin them again after any folder deletion.
    cursors.splits = nullptr;
    cursors.splitTransaction = nullptr;
    cursors.lastTransaction = nullptr;
    cursors.lastSplit = nullptr;
}

}  // namespace

CDbFilePrefs* FilePrefsOf(CDbDatabase& database) {
    return static_cast<CDbFilePrefs*>(database.GetFilePrefs());
}

CDbFolder* FindFolder(CDbDatabase& database, const char* name) {
    // A null name searches for the empty name.
    return static_cast<CDbFolderList*>(database.GetFolderList())->FindByName(name ? name : "");
}

}  // namespace tbx

using tbx::CopyOut;
using tbx::Framed;
using tbx::GetCursors;

extern "C" {

// 1 when the file has at least one folder; 0 for an empty list, no database or a failure.
std::int32_t TBXBeginFolderListIteration(void) {
    return Framed(0, 0, [](CDbDatabase& database) -> std::int32_t {
        GetCursors().folders = database.GetFolderList()->GetHeadPosition();
        return GetCursors().folders != nullptr;
    });
}

// Each call hands back the folder under the cursor and moves the cursor on; 0 at the end, so a
// folder's record id must be nonzero to be told apart from the end.
std::int32_t TBXGetNextFolder(char* name, std::int32_t* envelopeCount, std::int32_t* isDefault) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        POSITION& cursor = GetCursors().folders;
        // A null cursor means the walk ended, was never begun, or was cleared when a database
        // ended or its folder was deleted.
        if (!cursor) return 0;
        auto* folder = static_cast<CDbFolder*>(database.GetFolderList()->GetNext(cursor));
        CopyOut(name, tbx::kFolderNameSize, folder->GetName());
        if (envelopeCount) *envelopeCount = folder->GetEnvelopeCount();
        CDbFilePrefs* prefs = tbx::FilePrefsOf(database);
        // Without a preferences record no folder counts as the default.
        if (isDefault) *isDefault = prefs && prefs->GetCurrentFolder(TRUE) == folder ? 1 : 0;
        return folder->GetRecordId();
    });
}

std::int32_t TBXAddFolder(const char* name, std::int16_t makeDefault) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        // A folder of that name already there is answered as is; makeDefault is then ignored, so
        // the default stays where it was.
        if (CDbFolder* found = tbx::FindFolder(database, name)) return found->GetRecordId();
        auto* folder = new CDbFolder(database.GetDataFile());
        folder->SetName(name ? name : "");
        folder->SetCurrentEnvelope(nullptr);
        CDbObjectList* folders = database.GetFolderList();
        tbx::StoreOwned(folder, folders, [&] { folders->Add(folder); });
        if (makeDefault != 0) {
            // The new folder has no envelopes yet, so the preferences' current envelope is dropped
            // before the folder becomes current.
            if (CDbFilePrefs* prefs = tbx::FilePrefsOf(database)) {
                prefs->SetCurrentEnvelope(nullptr);
                prefs->SetCurrentFolder(folder);
            }
        }
        return folder->GetRecordId();
    });
}

std::int32_t TBXRenameFolder(const char* oldName, const char* newName) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        CDbFolder* folder = tbx::FindFolder(database, oldName);
        // 0 only when no folder has the old name; a null new name renames the folder to the empty
        // name.
        if (!folder) return 0;
        folder->SetName(newName ? newName : "");
        folder->Update();
        return 1;
    });
}

// 1 also when no folder has that id, so the answer tells nothing about whether a folder went.
std::int32_t TBXDeleteFolder(std::int32_t folderId) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        CDbObjectList* folders = database.GetFolderList();
        auto* folder = static_cast<CDbFolder*>(folders->FindById(folderId));
        if (!folder) return 1;
        // Both walk steps come before Delete: the folder walk moves on to the next folder, and
        // walks into the folder end while the objects they stand on still exist.
        tbx::StepWalkPast(GetCursors().folders, folders, folder);
        tbx::EndWalksInto(folder);
        folder->Delete();  // its envelopes with all they own go too; the object lives until close
        return 1;
    });
}

// -1 without a database or on failure, a value no count takes.
std::int32_t TBXGetNumFolders(void) {
    return Framed(-1, -1, [](CDbDatabase& database) { return database.GetFolderList()->GetCount(); });
}

std::int32_t TBXGetNumEnv(void) {
    return Framed(-1, -1, [](CDbDatabase& database) { return database.GetEnvelopeList()->GetCount(); });
}

std::int32_t TBXGetNumTxn(void) {
    return Framed(-1, -1, [](CDbDatabase& database) { return database.GetTransList()->GetCount(); });
}

// Sums eight lists and then counts only the bill-to parties that have a parent. Example: parties
// "A" and "A:B" add 1, since "A" is top-level.
std::int32_t TBXListCount(void) {
    return Framed(0, 0, [](CDbDatabase& database) -> std::int32_t {
        std::int32_t count =
            database.GetCategoryList()->GetCount() + database.GetQuickFillAcctList()->GetCount() +
            database.GetQuickFillGuestList()->GetCount() + database.GetPurposeList()->GetCount() +
            database.GetCityClassList()->GetCount() + database.GetCurrencyList()->GetCount() +
            database.GetReasonList()->GetCount() + database.GetTempMerchantList()->GetCount();
        CDbBillToList* billTos = database.GetBillToList();
        for (POSITION pos = billTos->GetHeadPosition(); pos;) {
            auto* party = static_cast<CDbBillTo*>(billTos->GetNext(pos));
            if (party->GetParent() != nullptr) ++count;
        }
        return count;
    });
}

void TBXBeginBuffering(void) {
    tbx::FramedVoid([](CDbDatabase& database) { database.BeginBuffering(); });
}

void TBXEndBuffering(void) {
    tbx::FramedVoid([](CDbDatabase& database) { database.EndBuffering(); });
}

// Not framed: with no database it answers 1, and a failure answers 0 but leaves the database open
// and current instead of ending it.
std::int32_t TBXDeleteData(void) {
    CDbDatabase* database = GetCurrentDatabase();
    if (!database) return 1;
    tbx::ClearCursors();  // every walk ends: what it stood on is going
    const bool done = tbx::RunCatching([&] {
        auto* transactions = static_cast<CDbTransList*>(database->GetTransList());
        // Each pass removes the head transaction, through its envelope's transaction list when it
        // has one, else from the main list. The loop ends only because each removal takes the head
        // out of this list.
        while (!transactions->IsEmpty()) {
            auto* transaction = static_cast<CDbTrans*>(transactions->GetHead());
            CDbBaseEnv* envelope = transaction->GetEnvelope(TRUE);
            if (envelope && envelope->GetTransactions())
                envelope->GetTransactions()->RemoveTransaction(transaction);
            else
                transactions->RemoveTransaction(transaction);
        }
        auto* links = static_cast<CDbEnvList*>(database->GetCurrentEnvelopeList());
        while (!links->IsEmpty()) {
            auto* link = static_cast<CDbEnv*>(links->GetHead());
            // Each link is removed by handing its envelope to the list.
            links->RemoveEnvelope(link->GetEnvelope(TRUE));
        }
        CDbObjectList* folders = database->GetFolderList();
        while (folders->GetCount() > 1) static_cast<CDbFolder*>(folders->GetHead())->Delete();
        if (!folders->IsEmpty()) {
            auto* folder = static_cast<CDbFolder*>(folders->GetHead());
            // The surviving folder keeps its record id but loses its contents and is renamed.
            folder->ClearKeepingRecordId();
            folder->SetName(tbx::kMainFolderName);
            folder->Update();
        }
    });
    return done ? 1 : 0;
}

}  // extern "C"
