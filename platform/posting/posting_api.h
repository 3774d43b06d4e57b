// The desktop finance program's posting library, POSTSHIM (libPOSTSHIM.so): a posting session
// with the program's data, through which a conduit posts transactions as text records and
// extracts the accounts, categories and classes as text.
//
// The library is known by the ordinals of its entry points. ELF has no ordinals, so each entry
// point has a name; callers link against the library at load time and call the names:
//
// | ordinal | entry point              | what it does                                         |
// |---------|--------------------------|------------------------------------------------------|
// | 101     | PostShimCloseSession     | ends a session, frees the texts it still holds       |
// | 102     | PostShimOpenSession      | opens a session with the program's data              |
// | 103     | PostShimPostRecord       | posts one transaction record into the journal        |
// | 104     | PostShimPasswordNeeded   | 1 when the program's data needs a password           |
// | 105     | PostShimFreeBuffer       | frees a text handed out by PostShimExtract            |
// | 106     | PostShimExtract          | accounts, categories and classes as text             |
// | 107     | PostShimSetTemplates     | the templates PostShimExtract formats with           |
// | 108     | PostShimCheckJournal     | keeps the journal whole, counts the records in it    |
// | 109     | PostShimLastFileError    | the file and the cause of the last file error        |
// | 110     | PostShimJournalChecks    | as 108, with a check value of each record from one on |
//
// Every entry point returns one of the POSTSHIM_* numbers below (PostShimPasswordNeeded: 1 or 0,
// or POSTSHIM_INVALID_SESSION). Texts are zero-terminated 8-bit strings.
//
// Where the data is: the cookie file given to PostShimOpenSession (a Windows-style or POSIX path,
// mapped through hhs::ToPosixPath) holds the line "DataFolder=<folder>" naming the program's
// data folder. See posting_store.h for the files of that folder.
#pragma once
#include <cstdint>

#include "win_types.h"

#define POSTSHIM_API extern "C" __attribute__((visibility("default")))

// Results, with the texts callers show for them.
constexpr long POSTSHIM_OK = 0;                   // "OK"
constexpr long POSTSHIM_NEEDS_PASSWORD = 1;       // "File needs a password"
constexpr long POSTSHIM_BAD_PARAMETER = 2;        // "Bad Parameter passed to Mervane Interface"
constexpr long POSTSHIM_GENERIC_ERROR = 3;        // "Generic Mervane Interface Error"
constexpr long POSTSHIM_INTERNAL_ERROR = 4;       // "Internal Mervane Error"
constexpr long POSTSHIM_OUT_OF_MEMORY = 5;        // "Out of Memory"
constexpr long POSTSHIM_MISSING_LIBRARY = 6;      // "Could not load a required Mervane DLL"
constexpr long POSTSHIM_INVALID_SESSION = 7;      // "Invalid Mervane session"
constexpr long POSTSHIM_INVALID_PASSWORD = 8;     // "Invalid Mervane password"
constexpr long POSTSHIM_FILE_MISSING = 9;         // "Mervane file does not exist"
constexpr long POSTSHIM_FILE_IN_USE = 10;         // "File is currently in use"
constexpr long POSTSHIM_FILE_DAMAGED = 11;        // "File is damaged - run Mervane 99 to repair"
constexpr long POSTSHIM_FILE_NEEDS_CONVERT = 12;  // "File needs to be converted to Mervane 99 - ..."
constexpr long POSTSHIM_FILE_ERROR = 13;          // "Generic Mervane file error"
// Beyond the program's own numbers: the disk of the data folder is full (a post, or the cut of a
// record cut off at the journal's end, could not be stored in the journal "posted.jnl").
constexpr long POSTSHIM_DISK_FULL = 14;

// The extraction templates. The record is eight words on the original 32-bit platform (32 bytes);
// here its pointers are 8 bytes, and `size` holds sizeof(PostShimTemplates).
//   account:  ten conversions, %d %s five times: id, name, id, type, id, balance, id, date, id, limit
//   category: four conversions, %d %s twice: id, name, id, "E" (expense) or "I" (income)
//   class:    two conversions, %d %s: id, name
//   the three field formats: one %d each
// Only %d, %s and %% are accepted; any other template is refused with POSTSHIM_BAD_PARAMETER.
struct PostShimTemplates {
    DWORD size;
    const char* account;
    const char* accountField;
    const char* category;
    const char* categoryField;
    const char* klass;
    const char* classField;
    DWORD reserved;  // 0
};

// 102: opens a session; *session receives its handle (never 0). `instance` is the caller's
// library handle, `reserved` "", `caller` the name of the calling export, `cookiePath` the
// cookie file, `flags` 0.
POSTSHIM_API long PostShimOpenSession(DWORD* session, void* instance, const char* reserved,
                                      const char* caller, const char* cookiePath, DWORD flags);
// 101
POSTSHIM_API long PostShimCloseSession(DWORD session);
// 103: posts a record of lines "key=value<*>"; it is in the journal, flushed, when 0 returns.
POSTSHIM_API long PostShimPostRecord(DWORD session, const char* record);
// 104: `reserved` 0.
POSTSHIM_API long PostShimPasswordNeeded(DWORD session, DWORD reserved);
// 105
POSTSHIM_API long PostShimFreeBuffer(DWORD session, char* text);
// 106: `password` is needed when 104 answered 1 (else it may be null); the three texts are owned
// by the session until freed with 105 or the session closes. `reserved1`/`reserved2` 0.
POSTSHIM_API long PostShimExtract(DWORD session, DWORD reserved1, const char* password, char** accounts,
                                  char** categories, char** classes, DWORD reserved2);
// 107
POSTSHIM_API long PostShimSetTemplates(DWORD session, const PostShimTemplates* templates);
// 108: removes a record cut off part way or torn at the journal's end (a post that failed, was
// killed or lost some of its sectors to a power cut while it wrote), then *records receives the number of
// records the journal holds. A caller that noted the count before posting a series of records learns from it
// how many of them are in. POSTSHIM_DISK_FULL when the cut found no room on the journal's disk.
POSTSHIM_API long PostShimCheckJournal(DWORD session, DWORD* records);
// 110: as 108, and checks[i] receives the check of record `first` + i (counted from 0) as it was
// posted: CRC-32 (hhs/crc32.h) of its text with its lines ending in "\n", as PostShimPostRecord
// took it. As many as there are records from `first` on, at most `room`; none when the journal
// holds no more than `first`. A caller that kept the checks of a series of records it posted
// learns from them which of the records after where it began are its own.
POSTSHIM_API long PostShimJournalChecks(DWORD session, DWORD first, DWORD* checks, DWORD room,
                                        DWORD* records);
// 109: after a call of the session that returned POSTSHIM_FILE_ERROR or POSTSHIM_DISK_FULL, the
// file it could not read or write (as the data folder names it, zero-terminated and cut to
// `pathSize`) and the cause as a Windows error code (win_file.h: ERROR_ACCESS_DENIED,
// ERROR_WRITE_FAULT, ERROR_DISK_FULL, ...); *error 0 and an empty path when the session's last
// call met no file error. Those two results stay what they are for every cause; this tells which.
// With `session` 0: the same of the last PostShimOpenSession that failed (one that failed with
// POSTSHIM_FILE_ERROR names the file it could not read or look for).
POSTSHIM_API long PostShimLastFileError(DWORD session, DWORD* error, char* path, DWORD pathSize);
