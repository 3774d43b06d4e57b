// CDbDatabase: the open expense database. It owns the data file, the file preferences record and
// the named lists that hold every stored record of the file in memory.
//
// Opening checks the header's version and, on request, the password; BuildLists then loads every
// record, resolves the references between records, links children to their parents and settles
// the default folder. The list registry (db_database.cpp) gives for each list the order in which
// it is made, loaded, resolved and linked, and whether it still owns its elements once the open
// is done (the lists whose elements then belong to parent records do not).
//
// Ownership while opening: a list whose elements go to their parents hands each element over as
// it is linked, so a failure at any step of the open leaves every record object with exactly one
// owner and Close frees each one once. Records that no parent takes (an exchange rate or an
// attachment without envelope, a tagged item without owner of another kind than 0) and objects
// handed to KeepUntilClose are freed by Close.
#pragma once

#include <cstdint>
#include <vector>

#include "cl_exception.h"
#include "cl_string.h"
#include "db_record_seam.h"
#include "win_types.h"

class CDbAcctList;
class CDbApprList;
class CDbAttachList;
class CDbBillToAllocList;
class CDbBillToList;
class CDbCat;
class CDbCatList;
class CDbCityClassList;
class CDbCtClassList;
class CDbCurrExchList;
class CDbCurrList;
class CDbCustExpFieldList;
class CDbDataFile;
class CDbDateRangeList;
class CDbExportLabelList;
class CDbFileHeader;
class CDbGuestList;
class CDbMerchant;
class CDbMerchantList;
class CDbMileList;
class CDbObject;
class CDbObjectList;
class CDbQuickFillAcctList;
class CDbQuickFillGuestList;
class CDbStrQuickFillList;
class CDbTagDataList;

// The lists of the registry, in member order. Attachments is the temporary "Temp attach list"
// that exists only while a file loads, as "Itemized Trans List" does.
enum class DbList : int {
    Accounts,
    Purposes,
    MerchantClass0,  // the fifteen "Merchant List"s of merchant classes 0..14
    MerchantClass14 = MerchantClass0 + 14,
    BillTos,
    BillToAllocations,
    Reasons,
    Currencies,
    QuickFillAccounts,
    QuickFillGuests,
    CustomExpenseFields,
    EnvelopeLinks,
    Envelopes,
    Approvals,
    Categories,
    Mileage,
    CitiesAndClasses,
    ClassesOfCity,
    Guests,
    Transactions,
    DateRanges,
    TransGuests,
    ExportLabels,
    TempMerchants,
    CurrencyExchanges,
    Folders,
    TaggedData,
    UserPreferences,
    VehicleIds,
    ItemizedLines,
    Attachments,
    Count
};

constexpr int kDbMerchantClasses = 15;

class CDbDatabase {
public:
    CDbDatabase();
    virtual ~CDbDatabase();
    CDbDatabase(const CDbDatabase&) = delete;
    CDbDatabase& operator=(const CDbDatabase&) = delete;

    // Virtual operations, in slot order.
    // 1 opened; 0 refused (version with DB_OPEN_ANY_VERSION, or the password differs exactly).
    virtual BOOL OpenWithPassword(const char* path, unsigned flags, const char* password);
    // 1 opened; 0 refused (version, or a stored password when the test is not skipped).
    virtual BOOL Open(const char* path, BOOL skipPasswordTest, unsigned flags);
    // Makes the lists and, unless emptyOnly, loads, resolves and links every record. 1.
    virtual BOOL BuildLists(const char* path, BOOL emptyOnly);

    // Deletes every list, the preferences and the data file; a second call finds nothing to do. A
    // failure of the data file's close (its last flush) is raised once everything is released.
    void Close();
    // Close for an open that is refused (a password or version that does not match, lists that
    // cannot be built): the data file is let go of without a write, so it stays as it was.
    void CloseRefused();

    BOOL IsPasswordEmpty() const;
    void BeginBuffering();
    void EndBuffering();
    // EndBuffering while a failure is already on its way: a failure of the end is dropped.
    void EndBufferingAfterFailure();

    // The "Merchant List" of a merchant class; classes above 14 give class 14's.
    CDbMerchantList* GetMerchantList(WORD merchantClass) const;
    // Files the merchant under the class (limited to 14), gives it the class's default expense
    // type when it has none, stores it and inserts it into that class's list.
    void AddMerchantToClass(WORD merchantClass, CDbMerchant* merchant);
    CDbCat* DefaultExpenseTypeOfClass(BYTE merchantClass) const;
    // 1 when deleting the type would leave a record that refers to it: a transaction or any
    // itemized line, a custom expense field, or a merchant that no other type can take over.
    BOOL IsExpenseTypeUsed(CDbCat* type) const;
    // Gives every merchant of the type the replacement type (ReplacementExpenseType) and rewrites it.
    void RemoveExpenseType(CDbCat* type);
    // The type that takes over the merchants of a removed type: the default type of its handheld
    // type, else the code-109 type; nullptr when only the type itself would qualify.
    CDbCat* ReplacementExpenseType(CDbCat* type) const;
    void SetDefaultUserInfo(WORD tag, const char* text);

    // The next transaction serial of the file preferences, counted up in memory (0 without them).
    WORD TakeTransactionSerial();

    // Called by ResolveRefs when a stored id names no record.
    void SetDanglingReference() { m_danglingReference = 1; }
    LONG HasDanglingReference() const { return m_danglingReference; }

    // Takes ownership of a record object that no list owns (a deleted record, for instance) and
    // frees it when the database closes, so that a pointer left in a list stays valid till then.
    void KeepUntilClose(CDbObject* object);

    CDbDataFile* GetDataFile() const { return m_dataFile; }
    CDbFileHeader* GetHeader() const { return m_header; }
    CDbObject* GetFilePrefs() const { return m_filePrefs; }

    CDbObjectList* GetList(DbList which) const { return m_lists[static_cast<int>(which)]; }
    CDbAcctList* GetAccountList() const;
    CDbStrQuickFillList* GetPurposeList() const;
    CDbBillToList* GetBillToList() const;
    CDbBillToAllocList* GetBillToAllocList() const;
    CDbStrQuickFillList* GetReasonList() const;
    CDbCurrList* GetCurrencyList() const;
    CDbQuickFillAcctList* GetQuickFillAcctList() const;
    CDbQuickFillGuestList* GetQuickFillGuestList() const;
    CDbCustExpFieldList* GetCustExpFieldList() const;
    CDbObjectList* GetCurrentEnvelopeList() const { return GetList(DbList::EnvelopeLinks); }
    CDbObjectList* GetEnvelopeList() const { return GetList(DbList::Envelopes); }
    CDbApprList* GetApprovalList() const;
    CDbCatList* GetCategoryList() const;
    CDbMileList* GetMileageList() const;
    CDbCityClassList* GetCityClassList() const;
    CDbCtClassList* GetClassOfCityList() const;
    CDbGuestList* GetGuestList() const;
    CDbObjectList* GetTransList() const { return GetList(DbList::Transactions); }
    CDbDateRangeList* GetDateRangeList() const;
    CDbGuestList* GetTransGuestList() const;
    CDbExportLabelList* GetExportLabelList() const;
    CDbMerchantList* GetTempMerchantList() const;
    CDbCurrExchList* GetCurrExchList() const;
    CDbObjectList* GetFolderList() const { return GetList(DbList::Folders); }
    CDbTagDataList* GetTaggedDataList() const;
    CDbTagDataList* GetUserPreferences() const;
    CDbStrQuickFillList* GetVehicleIdList() const;
    // Exist only while a file loads.
    CDbObjectList* GetItemizedTransList() const { return GetList(DbList::ItemizedLines); }
    CDbAttachList* GetTempAttachList() const;

private:
    // Close's steps; the data file's close reports its failure into `failure` when given (the
    // destructor gives none: it never raises).
    void ReleaseAll(CException** failure);

    void OpenDataFile(const char* path, unsigned flags);
    void MakeLists();
    void LoadLists();
    void ResolveLists();
    void LinkLists();
    void LinkHandingOver(CDbObjectList* list, BOOL (*adopted)(CDbObject*));
    void SettleDefaultFolder();
    void DeleteList(DbList which);
    void DeleteKept();

    CDbDataFile* m_dataFile = nullptr;
    LONG m_danglingReference = 0;
    CDbObject* m_filePrefs = nullptr;
    CDbFileHeader* m_header = nullptr;
    CDbObjectList* m_lists[static_cast<int>(DbList::Count)] = {};
    std::vector<CDbObject*> m_kept;
};

// Runs `body` inside one write bracket of the database. The bracket is closed whatever happens;
// when the body fails, a failure of the close is dropped so that the body's failure goes on.
template <class Body>
void RunInWriteBracket(CDbDatabase* database, Body&& body) {
    database->BeginBuffering();
    try {
        body();
    } catch (CException*) {
        database->EndBufferingAfterFailure();
        throw;
    }
    database->EndBuffering();
}

// The library's current database (nullptr at load); only the open, close and failure paths of the
// exported functions set it.
CDbDatabase* GetCurrentDatabase();
void SetCurrentDatabase(CDbDatabase* database);
