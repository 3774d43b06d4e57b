// What the database and the lookup records need of the record classes that live in their own
// files: envelopes (CDbBaseEnv) and their folder links (CDbEnv), folders (CDbFolder), transactions
// (CDbTrans), itemized lines (CDbItemizedTrans) and the file preferences (CDbFilePrefs).
//
// The registry creates their lists and the preferences object through these functions, the
// lookup records reach their parents' child lists through ChildListOf, and transaction identifiers
// take their serial through the preferences functions. The record classes' files define them.
#pragma once

#include "win_types.h"

class CDbCat;
class CDbDataFile;
class CDbObject;
class CDbObjectList;

// Database lists whose element classes live in the record files.
enum class DbRecordList {
    EnvelopeLinks,  // "Current Envelope List": CDbEnvList
    Envelopes,      // "Envelope List": CDbBaseEnvList
    Folders,        // "Folder List": CDbFolderList
    Transactions,   // "Trans List": CDbTransList
    ItemizedLines,  // "Itemized Trans List": CDbItemizedTransList
};

// A new, empty list of that kind on the data file, owning its elements, sort mode 0.
CDbObjectList* NewRecordList(DbRecordList which, CDbDataFile* dataFile, const char* name);

// The one file preferences object of a database, with the defaults of a file without one.
CDbObject* NewFilePrefs(CDbDataFile* dataFile);

// The next serial number for transaction identifiers, and its setter (memory only).
WORD FilePrefsTransactionSerial(CDbObject* filePrefs);
void SetFilePrefsTransactionSerial(CDbObject* filePrefs, WORD serial);

// The file's current folder (nullptr: none) and its setter.
CDbObject* FilePrefsCurrentFolder(CDbObject* filePrefs);
void SetFilePrefsCurrentFolder(CDbObject* filePrefs, CDbObject* folder);

// Child lists that lookup records join when they are linked to their parent.
enum class DbChildList {
    Approvals,            // of an envelope (CDbBaseEnv): CDbApprList
    Attachments,          // of an envelope: CDbAttachList
    Allocations,          // of an envelope: CDbBillToAllocList
    ExchangeRates,        // of an envelope: CDbCurrExchList
    UserTags,             // of an envelope: CDbTagDataList of kind 0
    EnvelopeTags,         // of an envelope: CDbTagDataList of kind 1
    CustomFields,         // of a transaction or itemized line: CDbCustExpFieldList
    DateRanges,           // of a transaction or itemized line: CDbDateRangeList
    Guests,               // of a transaction or itemized line: CDbGuestList
    ItemizedLines,        // of a transaction: CDbItemizedTransList
    FlaggedExpenseTypes,  // of the file preferences: CDbCatList
};

// The parent's child list of that kind, or nullptr when the parent has none.
CDbObjectList* ChildListOf(CDbObject* parent, DbChildList which);

// The expense type of a transaction or an itemized line (nullptr: none).
CDbCat* ExpenseTypeOf(CDbObject* transactionOrLine);
