#include "db_data_file.h"

#include <new>

#include "cl_system.h"
#include "db_engine.h"
#include "db_file_header.h"
#include "db_page_journal.h"

IMPLEMENT_DYNAMIC(CIndexException, CException)

namespace {

// The library's engine control blocks: one per open data file, at most eight files at once.
struct ControlBlockTable {
    IdxFile blocks[CDbDataFile::kControlBlocks];
    bool inUse[CDbDataFile::kControlBlocks];
    int openCount;
};

ControlBlockTable& Table() {
    static ControlBlockTable table{};
    return table;
}

// Key description of every expense data file: key numbers 5 and 6 of key type 0 (text).
const IdxKeyDesc kDataFileKeys[] = {{5, 0, nullptr}, {6, 0, nullptr}, {0, 0, nullptr}};

constexpr int kShareExclusive = 'E';
constexpr int kAccessReadWrite = 2;
constexpr int kByteOrderLittleEndian = 1;
constexpr int kWriteModeDeferred = 4;

}  // namespace

CDbDataFile::CDbDataFile() = default;

CDbDataFile::~CDbDataFile() {
    Release();
}

IdxFile* CDbDataFile::GetControlBlock() const {
    return m_slot >= 0 ? &Table().blocks[m_slot] : nullptr;
}

int CDbDataFile::GetOpenFileCount() {
    return Table().openCount;
}

void CDbDataFile::Open(CDbDatabase* database, const char* path, unsigned flags) {
    Release();  // an object opened again first lets go of the file it holds
    m_opened = false;
    ControlBlockTable& table = Table();
    if (table.openCount == 0) {
        for (bool& used : table.inUse) used = false;
    }
    m_database = database;
    if (table.openCount >= kControlBlocks) ThrowUserException();
    int slot = 0;
    while (slot < kControlBlocks && table.inUse[slot]) ++slot;
    if (slot == kControlBlocks) ThrowUserException();  // a slot leaked by a caller: refuse, never overrun
    ++table.openCount;
    m_counted = true;
    table.inUse[slot] = true;
    m_slot = slot;
    table.blocks[slot] = IdxFile{};

    if (path == nullptr) path = "";
    m_path = path;
    m_recordBuffer = new (std::nothrow) std::uint8_t[kRecordBufferSize];
    if (m_recordBuffer == nullptr) ReportError(DB_ERR_NO_MEMORY);
    m_header = new (std::nothrow) CDbFileHeader(this);
    if (m_header == nullptr) ReportError(DB_ERR_NO_MEMORY);

    IdxFile* block = GetControlBlock();
    bool created = false;
    IdxStatus status = IdxOpenWithBuffer(block, path, m_recordBuffer, kRecordBufferSize, kShareExclusive,
                                         kAccessReadWrite, kDataFileKeys);
    // An update cut off by the death of the process: rolled back from its journal, then opened.
    if (status == IDX_ERR_IN_UPDATE && CDbPageJournal::RollBackInterruptedUpdate(m_path.GetString())) {
        *block = IdxFile{};
        status = IdxOpenWithBuffer(block, path, m_recordBuffer, kRecordBufferSize, kShareExclusive,
                                   kAccessReadWrite, kDataFileKeys);
    }
    if (status == IDX_ERR_NOT_FOUND && (flags & DB_OPEN_CREATE) != 0) {
        status = IdxCreateWithBuffer(block, path, m_recordBuffer, kRecordBufferSize, kShareExclusive,
                                     kByteOrderLittleEndian, kDataFileKeys);
        if (status != IDX_OK) ReportError(status);
        created = true;
    }
    if (status != IDX_OK) ReportError(status == IDX_ERR_NOT_FOUND ? IDX_ERR_SEEK : status);

    m_open = 1;
    status = IdxSetWriteMode(block, kWriteModeDeferred);
    if (status != IDX_OK) ReportError(status);
    if (!m_journal) m_journal.reset(new (std::nothrow) CDbPageJournal());
    if (!m_journal) ReportError(DB_ERR_NO_MEMORY);
    if (created) {
        AttachJournal();
        m_header->Init();
        m_header->Write();
    } else {
        // Read before the fresh journal replaces the old one: a file a roll-back left that cannot be
        // read keeps the journal that rolled it back. Reading writes nothing.
        m_header->Read();
    }
    if (m_header->GetMajorVersion() > kDbMajorVersion) ReportError(DB_ERR_NEW_VERSION);
    if (m_header->GetMajorVersion() < kDbMajorVersion && (flags & DB_OPEN_ANY_VERSION) == 0) {
        Close();
        ReportError(DB_ERR_OLD_VERSION);
    }
    if (!created) AttachJournal();
    m_opened = true;
    std::int64_t freeBytes = GetDriveFreeBytes(path);
    if (freeBytes >= 0 && freeBytes < kDbLowDiskBytes) ReportError(DB_ERR_LOW_DISK);
}

void CDbDataFile::AttachJournal() {
    const IdxStatus status = m_journal->Attach(GetControlBlock(), m_path.GetString());
    if (status != IDX_OK) ReportError(status);
}

void CDbDataFile::Abandon() {
    m_opened = false;
    Release();
}

int CDbDataFile::Release() {
    ControlBlockTable& table = Table();
    if (m_counted) {
        --table.openCount;
        m_counted = false;
    }
    IdxStatus status = IDX_OK;
    if (m_open != 0 && !m_opened) {
        // A refused open writes nothing. An update cut off part way (its marker on disk) keeps its
        // journal for the next open's roll-back.
        if (GetControlBlock()->markerOnDisk != 0) status = IDX_ERR_IN_UPDATE;
        IdxAbandonFile(GetControlBlock());
        m_open = 0;
    } else if (m_open != 0) {
        // The engine releases its handle, pages and cursors even when the close fails; the slot is
        // freed below whatever it reports.
        status = IdxClose(GetControlBlock());
        // A close that fails before its write bracket begins (a failed read of the marker, say)
        // leaves the engine file open; its slot is about to be reused, so let go of it here.
        if (status != IDX_OK) IdxAbandonFile(GetControlBlock());
        m_open = 0;
    }
    m_opened = false;
    // A file that did not close cleanly may hold the in-update marker: its journal stays for the
    // next open's roll-back.
    if (m_journal) m_journal->Release(status == IDX_OK);
    delete m_header;
    m_header = nullptr;
    delete[] m_recordBuffer;
    m_recordBuffer = nullptr;
    if (m_slot >= 0) {
        table.inUse[m_slot] = false;
        m_slot = -1;
    }
    return status;
}

void CDbDataFile::Close() {
    int status = Release();
    if (status != IDX_OK) ReportError(status);
}

void CDbDataFile::BeginWrite() {
    if (m_open == 0) return;
    IdxStatus status = IdxBeginWrite(GetControlBlock());
    if (status != IDX_OK) ReportError(status);
}

void CDbDataFile::EndWrite() {
    if (m_open == 0) return;
    IdxStatus status = IdxEndWrite(GetControlBlock());
    if (status != IDX_OK) ReportError(status);
}

void CDbDataFile::ReportError(int code) {
    switch (code) {
        case -1004:
        case -1006:
        case -1007:
        case DB_ERR_LOW_DISK:
            return;
        case IDX_ERR_NO_MEMORY:
        case -1000:
        case DB_ERR_NO_MEMORY:
            ThrowMemoryException();
        case IDX_ERR_NOT_FOUND:
        case IDX_ERR_SEEK:
        case IDX_ERR_SIGNATURE:
        case IDX_ERR_WRITE:
        case IDX_ERR_SHORT_READ:
        case DB_ERR_OLD_VERSION:
        case DB_ERR_NEW_VERSION:
            ThrowFileException(code, -1);
        default: {
            CIndexException* e = CIndexException::Instance();
            e->m_lastStatus = code;
            throw e;
        }
    }
}
