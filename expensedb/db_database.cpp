#include "db_database.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "cl_exception.h"
#include "db_acct.h"
#include "db_appr_attach.h"
#include "db_bill_to.h"
#include "db_cat.h"
#include "db_city.h"
#include "db_curr.h"
#include "db_data_file.h"
#include "db_export_label.h"
#include "db_file_header.h"
#include "db_guest.h"
#include "db_merchant.h"
#include "db_mile.h"
#include "db_object.h"
#include "db_object_list.h"
#include "db_status.h"
#include "db_str_quick_fill.h"
#include "db_tag_data.h"
#include "db_trans_children.h"

namespace {

CDbDatabase* g_currentDatabase = nullptr;

constexpr int kListCount = static_cast<int>(DbList::Count);

// ---------------------------------------------------------------------------------------------
// The list registry. Each list's name and class, whether its elements belong to parent records
// once the file is open (then the list hands each element over as it is linked), and for those
// the test whether an element found a parent.

using ListFactory = CDbObjectList* (*)(CDbDataFile*, const char*);

template <class List>
CDbObjectList* MakeList(CDbDataFile* dataFile, const char* name) {
    return new List(dataFile, TRUE, name, 0);
}

template <WORD kind>
CDbObjectList* MakeQuickFillList(CDbDataFile* dataFile, const char* name) {
    return new CDbStrQuickFillList(kind, dataFile, TRUE, name, 0);
}

template <DbRecordList which>
CDbObjectList* MakeRecordList(CDbDataFile* dataFile, const char* name) {
    return NewRecordList(which, dataFile, name);
}

BOOL AlwaysAdopted(CDbObject*) {
    return TRUE;
}
BOOL ExchangeRateAdopted(CDbObject* object) {
    return static_cast<CDbCurrExch*>(object)->GetEnvelope(TRUE) != nullptr;
}
BOOL AttachmentAdopted(CDbObject* object) {
    return static_cast<CDbAttach*>(object)->GetEnvelope(TRUE) != nullptr;
}
BOOL TagAdopted(CDbObject* object) {
    return !static_cast<CDbTagData*>(object)->IsUnowned();
}

// Ranks in the passes of an open, as in the registry: made, loaded, resolved, linked (0: the pass
// skips it). The merchant class lists are made 30 to 44 (after these ranks) and never loaded.
struct ListRule {
    DbList list;
    const char* name;
    ListFactory make;
    int made, load, resolve, link;
    BOOL (*adopted)(CDbObject*);  // nullptr: the list keeps its elements after the open
};

// FilePrefs stands for the file preferences object, which is no list but has its ranks.
constexpr DbList FilePrefs = DbList::Count;

const ListRule kListRules[] = {
    {DbList::Accounts, "Account List", MakeList<CDbAcctList>, 6, 6, 6, 0, nullptr},
    {DbList::Purposes, "Purpose List", MakeQuickFillList<DB_QUICK_FILL_PURPOSE>, 11, 10, 10, 8, nullptr},
    {DbList::BillTos, "BillTo List", MakeList<CDbBillToList>, 12, 11, 11, 9, nullptr},
    {DbList::BillToAllocations, "BillTo Allocation List", MakeList<CDbBillToAllocList>, 16, 22, 21, 15,
     AlwaysAdopted},
    {DbList::Reasons, "Reason List", MakeQuickFillList<DB_QUICK_FILL_REASON>, 13, 12, 12, 10, nullptr},
    {DbList::Currencies, "Currency List", MakeList<CDbCurrList>, 14, 13, 15, 13, nullptr},
    {DbList::QuickFillAccounts, "Quick Fill Acct List", MakeList<CDbQuickFillAcctList>, 20, 20, 22, 17,
     nullptr},
    {DbList::QuickFillGuests, "Quick Fill Guest List", MakeList<CDbQuickFillGuestList>, 21, 17, 19, 0,
     nullptr},
    {DbList::CustomExpenseFields, "Custom Expense Field List", MakeList<CDbCustExpFieldList>, 15, 21, 23, 19,
     AlwaysAdopted},
    {DbList::EnvelopeLinks, "Current Envelope List", MakeRecordList<DbRecordList::EnvelopeLinks>, 1, 1, 1, 1,
     nullptr},
    {DbList::Envelopes, "Envelope List", MakeRecordList<DbRecordList::Envelopes>, 2, 2, 2, 0, nullptr},
    {DbList::Approvals, "Approval List", MakeList<CDbApprList>, 19, 24, 20, 22, AlwaysAdopted},
    {DbList::Categories, "Category List", MakeList<CDbCatList>, 4, 4, 4, 2, nullptr},
    {DbList::Mileage, "Mileage List", MakeList<CDbMileList>, 17, 14, 17, 14, nullptr},
    {DbList::CitiesAndClasses, "City and Class List", MakeList<CDbCityClassList>, 25, 18, 13, 11, nullptr},
    {DbList::ClassesOfCity, "Class of City List", MakeList<CDbCtClassList>, 26, 19, 14, 12, nullptr},
    {DbList::Guests, "Guest List", MakeList<CDbGuestList>, 18, 0, 0, 0, nullptr},
    {DbList::Transactions, "Trans List", MakeRecordList<DbRecordList::Transactions>, 7, 7, 7, 5,
     AlwaysAdopted},
    {DbList::DateRanges, "Date Range List", MakeList<CDbDateRangeList>, 9, 9, 9, 7, AlwaysAdopted},
    {DbList::TransGuests, "Trans Guest List", MakeList<CDbGuestList>, 10, 16, 18, 16, AlwaysAdopted},
    {DbList::ExportLabels, "Export Label List", MakeList<CDbExportLabelList>, 5, 5, 5, 3, nullptr},
    {DbList::TempMerchants, "Temp Merchant List", MakeList<CDbMerchantList>, 45, 26, 24, 18, AlwaysAdopted},
    {DbList::CurrencyExchanges, "Currency Exchange List", MakeList<CDbCurrExchList>, 27, 23, 16, 4,
     ExchangeRateAdopted},
    {DbList::Folders, "Folder List", MakeRecordList<DbRecordList::Folders>, 3, 3, 3, 0, nullptr},
    {DbList::TaggedData, "Tagged Data List", MakeList<CDbTagDataList>, 22, 27, 25, 20, TagAdopted},
    {DbList::UserPreferences, "User Preferences", MakeList<CDbTagDataList>, 23, 0, 0, 0, nullptr},
    {DbList::VehicleIds, "Vehicle ID List", MakeQuickFillList<DB_QUICK_FILL_VEHICLE_ID>, 24, 28, 26, 21,
     nullptr},
    {DbList::ItemizedLines, "Itemized Trans List", MakeRecordList<DbRecordList::ItemizedLines>, 8, 8, 8, 6,
     AlwaysAdopted},
    {FilePrefs, "", nullptr, 28, 25, 28, 0, nullptr},  // resolved after every list
    {DbList::Attachments, "Temp attach list", MakeList<CDbAttachList>, 29, 15, 27, 23, AttachmentAdopted},
};

constexpr int kMerchantListsMade = 30;

const ListRule& RuleOf(DbList list) {
    for (const ListRule& rule : kListRules)
        if (rule.list == list) return rule;
    return kListRules[0];  // not reached: every list but the merchant classes has a rule
}

DbList MerchantClassList(int merchantClass) {
    return static_cast<DbList>(static_cast<int>(DbList::MerchantClass0) + merchantClass);
}

// The lists (and FilePrefs) that a pass handles, in the pass's order.
std::vector<DbList> PassOrder(int ListRule::*rank) {
    std::vector<const ListRule*> rules;
    for (const ListRule& rule : kListRules)
        if (rule.*rank > 0) rules.push_back(&rule);
    std::sort(rules.begin(), rules.end(),
              [rank](const ListRule* a, const ListRule* b) { return a->*rank < b->*rank; });
    std::vector<DbList> order;
    for (const ListRule* rule : rules) order.push_back(rule->list);
    return order;
}

// Close deletes the lists in this order; FilePrefs marks the preferences object and DataFile the
// data file (which closes the engine file). The two lists that live only while a file loads are
// deleted here too, for an open that failed before it deleted them.
constexpr DbList DataFile = static_cast<DbList>(kListCount + 1);
constexpr DbList kCloseOrder[] = {
    DbList::Envelopes,
    DbList::EnvelopeLinks,
    DbList::Purposes,
    DbList::CustomExpenseFields,
    DbList::Approvals,
    DbList::CurrencyExchanges,
    DbList::Transactions,
    DbList::ItemizedLines,
    DbList::Attachments,
    DbList::TempMerchants,
    DbList::Reasons,
    DbList::BillTos,
    DbList::BillToAllocations,
    DbList::Currencies,
    DbList::CitiesAndClasses,
    DbList::ClassesOfCity,
    DbList::Mileage,
    DbList::Folders,
    DbList::Guests,
    DbList::QuickFillGuests,
    DbList::QuickFillAccounts,
    FilePrefs,
    DbList::Categories,
    DbList::ExportLabels,
    DbList::Accounts,
    DbList::DateRanges,
    DbList::TransGuests,
    DataFile,
    DbList::UserPreferences,
    DbList::TaggedData,
    DbList::VehicleIds,
};

// Codes of the desktop's expense types that stand for the merchant classes (Part of the merchant
// class table: -1 means the class takes the first type of its own handheld type).
constexpr std::array<int, kDbMerchantClasses> kClassTypeCodes = {100, 102, 117, -1, 118, 106, 120, -1,
                                                                 104, 119, 110, -1, -1,  -1,  109};
constexpr BYTE kFallbackTypeCode = 109;

}  // namespace

CDbDatabase* GetCurrentDatabase() {
    return g_currentDatabase;
}
void SetCurrentDatabase(CDbDatabase* database) {
    g_currentDatabase = database;
}

CDbDatabase::CDbDatabase() = default;

CDbDatabase::~CDbDatabase() {
    ReleaseAll(nullptr);
}

// ---- opening

void CDbDatabase::OpenDataFile(const char* path, unsigned flags) {
    m_dataFile = new CDbDataFile();
    m_dataFile->Open(this, path, flags);
}

BOOL CDbDatabase::Open(const char* path, BOOL skipPasswordTest, unsigned flags) {
    OpenDataFile(path, flags);
    m_header = m_dataFile->GetHeader();
    if (m_header == nullptr ||
        ((flags & DB_OPEN_ANY_VERSION) && m_header->GetMajorVersion() != kDbMajorVersion) ||
        (!skipPasswordTest && !IsPasswordEmpty())) {
        CloseRefused();
        return FALSE;
    }
    return TRUE;
}

BOOL CDbDatabase::OpenWithPassword(const char* path, unsigned flags, const char* password) {
    OpenDataFile(path, flags);
    m_header = m_dataFile->GetHeader();
    if (m_header == nullptr ||
        ((flags & DB_OPEN_ANY_VERSION) && m_header->GetMajorVersion() != kDbMajorVersion) ||
        (!IsPasswordEmpty() && CString(m_header->GetPassword()) != (password != nullptr ? password : ""))) {
        CloseRefused();
        return FALSE;
    }
    return TRUE;
}

BOOL CDbDatabase::IsPasswordEmpty() const {
    return m_header == nullptr || m_header->GetPassword()[0] == '\0';
}

BOOL CDbDatabase::BuildLists(const char*, BOOL emptyOnly) {
    MakeLists();
    if (!emptyOnly) {
        LoadLists();
        ResolveLists();
        if (m_danglingReference) ThrowFileException(CFileException::genericException, -1);
        LinkLists();
        SettleDefaultFolder();
    }
    for (const ListRule& rule : kListRules)
        if (rule.adopted != nullptr && GetList(rule.list) != nullptr)
            GetList(rule.list)->SetOwnsElements(FALSE);
    DeleteList(DbList::ItemizedLines);
    DeleteList(DbList::Attachments);
    return TRUE;
}

void CDbDatabase::MakeLists() {
    for (DbList list : PassOrder(&ListRule::made)) {
        if (list == FilePrefs) {
            m_filePrefs = NewFilePrefs(m_dataFile);
            continue;
        }
        if (RuleOf(list).made > kMerchantListsMade)
            for (int merchantClass = 0; merchantClass < kDbMerchantClasses; ++merchantClass)
                m_lists[static_cast<int>(MerchantClassList(merchantClass))] =
                    new CDbMerchantList(m_dataFile, TRUE, "Merchant List", 0);
        const ListRule& rule = RuleOf(list);
        m_lists[static_cast<int>(list)] = rule.make(m_dataFile, rule.name);
    }
}

void CDbDatabase::LoadLists() {
    for (DbList list : PassOrder(&ListRule::load)) {
        if (list == FilePrefs) {
            if (m_filePrefs != nullptr) m_filePrefs->Seek(IDX_SEEK_FIRST);
            continue;
        }
        GetList(list)->LoadAll();
    }
}

void CDbDatabase::ResolveLists() {
    // Resolving looks every stored id up in its list: index the loaded lists by record id for the
    // pass, so that opening stays linear in the number of records.
    for (CDbObjectList* list : m_lists)
        if (list != nullptr) list->IndexById(TRUE);
    try {
        for (DbList list : PassOrder(&ListRule::resolve)) {
            if (list == FilePrefs) {
                if (m_filePrefs != nullptr) m_filePrefs->ResolveRefs();
                continue;
            }
            GetList(list)->ResolveAll();
        }
    } catch (CException*) {
        for (CDbObjectList* list : m_lists)
            if (list != nullptr) list->IndexById(FALSE);
        throw;
    }
    for (CDbObjectList* list : m_lists)
        if (list != nullptr) list->IndexById(FALSE);
}

void CDbDatabase::LinkLists() {
    CDbObjectList::LinkingInOrder inOrder;
    for (DbList list : PassOrder(&ListRule::link)) {
        const ListRule& rule = RuleOf(list);
        if (rule.adopted != nullptr)
            LinkHandingOver(GetList(list), rule.adopted);
        else
            GetList(list)->LinkAll();
    }
}

// Links the elements of a list whose elements then belong to their parents. Ownership moves one
// element at a time: the list stops owning before the first link, each linked element belongs to
// the parent that took it (or, when none did, to the database), and when a link fails the
// element and those after it go to the database. Close then frees every element once.
void CDbDatabase::LinkHandingOver(CDbObjectList* list, BOOL (*adopted)(CDbObject*)) {
    m_kept.reserve(m_kept.size() + static_cast<std::size_t>(list->GetCount()));
    list->SetOwnsElements(FALSE);
    for (POSITION pos = list->GetHeadPosition(); pos != nullptr;) {
        POSITION current = pos;
        CDbObject* element = list->GetNext(pos);
        try {
            element->LinkToParent();
        } catch (CException*) {
            for (POSITION rest = current; rest != nullptr;) m_kept.push_back(list->GetNext(rest));
            throw;
        }
        if (!adopted(element)) m_kept.push_back(element);
    }
}

void CDbDatabase::SettleDefaultFolder() {
    if (m_filePrefs == nullptr) return;
    CDbObjectList* folders = GetFolderList();
    if (FilePrefsCurrentFolder(m_filePrefs) != nullptr || folders->IsEmpty()) return;
    SetFilePrefsCurrentFolder(m_filePrefs, folders->GetHead());
    // Store, not a plain rewrite: a file without a preferences record gets one instead of failing.
    m_filePrefs->Store();
}

// ---- closing

void CDbDatabase::DeleteList(DbList which) {
    CDbObjectList*& list = m_lists[static_cast<int>(which)];
    delete list;
    list = nullptr;
}

void CDbDatabase::DeleteKept() {
    for (CDbObject* object : m_kept) delete object;
    m_kept.clear();
}

void CDbDatabase::Close() {
    CException* failure = nullptr;
    ReleaseAll(&failure);
    if (failure != nullptr) throw failure;
}

void CDbDatabase::ReleaseAll(CException** failure) {
    m_header = nullptr;
    for (DbList step : kCloseOrder) {
        if (step == DbList::TempMerchants) {
            for (int merchantClass = 0; merchantClass < kDbMerchantClasses; ++merchantClass)
                DeleteList(MerchantClassList(merchantClass));
        }
        if (step == FilePrefs) {
            delete m_filePrefs;
            m_filePrefs = nullptr;
        } else if (step == DataFile) {
            // The engine's close reports a failed last flush; everything is released either way.
            if (failure != nullptr && m_dataFile != nullptr) {
                try {
                    m_dataFile->Close();
                } catch (CException* raised) {
                    *failure = raised;
                }
            }
            delete m_dataFile;  // the destructor closes what is still open and never raises
            m_dataFile = nullptr;
        } else {
            DeleteList(step);
        }
    }
    DeleteKept();
}

void CDbDatabase::CloseRefused() {
    if (m_dataFile != nullptr) m_dataFile->Abandon();
    ReleaseAll(nullptr);
}

void CDbDatabase::KeepUntilClose(CDbObject* object) {
    if (object != nullptr) m_kept.push_back(object);
}

// ---- buffering

void CDbDatabase::BeginBuffering() {
    m_dataFile->BeginWrite();
}
void CDbDatabase::EndBuffering() {
    m_dataFile->EndWrite();
}

void CDbDatabase::EndBufferingAfterFailure() {
    try {
        m_dataFile->EndWrite();
    } catch (CException* e) {
        e->Delete();
    }
}

// ---- merchants and expense types

CDbMerchantList* CDbDatabase::GetMerchantList(WORD merchantClass) const {
    int index = merchantClass < kDbMerchantClasses ? merchantClass : kDbMerchantClasses - 1;
    return static_cast<CDbMerchantList*>(GetList(MerchantClassList(index)));
}

CDbCat* CDbDatabase::DefaultExpenseTypeOfClass(BYTE merchantClass) const {
    CDbCatList* types = GetCategoryList();
    int code = merchantClass < kDbMerchantClasses ? kClassTypeCodes[merchantClass] : kFallbackTypeCode;
    CDbCat* type =
        code < 0 ? types->FindByHandheldType(merchantClass) : types->FindByTypeCode(static_cast<BYTE>(code));
    return type != nullptr ? type : types->FindByTypeCode(kFallbackTypeCode);
}

void CDbDatabase::AddMerchantToClass(WORD merchantClass, CDbMerchant* merchant) {
    BYTE limited =
        static_cast<BYTE>(merchantClass < kDbMerchantClasses ? merchantClass : kDbMerchantClasses - 1);
    merchant->SetMerchantClass(limited);
    if (merchant->GetExpenseType(TRUE) == nullptr)
        merchant->SetExpenseType(DefaultExpenseTypeOfClass(limited));
    GetMerchantList(limited)->StoreAndInsert(merchant);
}

CDbCat* CDbDatabase::ReplacementExpenseType(CDbCat* type) const {
    CDbCat* replacement = DefaultExpenseTypeOfClass(type->GetHandheldType());
    if (replacement == type) replacement = GetCategoryList()->FindByTypeCode(kFallbackTypeCode);
    return replacement == type ? nullptr : replacement;
}

BOOL CDbDatabase::IsExpenseTypeUsed(CDbCat* type) const {
    CDbObjectList* transactions = GetTransList();
    for (POSITION pos = transactions->GetHeadPosition(); pos != nullptr;) {
        CDbObject* transaction = transactions->GetNext(pos);
        CDbCat* own = ExpenseTypeOf(transaction);
        if (own == nullptr) ThrowUserException();
        if (own == type) return TRUE;
        // Every line counts, whatever the transaction's itemized flag: a line's type is stored.
        CDbObjectList* lines = ChildListOf(transaction, DbChildList::ItemizedLines);
        for (POSITION at = lines != nullptr ? lines->GetHeadPosition() : nullptr; at != nullptr;) {
            CDbCat* lineType = ExpenseTypeOf(lines->GetNext(at));
            if (lineType == nullptr) ThrowUserException();
            if (lineType == type) return TRUE;
        }
    }
    CDbCustExpFieldList* fields = GetCustExpFieldList();
    for (POSITION pos = fields->GetHeadPosition(); pos != nullptr;)
        if (static_cast<CDbCustExpField*>(fields->GetNext(pos))->GetExpenseType(TRUE) == type) return TRUE;
    // Merchants move to another type when the type goes; only those that no type can take count.
    if (ReplacementExpenseType(type) == nullptr) {
        CDbMerchantList* merchants = GetTempMerchantList();
        for (POSITION pos = merchants->GetHeadPosition(); pos != nullptr;)
            if (static_cast<CDbMerchant*>(merchants->GetNext(pos))->GetExpenseType(TRUE) == type) return TRUE;
    }
    return FALSE;
}

void CDbDatabase::RemoveExpenseType(CDbCat* type) {
    CDbCat* replacement = ReplacementExpenseType(type);
    CDbMerchantList* merchants = GetTempMerchantList();
    for (POSITION pos = merchants->GetHeadPosition(); pos != nullptr;) {
        auto* merchant = static_cast<CDbMerchant*>(merchants->GetNext(pos));
        // A merchant without expense type is legal and has nothing to move.
        if (merchant->GetExpenseType(TRUE) != type) continue;
        merchant->SetExpenseType(replacement);
        merchant->Update();
    }
}

// ---- user preferences and the transaction serial

void CDbDatabase::SetDefaultUserInfo(WORD tag, const char* text) {
    GetUserPreferences()->SetTagText(tag, text);
}

WORD CDbDatabase::TakeTransactionSerial() {
    if (m_filePrefs == nullptr) return 0;
    WORD serial = FilePrefsTransactionSerial(m_filePrefs);
    SetFilePrefsTransactionSerial(m_filePrefs, static_cast<WORD>(serial + 1));
    return serial;
}

// ---- typed accessors

#define DB_LIST_ACCESSOR(Type, Getter, Which)              \
    Type* CDbDatabase::Getter() const {                    \
        return static_cast<Type*>(GetList(DbList::Which)); \
    }

DB_LIST_ACCESSOR(CDbAcctList, GetAccountList, Accounts)
DB_LIST_ACCESSOR(CDbStrQuickFillList, GetPurposeList, Purposes)
DB_LIST_ACCESSOR(CDbBillToList, GetBillToList, BillTos)
DB_LIST_ACCESSOR(CDbBillToAllocList, GetBillToAllocList, BillToAllocations)
DB_LIST_ACCESSOR(CDbStrQuickFillList, GetReasonList, Reasons)
DB_LIST_ACCESSOR(CDbCurrList, GetCurrencyList, Currencies)
DB_LIST_ACCESSOR(CDbQuickFillAcctList, GetQuickFillAcctList, QuickFillAccounts)
DB_LIST_ACCESSOR(CDbQuickFillGuestList, GetQuickFillGuestList, QuickFillGuests)
DB_LIST_ACCESSOR(CDbCustExpFieldList, GetCustExpFieldList, CustomExpenseFields)
DB_LIST_ACCESSOR(CDbApprList, GetApprovalList, Approvals)
DB_LIST_ACCESSOR(CDbCatList, GetCategoryList, Categories)
DB_LIST_ACCESSOR(CDbMileList, GetMileageList, Mileage)
DB_LIST_ACCESSOR(CDbCityClassList, GetCityClassList, CitiesAndClasses)
DB_LIST_ACCESSOR(CDbCtClassList, GetClassOfCityList, ClassesOfCity)
DB_LIST_ACCESSOR(CDbGuestList, GetGuestList, Guests)
DB_LIST_ACCESSOR(CDbDateRangeList, GetDateRangeList, DateRanges)
DB_LIST_ACCESSOR(CDbGuestList, GetTransGuestList, TransGuests)
DB_LIST_ACCESSOR(CDbExportLabelList, GetExportLabelList, ExportLabels)
DB_LIST_ACCESSOR(CDbMerchantList, GetTempMerchantList, TempMerchants)
DB_LIST_ACCESSOR(CDbCurrExchList, GetCurrExchList, CurrencyExchanges)
DB_LIST_ACCESSOR(CDbTagDataList, GetTaggedDataList, TaggedData)
DB_LIST_ACCESSOR(CDbTagDataList, GetUserPreferences, UserPreferences)
DB_LIST_ACCESSOR(CDbStrQuickFillList, GetVehicleIdList, VehicleIds)
DB_LIST_ACCESSOR(CDbAttachList, GetTempAttachList, Attachments)

#undef DB_LIST_ACCESSOR
