/*
 * Holds the desktop program's settings record. Its 32 fields are described once in kPrefsFields:
 * type, width, which member kind holds the field, and the 16-bit default. GetImage, Clear,
 * ReserveBuffers and AfterLoad each walk that table and dispatch on the slot kind. The carried
 * fields therefore sit in arrays indexed by field number, while the folder, currency and
 * payment-method references, the transaction serial and the user word have members of their own.
 * The free functions at the end let the database reach the serial and the current folder through a
 * plain CDbObject pointer.
 */
#include "db_file_prefs.h"

#include "cl_system.h"
#include "db_acct.h"
#include "db_cat.h"
#include "db_curr.h"
#include "db_database.h"
#include "db_env_link.h"
#include "db_folder.h"
#include "db_lookup_support.h"
#include "db_record_kinds.h"
#include "db_record_seam.h"

IMPLEMENT_DYNAMIC(CDbFilePrefs, CDbObject)

namespace {

// What each stored field holds.
enum class PrefsSlot : char {
    // Word, Text, Amount, Raw and Date fields live in the arrays at their own field number; each
    // of the other kinds names one dedicated member.
    Word,
    Text,
    Amount,
    Raw,
    CurrentFolder,
    Serial,
    UserWord,
    Currency,
    Account,
    Date
};

// One row per stored field. defaultWord matters only for fields whose slot is Word.
struct PrefsField {
    char type;
    std::uint16_t width;
    PrefsSlot slot;
    int defaultWord;  // 16-bit fields
};

// Row i is field number i, so the rows must follow the stored record. For example, row 5 is the
// transaction serial, which binds to m_transactionSerial rather than to m_words[5].
constexpr PrefsField kPrefsFields[CDbFilePrefs::kFieldCount] = {
    {'H', 2, PrefsSlot::Word, 0},     {'L', 4, PrefsSlot::CurrentFolder, 0},
    {'S', 16, PrefsSlot::Text, 0},    {'S', 81, PrefsSlot::Text, 0},
    {'H', 2, PrefsSlot::Word, 1},     {'H', 2, PrefsSlot::Serial, 1},
    {'S', 16, PrefsSlot::Text, 0},    {'H', 2, PrefsSlot::Word, 0},
    {'B', 4, PrefsSlot::UserWord, 0}, {'B', 4, PrefsSlot::Raw, 0},
    {'L', 4, PrefsSlot::Currency, 0}, {'S', 16, PrefsSlot::Text, 0},
    {'H', 2, PrefsSlot::Word, 1},     {'D', 8, PrefsSlot::Amount, 0},
    {'H', 2, PrefsSlot::Word, 0},     {'H', 2, PrefsSlot::Word, 0},
    {'S', 256, PrefsSlot::Text, 0},   {'D', 8, PrefsSlot::Amount, 0},
    {'H', 2, PrefsSlot::Word, 0},     {'H', 2, PrefsSlot::Word, 0},
    {'B', 4, PrefsSlot::Raw, 0},      {'L', 4, PrefsSlot::Account, 0},
    {'D', 8, PrefsSlot::Amount, 0},   {'D', 8, PrefsSlot::Amount, 0},
    {'D', 8, PrefsSlot::Amount, 0},   {'D', 8, PrefsSlot::Amount, 0},
    {'H', 2, PrefsSlot::Word, 0},  // the year, set by Clear
    {'H', 2, PrefsSlot::Word, 0},     {'B', 4, PrefsSlot::Raw, 0},
    {'S', 101, PrefsSlot::Text, 0},   {'S', 101, PrefsSlot::Text, 0},
    {'B', 4, PrefsSlot::Date, 0},
};

// One descriptor per field plus an end marker, shared by every preferences object and filled on
// first use.
IdxFieldDesc g_prefsImage[CDbFilePrefs::kFieldCount + 1] = {};

IdxFieldDesc* PrefsImage() {
    // A last slot whose type is 'E' marks the table as filled, so later calls only return it.
    if (g_prefsImage[CDbFilePrefs::kFieldCount].type != 'E') {
        for (int i = 0; i < CDbFilePrefs::kFieldCount; ++i)
            g_prefsImage[i] = DbField(kPrefsFields[i].type, kPrefsFields[i].width);
        g_prefsImage[CDbFilePrefs::kFieldCount] = DbImageEnd();
    }
    return g_prefsImage;
}

bool IsSlot(int field, PrefsSlot slot) {
    // The range is checked first, so IsSlot(-1, ...) or IsSlot(32, ...) gives false without
    // reading outside the table.
    return field >= 0 && field < CDbFilePrefs::kFieldCount && kPrefsFields[field].slot == slot;
}

}  // namespace

CDbFilePrefs::CDbFilePrefs(CDbDataFile* dataFile) : CDbObject(dataFile) {
    // Qualified so construction runs this class's Clear, which also creates the flagged
    // expense-type list.
    CDbFilePrefs::Clear();
}

CDbFilePrefs::~CDbFilePrefs() {
    delete m_flaggedExpenseTypes;
}

void CDbFilePrefs::ResolveRefs() {
    CDbDatabase* database = DatabaseOf(this);
    // MissingIsNone: an id with no matching record leaves the reference empty and its flag at 0
    // instead of failing the open.
    m_currentFolderSet =
        ResolveRef(this, m_currentFolder, database->GetFolderList(), DbRefRule::MissingIsNone) != nullptr;
    m_defaultCurrencySet =
        ResolveRef(this, m_defaultCurrency, database->GetCurrencyList(), DbRefRule::MissingIsNone) != nullptr;
    m_defaultAccountSet =
        ResolveRef(this, m_defaultAccount, database->GetAccountList(), DbRefRule::MissingIsNone) != nullptr;
}

LONG CDbFilePrefs::Store() {
    CDbObject* folder = m_currentFolder.GetObject();
    // A new folder has no record id yet; storing it first gives the reference an id to write.
    if (m_currentFolderSet && folder != nullptr && folder->GetRecordId() <= 0) folder->Store();
    // A positive record id means the file already holds the record, so it is rewritten in place
    // and its id returned.
    if (GetRecordId() > 0) {
        Update();
        return GetRecordId();
    }
    return CDbObject::Store();
}

IdxFieldDesc* CDbFilePrefs::GetImage(int mode) {
    IdxFieldDesc* image = PrefsImage();
    for (int i = 0; i < kFieldCount; ++i) {
        switch (kPrefsFields[i].slot) {
            case PrefsSlot::Word:
                // Each array is indexed by field number: field 4 binds m_words[4] and field 13
                // binds m_amounts[13].
                BindValue(image[i], &m_words[i]);
                break;
            case PrefsSlot::Text:
                BindText(image[i], m_texts[i], mode);
                break;
            case PrefsSlot::Amount:
                BindValue(image[i], &m_amounts[i]);
                break;
            case PrefsSlot::Raw:
            // A date is kept as its four raw bytes, like the raw fields.
            case PrefsSlot::Date:
                BindValue(image[i], m_raw[i].Slot());
                break;
            case PrefsSlot::CurrentFolder:
                BindRef(image[i], m_currentFolder);
                break;
            case PrefsSlot::Serial:
                BindValue(image[i], &m_transactionSerial);
                break;
            case PrefsSlot::UserWord:
                BindValue(image[i], m_userInfoWord.Slot());
                break;
            case PrefsSlot::Currency:
                BindRef(image[i], m_defaultCurrency);
                break;
            case PrefsSlot::Account:
                BindRef(image[i], m_defaultAccount);
                break;
        }
    }
    return image;
}

BYTE CDbFilePrefs::GetRecordType() const {
    return kDbKindFilePrefs.recordType;
}
WORD CDbFilePrefs::GetKeyNumber() const {
    return kDbKindFilePrefs.keyNumber;
}

void CDbFilePrefs::Clear() {
    CDbObject::Clear();
    m_currentFolderSet = m_defaultCurrencySet = m_defaultAccountSet = 0;
    m_currentFolder.Reset();
    m_defaultCurrency.Reset();
    m_defaultAccount.Reset();
    // Serial 1 and the table defaults are what a file without a preferences record keeps.
    m_transactionSerial = 1;
    m_userInfoWord.Set(0);
    for (int i = 0; i < kFieldCount; ++i) {
        // Every slot gets the table default even though only Word slots are bound, so fields 4 and
        // 12 start at 1.
        m_words[i] = static_cast<std::int16_t>(kPrefsFields[i].defaultWord);
        m_texts[i].Empty();
        m_amounts[i] = 0.0;
        m_raw[i].Set(0);
    }
    // Years since 1900, taken from the local clock at each Clear; this overrides the table's 0 for
    // this field.
    m_words[kYearField] = static_cast<std::int16_t>(GetLocalDateTime().year - 1900);
    delete m_flaggedExpenseTypes;
    // The old list is deleted and a new empty one made, so a cleared object always has the list.
    m_flaggedExpenseTypes = new CDbCatList(dataFile, FALSE, "", 0);
}

void CDbFilePrefs::ReserveBuffers() {
    for (int i = 0; i < kFieldCount; ++i)
        if (kPrefsFields[i].slot == PrefsSlot::Text) ReserveText(m_texts[i], kPrefsFields[i].width);
}

void CDbFilePrefs::AfterLoad() {
    for (int i = 0; i < kFieldCount; ++i)
        if (kPrefsFields[i].slot == PrefsSlot::Text) FinishText(m_texts[i]);
}

void CDbFilePrefs::CollectRefs(CDbRefArray& refs) {
    refs.clear();
    // Only references that are both set and resolved are listed.
    if (m_currentFolderSet && m_currentFolder.GetObject() != nullptr) refs.push_back(&m_currentFolder);
    if (m_defaultCurrencySet && m_defaultCurrency.GetObject() != nullptr) refs.push_back(&m_defaultCurrency);
    if (m_defaultAccountSet && m_defaultAccount.GetObject() != nullptr) refs.push_back(&m_defaultAccount);
}

CDbFolder* CDbFilePrefs::GetCurrentFolder(BOOL allowNull) const {
    return static_cast<CDbFolder*>(m_currentFolder.Get(allowNull));
}

void CDbFilePrefs::SetCurrentFolder(CDbFolder* folder) {
    m_currentFolder.Set(folder);
    // The flag follows the pointer, so passing null clears both.
    m_currentFolderSet = folder != nullptr;
}

void CDbFilePrefs::SetCurrentEnvelope(CDbEnv* link) {
    if (link == nullptr) {
        CDbFolder* folder = GetCurrentFolder(TRUE);
        // Clearing changes only the current folder's envelope; the current folder itself stays.
        if (folder != nullptr) folder->SetCurrentEnvelope(nullptr);
        return;
    }
    CDbFolder* folder = link->GetFolder(FALSE);
    // The folder becomes current even when it does not list the link; in that case its current
    // envelope is left alone.
    SetCurrentFolder(folder);
    CDbEnvList* links = folder->GetEnvelopeList();
    if (links != nullptr && links->Find(link) != nullptr) folder->SetCurrentEnvelope(link);
}

CDbCurr* CDbFilePrefs::GetDefaultCurrency(BOOL allowNull) const {
    return static_cast<CDbCurr*>(m_defaultCurrency.Get(allowNull));
}

void CDbFilePrefs::SetDefaultCurrency(CDbCurr* currency) {
    m_defaultCurrency.Set(currency);
    m_defaultCurrencySet = currency != nullptr;
}

CDbAcct* CDbFilePrefs::GetDefaultAccount(BOOL allowNull) const {
    return static_cast<CDbAcct*>(m_defaultAccount.Get(allowNull));
}

void CDbFilePrefs::SetDefaultAccount(CDbAcct* account) {
    m_defaultAccount.Set(account);
    m_defaultAccountSet = account != nullptr;
}

int CDbFilePrefs::GetWordField(int field) const {
    // A field of another kind, such as 5 (the serial), or a number out of range gives 0; the
    // setters ignore such numbers.
    return IsSlot(field, PrefsSlot::Word) ? m_words[field] : 0;
}

void CDbFilePrefs::SetWordField(int field, int value) {
    // The value is cut to 16 bits: 70000 is stored as 4464.
    if (IsSlot(field, PrefsSlot::Word)) m_words[field] = static_cast<std::int16_t>(value);
}

CString CDbFilePrefs::GetTextField(int field) const {
    return IsSlot(field, PrefsSlot::Text) ? m_texts[field] : CString();
}

void CDbFilePrefs::SetTextField(int field, const char* text) {
    if (IsSlot(field, PrefsSlot::Text)) m_texts[field] = text;
}

double CDbFilePrefs::GetAmountField(int field) const {
    return IsSlot(field, PrefsSlot::Amount) ? m_amounts[field] : 0.0;
}

void CDbFilePrefs::SetAmountField(int field, double value) {
    if (IsSlot(field, PrefsSlot::Amount)) m_amounts[field] = value;
}

// ---- what the database reaches of the preferences (db_record_seam.h)

CDbObject* NewFilePrefs(CDbDataFile* dataFile) {
    // These functions take a plain CDbObject and cast it to CDbFilePrefs. A null object gives 0 or
    // null, and the setters then do nothing.
    return new CDbFilePrefs(dataFile);
}

WORD FilePrefsTransactionSerial(CDbObject* filePrefs) {
    return filePrefs != nullptr ? static_cast<CDbFilePrefs*>(filePrefs)->GetTransactionSerial() : 0;
}

void SetFilePrefsTransactionSerial(CDbObject* filePrefs, WORD serial) {
    if (filePrefs != nullptr) static_cast<CDbFilePrefs*>(filePrefs)->SetTransactionSerial(serial);
}

CDbObject* FilePrefsCurrentFolder(CDbObject* filePrefs) {
    return filePrefs != nullptr ? static_cast<CDbFilePrefs*>(filePrefs)->GetCurrentFolder(TRUE) : nullptr;
}

void SetFilePrefsCurrentFolder(CDbObject* filePrefs, CDbObject* folder) {
    if (filePrefs != nullptr)
        static_cast<CDbFilePrefs*>(filePrefs)->SetCurrentFolder(static_cast<CDbFolder*>(folder));
}
