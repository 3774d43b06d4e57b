// What the database and the lookup records reach of the envelope, folder, transaction and
// itemized-line classes (db_record_seam.h).
#include "db_appr_attach.h"
#include "db_bill_to.h"
#include "db_cat.h"
#include "db_curr.h"
#include "db_trans_children.h"
#include "db_env_link.h"
#include "db_envelope.h"
#include "db_file_prefs.h"
#include "db_folder.h"
#include "db_guest.h"
#include "db_itemized_trans.h"
#include "db_record_seam.h"
#include "db_tag_data.h"
#include "db_trans.h"

// Every list here gets TRUE as its second argument, whereas a folder's own link list is created
// with FALSE.
CDbObjectList* NewRecordList(DbRecordList which, CDbDataFile* dataFile, const char* name) {
    switch (which) {
        case DbRecordList::EnvelopeLinks:
            return new CDbEnvList(dataFile, TRUE, name, 0);
        case DbRecordList::Envelopes:
            return new CDbBaseEnvList(dataFile, TRUE, name, 0);
        case DbRecordList::Folders:
            return new CDbFolderList(dataFile, TRUE, name, 0);
        case DbRecordList::Transactions:
            return new CDbTransList(dataFile, TRUE, name, 0);
        case DbRecordList::ItemizedLines:
            return new CDbItemizedTransList(dataFile, TRUE, name, 0);
    }
    // Any enum value not handled above yields nullptr.
    return nullptr;
}

// The child list is chosen by the parent's runtime class. An unknown class, or a request that does
// not fit the parent's class, gives nullptr rather than an error.
CDbObjectList* ChildListOf(CDbObject* parent, DbChildList which) {
    if (parent == nullptr) return nullptr;
    if (parent->IsKindOf(RUNTIME_CLASS(CDbBaseEnv))) {
        auto* envelope = static_cast<CDbBaseEnv*>(parent);
        switch (which) {
            case DbChildList::Approvals:
                return envelope->GetApprovals();
            case DbChildList::Attachments:
                return envelope->GetAttachments();
            case DbChildList::Allocations:
                return envelope->GetAllocations();
            case DbChildList::ExchangeRates:
                return envelope->GetExchangeRates();
            case DbChildList::UserTags:
                return envelope->GetUserTags();
            case DbChildList::EnvelopeTags:
                return envelope->GetEnvelopeTags();
            default:
                return nullptr;
        }
    }
    // Transactions and itemized lines both pass this test and share the custom-field, date-range
    // and guest lists.
    if (parent->IsKindOf(RUNTIME_CLASS(CDbBaseTrans))) {
        auto* entry = static_cast<CDbBaseTrans*>(parent);
        switch (which) {
            case DbChildList::CustomFields:
                return entry->GetCustomFields();
            case DbChildList::DateRanges:
                return entry->GetDateRanges();
            case DbChildList::Guests:
                return entry->GetGuests();
            case DbChildList::ItemizedLines: {
                // Only CDbTrans has itemized lines, so an itemized line asking for them gets
                // nullptr.
                if (!parent->IsKindOf(RUNTIME_CLASS(CDbTrans))) return nullptr;
                return static_cast<CDbTrans*>(parent)->GetItemizedLines(TRUE);
            }
            default:
                return nullptr;
        }
    }
    // The preferences object answers for this single child list only.
    if (parent->IsKindOf(RUNTIME_CLASS(CDbFilePrefs)) && which == DbChildList::FlaggedExpenseTypes)
        return static_cast<CDbFilePrefs*>(parent)->GetFlaggedExpenseTypes();
    return nullptr;
}

CDbCat* ExpenseTypeOf(CDbObject* transactionOrLine) {
    // Null objects and objects that are not transactions or itemized lines give nullptr.
    if (transactionOrLine == nullptr || !transactionOrLine->IsKindOf(RUNTIME_CLASS(CDbBaseTrans)))
        return nullptr;
    return static_cast<CDbBaseTrans*>(transactionOrLine)->GetExpenseType(TRUE);
}
