// The file preferences (CDbFilePrefs): the one settings record of the desktop expense program in
// every data file. The library uses the current folder (the exported functions' default folder),
// the default currency, the default payment method, the serial of new transaction identifiers and
// the word the default user information sets; every other field is carried unchanged.
//
// Stored record (type 10, key 10; every descriptor 'N', 'N', key number 0). Default = the value
// Clear gives, which a file without a preferences record keeps:
//  no.  type  width  member                              default
//  0    H     2      16-bit field                        0
//  1    L     4      current folder (record id)          none
//  2    S     16     text, at most 15 characters         empty
//  3    S     81     text, at most 80 characters         empty
//  4    H     2      16-bit field                        1
//  5    H     2      transaction serial                  1
//  6    S     16     text, at most 15 characters         empty
//  7    H     2      16-bit field                        0
//  8    B     4      user-information word               0
//  9    B     4      4 raw bytes                         0
//  10   L     4      default currency (record id)        none
//  11   S     16     text, at most 15 characters         empty
//  12   H     2      16-bit field                        1
//  13   D     8      amount                              0
//  14   H     2      16-bit field                        0
//  15   H     2      16-bit field                        0
//  16   S     256    text, at most 255 characters        empty
//  17   D     8      amount                              0
//  18   H     2      16-bit field                        0
//  19   H     2      16-bit field                        0
//  20   B     4      4 raw bytes                         0
//  21   L     4      default payment method (record id)  none
//  22   D     8      amount                              0
//  23   D     8      amount                              0
//  24   D     8      amount                              0
//  25   D     8      amount                              0
//  26   H     2      16-bit field                        the local year when cleared, from 1900
//  27   H     2      16-bit field                        0
//  28   B     4      4 raw bytes                         0
//  29   S     101    text, at most 100 characters        empty
//  30   S     101    text, at most 100 characters        empty
//  31   B     4      packed date                         none
//
// A reference that does not resolve at open leaves that reference empty; the open goes on.
#pragma once

#include <cstdint>

#include "cl_string.h"
#include "db_object.h"
#include "db_raw_field.h"

class CDbAcct;
class CDbCatList;
class CDbCurr;
class CDbEnv;
class CDbFolder;

class CDbFilePrefs : public CDbObject {
    DECLARE_DYNAMIC(CDbFilePrefs)
public:
    static constexpr int kFieldCount = 32;
    static constexpr int kYearField = 26;

    explicit CDbFilePrefs(CDbDataFile* dataFile);
    ~CDbFilePrefs() override;

    void ResolveRefs() override;
    // Stores the current folder first when it is new; then rewrites the record, or stores it as a
    // new one when the file has none yet.
    LONG Store() override;
    IdxFieldDesc* GetImage(int mode) override;
    BYTE GetRecordType() const override;
    WORD GetKeyNumber() const override;
    void Clear() override;
    void ReserveBuffers() override;
    void AfterLoad() override;
    void CollectRefs(CDbRefArray& refs) override;

    CDbFolder* GetCurrentFolder(BOOL allowNull) const;
    void SetCurrentFolder(CDbFolder* folder);
    // The link's folder becomes current and, when that folder lists the link, its current envelope;
    // null clears the current folder's current envelope. Nothing is rewritten here.
    void SetCurrentEnvelope(CDbEnv* link);
    CDbCurr* GetDefaultCurrency(BOOL allowNull) const;
    void SetDefaultCurrency(CDbCurr* currency);
    CDbAcct* GetDefaultAccount(BOOL allowNull) const;
    void SetDefaultAccount(CDbAcct* account);

    WORD GetTransactionSerial() const { return m_transactionSerial; }
    void SetTransactionSerial(WORD serial) { m_transactionSerial = serial; }
    std::uint32_t GetUserInfoWord() const { return m_userInfoWord.Get(); }
    void SetUserInfoWord(std::uint32_t value) { m_userInfoWord.Set(value); }

    CDbCatList* GetFlaggedExpenseTypes() const { return m_flaggedExpenseTypes; }

    // The carried fields, by their field number, for tests and tools: 16-bit fields, texts and
    // amounts. A number of another type gives 0 / "".
    int GetWordField(int field) const;
    void SetWordField(int field, int value);
    CString GetTextField(int field) const;
    void SetTextField(int field, const char* text);
    double GetAmountField(int field) const;
    void SetAmountField(int field, double value);

private:
    LONG m_currentFolderSet = 0;
    LONG m_defaultCurrencySet = 0;
    CDbCatList* m_flaggedExpenseTypes = nullptr;
    LONG m_defaultAccountSet = 0;
    CDbRef m_currentFolder;
    WORD m_transactionSerial = 1;
    CDbRaw32 m_userInfoWord;
    CDbRef m_defaultCurrency;
    CDbRef m_defaultAccount;

    // The carried fields, each in the slot of its field number (unused slots of other types).
    std::int16_t m_words[kFieldCount] = {};
    CString m_texts[kFieldCount];
    double m_amounts[kFieldCount] = {};
    CDbRaw32 m_raw[kFieldCount];
};
