// The handheld sync interface that conduits call during a synchronisation: databases and records
// of the handheld, the HotSync log and the user data of the sync root folder.
//
// Library: hhsync (shared; every conduit and the host link the same copy, so the session the host
// chooses is the one the conduits see). All calls are synchronous, run on the caller's thread and
// return 0 for success, else one of the SYNC_ERR_* values below (the UserData calls say otherwise
// where they differ).
//
// Where the handheld lives (chosen by the host, see sync_host.h):
//   - handheld folder: one file per handheld database in the standard handheld database format
//     (see pdb_format.h). Set with hhs::sync::ConfigureSession, else env HHS_HANDHELD_DIR.
//     A database named N lives in hhs::ToSafeFileName(N) + ".pdb"; files of other names
//     ending in ".pdb" are found by the name in their header.
//   - sync root folder (HotSync root): holds the users file "users.txt" (format in user_data.cpp)
//     and one folder per user. Env HHS_SYNC_ROOT.
//   - user folder: receives the log file "HotSync.log". Env HHS_USER_DIR.
// Paths may be Windows-style ("c:\PktMervane\"); they go through hhs::ToPosixPath.
//
// Every database call needs a registered conduit (SyncRegisterConduit); without one it fails with
// SYNC_ERR_NOT_REGISTERED. Unregistering closes (and stores) the databases the conduit left open.
//
// A change to an open database is durable when the call that made it returns: it is appended to
// the database's change log beside its file (see sync_durability.h), which the next open or the
// next BeginSync applies if the process dies. The file itself is written only whole, atomically
// (temporary file, flush, rename), when the database is closed, when its sync flags are reset,
// when its deleted records are purged and when the conduit unregisters; each of those folds the
// log in. A database created in this synchronisation has no file until it is first stored: a
// crash before that leaves nothing. When a write fails the call fails: a change, reset or purge
// leaves the database as it was before the call; a failed close still closes the handle, the
// file keeps its old content, and the changes to a database that had a file stay in its log.
//
// Only regular files are read (checked on the open descriptor, without waiting on a FIFO), and
// only as large as the format can hold: a record or block over 65535 bytes is damage.
//
// Record addressing: a record's index counts only records NOT marked deleted (attribute 0x80), in
// the order they were added; marking a record deleted takes it out of the index sequence at once,
// so the next record takes its index. Records keep their place when rewritten. A record marked
// deleted stays readable by id until SyncPurgeDeletedRecords removes it.
//
// The structs below carry the fields of the handheld sync interface in its order; the comments give
// each field's offset in the interface's packed 32-bit layout. They are ordinary, naturally aligned
// C++ structs: they only pass between a conduit and this library inside one process, never
// through a file or a socket, and packed members would be misaligned (a reference to one, as
// std::min or push_back take, is undefined behaviour). On this 64-bit machine a buffer pointer
// takes 8 bytes anyway, so the stated sizes (28, 52, 44, 78 bytes) would hold only for the
// fields before the pointer. Reserved fields are 0.
#pragma once
#include <cstddef>
#include <cstdint>

#include "win_types.h"

#define HHS_SYNC_API __attribute__((visibility("default")))

// ---- Results -------------------------------------------------------------------------------
constexpr long SYNC_ERR_NONE = 0;
constexpr long SYNC_ERR_GENERAL = 0x4001;           // unexpected failure
constexpr long SYNC_ERR_NOT_FOUND = 0x4002;         // database, record, card, user or app-info block missing
constexpr long SYNC_ERR_BAD_ARGUMENT = 0x4003;      // null pointer, name too long, category > 15, ...
constexpr long SYNC_ERR_BAD_HANDLE = 0x4004;        // database or conduit handle not open
constexpr long SYNC_ERR_TOO_MANY_OPEN = 0x4005;     // more than SYNC_MAX_OPEN_DATABASES open
constexpr long SYNC_ERR_BUFFER_TOO_SMALL = 0x4006;  // record or block larger than the caller's buffer
constexpr long SYNC_ERR_NO_MEMORY = 0x4007;
constexpr long SYNC_ERR_FILE_IO = 0x4008;           // the database file could not be read or written
constexpr long SYNC_ERR_DAMAGED_DATABASE = 0x4009;  // the database file is not a valid database
constexpr long SYNC_ERR_NOT_REGISTERED = 0x400A;    // no conduit registered
constexpr long SYNC_ERR_ALREADY_EXISTS = 0x400B;    // 16395: create found a database of that name
constexpr long SYNC_ERR_NO_MORE_RECORDS = 0x400C;   // read next: the walk is over
constexpr long SYNC_ERR_ALREADY_OPEN = 0x400D;      // the database is open through another handle
constexpr long SYNC_ERR_READ_ONLY = 0x400E;         // a change through a handle opened without write mode
constexpr long SYNC_ERR_NOT_CONFIGURED = 0x400F;    // no handheld folder chosen by the host
constexpr long SYNC_ERR_UNSUPPORTED = 0x4010;       // e.g. a resource database
constexpr long SYNC_ERR_BUSY = 0x4011;              // another synchronisation holds the folders
constexpr long SYNC_ERR_DISK_FULL = 0x4012;  // a change could not be stored: the handheld folder is full

// ---- Constants -----------------------------------------------------------------------------
constexpr BYTE SYNC_MODE_READ = 0x80;
constexpr BYTE SYNC_MODE_WRITE = 0x40;
constexpr BYTE SYNC_MODE_READ_WRITE = 0xC0;  // the mode the conduits use

constexpr BYTE SYNC_REC_DELETED = 0x80;
constexpr BYTE SYNC_REC_DIRTY = 0x40;
constexpr BYTE SYNC_REC_BUSY = 0x20;
constexpr BYTE SYNC_REC_SECRET = 0x10;
constexpr WORD SYNC_MAX_CATEGORY = 15;  // the file format keeps 4 bits of category

// Database flags (create record flags, database-list entry flags, file header attributes).
constexpr WORD SYNC_DB_RESOURCE = 0x0001;  // resource database: listed, cannot be opened
constexpr WORD SYNC_DB_READ_ONLY = 0x0002;
constexpr WORD SYNC_DB_MODIFIED = 0x0004;  // list entry: changed since the last reset of its sync flags
constexpr WORD SYNC_DB_BACKUP = 0x0008;

constexpr int SYNC_MAX_OPEN_DATABASES = 16;
constexpr std::size_t SYNC_DB_NAME_SIZE = 32;   // 31 characters and the terminating zero
constexpr DWORD SYNC_MAX_RECORD_SIZE = 0xFFFF;  // a record must fit a 16-bit buffer size

// Four-character code as a 32-bit number, first character in the top byte: SyncFourCC("TEXt").
constexpr DWORD SyncFourCC(const char (&code)[5]) {
    return (DWORD(BYTE(code[0])) << 24) | (DWORD(BYTE(code[1])) << 16) | (DWORD(BYTE(code[2])) << 8) |
           DWORD(BYTE(code[3]));
}

// Record descriptor. In: handle; recordId (read by id, write: 0 = new record, else the record to
// replace); index (read by index); buffer and bufferSize (reads: room for the data, nullptr = only
// the fields; write: bufferSize 0 or at least recordSize). Write also takes attributes (stored as
// given, only bits 0xF0 count, so 0x40 marks the record dirty and leaving it out clears it),
// category (0..15) and recordSize (the data length, at most SYNC_MAX_RECORD_SIZE).
// Out (reads): recordId, index, attributes, category, recordSize; write: recordId of a new record.
struct SyncRecordDesc {
    BYTE handle;       // +0
    DWORD recordId;    // +1  (24 bits are stored)
    WORD index;        // +5
    BYTE attributes;   // +7
    WORD category;     // +8
    BYTE reserved[4];  // +10
    DWORD recordSize;  // +14
    WORD bufferSize;   // +18
    BYTE* buffer;      // +20 (8 bytes here)
};

// Create record.
struct SyncCreateDbParams {
    BYTE handle;       // +0 out: handle of the new database, open read-write
    DWORD creator;     // +1 four-character code
    DWORD flags;       // +5 SYNC_DB_* (8 = backup); SYNC_DB_RESOURCE is refused
    BYTE card;         // +9 only card 0 exists
    char name[32];     // +10 1..31 characters, zero-terminated
    DWORD type;        // +42 four-character code
    WORD version;      // +46
    BYTE reserved[4];  // +48
};

// Application-info request. Read: the block is copied into buffer when it fits bufferSize, and
// bytesToWrite receives its size (also when it does not fit: SYNC_ERR_BUFFER_TOO_SMALL, nothing
// copied); dbName receives the database name. Write: bytesToWrite bytes of buffer become the block
// (0 removes it); bufferSize, when not 0, must be at least bytesToWrite.
struct SyncAppInfoRequest {
    char dbName[32];    // +0
    WORD bufferSize;    // +32
    WORD bytesToWrite;  // +34
    BYTE* buffer;       // +36 (8 bytes here)
};

// Database-list entry.
struct SyncDbListEntry {
    BYTE reserved0[4];   // +0
    WORD flags;          // +4 SYNC_DB_* of the file header; SYNC_DB_MODIFIED as described above
    DWORD type;          // +6
    char name[32];       // +10
    DWORD creator;       // +42
    BYTE reserved1[32];  // +46
};

// Card information. In: cardNo. Out: ramDbCount, the number of databases on the card.
struct SyncCardInfo {
    BYTE cardNo;         // +0
    BYTE reserved0[86];  // +1
    WORD ramDbCount;     // +87
};

extern "C" {

// ---- Conduit registration ------------------------------------------------------------------
// Registers the calling conduit for this synchronisation; *handle receives its handle. Fails with
// SYNC_ERR_NOT_CONFIGURED when the host chose no handheld folder, and with SYNC_ERR_BUSY when
// another process synchronises the same folders (see hhs::sync::BeginSync).
HHS_SYNC_API long SyncRegisterConduit(DWORD* handle);
// Ends the registration; closes every database still open, storing its changes.
HHS_SYNC_API long SyncUnregisterConduit(DWORD handle);

// ---- Databases -----------------------------------------------------------------------------
// Opens the database `name` on `card` (only 0) with SYNC_MODE_* `mode`; reads its file.
// SYNC_ERR_NOT_FOUND when there is none, SYNC_ERR_DAMAGED_DATABASE when its file is not valid or
// when the file named after it holds another database (logged, code 8) and no other file holds
// it, SYNC_ERR_ALREADY_OPEN when another handle has it open. Opening restarts the read-next walk.
HHS_SYNC_API long SyncOpenDatabase(const char* name, int card, BYTE* handle, BYTE mode);
// Creates an empty database (no records, no app-info block) and opens it read-write.
// SYNC_ERR_ALREADY_EXISTS (16395) when a database of that name exists; SYNC_ERR_DAMAGED_DATABASE
// when the file named after it holds another database (logged once, code 8): no second file is
// made beside it.
HHS_SYNC_API long SyncCreateDatabase(SyncCreateDbParams* params);
HHS_SYNC_API long SyncCloseDatabase(BYTE handle);
// Lists the databases of `card`, sorted by name, from `firstIndex` on; `ram` must be TRUE (the
// card has no ROM databases). In: *count = room in `entries`; out: entries filled.
// SYNC_ERR_NOT_FOUND when no database lies at or after firstIndex. Damaged files are left out;
// each is logged once per session with its file name and the reason (code 8).
HHS_SYNC_API long SyncReadDatabaseList(BYTE card, WORD firstIndex, BOOL ram, SyncDbListEntry* entries,
                                       WORD* count);
// Clears the dirty mark of every record and the database's modified flag.
HHS_SYNC_API long SyncResetSyncFlags(BYTE handle);

// ---- Records -------------------------------------------------------------------------------
HHS_SYNC_API long SyncWriteRecord(SyncRecordDesc* record);
// Reads the record of record->recordId (also one marked deleted).
HHS_SYNC_API long SyncReadRecordById(SyncRecordDesc* record);
// Reads the record at record->index (records not marked deleted only).
HHS_SYNC_API long SyncReadRecordByIndex(SyncRecordDesc* record);
// Next record of a walk over every record not marked deleted, in index order; the walk starts
// when the database is opened. With a buffer the data is copied as for the other reads.
// SYNC_ERR_NO_MORE_RECORDS when the walk is over.
HHS_SYNC_API long SyncReadNextRecord(SyncRecordDesc* record);
HHS_SYNC_API long SyncReadAppInfo(BYTE handle, SyncAppInfoRequest* request);
HHS_SYNC_API long SyncWriteAppInfo(BYTE handle, SyncAppInfoRequest* request);
// Removes the records marked deleted.
HHS_SYNC_API long SyncPurgeDeletedRecords(BYTE handle);
// Removes every record.
HHS_SYNC_API long SyncDeleteAllRecords(BYTE handle);
// Number of records not marked deleted (the records reachable by index).
HHS_SYNC_API long SyncGetDBRecordCount(BYTE handle, WORD* count);
// 0 when card info->cardNo exists (only card 0), with ramDbCount filled; else SYNC_ERR_NOT_FOUND.
HHS_SYNC_API long SyncReadSingleCardInfo(SyncCardInfo* info);

// ---- HotSync log ---------------------------------------------------------------------------
// Adds one line with its activity code (-1 plain, 8 error, ... 19 start, 20/21 end) to the log of
// this synchronisation: kept in memory in order, appended to "HotSync.log" in the user folder
// and passed to the host's observer. Works also when no conduit is registered. `flags` is 0.
HHS_SYNC_API long LogAddLine(const char* text, int activity, int flags);

// ---- User data of the sync root folder -----------------------------------------------------
// Users come from "users.txt" in the sync root folder. A user name holds at most 98 characters
// (buffer of 99), a folder name at most 258 (buffer of 259); longer entries are refused when the
// file is read. Size arguments: in = room in the buffer (including the terminating zero),
// out = length of the text written (without zero), or on SYNC_ERR_BUFFER_TOO_SMALL the room
// needed; a size of 0 or a buffer that is too small gets nothing written.
// Number of users (>= 0), or a negative value when the users file cannot be read; the cause (a
// file error code of win_file.h) is then the thread's last error.
HHS_SYNC_API int UserDataGetUserCount();
// Id of the user at `index` (0-based, file order).
HHS_SYNC_API long UserDataGetUserId(int index, DWORD* id);
// Name of user `id`; 0 = found.
HHS_SYNC_API long UserDataGetUserName(DWORD id, char* buffer, short* size);
// Folder name of user `id` as given in the users file (relative to the sync root unless
// absolute); result > 0 (the length) = found, else 0 or a negative error.
HHS_SYNC_API long UserDataGetUserFolder(DWORD id, char* buffer, short* size);
// The sync root folder (POSIX path); result > 0 (the length) = found.
HHS_SYNC_API long UserDataGetRootFolder(char* buffer, short* size);
// The identity of the handheld of this session, for a conduit that must tell whether what it
// left in flight came from the same handheld: its folder as an absolute POSIX path. Result > 0
// (the length) = known; 0 when no handheld folder is configured; -SYNC_ERR_BUFFER_TOO_SMALL
// (with `size` the room needed) when it does not fit (at most 4095 characters are given).
HHS_SYNC_API long SyncReadHandheldIdentity(char* buffer, short* size);
// Id of the user whose folder is `folder` (its folder name, or a full path of it); 0 = found.
HHS_SYNC_API long UserDataGetIdFromFolder(const char* folder, DWORD* id);

// Short English text for a SYNC_ERR_* value (for host messages).
HHS_SYNC_API const char* SyncErrorText(long error);

}  // extern "C"
