/* The expense database library TBXDB2: its C interface and the fixed-layout records that cross it.
 *
 * One expense data file is open per process at a time (the current database); no function takes a
 * handle. Every function returns a signed 32-bit value (an id, a count, 1/0 for success/failure or a
 * negative error value) except TBXBeginBuffering and TBXEndBuffering. After a failure inside a call the
 * database is closed, and every later call answers its "no database" value until a file is opened again.
 *
 * The library is for one thread at a time in a process: its calls may come from any thread, but never
 * from two at once, nor while another call is still running. The current database and the index file
 * engine under it (its page cache, node buffers and read hints) are process-wide and taken without any
 * lock; two threads calling at once corrupt them (a crash, or wrong records).
 *
 * Records live in caller memory. They have no alignment: 16- and 32-bit fields sit at odd offsets and
 * are little-endian. Read and write them through memcpy (or the packed member access below), never
 * through a pointer to a misaligned member. Texts are zero-terminated 8-bit strings in fixed fields.
 */
#ifndef TBXDB2_H
#define TBXDB2_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TBX_PACKED __attribute__((packed))

/* Bill-to party named by its full name, with the matching path of second texts (510 bytes).
 *   offset size  field
 *   0      255   fullName    names of the levels from the top down, joined by ':'
 *   255    255   detailPath  second texts of the same levels, joined by ':' */
typedef struct TBX_PACKED TBXBillToRecord {
    char fullName[255];
    char detailPath[255];
} TBXBillToRecord;

/* One bill-to allocation of an envelope (54 bytes).
 *   0x00 4   share    the allocation's 16-bit share, zero-extended
 *   0x04 50  billTo   full name of the allocation's bill-to party */
typedef struct TBX_PACKED TBXBillToAllocEntry {
    uint32_t share;
    char billTo[50];
} TBXBillToAllocEntry;

/* An itemized line of a transaction (334 bytes); also bytes 499-832 of TBXTransRecord.
 *   0    11   date              date text          191  21   amount            amount text
 *   11   16   expenseType       expense type name  212  65   guest             one guest, two zeros
 *   27   32   freeText31A                          277  32   billTo            full bill-to name
 *   59   32   freeText31B                          309  21   extraValue        amount text
 *   91   100  freeText99                           330  2    chargeKind
 *                                                  332  2    hasSeveralGuests */
typedef struct TBX_PACKED TBXSplitRecord {
    char date[11];
    char expenseType[16];
    char freeText31A[32];
    char freeText31B[32];
    char freeText99[100];
    char amount[21];
    char guest[65];
    char billTo[32];
    char extraValue[21];
    uint16_t chargeKind;
    uint16_t hasSeveralGuests;
} TBXSplitRecord;

/* The extended itemized line (886 bytes).
 *   0    212  date .. amount as TBXSplitRecord     302  255  billTo
 *   212  65   guest                                557  255  billToDetail  second texts joined by ':'
 *   277  21   extraValue                           812  4    extraLong1
 *   298  2    chargeKind                           816  40   freeText25A
 *   300  2    hasSeveralGuests                     856  30   freeText25B */
typedef struct TBX_PACKED TBXSplitRecord2 {
    char date[11];
    char expenseType[16];
    char freeText31A[32];
    char freeText31B[32];
    char freeText99[100];
    char amount[21];
    char guest[65];
    char extraValue[21];
    uint16_t chargeKind;
    uint16_t hasSeveralGuests;
    char billTo[255];
    char billToDetail[255];
    uint32_t extraLong1;
    char freeText25A[40];
    char freeText25B[30];
} TBXSplitRecord2;

/* A transaction (833 bytes).
 *   0    32   merchant                             499  11   date
 *   32   256  city                                 510  16   expenseType
 *   288  65   payMethod                            526  32   freeText31A
 *   353  6    freeText5                            558  32   freeText31B
 *   359  23   currency                             590  100  freeText99
 *   382  21   exchangeRate      8 decimals         690  21   amount
 *   403  21   mileageRate       3 decimals         711  65   guest
 *   424  65   freeText31C                          776  32   billTo
 *   489  4    modifiedTime                         808  21   extraValue
 *   493  2    hasItemizedLines  written only       829  2    chargeKind
 *   495  2    payMethodFlag     written only       831  2    hasSeveralGuests
 *   497  2    handheldType      written only */
typedef struct TBX_PACKED TBXTransRecord {
    char merchant[32];
    char city[256];
    char payMethod[65];
    char freeText5[6];
    char currency[23];
    char exchangeRate[21];
    char mileageRate[21];
    char freeText31C[65];
    uint32_t modifiedTime;
    uint16_t hasItemizedLines;
    uint16_t payMethodFlag;
    uint16_t handheldType;
    char date[11];
    char expenseType[16];
    char freeText31A[32];
    char freeText31B[32];
    char freeText99[100];
    char amount[21];
    char guest[65];
    char billTo[32];
    char extraValue[21];
    uint16_t chargeKind;
    uint16_t hasSeveralGuests;
} TBXTransRecord;

/* The extended transaction (1430 bytes).
 *   0    711  merchant .. amount as TBXTransRecord 801  510  billTo         TBXBillToRecord
 *   711  65   guest                                1311 4    extraLong1
 *   776  21   extraValue                           1315 40   freeText25A
 *   797  2    chargeKind                           1355 30   freeText25B
 *   799  2    hasSeveralGuests                     1385 4    extraLong2
 *                                                  1389 41   transactionId  identifier text */
typedef struct TBX_PACKED TBXTransRecord2 {
    char merchant[32];
    char city[256];
    char payMethod[65];
    char freeText5[6];
    char currency[23];
    char exchangeRate[21];
    char mileageRate[21];
    char freeText31C[65];
    uint32_t modifiedTime;
    uint16_t hasItemizedLines;
    uint16_t payMethodFlag;
    uint16_t handheldType;
    char date[11];
    char expenseType[16];
    char freeText31A[32];
    char freeText31B[32];
    char freeText99[100];
    char amount[21];
    char guest[65];
    char extraValue[21];
    uint16_t chargeKind;
    uint16_t hasSeveralGuests;
    TBXBillToRecord billTo;
    uint32_t extraLong1;
    char freeText25A[40];
    char freeText25B[30];
    uint32_t extraLong2;
    char transactionId[41];
} TBXTransRecord2;

/* An envelope (191 bytes).
 *   0x00 2   status            0x3A 2   flag38d           envelope tag 0x38d set
 *   0x02 11  firstDate         0x3C 2   flag38c           envelope tag 0x38c set
 *   0x0D 11  secondDate        0x3E 4   modifiedTime      seconds since 1970-01-01 UTC
 *   0x18 30  name              0x42 61  text3a2           envelope tag 0x3a2
 *   0x36 2   transactionCount  0x7F 32  text387           envelope tag 0x387
 *   0x38 2   isCurrent         0x9F 32  billTo            full bill-to name */
typedef struct TBX_PACKED TBXEnvelopeRecord {
    uint16_t status;
    char firstDate[11];
    char secondDate[11];
    char name[30];
    uint16_t transactionCount;
    uint16_t isCurrent;
    uint16_t flag38d;
    uint16_t flag38c;
    uint32_t modifiedTime;
    char text3a2[61];
    char text387[32];
    char billTo[32];
} TBXEnvelopeRecord;

/* The extended envelope (757 bytes).
 *   0x000 159  status .. text387 as TBXEnvelopeRecord
 *   0x09F 510  billTo           TBXBillToRecord
 *   0x29D 40   envelopeId       identifier text
 *   0x2C5 40   text38f          envelope tag 0x38f
 *   0x2ED 4    allocations      32-bit address of a TBXBillToAllocEntry array, 0 for none
 *   0x2F1 4    allocationCount  number of entries
 *
 * The allocation array and this 64-bit process: the field holds a 32-bit address, so the arrays that
 * cross it live in the low 4 GB of the address space. Use TBXEnvelopeAllocations() to turn the field
 * into a pointer. An array that TBXGetNextEnvelope2 hands out belongs to the library: it stays valid
 * until the next TBXGetNextEnvelope2 or TBXBeginEnvIter call, or until the database is closed, and the
 * caller never frees it. To give allocations to TBXAddEnvelope2, place the array in the low 4 GB (on
 * Linux, mmap with MAP_32BIT) and store its address with TBXSetEnvelopeAllocations(). */
typedef struct TBX_PACKED TBXEnvelopeRecord2 {
    uint16_t status;
    char firstDate[11];
    char secondDate[11];
    char name[30];
    uint16_t transactionCount;
    uint16_t isCurrent;
    uint16_t flag38d;
    uint16_t flag38c;
    uint32_t modifiedTime;
    char text3a2[61];
    char text387[32];
    TBXBillToRecord billTo;
    char envelopeId[40];
    char text38f[40];
    uint32_t allocations;
    int32_t allocationCount;
} TBXEnvelopeRecord2;

#undef TBX_PACKED

static inline TBXBillToAllocEntry* TBXEnvelopeAllocations(const TBXEnvelopeRecord2* record) {
    uint32_t address;
    __builtin_memcpy(&address, (const char*)record + 0x2ED, sizeof address);
    return (TBXBillToAllocEntry*)(uintptr_t)address;
}

/* Returns 0 (and stores nothing) when the array does not lie in the low 4 GB. */
static inline int TBXSetEnvelopeAllocations(TBXEnvelopeRecord2* record, const TBXBillToAllocEntry* entries,
                                            int32_t count) {
    uintptr_t address = (uintptr_t)entries;
    if (address > 0xFFFFFFFFu) return 0;
    uint32_t narrow = (uint32_t)address;
    __builtin_memcpy((char*)record + 0x2ED, &narrow, sizeof narrow);
    __builtin_memcpy((char*)record + 0x2F1, &count, sizeof count);
    return 1;
}

/* The exports keep default visibility inside a library built with hidden symbols. */
#pragma GCC visibility push(default)

/* ---- open, close, create, password, install directory ---- */
int32_t OpenTBX(const char* path);
int32_t OpenTBXPass(const char* path, const char* password);
int32_t FileHasPassword(const char* path);
int32_t CloseTBX(void);
int32_t TBXCreate(const char* path);
int32_t GetInstallDir(char* out); /* out: at least 240 bytes */

/* ---- folders ---- */
int32_t TBXAddFolder(const char* name, int16_t makeDefault);
int32_t TBXRenameFolder(const char* oldName, const char* newName);
int32_t TBXDeleteFolder(int32_t folderId);
int32_t TBXBeginFolderListIteration(void);
int32_t TBXGetNextFolder(char* name /* 30 bytes */, int32_t* envelopeCount, int32_t* isDefault);
int32_t TBXGetNumFolders(void);

/* ---- envelopes (ids are those of the envelope's link record) ---- */
/* Without an open database TBXBeginEnvIter answers 1, and TBXGetNextEnvelope and
 * TBXGetNextEnvelope2 answer 1 (a valid id) leaving the record untouched, but only on the first call
 * after the database went away (after an error inside a call, CloseTBX or FileHasPassword): every
 * later call answers 0, the end value, so a walk that runs until 0 ends. The same holds for the
 * transaction walk (1, then 0) and the expense-type walk (-3, then the end value 255). A caller that
 * must tell a lost database from a short walk checks TBXGetNumFolders() for -1. Each of these
 * get-next functions counts on its own: the first call of TBXGetNextTrans2 also answers 1. */
int32_t TBXBeginEnvIter(const char* folderName);
int32_t TBXGetNextEnvelope(TBXEnvelopeRecord* record);
int32_t TBXGetNextEnvelope2(TBXEnvelopeRecord2* record);
int32_t TBXAddEnvelope(const char* folderName, const TBXEnvelopeRecord* record);
int32_t TBXAddEnvelope2(const char* folderName, const char* envelopeName, const TBXEnvelopeRecord2* record);
int32_t TBXModifyEnvelope(const char* folderName, const TBXEnvelopeRecord* record);
int32_t TBXRenameEnvelope(const char* folderName, const char* envelopeName, const char* newName);
int32_t TBXDeleteEnvelope(int32_t envelopeId);
int32_t TBXGetNumEnv(void);

/* ---- transactions ---- */
/* TBXAddTrans, TBXAddTrans2, TBXAddSplit and TBXAddSplit2 answer -4 both when the expense type named in
 * the record is unknown (nothing is added and the database stays open) and after a failure inside the
 * call (the database is then closed). A caller tells the two apart as for walks: TBXGetNumFolders()
 * answers -1 only when no database is open. */
int32_t TBXBeginTransIter(const char* folderName, const char* envelopeName);
int32_t TBXGetNextTrans(TBXTransRecord* record);
int32_t TBXGetNextTrans2(TBXTransRecord2* record);
int32_t TBXAddTrans(const char* folderName, const char* envelopeName, const TBXTransRecord* record);
int32_t TBXAddTrans2(const char* folderName, const char* envelopeName, const TBXTransRecord2* record);
int32_t TBXDeleteTrans(int32_t transactionId);
int32_t TBXGetNumTxn(void);

/* ---- itemized lines (splits) ---- */
int32_t TBXBeginSplitIter(int32_t transactionId);
int32_t TBXGetNextSplit(TBXSplitRecord* record);
int32_t TBXGetNextSplit2(TBXSplitRecord2* record);
int32_t TBXAddSplit(int32_t transactionId, const TBXSplitRecord* record);
int32_t TBXAddSplit2(int32_t transactionId, const TBXSplitRecord2* record);
int32_t TBXDeleteSplit(int32_t transactionId, int32_t lineId);

/* ---- guests and attendee lists ---- */
int32_t TBXBeginGuestIter(void);
int32_t TBXGetNextGuest(char* name, char* second, char* third); /* 65 bytes each */
int32_t TBXAddGuest(const char* name, const char* second, const char* third);
int32_t TBXDeleteGuest(int32_t guestId);
int32_t TBXGetMultiGuests(int32_t transactionId, int32_t lineId, char* out, int32_t size);
int32_t TBXAddMultiGuests(int32_t transactionId, int32_t lineId, const char* attendeeList);

/* ---- bill-to parties ---- */
int32_t TBXBeginBillToIter(void);
int32_t TBXGetNextBillTo(char* fullName /* 32 bytes */);
int32_t TBXGetNextBillTo2(TBXBillToRecord* record);
int32_t TBXAddBillTo(const char* fullName);
int32_t TBXAddBillTo2(const TBXBillToRecord* record);
int32_t TBXDeleteBillTo(int32_t billToId);

/* ---- user information ---- */
int32_t TBXGetUserInfo(const char* folderName, const char* envelopeName, char* userText1, char* userText2,
                       char* userText3, char* mileageRate /* 20 bytes */, char* currency /* 23 bytes */);
int32_t TBXGetUserInfo2(const char* folderName, const char* envelopeName, char* userText1, char* userText2,
                        char* userText3, char* userText4, char* userText5, char* mileageRate, char* currency);
int32_t TBXSetUserInfo(const char* folderName, const char* envelopeName, const char* userText1,
                       const char* userText2, const char* userText3, const char* mileageRate,
                       const char* currency);
int32_t TBXSetUserInfo2(const char* folderName, const char* envelopeName, const char* userText1,
                        const char* userText2, const char* userText3, const char* mileageRate,
                        const char* currency, const char* userText4);
int32_t TBXSetDefaultUserInfo(const char* userText1, const char* userText2, const char* userText3,
                              const char* mileageRate, const char* currency, int32_t userInfoWord);
int32_t TBXGetDefaultUserInfo(char* userText1, char* userText2, char* userText3, char* mileageRate,
                              char* currency);

/* ---- lookup lists ---- */
int32_t TBXBeginCityListIteration(void);
int32_t TBXGetNextCity(char* name /* 256 bytes */);
int32_t TBXAddCity(const char* name);
int32_t TBXDeleteCity(int32_t cityId);
int32_t TBXBeginMerchantIter(void);
int32_t TBXGetNextMerchant(char* name /* 32 bytes */, int32_t* merchantId);
int32_t TBXAddMerchant(const char* name, int16_t merchantClass);
int32_t TBXDeleteMerchant(int32_t merchantId);
int32_t TBXBeginCurrencyIter(void);
int32_t TBXGetNextCurrency(char* name /* 23 bytes */, char* code /* 5 bytes */, char* rate /* 14 bytes */);
int32_t TBXAddCurrency(const char* name, const char* code);
int32_t TBXDeleteCurrency(int32_t currencyId);
int32_t TBXBeginReasonIter(void);
int32_t TBXGetNextReason(char* text /* 32 bytes */);
int32_t TBXAddReason(const char* text);
int32_t TbxDeleteReason(int32_t reasonId);
int32_t TBXBeginPurposeIter(void);
int32_t TBXGetNextPurpose(char* text /* 32 bytes */);
int32_t TBXAddPurpose(const char* text);
int32_t TBXDeletePurpose(int32_t purposeId);
int32_t TBXBeginVehicIdListIter(void);
int32_t TBXGetNextVehicId(char* text /* 32 bytes */);
int32_t TBXAddVehicId(const char* text);
int32_t TbxDeleteVehicID(int32_t vehicleId);

/* ---- payment methods and expense types ---- */
int32_t TBXBeginPayMethodIter(void);
int32_t TBXGetNextPayMethod(char* name /* 65 bytes */, unsigned char* type, unsigned char* flag);
int32_t TBXAddPayMethod(const char* name, unsigned char type, unsigned char flag);
int32_t TBXDeletePaymentMethod(int32_t payMethodId);
int32_t TBXBeginExpTypeIter(void);
int32_t TBXGetNextExpType(char* name /* 16 bytes */, int32_t* id);
int32_t TBXGetNextExpTypeComplete(char* name /* 16 bytes */, uint32_t* handheldType, uint32_t* typeCode);
int32_t TBXAddExpType(const char* name, unsigned char handheldType);
int32_t TBXDeleteExpType(int32_t expenseTypeId);

/* ---- counts, buffering, deleting all data ---- */
int32_t TBXListCount(void);
void TBXBeginBuffering(void);
void TBXEndBuffering(void);
int32_t TBXDeleteData(void);

#pragma GCC visibility pop

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(TBXBillToRecord) == 510);
static_assert(offsetof(TBXBillToRecord, detailPath) == 255);
static_assert(sizeof(TBXBillToAllocEntry) == 54);
static_assert(offsetof(TBXBillToAllocEntry, billTo) == 4);

static_assert(sizeof(TBXSplitRecord) == 334);
static_assert(offsetof(TBXSplitRecord, expenseType) == 11);
static_assert(offsetof(TBXSplitRecord, freeText31A) == 27);
static_assert(offsetof(TBXSplitRecord, freeText31B) == 59);
static_assert(offsetof(TBXSplitRecord, freeText99) == 91);
static_assert(offsetof(TBXSplitRecord, amount) == 191);
static_assert(offsetof(TBXSplitRecord, guest) == 212);
static_assert(offsetof(TBXSplitRecord, billTo) == 277);
static_assert(offsetof(TBXSplitRecord, extraValue) == 309);
static_assert(offsetof(TBXSplitRecord, chargeKind) == 330);
static_assert(offsetof(TBXSplitRecord, hasSeveralGuests) == 332);

static_assert(sizeof(TBXSplitRecord2) == 886);
static_assert(offsetof(TBXSplitRecord2, guest) == 212);
static_assert(offsetof(TBXSplitRecord2, extraValue) == 277);
static_assert(offsetof(TBXSplitRecord2, chargeKind) == 298);
static_assert(offsetof(TBXSplitRecord2, hasSeveralGuests) == 300);
static_assert(offsetof(TBXSplitRecord2, billTo) == 302);
static_assert(offsetof(TBXSplitRecord2, billToDetail) == 557);
static_assert(offsetof(TBXSplitRecord2, extraLong1) == 812);
static_assert(offsetof(TBXSplitRecord2, freeText25A) == 816);
static_assert(offsetof(TBXSplitRecord2, freeText25B) == 856);

static_assert(sizeof(TBXTransRecord) == 833);
static_assert(offsetof(TBXTransRecord, city) == 32);
static_assert(offsetof(TBXTransRecord, payMethod) == 288);
static_assert(offsetof(TBXTransRecord, freeText5) == 353);
static_assert(offsetof(TBXTransRecord, currency) == 359);
static_assert(offsetof(TBXTransRecord, exchangeRate) == 382);
static_assert(offsetof(TBXTransRecord, mileageRate) == 403);
static_assert(offsetof(TBXTransRecord, freeText31C) == 424);
static_assert(offsetof(TBXTransRecord, modifiedTime) == 489);
static_assert(offsetof(TBXTransRecord, hasItemizedLines) == 493);
static_assert(offsetof(TBXTransRecord, payMethodFlag) == 495);
static_assert(offsetof(TBXTransRecord, handheldType) == 497);
/* Bytes 499 to 832 are a TBXSplitRecord. */
static_assert(offsetof(TBXTransRecord, date) == 499 + offsetof(TBXSplitRecord, date));
static_assert(offsetof(TBXTransRecord, expenseType) == 499 + offsetof(TBXSplitRecord, expenseType));
static_assert(offsetof(TBXTransRecord, freeText31A) == 499 + offsetof(TBXSplitRecord, freeText31A));
static_assert(offsetof(TBXTransRecord, freeText31B) == 499 + offsetof(TBXSplitRecord, freeText31B));
static_assert(offsetof(TBXTransRecord, freeText99) == 499 + offsetof(TBXSplitRecord, freeText99));
static_assert(offsetof(TBXTransRecord, amount) == 499 + offsetof(TBXSplitRecord, amount));
static_assert(offsetof(TBXTransRecord, guest) == 499 + offsetof(TBXSplitRecord, guest));
static_assert(offsetof(TBXTransRecord, billTo) == 499 + offsetof(TBXSplitRecord, billTo));
static_assert(offsetof(TBXTransRecord, extraValue) == 499 + offsetof(TBXSplitRecord, extraValue));
static_assert(offsetof(TBXTransRecord, chargeKind) == 499 + offsetof(TBXSplitRecord, chargeKind));
static_assert(offsetof(TBXTransRecord, hasSeveralGuests) == 499 + offsetof(TBXSplitRecord, hasSeveralGuests));

static_assert(sizeof(TBXTransRecord2) == 1430);
static_assert(offsetof(TBXTransRecord2, amount) == 690);
static_assert(offsetof(TBXTransRecord2, guest) == 711);
static_assert(offsetof(TBXTransRecord2, extraValue) == 776);
static_assert(offsetof(TBXTransRecord2, chargeKind) == 797);
static_assert(offsetof(TBXTransRecord2, hasSeveralGuests) == 799);
static_assert(offsetof(TBXTransRecord2, billTo) == 801);
static_assert(offsetof(TBXTransRecord2, extraLong1) == 1311);
static_assert(offsetof(TBXTransRecord2, freeText25A) == 1315);
static_assert(offsetof(TBXTransRecord2, freeText25B) == 1355);
static_assert(offsetof(TBXTransRecord2, extraLong2) == 1385);
static_assert(offsetof(TBXTransRecord2, transactionId) == 1389);

static_assert(sizeof(TBXEnvelopeRecord) == 191);
static_assert(offsetof(TBXEnvelopeRecord, firstDate) == 0x02);
static_assert(offsetof(TBXEnvelopeRecord, secondDate) == 0x0D);
static_assert(offsetof(TBXEnvelopeRecord, name) == 0x18);
static_assert(offsetof(TBXEnvelopeRecord, transactionCount) == 0x36);
static_assert(offsetof(TBXEnvelopeRecord, isCurrent) == 0x38);
static_assert(offsetof(TBXEnvelopeRecord, flag38d) == 0x3A);
static_assert(offsetof(TBXEnvelopeRecord, flag38c) == 0x3C);
static_assert(offsetof(TBXEnvelopeRecord, modifiedTime) == 0x3E);
static_assert(offsetof(TBXEnvelopeRecord, text3a2) == 0x42);
static_assert(offsetof(TBXEnvelopeRecord, text387) == 0x7F);
static_assert(offsetof(TBXEnvelopeRecord, billTo) == 0x9F);

static_assert(sizeof(TBXEnvelopeRecord2) == 757);
static_assert(offsetof(TBXEnvelopeRecord2, text387) == 0x7F);
static_assert(offsetof(TBXEnvelopeRecord2, billTo) == 0x9F);
static_assert(offsetof(TBXEnvelopeRecord2, billTo) + offsetof(TBXBillToRecord, detailPath) == 0x19E);
static_assert(offsetof(TBXEnvelopeRecord2, envelopeId) == 0x29D);
static_assert(offsetof(TBXEnvelopeRecord2, text38f) == 0x2C5);
static_assert(offsetof(TBXEnvelopeRecord2, allocations) == 0x2ED);
static_assert(offsetof(TBXEnvelopeRecord2, allocationCount) == 0x2F1);
#else
_Static_assert(sizeof(TBXTransRecord) == 833, "TBXTransRecord is 833 bytes");
_Static_assert(sizeof(TBXTransRecord2) == 1430, "TBXTransRecord2 is 1430 bytes");
_Static_assert(sizeof(TBXSplitRecord) == 334, "TBXSplitRecord is 334 bytes");
_Static_assert(sizeof(TBXSplitRecord2) == 886, "TBXSplitRecord2 is 886 bytes");
_Static_assert(sizeof(TBXEnvelopeRecord) == 191, "TBXEnvelopeRecord is 191 bytes");
_Static_assert(sizeof(TBXEnvelopeRecord2) == 757, "TBXEnvelopeRecord2 is 757 bytes");
_Static_assert(sizeof(TBXBillToRecord) == 510, "TBXBillToRecord is 510 bytes");
_Static_assert(sizeof(TBXBillToAllocEntry) == 54, "TBXBillToAllocEntry is 54 bytes");
#endif

#endif /* TBXDB2_H */
