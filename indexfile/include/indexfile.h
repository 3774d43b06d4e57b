// The index file engine: a single-file keyed record store of 1024-byte pages holding one B-tree whose
// entries belong to up to 59 key numbers, with typed records, write brackets and an in-update marker
// that reveals an interrupted update.
//
// This is the engine's one public header: everything a caller outside indexfile/ may use. The byte
// tables of every stored format live where their serialisers are defined, inside the engine:
//   data file (header record, node pages, entries)   indexfile/idx_layout.h
//   key value types and compound segment tables      indexfile/idx_keys.h
//   typed records (checksums, field encodings)       indexfile/idx_typed_record.h
//   lock bytes of shared opens                       indexfile/idx_bracket.h
//
// Calling convention: callers keep the control blocks (IdxFile) and pass one to every call. Calls take
// their arguments partly in the block's "call fields" and leave their results there; every call also
// returns its status and stores it in file->status. The engine throws nothing and shows nothing.
// Key values given by callers are in machine byte order and are never written to.
//
// The engine is for one thread at a time in a process, even with each thread on a file of its own:
// its calls may come from any thread, but never from two at once. The page cache (shared by every open
// file), the node buffers a search, a split and a transaction work in, the hint a walk keeps to the
// last piece of the record it read, the scratch cursor, the journal's record of kept pages and the
// last status (IdxLastStatus) are process-wide and taken without any lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win_types.h"

// ==== status codes ===================================================================================
// 0 success; 1 and 2 successes of a find that stopped on another entry; negative failures.
using IdxStatus = std::int32_t;

enum : IdxStatus {
    IDX_OK = 0,
    IDX_FOUND_OTHER_POSITION = 1,  // find stopped on the same key value at another position or piece
    IDX_FOUND_GREATER = 2,         // find stopped on a greater key value or a higher key number
    IDX_ERR_NOT_FOUND =
        -1,  // not found / end of key / exists / missing / cannot be done / open, close, flush failed
    IDX_ERR_BAD_ARGUMENT = -2,
    IDX_ERR_NOT_OPEN = -3,
    IDX_ERR_SEEK = -4,  // seek failed, page/header write inside insert or delete failed, no page allocated
    IDX_ERR_SIGNATURE = -5,
    IDX_ERR_WRITE = -8,
    IDX_ERR_SHORT_READ = -9,
    IDX_ERR_SALVAGE_OPEN_SOURCE = -10,
    IDX_ERR_SALVAGE_OPEN_TARGET = -11,
    IDX_ERR_PIECE_SEQUENCE = -12,
    IDX_ERR_REINDEX = -13,
    IDX_ERR_FIELD_DESCRIPTOR = -14,
    IDX_ERR_NO_CURRENT = -16,
    IDX_ERR_RECORD_NOT_FOUND = -18,
    IDX_ERR_LAYOUT_CHECKSUM = -20,  // also: typed record malformed (fields run past its length)
    IDX_ERR_BODY_CHECKSUM = -21,
    IDX_ERR_BAD_TYPE_LETTER = -22,
    IDX_ERR_KEY_TYPE_MISMATCH = -23,
    IDX_ERR_BAD_DUPLICATE_FLAG = -24,
    IDX_ERR_BAD_WIDTH = -25,
    IDX_ERR_TOO_LONG = -26,
    IDX_ERR_KEY_NUMBER_ABOVE_54 = -27,
    IDX_ERR_BUFFER_TOO_SHORT = -28,
    IDX_ERR_FILE_EXISTS = -29,
    IDX_ERR_DAMAGED_NODE = -30,  // a page read from the file, or a link between pages, is not sound
    IDX_ERR_PAGE_BEYOND_UNUSED = -31,
    IDX_ERR_BAD_BYTE_ORDER = -32,
    IDX_ERR_READ_ONLY = -33,
    IDX_ERR_NO_MEMORY = -34,
    IDX_ERR_KEY_TYPE = -35,
    IDX_ERR_SEGMENT_TABLE = -37,
    IDX_ERR_IN_UPDATE = -40,  // the file holds the in-update marker: an earlier update did not finish
    IDX_ERR_TXN_NEEDS_MODE_4 = -41,
    IDX_ERR_COPY_NO_CALLBACK = -42,
    IDX_ERR_NEGATIVE_PAGE = -43,
    IDX_ERR_NO_CACHE =
        -44,  // the call needs the page cache, and the engine runs without one (IdxInitCache(0))
    IDX_ERR_JOURNAL_DAMAGED = -45,  // the page journal cannot roll the file back (IdxSurveyJournal)
    IDX_ERR_SHARED_OPEN_LOCKS = -101,
    IDX_ERR_BRACKET_LOCKS = -102,
    IDX_ERR_LOCKED_BY_OTHER = -104,  // record lock held by another user
    IDX_ERR_LOCKED_BY_SELF = -105,   // record lock already held by this user
    IDX_ERR_NOT_LOCKED = -106,
    IDX_ERR_LOCK_NOT_HELD = -107,  // current record changed without its lock
    IDX_ERR_NO_USER_SLOT = -109,
    IDX_ERR_UPDATE_LOCK = -110,
    IDX_ERR_TXN_OTHER_USER = -111,
    IDX_ERR_TXN_LOG_WAITING = -112,
    IDX_ERR_TXN_LOG_EMPTY = -113,
    IDX_ERR_TXN_NOTHING_TO_UNDO = -114,
    IDX_ERR_TXN_BAD_STEP = -115,
};

// Result of the last header, page or marker input/output and bracket begin, engine-wide.
extern IdxStatus IdxLastStatus;

// The Windows error code of the first file call of the engine (open, read, write, flush, seek,
// close) that failed since IdxForgetFileCallFailure; ERROR_SUCCESS when none did. The statuses say
// only that a call failed; this is why (I/O error, permission denied, disk full), for a caller
// that tells the user. Process-wide, like IdxLastStatus.
DWORD IdxFirstFileCallFailure();
void IdxForgetFileCallFailure();

// ==== the control block ==============================================================================
// Geometry and fixed values of the data-file format (byte tables in idx_layout.h).
constexpr int kIdxPageSize = 1024;
constexpr int kIdxHeaderRecordSize = 621;
constexpr int kIdxKeyNumbers = 61;  // per-key tables cover key numbers 0..60
constexpr int kIdxTrees = 59;       // trees 1..59 besides tree 0
constexpr int kIdxUserDataMax = 100;
constexpr int kIdxCurrentEntrySize = 256;
constexpr int kIdxMaxLevels = 20;  // length of the descent path
constexpr int kIdxFileNameSize = 256;
constexpr std::uint16_t kIdxInUpdateMarker = 13245;  // 0x33BD at bytes 1010..1011 while an update runs

struct IdxCursor;  // per-key-number cursor, made on first use by the key operations

// Verification findings and counters (verify facility) and transaction/journal state (transactions
// facility). Kept in the block so those facilities need no storage of their own.
struct IdxVerifyState {
    std::int32_t findingPage;  // page of the last finding, -1 for the header
    std::int32_t findingCode;  // -201 .. -214, 0 none
    std::uint32_t pagesSeen;  // page visits: a page is read on its level's walk and by each lookup passing it
    std::uint32_t entriesSeen;
    std::uint32_t recordsSeen;
};

struct IdxFile;

// Transaction, mirror and page-journal state of the transactions facility. All zero (no transaction,
// nothing attached) in a freshly opened block.
struct IdxTxnState {
    std::int32_t kind;                 // 0 none; 1 undo log and mirror file; 2 mirror only; 3 undo log only
    std::int32_t firstLogPage;         // first page of the log chain
    std::int32_t currentLogPage;       // log page steps are appended to
    std::int32_t writePosition;        // write position in the current log page
    std::int32_t bracketLogPage;       // current log page at the begin of the outermost write bracket
    std::int32_t bracketPosition;      // and its write position then
    std::uint32_t beginChangeCounter;  // change counter at the transaction's begin
    std::uint16_t sequence;            // step sequence number, from 1
    IdxFile* mirror;                   // mirror data file (another open block), or nothing
    IdxFile* journal;                  // page journal (another open block), or nothing
    std::uint32_t journalRecords;      // journal records written in the current outermost bracket
    std::uint32_t journalUnflushed;    // 1 while journal records wait for a flush of the journal
    std::uint32_t journalBaseUnused;   // next never-used page when the outermost bracket began
};

// Control block of one open data file. The engine allocates none: callers keep them (the expense
// library keeps a table of 8). A plain record: an all-zero block counts as not open. Field order
// follows the engine's documented layout; the guard bytes spell V A L I D A T E and are written
// together with the state byte. Callers read and set the call fields and read the results; the
// rest belongs to the engine.
struct IdxFile {
    std::uint8_t guardV, guardA1;
    std::uint32_t keyNumber;       // call field: key number of the operation (1..59)
    const void* keyValue;          // call field: key value, byte order given by keyOrder
    std::uint32_t recordPosition;  // call field
    std::uint8_t* recordData;      // call field: record to store, or the current entry's piece after a read
    std::int32_t length;           // call field: in record/buffer length; out bytes placed or piece length
    std::uint8_t state;            // 'O' open, 'C' closed
    std::int32_t fullLength;       // total length of the record last read (all pieces)
    IdxStatus status;              // status of the last operation
    IdxStatus secondaryStatus;
    IdxStatus deferredStatus;  // failure found while a bracket was open, reported at its end
    std::uint8_t guardL;
    std::uint32_t byteOrderWord;  // copy of header offset 8; its first byte is the file order
    std::uint32_t rootPage;       // tree 0
    std::uint8_t guardI;
    std::uint32_t height;  // tree 0
    std::uint32_t nextUnusedPage;
    std::uint32_t nextRecordNumber;
    std::uint32_t pageCount;
    std::uint32_t freeListHead;
    std::uint32_t freeRecordNumberCount;
    std::uint32_t recordCount;
    std::uint32_t transactionLogHead;
    std::uint32_t keptLogHead;     // header 617: first log of the kept-log list, -1 none
    std::uint32_t userDataLength;  // 0 unless 1..100
    std::uint8_t userData[kIdxUserDataMax];
    std::uint8_t keyTypes[kIdxKeyNumbers];
    const std::uint8_t* segmentTables[kIdxKeyNumbers];  // compound-key segment tables, bound at open
    std::uint8_t treeMap[kIdxKeyNumbers];
    std::uint8_t treeHeights[kIdxTrees];
    std::uint32_t treeRoots[kIdxTrees];
    std::uint8_t guardD;
    std::uint32_t layoutCheck;      // 1: unpacking checks the typed record's layout checksum
    std::uint32_t freeNumberReuse;  // 1: new record numbers come from the free record numbers first
    std::int32_t heldRecordNumber;
    std::uint32_t markerArmed;  // 1: the in-update marker is written before the first write of a bracket
    std::int32_t abortRequest;
    std::uint32_t scanConversion;
    HANDLE fileHandle;
    std::uint32_t headerDirty;
    std::int32_t searchBias;  // 0 normal; -1 below every key value; +1 above every one
    std::uint32_t currentTree;
    std::uint8_t guardA2;
    std::uint32_t pieceTag;                           // call field
    std::uint8_t currentEntry[kIdxCurrentEntrySize];  // key value then record piece, file byte order
    std::uint32_t shortcutKeyNumber;  // key number whose descent last filled the search buffer; -1 none
    std::uint32_t searchedKeyNumber;
    std::uint32_t path[kIdxMaxLevels];  // page visited at each level by the last descent (0 = leaf)
    std::int32_t lastComparison;
    std::int32_t lastKeyComparison;
    char fileName[kIdxFileNameSize];
    std::int32_t writeMode;      // IdxWriteMode 0..4
    std::uint32_t fileExtended;  // 1 after reserved pages were appended, until the next OS flush
    std::uint8_t* recordBuffer;  // caller's record buffer given at open or create
    std::uint32_t recordBufferSize;
    std::int8_t recordFlag;             // flag byte of the typed record last unpacked
    std::uint32_t currentRecordNumber;  // -1 none
    std::uint32_t lockedRecordNumber;   // -1 none
    std::uint32_t changeCounter;
    std::uint32_t userSlot;       // 0..105 for a shared open, -1 none
    std::int8_t shareMode;        // 'E' exclusive; 'D' shared, others may only read; else shared read-write
    std::int8_t accessMode;       // 1 read-only, 2 read-write
    std::int8_t updateLockState;  // 'U' not held, 'L' held
    std::int8_t accessLockState;  // 1 none, 2 own reader byte, 3 writer range
    std::int8_t readDepth;
    std::int8_t writeDepth;
    std::uint32_t markerWritten;
    std::uint32_t markerOnDisk;
    std::uint32_t internalCall;  // 1 while the engine runs its own key-59 operations
    std::uint32_t keyOrder;      // 1 machine order, else equal to byteOrderWord (file order)
    IdxVerifyState verify;
    IdxTxnState transaction;
    std::uint8_t guardT;
    std::uint8_t recordLockStates[kIdxKeyNumbers];  // per key number: 'L' lock held, 'U' not
    IdxCursor* cursors[kIdxKeyNumbers];
    std::uint8_t guardE;
    // Not in the documented block layout: set (to -1) when an operating-system flush of this file
    // failed, including the flushes whose answer is otherwise ignored. Data written before such a
    // flush may never have reached the disk, so the in-update marker stays on disk while it is set.
    // Cleared by open and create.
    IdxStatus flushFailure;
    // Not in the documented block layout: set when a failed change could not be put back, so the
    // tree on disk or in the cache may be half changed. Every later call on the block answers this
    // status (negative) until the file is closed; in write mode 4 the in-update marker stays on
    // disk, so the next open reports the interrupted update. 0 while the block is sound.
    IdxStatus poisonStatus;
    // Not in the documented block layout: the page on which damage (-30) was last found, -1 for
    // the header or none since the open.
    std::int32_t damagedPage;
};

// ==== key types ======================================================================================
// Types of a key number's values (sizes and comparisons in idx_keys.h).
using IdxKeyType = std::uint8_t;

enum : IdxKeyType {
    kIdxKeyText = 0,
    kIdxKeyTextNoCase = 1,
    kIdxKeyBytes = 2,
    kIdxKeyInt32 = 3,
    kIdxKeyInt16 = 4,
    kIdxKeyInt32Alt = 5,
    kIdxKeyFloat = 6,
    kIdxKeyDouble = 7,
    kIdxKeyCompound = 8,
    kIdxKeySixBytes = 9,
    kIdxKeyUInt16 = 10,
    kIdxKeyMaxType = 20,
};

// Compound-key segment tables: 11-byte entries, ended by one whose type byte is kIdxSegmentEnd.
constexpr int kIdxSegmentSize = 11;
constexpr std::uint8_t kIdxSegmentEnd = 31;
constexpr int kIdxMaxSegments = 243;
// Writes one segment-table entry: segment key type, the typed-record field number supplying the
// value, the largest text length taken (0 means 242), and whether the segment sorts in reverse.
void IdxMakeSegment(std::uint8_t* segment, std::uint8_t type, std::uint32_t field, std::uint8_t maxLength,
                    bool descending);

// ==== page cache =====================================================================================
// One cache of 1024-byte pages is shared by every open data file, most recently used first; it holds
// 10 pages until IdxInitCache sizes it. Its memory is about 1 KiB per page.
//
// IdxInitCache(n): frees the cache and builds one of n pages (0: no cache, every node read and write
// goes to the file). Call it before the first open or when no open file has pages in the cache
// (every file closed): while any page belongs to a file the call is refused with -1 and the cache
// stays as it is, so an open file never loses a page it has not written. A file that is open but
// holds no page goes on with the new cache. -2 for a negative n; -34 when memory runs out (there is
// then no cache; the count stays n and the next open or bracket builds it again).
IdxStatus IdxInitCache(int n);
int IdxCacheBlockCount();

// ==== open, create, close ============================================================================
// Share modes: 'E' exclusive; 'D' shared, other openers may only read; any other value shared
// read-write. Access modes: 1 read-only, 2 read-write. Byte orders of create: 1 little-endian,
// 2 big-endian, 3 the machine's own (little-endian here); others give -32.
//
// A key descriptor is a list of IdxKeyDesc ending at key number 0 or after 59 entries; it lives in the
// caller's memory (never on disk), and the segment tables it names must live while the file is open.
// Every open refuses (-40) a file that still holds the in-update marker.
struct IdxKeyDesc {
    std::uint8_t keyNumber;        // 1..54; 0 ends the list
    std::uint8_t keyType;          // IdxKeyType
    const std::uint8_t* segments;  // compound-key segment table, or nothing
};

constexpr int kIdxMaxKeyDescs = 59;

IdxStatus IdxOpenWithBuffer(IdxFile* file, const char* name, std::uint8_t* recordBuffer,
                            std::uint32_t bufferSize, int share, int access, const IdxKeyDesc* keys);
IdxStatus IdxCreateWithBuffer(IdxFile* file, const char* name, std::uint8_t* recordBuffer,
                              std::uint32_t bufferSize, int share, int byteOrder, const IdxKeyDesc* keys);
IdxStatus IdxClose(IdxFile* file);

IdxStatus IdxOpenWithKeys(IdxFile* file, const char* name, int share, int access, const IdxKeyDesc* keys);
IdxStatus IdxCreateFile(IdxFile* file, const char* name, int share, int byteOrder, const IdxKeyDesc* keys);
IdxStatus IdxOpenExclusive(IdxFile* file, const char* name);
IdxStatus IdxCreateExclusive(IdxFile* file, const char* name);
// Writes everything back and closes. A read-write close of a file in write mode 4 whose update failed
// (the in-update marker is set, or writing fails now) still releases the handle, the cached pages
// (without writing them) and the cursors, and returns the failure; the marker stays on disk so the
// next open reports the interrupted update. Other failed closes leave the file open. A write bracket
// the caller left open is ended by the close, with the end work of an outermost bracket.
IdxStatus IdxCloseFile(IdxFile* file);
// Releases an open block without writing anything: the handle, the cached pages (dropped unwritten),
// the cursors and a shared open's user slot; a marker on disk stays, so the next open reports the
// interrupted update. For a caller that must let go of a file whose close failed and left it open,
// or whose change of several records failed half-way inside an open write bracket (in write mode 4
// the file then holds what the last finished bracket left, or the marker). 0, or -3 when not open.
IdxStatus IdxAbandonFile(IdxFile* file);
// Header when dirty, every dirty page, then the operating-system flush.
IdxStatus IdxFlush(IdxFile* file);

// ==== write modes and brackets =======================================================================
// Every operation runs inside a read or a write bracket. Brackets nest; only the outermost write
// bracket advances the change counter and, at its end, does the work of its write mode:
//
//   mode  node writes                      header after allocation etc.  end of outermost bracket
//   0     stay dirty in the cache          marked dirty                  nothing
//   1     stay dirty in the cache          written at once               OS flush
//   2     leaves at once, inner nodes dirty written at once              OS flush
//   3     written at once                  written at once               OS flush
//   4     stay dirty in the cache          marked dirty                  header + dirty pages, OS
//                                                                        flush, marker cleared
//
// Shared files write the header and every dirty page and flush at the end of every outermost write
// bracket, whatever the mode. In write mode 4 a file left by an update that did not finish keeps the
// in-update marker: open and every write bracket refuse it with -40.
enum IdxWriteMode : int { kIdxMode0 = 0, kIdxMode1 = 1, kIdxMode2 = 2, kIdxMode3 = 3, kIdxMode4 = 4 };

// -3 not open; shared files turn 2 and 3 into 1; -1 for a mode outside 0..4; else 0.
IdxStatus IdxSetWriteMode(IdxFile* file, int mode);

IdxStatus IdxBeginWrite(IdxFile* file);
IdxStatus IdxEndWrite(IdxFile* file);
IdxStatus IdxBeginRead(IdxFile* file);
IdxStatus IdxEndRead(IdxFile* file);

// ==== key operations and cursors =====================================================================
// Each operation exists in two forms: the argument form (IdxFindKey, ...) stores its arguments in the
// call fields of the block and runs the field form (IdxDoFind, ...), which takes everything from the
// call fields. The argument forms work on a copy of the caller's key value. After a record was
// reached, the key-value call field designates the key value inside the current entry, with the
// key-order field telling its byte order. One cursor per key number remembers the place.
//
// Results: 0 success; finds also 1 (same key value, greater position) and 2 (greater key value);
// -1 none / end / exists / missing; -2 bad argument; -3 not open; -16 no current record (shared);
// -30 a damaged page or sibling link was met; -33 read-only; -102 bracket locks; -104 locked by
// another user; -105 locked by this user; -106 not locked; -107 current record changed without its
// lock.

// Walk callback: the block, the key number, the buffer and the bytes stored; nonzero goes on.
using IdxWalkCallback = int (*)(IdxFile* file, std::uint32_t keyNumber, std::uint8_t* buffer,
                                std::int32_t bytes);

// Argument forms.
IdxStatus IdxFindKey(IdxFile* file, std::uint32_t keyNumber, const void* keyValue, std::uint32_t position,
                     void* buffer, std::int32_t bufferLength);
IdxStatus IdxNextKey(IdxFile* file, std::uint32_t keyNumber, void* buffer, std::int32_t bufferLength);
IdxStatus IdxPrevKey(IdxFile* file, std::uint32_t keyNumber, void* buffer, std::int32_t bufferLength);
IdxStatus IdxFirstKey(IdxFile* file, std::uint32_t keyNumber, void* buffer, std::int32_t bufferLength);
IdxStatus IdxLastKey(IdxFile* file, std::uint32_t keyNumber, void* buffer, std::int32_t bufferLength);
IdxStatus IdxStepKey(IdxFile* file, std::uint32_t keyNumber, void* buffer, std::int32_t bufferLength);
IdxStatus IdxAddKey(IdxFile* file, std::uint32_t keyNumber, const void* keyValue, std::uint32_t position,
                    const void* buffer, std::int32_t length);
IdxStatus IdxAddUniqueKey(IdxFile* file, std::uint32_t keyNumber, const void* keyValue,
                          std::uint32_t position, const void* buffer, std::int32_t length);
IdxStatus IdxUpdateKey(IdxFile* file, std::uint32_t keyNumber, const void* keyValue, std::uint32_t position,
                       const void* buffer, std::int32_t length);
IdxStatus IdxStoreKey(IdxFile* file, std::uint32_t keyNumber, const void* keyValue, std::uint32_t position,
                      const void* buffer, std::int32_t length);
IdxStatus IdxDeleteKey(IdxFile* file, std::uint32_t keyNumber, const void* keyValue, std::uint32_t position);
IdxStatus IdxDeleteCurrent(IdxFile* file, std::uint32_t keyNumber);
IdxStatus IdxUpdateCurrent(IdxFile* file, std::uint32_t keyNumber, const void* buffer, std::int32_t length);
IdxStatus IdxWalkKey(IdxFile* file, std::uint32_t keyNumber, void* buffer, std::int32_t bufferLength,
                     IdxWalkCallback callback);

// Field forms.
IdxStatus IdxDoFind(IdxFile* file);
IdxStatus IdxDoNext(IdxFile* file);
IdxStatus IdxDoPrev(IdxFile* file);
IdxStatus IdxDoFirst(IdxFile* file);
IdxStatus IdxDoLast(IdxFile* file);
IdxStatus IdxDoStep(IdxFile* file);
IdxStatus IdxDoAdd(IdxFile* file);
IdxStatus IdxDoAddUnique(IdxFile* file);
IdxStatus IdxDoUpdate(IdxFile* file);
IdxStatus IdxDoStore(IdxFile* file);
IdxStatus IdxDoDelete(IdxFile* file);
IdxStatus IdxDoDeleteCurrent(IdxFile* file);
IdxStatus IdxDoUpdateCurrent(IdxFile* file);

// Record locks (shared opens) of the record under the key number's cursor.
IdxStatus IdxLockRecord(IdxFile* file, int keyNumber);
IdxStatus IdxUnlockRecord(IdxFile* file, int keyNumber);
IdxStatus IdxReleaseRecordLock(IdxFile* file, int keyNumber);
IdxStatus IdxTestRecordLock(IdxFile* file, int keyNumber);

// ==== record numbers, record count and user data =====================================================
IdxStatus IdxNewRecordNumber(IdxFile* file);      // number in the position call field
std::int32_t IdxTakeRecordNumber(IdxFile* file);  // held, lowest free, else new; -1 on failure
IdxStatus IdxFreeRecordNumber(IdxFile* file, std::uint32_t number);
IdxStatus IdxSetNextRecordNumber(IdxFile* file, std::uint32_t number);
IdxStatus IdxGetRecordCount(IdxFile* file);  // count in the position call field
IdxStatus IdxSetRecordCount(IdxFile* file, std::uint32_t count);
// Copies min(buffer length, stored length) bytes: 0, or -28 when the buffer is shorter. Length call
// field = stored length, full length = bytes copied.
IdxStatus IdxReadUserData(IdxFile* file, void* buffer, std::int32_t bufferLength);
IdxStatus IdxWriteUserData(IdxFile* file, const void* bytes, std::int32_t length);  // -2 above 100

// ==== typed records ==================================================================================
// A structured record packed from a list of field descriptors into numbered, typed field values
// guarded by two 16-bit checksums (byte table in idx_typed_record.h).

// One field descriptor. A list ends with a descriptor whose type is 'E'; a field's number is its
// index in the list. Descriptor lists live in the caller's memory (record images), never on disk.
struct IdxFieldDesc {
    char type;                // 'B','D','F','H','I','L','M','S','U','X'; 'E' ends the list
    std::uint8_t keyType;     // 'N': no field key, omitted when zero/empty; else the key's type
    std::uint8_t duplicates;  // 'D' duplicates allowed; 'U' or 'N' unique
    std::uint16_t width;      // 'B': value bytes; 'S': text buffer size including the zero
    std::uint8_t keyNumber;   // key number of the field key, 0..54 (0 none)
    void* value;              // the field's value in the caller's memory
};

constexpr int kIdxTypedRecordMinSize = 7;  // checksums, flag byte, end mark
constexpr std::uint16_t kIdxTypedRecordEnd = 0xFFFF;
constexpr int kIdxMaxFieldWidth = 31232;

// Packs the values of the list into out (at most outSize bytes): the record's length, or -1 when it
// does not fit (out then holds no usable record).
std::int32_t IdxPackRecord(const IdxFile* file, std::uint8_t* out, const IdxFieldDesc* fields,
                           std::uint8_t flag, std::int32_t outSize);

// Unpacks a record of `length` bytes into the list's values: 0; -21 body checksum matches neither
// sum; -20 layout checksum differs (when the block's layout-check switch is 1), field numbers out of
// order or range, or the record is malformed (shorter than its 7 fixed bytes, or a field running
// past the record's length). Every read stays within `length` bytes. Values are cleared first
// ('B' values keep their content); the record's flag byte goes to file->recordFlag. Fields unpacked
// before a failure keep their values.
//  'B': a stored length up to the width is copied and written into the descriptor's width; a longer
//       stored value fills the width (the rest skipped) and the width is left unchanged.
//  'S': at most width - 1 characters and a zero; nothing at all for width 0.
IdxStatus IdxUnpackRecord(const std::uint8_t* record, IdxFieldDesc* fields, IdxFile* file,
                          std::int32_t length);

std::uint16_t IdxLayoutChecksum(const IdxFieldDesc* fields);
// Body checksum over bytes 4..length-1, bytes taken as signed; the Unsigned form takes them as 0..255
// (both sums are accepted on reading). 0 for records shorter than 4 bytes.
std::uint16_t IdxBodyChecksum(const std::uint8_t* record, std::int32_t length);
std::uint16_t IdxBodyChecksumUnsigned(const std::uint8_t* record, std::int32_t length);

// Full descriptor check for writing: 0 or -22 (type letter), -23 (key type), -24 (duplicate flag),
// -25 (width), -26 ('S' text too long), -27 (key number).
IdxStatus IdxCheckDescriptors(const IdxFile* file, const IdxFieldDesc* fields);
// Key check for reading: -22, -23, -24, -27 only.
IdxStatus IdxCheckDescriptorKeys(const IdxFile* file, const IdxFieldDesc* fields);

// Number of descriptors before 'E'.
int IdxFieldCount(const IdxFieldDesc* fields);

// Key value of a field's current value (descriptor `index`, or the first descriptor of the key
// number when index is negative), in machine order, into out (256 bytes): 0; -14 no such descriptor
// or a type letter outside the table; -26/-37 compound key failures.
IdxStatus IdxFieldKeyValue(IdxFile* file, std::uint32_t keyNumber, const IdxFieldDesc* fields, int index,
                           std::uint8_t* out);
// Compound key value built from a stored record (values converted to machine order) or from the
// descriptors' current values: byte 0 the total length, then one segment per table entry. 0; -37 bad
// segment type or no table; -26 when the segments would reach 242 bytes. Reads of the record stay
// within `length`.
IdxStatus IdxBuildCompoundKey(IdxFile* file, std::uint32_t keyNumber, const std::uint8_t* record,
                              std::int32_t length, const IdxFieldDesc* fields, std::uint8_t* out);
IdxStatus IdxBuildCompoundKeyFromValues(IdxFile* file, std::uint32_t keyNumber, const IdxFieldDesc* fields,
                                        std::uint8_t* out);

// Field keys: entries of a keyed field's key number whose key value is built from the field, whose
// position is the record number and which carry no record bytes. The stored record is read only
// within `length` bytes (a malformed record gives -20).
IdxStatus IdxAddFieldKeys(IdxFile* file, const std::uint8_t* record, std::int32_t length,
                          std::uint32_t recordNumber, const IdxFieldDesc* fields);
IdxStatus IdxDeleteFieldKeys(IdxFile* file, const std::uint8_t* record, std::uint32_t recordNumber,
                             const IdxFieldDesc* fields, std::int32_t length);
IdxStatus IdxUpdateFieldKeys(IdxFile* file, const std::uint8_t* oldRecord, std::uint32_t recordNumber,
                             const IdxFieldDesc* fields, std::int32_t length);

// ==== record-number interface ========================================================================
// Typed records stored under key number 58 (all-zero key value, the record number as position) with a
// field key for every keyed descriptor. The record travels through the record buffer of the
// buffer-remembering open or create; one current record (currentRecordNumber, -1 none) per file.
//
// Results: -16 no current record; -18 the current record or number is missing or taken; -107 a change
// of an unlocked record on a shared open; -28 the packed record does not fit the remembered buffer
// (add, update; also a stored record longer than the buffer on read); -4 no record number; -23 a seek
// key type that is not the file's; the codes of the key operations and typed records pass through.
//
// Seek modes: 1 equal (0, -1); 2 first greater (0, -1); 3 equal or greater (0 equal, 2 greater, -1);
// 4 the record before the first equal or greater one (0, -1); 5 equal, else the one before the
// greater values (0 equal, 3 smaller, -1); other modes give the plain find result.
// Step: 1 next, 2 previous, 3 first, 4 last.
IdxStatus IdxRecAdd(IdxFile* file, const IdxFieldDesc* fields);
IdxStatus IdxRecRead(IdxFile* file, IdxFieldDesc* fields);
IdxStatus IdxRecUpdate(IdxFile* file, const IdxFieldDesc* fields);
IdxStatus IdxRecDelete(IdxFile* file, const IdxFieldDesc* fields);
IdxStatus IdxRecSeek(IdxFile* file, std::uint32_t keyNumber, const void* keyValue, std::uint8_t keyType,
                     int mode);
IdxStatus IdxRecStep(IdxFile* file, std::uint32_t keyNumber, int how);
IdxStatus IdxRecReadFlag(IdxFile* file);  // the flag byte in file->recordFlag
IdxStatus IdxRecCount(IdxFile* file);     // the record count in the position call field
IdxStatus IdxRecLock(IdxFile* file);
IdxStatus IdxRecUnlock(IdxFile* file);
IdxStatus IdxRecTestLock(IdxFile* file);  // -104 other user, -105 this user, -106 not locked
IdxStatus IdxRecRewrite(IdxFile* file, const IdxFieldDesc* fields, std::uint32_t number);

// ==== transactions, separate trees, page journal =====================================================
// Transactions (write mode 4) log every change into log pages inside the file so it can be undone;
// kinds: 1 undo log and mirror file, 2 mirror only, 3 undo log only. Results: -41 write mode below 4;
// -111 another user's transaction; -112 a log with steps waiting; -113 an empty log of this user;
// -114 nothing to undo; -115 a step or log that cannot be applied.
//
// Abort progress: the share of steps handled (-1.0 while counting); a nonzero answer stops the abort.
using IdxAbortProgress = IdxStatus (*)(IdxFile* file, double progress);

IdxStatus IdxBeginTransaction(IdxFile* file, int kind, IdxFile* mirror);
// how: 1 drop the log (pages freed); 2 empty its pages; 3 put it on the kept-log list (header 617).
IdxStatus IdxEndTransaction(IdxFile* file, int how);
// Undoes the logged changes, newest first, and frees the log; newKind 1..3 begins a new transaction.
IdxStatus IdxAbortTransaction(IdxFile* file, IdxAbortProgress progress, int newKind, IdxFile* mirror);
IdxStatus IdxMirrorCommit(IdxFile* file);
IdxStatus IdxTransactionState(IdxFile* file);

// A key number with a tree of its own (1..59); -1 when the key number still holds entries.
IdxStatus IdxAssignTree(IdxFile* file, std::uint32_t keyNumber, std::uint32_t tree);
IdxStatus IdxDropTree(IdxFile* file, std::uint32_t keyNumber);

// The page journal: another open data file that receives the former contents of every page an
// outermost write bracket changes. A file refused as interrupted (-40) is opened with
// IdxOpenForMaintenance and rolled back with IdxRestoreFromJournal, which also clears the marker.
// The journal keeps a page's former image when its cache block is first changed, so it needs the
// page cache: IdxAttachJournal refuses with -44 while the engine runs without one (IdxInitCache(0)),
// and -3 when either file is not open.
IdxStatus IdxAttachJournal(IdxFile* file, IdxFile* journal);
IdxStatus IdxRestoreFromJournal(IdxFile* file, IdxFile* journal);
// The same roll-back, but the in-update marker stays set: the caller checks the file it left
// (IdxVerify) before it clears the marker with IdxClearUpdateMarker, and otherwise leaves the file
// marked, with the journal that rolled it back beside it for a repairer. A second roll-back from
// the same journal writes the same pages again.
IdxStatus IdxRestoreFromJournalKeepingMarker(IdxFile* file, IdxFile* journal);
// What a roll-back from `journal` (opened for maintenance) would write back into `file`, read
// without changing either. In a journal with check values the check value comes first: a record
// that passes it and carries the header's stamp is whole (in the indexed layout also at the place
// its index names); one that passes it with another stamp ends the journal (an older bracket's);
// one that fails it, whatever its stamp, is the failed record, and the count ends before it.
// Nothing from the failed record on is written back, which is right only while the update wrote
// none of their pages. A record is flushed before its page is written, so a record torn by a power
// cut names a page that still holds what the record was made from; a page that no longer holds
// what a record's intact bytes say it held (a whole record's image, or the image its check value
// was made over) proves that record, and so every record before it, reached the disk whole: the
// failed record was damaged there and the journal is refused. Where neither can be shown (the
// bytes that would tell are themselves cut or damaged) the record may have been cut off: counted
// in `untold`. A journal of the unchecked layout is counted by stamp and node alone.
struct IdxJournalSurvey {
    bool checked = false;               // the records carry check values
    bool indexed = false;               // and their index (a dropped or doubled record is told)
    std::uint32_t records = 0;          // records 0..records-1 are written back
    std::uint32_t inPlace = 0;          // of those, records whose page already holds their image
    bool headerInPlace = false;         // the file holds the journal's header as a roll-back writes it
    std::int32_t failedRecord = -1;     // the record whose check value ended the count, or -1
    std::int32_t writtenAfter = -1;     // a record from the failed one on whose page the update wrote
    std::uint32_t untold = 0;           // records from the failed one on whose page cannot be judged
    std::int32_t misplacedRecord = -1;  // a whole record whose index is not its place, or -1
    bool headerDamaged = false;         // the header block fails its check value or names no layout
};
// 0 with the survey; -45 when the journal cannot roll the file back (header damaged, a record
// damaged after it reached the disk, a record dropped or doubled); -3 either file not open; a
// read's failure.
IdxStatus IdxSurveyJournal(IdxFile* file, IdxFile* journal, IdxJournalSurvey* survey);
// Whether `journal` (opened for maintenance) holds the update `file` was left in: its header is the
// file's as that update began, with the update's change counter (the file's on disk is that one or
// the one before), the same byte order and key types. A journal of another update, of another file,
// or one no update has written yet is not.
bool IdxJournalOfUpdate(const IdxFile* file, const IdxFile* journal);
// -40 when the open file holds the in-update marker (an update did not finish), 0 when it does not;
// -4 or a read's failure when the marker cannot be read.
IdxStatus IdxCheckUpdateMarker(IdxFile* file);
// Writes 0 over the marker and flushes: 0; -4 seek failed, -8 write failed, -1 flush failed or a
// flush of the file failed before (the marker is left then).
IdxStatus IdxClearUpdateMarker(IdxFile* file);
// Opens an existing file exclusively for repair only: roll-back from a journal, verify, salvage and
// re-index. The in-update marker is not checked (an interrupted file is what these calls repair) and
// no key descriptors are given. access 1 read-only, 2 read-write. Every other caller uses IdxOpen,
// which refuses an interrupted update.
IdxStatus IdxOpenForMaintenance(IdxFile* file, const char* name, int access);

// ==== verify, salvage, re-index, record copy =========================================================
// Maintenance of damaged files, run with the file closed by everyone else.
//
// Verification findings (the first one in file->verify.findingPage / findingCode; page -1 is the
// header):
enum : IdxStatus {
    IDX_FINDING_ROOT = -201,           // a tree's root unreadable, or the height is not its level + 1
    IDX_FINDING_FREE_BYTES = -202,     // free-byte count outside 0..1006
    IDX_FINDING_ENTRY_AREA = -203,     // entry count outside 0..143, entries past the area, nonzero tail
    IDX_FINDING_SAME_SIBLINGS = -204,  // right and left sibling are the same page
    IDX_FINDING_RIGHT_LINK = -205,     // right sibling below -1, or a node off the path of its level
    IDX_FINDING_LEFT_LINK = -206,      // left sibling below -1, or not the node before it on its level
    IDX_FINDING_PIECE_LENGTH = -207,   // a leaf entry with a negative piece length
    IDX_FINDING_CHILD_PAGE = -208,     // an inner entry's child negative or not below the next never-used
    IDX_FINDING_CHILD_LEVEL = -209,    // a child whose level is not its parent's level - 1
    IDX_FINDING_ENTRY = -210,       // key number outside 1..59, entry too short, leaf entry not found again
                                    // (also: in a tree the key map does not send its key to)
    IDX_FINDING_UNREADABLE = -211,  // a page that cannot be read
    IDX_FINDING_FREE_LIST = -212,   // a page of the free-page list that is not a free page
    IDX_FINDING_HEADER = -213,      // the header copy is inconsistent (roots, heights, page counts, free
                                    // list head, user-data length, a key mapped to a tree not in use)
    IDX_FINDING_ORDER = -214,       // entries out of order, or a tree not ending on a last piece
};

// Progress of verify, re-index and salvage: called before each page read with the block (the
// verified file, the re-index source, the damaged file) and a running count; setting the block's
// abortRequest to a nonzero value stops the facility, which returns that value.
using IdxMaintenanceProgress = void (*)(IdxFile* file, std::uint32_t count);
// Receives every finding of IdxVerifyEach: page (-1 header) and code.
using IdxFindingSink = void (*)(void* context, std::int32_t page, IdxStatus code);

// 0 sound; -1 with the first finding in the block; the abort request; -102 bracket locks. Reads only:
// the file stays byte for byte unchanged, and a read-only open can be verified.
IdxStatus IdxVerify(IdxFile* file, IdxMaintenanceProgress progress);
IdxStatus IdxVerify(IdxFile* file);
// The same, reporting every finding to the sink: after a finding inside a tree the walk goes on with
// the next tree and the free-page list (a damaged header ends it).
IdxStatus IdxVerifyEach(IdxFile* file, IdxMaintenanceProgress progress, IdxFindingSink sink, void* context);

// Order repair: entries that break the entry order are cut out (with the pieces of their record seen
// before them) and moved into the target file, created new; without a target name into a side file
// "<source>.cut" (".cut1".. ".cut9" when taken), never dropped. 0 nothing out of order; -13 entries
// were moved or a tree cannot be walked; the abort request; file-layer failures.
IdxStatus IdxReindex(const char* source, const char* target, const IdxKeyDesc* keys,
                     IdxMaintenanceProgress progress);

// What a salvage found and recovered.
struct IdxSalvageSummary {
    std::uint32_t pagesRead;          // pages read from the damaged file
    std::uint32_t leafPages;          // sound leaf pages whose entries were taken
    std::uint32_t damagedPages;       // leaf pages skipped as damaged, destroyed leaves the trees name
    std::uint32_t logPages;           // transaction log pages recorded for replay
    std::uint32_t entriesRecovered;   // leaf entries added to the new file
    std::uint32_t duplicatesSkipped;  // entries found twice (stale copies, copied leaves), added once
    // Whole-record salvage (IdxSalvageToNewFiles):
    std::uint32_t recordsRecovered;   // records placed whole in the new file
    std::uint32_t recordsSetAside;    // records that could not be placed whole (into the side file)
    std::uint32_t piecesSetAside;     // their pieces, and older pieces beyond a record's last one
    std::uint32_t headerGuessed;      // 1: the header's signature was damaged, its values taken as stored
    std::uint32_t unknownPages;       // destroyed pages skipped that held no records (inner nodes)
    std::uint32_t undecidedPages;     // destroyed pages nothing names while a leaf chain is not whole:
                                      // whether they held records cannot be told
    std::uint32_t headerLost;         // 1: the header could not be read, none of its values was taken
    std::uint32_t recordsCounted;     // the damaged header's record count (numbered records, key 58)
    std::uint32_t numberedRecovered;  // numbered records recovered (whole, or first pieces added)
    std::uint32_t numberedSetAside;   // numbered records set aside
    std::uint32_t recordsLost;        // numbered records the header counts of which nothing was found
    std::uint32_t copiedPages;        // leaves in use repeating another leaf's entries (a page written
                                      // over with a copy of another): counted in damagedPages too
    std::uint32_t contestedPlaces;    // places (record and piece number) two different pieces claim
    std::uint32_t piecesLeftOut;      // entry by entry (IdxSalvageToNewFileWithSummary): copies of
                                      // contested places kept nowhere (a place holds one piece)
    std::uint32_t claimsKept;         // whole-record salvage: pieces kept in the side file as claims
    std::uint32_t pagesCounted;       // the damaged header's page count, when the file holds fewer
    std::uint32_t pagesMissing;       // pages it counts past the file's end (never read)
    std::uint32_t pagesUnreadable;    // pages before the file's end whose read failed: what they held
                                      // is lost; the scan goes on past them up to the header's page
                                      // count (without a header it ends at the first)
    std::int32_t firstUnreadable;     // the first of them (when pagesUnreadable is not 0)
};

// A whole-record salvage keeps, as claims in the side file, the pieces that cannot lie at their own
// place there: every claimant of a place whose own piece cannot be told (two different pieces claim
// it), and a piece set aside whose place in the side file another one holds already. A claim is a
// record of key number 56 under the text key "CLAIM", at record position 1, 2, ... in the order kept:
//
//  offset  size      meaning
//  0       L + 1     the claimant's leaf entry as the damaged file held it (length L, key number,
//                    piece tag, record position, key value, piece; entry layout of idx_layout.h),
//                    its record position and key value in the side file's byte order
//
// so that, once it is known whose it is, it goes into the new file as it is (a raw entry insert).
constexpr std::uint32_t kIdxSalvageClaimKey = 56;
constexpr char kIdxSalvageClaimText[] = "CLAIM";

// Told of every record a whole-record salvage sets aside, or of which it sets a piece aside (a record
// two different pieces claim a place in): key number, record position and why.
using IdxSalvageCutSink = void (*)(void* context, std::uint32_t keyNumber, std::uint32_t position,
                                   const char* reason);

// Salvage into a target the caller created (exclusive): every readable leaf entry re-added, logs
// replayed into a kind-3 transaction of the target; the target is closed. byteOrder: 1 machine order,
// 2 big-endian, 3 machine order. 0 or the first failure (-30 a damaged leaf page, a destroyed page the
// trees name as a leaf, or a leaf in use repeating another's entries was met, the scan went on); -32
// bad byte order; -10 the damaged file cannot be opened; -115 a log that cannot be replayed; -4 a
// replay entry missing. Of two different entries for one place, the first found is added.
IdxStatus IdxSalvage(const char* damaged, IdxFile* target, int byteOrder, IdxMaintenanceProgress progress);
IdxStatus IdxSalvage(const char* damaged, IdxFile* target, int byteOrder);
// The whole-file variant: creates the target (machine order) with the given key descriptors or ones
// built from the damaged header's key types, takes over record numbers, record count, user data and
// separate trees. -10 / -11 the damaged or the new file cannot be opened or created; -29 it exists.
IdxStatus IdxSalvageToNewFile(const char* damaged, const char* target, const IdxKeyDesc* keys);
IdxStatus IdxSalvageToNewFileWithSummary(const char* damaged, const char* target, const IdxKeyDesc* keys,
                                         IdxSalvageSummary* summary);
// The whole-file salvage by whole records: every record whose pieces are all found goes into the new
// file `target`; every other one, with the pieces found, into the side file `side` (created the first
// time one is needed; an existing one gives -29), each reported to `sink` (or none) with its reason.
// Of two different copies of a piece, the one on a page in use (below the next never-used page) wins
// over one past them, then the one the damaged tree still reaches; two on pages in use contest the
// place: the one that fits the record's other pieces is kept and the other set aside, and when that
// cannot be told the record is set aside with every claimant of that place kept as a claim
// (summary->contestedPlaces, claimsKept; kIdxSalvageClaimKey).
// A header whose signature alone is damaged still gives its key types, trees and counts
// (summary->headerGuessed).
IdxStatus IdxSalvageToNewFiles(const char* damaged, const char* target, const char* side,
                               const IdxKeyDesc* keys, IdxSalvageSummary* summary, IdxSalvageCutSink sink,
                               void* context);

// Descriptors of one record for IdxCopyRecords: the source, the record's flag byte and its running
// index (from 0); nothing ends the copy with -42.
using IdxCopyDescriptors = const IdxFieldDesc* (*)(IdxFile* source, std::uint8_t flag, std::uint32_t index);
// Copies the records of key 58 with their field keys and record numbers. 0 or the first failure;
// -2 neither descriptors nor callback; -28 a record longer than the buffer; -42 no descriptors.
IdxStatus IdxCopyRecords(IdxFile* source, IdxFile* target, std::uint8_t* buffer, std::int32_t size,
                         const IdxFieldDesc* fixed, IdxCopyDescriptors descriptors);
