// CDbDataFile: one open expense data file between the object model and the index file engine.
//
// It takes one of the library's eight engine control blocks, opens the file exclusively in write
// mode 4 (pages reach the disk at the end of each outermost write bracket), checks the file
// header's format version, owns the 1024-byte record buffer through which every record of the file
// is packed and unpacked, and turns every failure status into an exception (ReportError).
//
// Open (path, flags):
//   1. count 0: all eight slots free; remember the database
//   2. eight files open: CUserException, nothing taken; else count this file, take the first slot
//   3. record buffer (DB_ERR_NO_MEMORY), header object
//   4. engine open: share 'E', read-write, key description {5: text, 6: text}; a file refused as
//      interrupted (-40) is rolled back from its page journal when it has one, and opened again
//   5. -1 with DB_OPEN_CREATE and no such file: engine create (little-endian)
//   6. still failing: -1 becomes -4; ReportError
//   7. write mode 4, a fresh page journal attached (db_page_journal.h; its failure is raised)
//   8. created: header Init + Write, else header Read
//   9. major version above 3: -1003; 10. below 3 without DB_OPEN_ANY_VERSION: close, -1002
//  11. free disk space below 256 KiB: DB_ERR_LOW_DISK, which raises nothing
// A failed open keeps what it took until Close or the destructor releases it; nothing of a refused
// open reaches the disk: until Open has returned, Close and the destructor let go of the engine
// file without the write of its close (the change counter and header stay as they are on disk).
//
// Close releases the slot, the count, the buffer, the header and the engine block whatever the
// engine's close reports, then raises that failure; the destructor never raises.
#pragma once

#include <cstdint>
#include <memory>

#include "cl_exception.h"
#include "cl_object.h"
#include "cl_string.h"
#include "db_status.h"
#include "win_types.h"

struct IdxFile;
class CDbDatabase;
class CDbFileHeader;
class CDbPageJournal;

// The library's exception for every status without a file or memory meaning. One instance lives as
// long as the library; handlers that catch it never free it (Delete() leaves it alone).
class CIndexException : public CException {
    DECLARE_DYNAMIC(CIndexException)
public:
    CIndexException() : CException(FALSE) {}

    // The library-wide instance.
    static CIndexException* Instance();

    // Status code of the failure that raised it last (kept for diagnostics; 0 before the first).
    int m_lastStatus = 0;
};

class CDbDataFile : public CObject {
public:
    static constexpr int kRecordBufferSize = 1024;
    static constexpr int kControlBlocks = 8;

    CDbDataFile();
    // Releases what the file holds like Close, but never raises: a failure is dropped.
    ~CDbDataFile() override;
    CDbDataFile(const CDbDataFile&) = delete;
    CDbDataFile& operator=(const CDbDataFile&) = delete;

    void Open(CDbDatabase* database, const char* path, unsigned flags);
    // Releases everything; a failure of the engine's close is raised after the release.
    void Close();
    // Releases everything without writing to the file, for an open refused after the engine opened
    // it: the file stays byte for byte as the open found it. Every bracket that ended is on disk
    // already; no bracket may be open. Never raises.
    void Abandon();

    // Maps a status to its exception (table in db_status.h); codes that mean nothing return.
    static void ReportError(int code);

    // The write bracket of buffering. In write mode 4 the end of the outermost bracket is where the
    // pages reach the disk, so a failure of either end is raised through ReportError.
    void BeginWrite();
    void EndWrite();

    CDbFileHeader* GetHeader() const { return m_header; }
    CDbDatabase* GetDatabase() const { return m_database; }
    const CString& GetPath() const { return m_path; }
    bool IsOpen() const { return m_open != 0; }

    // The engine control block of this file (its slot in the library's table) and the record
    // buffer of every pack, unpack and key operation. Both exist only while the file holds a slot.
    IdxFile* GetControlBlock() const;
    std::uint8_t* GetRecordBuffer() const { return m_recordBuffer; }
    int GetSlot() const { return m_slot; }

    // Number of data files counted open in the library (at most eight).
    static int GetOpenFileCount();

private:
    // Steps of Close; returns the engine's close status instead of raising.
    int Release();
    // Makes the fresh journal of this open and attaches it; raises what failed.
    void AttachJournal();

    CDbDatabase* m_database = nullptr;
    CString m_path;
    LONG m_open = 0;
    CDbFileHeader* m_header = nullptr;
    std::uint8_t* m_recordBuffer = nullptr;
    int m_slot = -1;         // -1: holds no slot
    bool m_counted = false;  // counted in the library's open-file count
    bool m_opened = false;   // Open returned: its close writes the engine file's header
    std::unique_ptr<CDbPageJournal> m_journal;
};
