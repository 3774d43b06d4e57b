// The control block of one open data file of the index file engine, and the engine's status codes.
//
// The engine allocates no control blocks: callers keep them (the expense library keeps a table of 8)
// and pass one to every operation. Operations take their arguments partly in the "call fields" of the
// block and leave their results there; every operation also returns its status and stores it in the block.
// The block is a plain record: an all-zero block counts as not open.
#pragma once

#include <cstdint>

#include "win_types.h"

struct IdxCursor;  // per-key-number cursor, made on first use by the key operations

// Engine status: 0 success; 1 and 2 successes of a find that stopped on another entry; negative failures.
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
    IDX_ERR_DAMAGED_NODE = -30,
    IDX_ERR_PAGE_BEYOND_UNUSED = -31,
    IDX_ERR_BAD_BYTE_ORDER = -32,
    IDX_ERR_READ_ONLY = -33,
    IDX_ERR_NO_MEMORY = -34,
    IDX_ERR_KEY_TYPE = -35,
    IDX_ERR_SEGMENT_TABLE = -37,
    IDX_ERR_IN_UPDATE = -40,
    IDX_ERR_TXN_NEEDS_MODE_4 = -41,
    IDX_ERR_COPY_NO_CALLBACK = -42,
    IDX_ERR_NEGATIVE_PAGE = -43,
    IDX_ERR_SHARED_OPEN_LOCKS = -101,
    IDX_ERR_BRACKET_LOCKS = -102,
    // -104 .. -107: record locks, named with the key operations (idx_keyops.h)
    IDX_ERR_NO_USER_SLOT = -109,
    IDX_ERR_UPDATE_LOCK = -110,
    IDX_ERR_TXN_OTHER_USER = -111,
    IDX_ERR_TXN_LOG_WAITING = -112,
    IDX_ERR_TXN_LOG_EMPTY = -113,
    IDX_ERR_TXN_NOTHING_TO_UNDO = -114,
    IDX_ERR_TXN_BAD_STEP = -115,
};

// Geometry and fixed values of the data-file format (see idx_layout.h for the byte tables).
constexpr int kIdxPageSize = 1024;
constexpr int kIdxHeaderRecordSize = 621;
constexpr int kIdxKeyNumbers = 61;  // per-key tables cover key numbers 0..60
constexpr int kIdxTrees = 59;       // trees 1..59 besides tree 0
constexpr int kIdxUserDataMax = 100;
constexpr int kIdxCurrentEntrySize = 256;
constexpr int kIdxMaxLevels = 20;  // length of the descent path
constexpr int kIdxFileNameSize = 256;
constexpr std::uint16_t kIdxInUpdateMarker = 13245;  // 0x33BD at bytes 1010..1011 while an update runs

// Verification findings and counters (verify facility) and transaction/journal state (transactions
// facility). Kept in the block so those facilities need no storage of their own.
struct IdxVerifyState {
    std::int32_t findingPage;  // page of the last finding, -1 for the header
    std::int32_t findingCode;  // -201 .. -214, 0 none
    std::uint32_t pagesSeen;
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

// Control block of one open data file. Field order follows the engine's documented layout; the guard
// bytes spell V A L I D A T E and are written together with the state byte.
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
    // failed, including the flushes whose answer IdxOsFlush otherwise ignores. Data written before
    // such a flush may never have reached the disk, so the in-update marker must stay on disk:
    // IdxClearUpdateMarker refuses to clear it while this is set. Cleared by open and create
    // (IdxResetFlushFailure). See idx_os.h.
    IdxStatus flushFailure;
};

// Result of the last header, page or marker input/output and bracket begin, engine-wide.
extern IdxStatus IdxLastStatus;

// Writes the eight guard bytes and the state byte ('O' or 'C').
void IdxSetState(IdxFile* file, std::uint8_t state);
// 'O' when every guard is in place and the state is 'O'; 'C' when the state is 'C'; 'I' otherwise.
char IdxCheckOpen(const IdxFile* file);
