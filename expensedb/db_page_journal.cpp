#include "db_page_journal.h"

#include <new>

#include "db_engine.h"
#include "file_system.h"
#include "win_file.h"
#include "win_path.h"

namespace {

constexpr char kJournalSuffix[] = ".jnl";
constexpr char kProbeSuffix[] = ".jnl.probe";
constexpr int kAccessReadOnly = 1;
constexpr int kAccessReadWrite = 2;
constexpr int kShareExclusive = 'E';
constexpr int kByteOrderLittleEndian = 1;

bool FileExists(const std::string& path) {
    hhs::FileInfo info;
    return hhs::CurrentFileSystem().GetInfo(hhs::ToPosixPath(path), info) == ERROR_SUCCESS && info.isRegular;
}

void RemoveFile(const std::string& path) {
    hhs::CurrentFileSystem().Remove(hhs::ToPosixPath(path));
}

// Whether the folder of `dataPath` takes a new file and lets it go again, as a fresh journal
// beside the data file needs: asked before a roll-back writes the data file, so an open that will
// be refused for want of a journal leaves the file as it found it.
bool FolderTakesNewFiles(const std::string& dataPath) {
    hhs::FileSystem& fs = hhs::CurrentFileSystem();
    const std::string probe = hhs::ToPosixPath(dataPath + kProbeSuffix);
    HANDLE handle = INVALID_HANDLE_VALUE;
    const DWORD made = fs.Open(probe, GENERIC_WRITE, 0, CREATE_NEW, handle);
    if (made == ERROR_SUCCESS) fs.Close(handle);
    // A probe left by an earlier check is removed too: a folder that lets it go takes new files.
    return (made == ERROR_SUCCESS || made == ERROR_FILE_EXISTS) && fs.Remove(probe) == ERROR_SUCCESS;
}

}  // namespace

CDbPageJournal::CDbPageJournal() = default;

CDbPageJournal::~CDbPageJournal() {
    Release(false);
}

std::string CDbPageJournal::PathOf(const std::string& dataPath) {
    return dataPath + kJournalSuffix;
}

bool CDbPageJournal::RollBackInterruptedUpdate(const std::string& dataPath) {
    const std::string journalPath = PathOf(dataPath);
    if (!FileExists(journalPath) || !FolderTakesNewFiles(dataPath)) return false;
    auto data = std::make_unique<IdxFile>();
    auto journal = std::make_unique<IdxFile>();
    if (IdxOpenForMaintenance(data.get(), dataPath.c_str(), kAccessReadWrite) != IDX_OK) return false;
    bool rolledBack = false;
    if (IdxOpenForMaintenance(journal.get(), journalPath.c_str(), kAccessReadOnly) == IDX_OK) {
        // Only the journal of the update the file was left in is applied (the engine's match rule).
        if (IdxJournalOfUpdate(data.get(), journal.get()))
            rolledBack = IdxRestoreFromJournalKeepingMarker(data.get(), journal.get()) == IDX_OK;
        // The journal is only read: nothing of it may be written back.
        IdxAbandonFile(journal.get());
    }
    // The marker goes only once the pages the roll-back left check. A file that does not check stays
    // marked, with the journal that rolled it back beside it for idxrepair; a file the journal
    // refused stays byte for byte as it was.
    if (rolledBack)
        rolledBack = IdxVerify(data.get()) == IDX_OK && IdxClearUpdateMarker(data.get()) == IDX_OK;
    if (!rolledBack) {
        IdxAbandonFile(data.get());
        return false;
    }
    if (IdxClose(data.get()) != IDX_OK) {
        IdxAbandonFile(data.get());
        return false;
    }
    return true;
}

int CDbPageJournal::Attach(IdxFile* data, const std::string& dataPath) {
    Release(true);
    m_path = PathOf(dataPath);
    if (!m_block) m_block.reset(new (std::nothrow) IdxFile());
    if (!m_block) return IDX_ERR_NO_MEMORY;
    *m_block = IdxFile{};
    // What an old journal holds belongs to an update that finished or was rolled back.
    RemoveFile(m_path);
    IdxStatus status =
        IdxCreateFile(m_block.get(), m_path.c_str(), kShareExclusive, kByteOrderLittleEndian, nullptr);
    if (status == IDX_OK) {
        status = IdxAttachJournal(data, m_block.get());
        if (status != IDX_OK) IdxAbandonFile(m_block.get());
    }
    if (status != IDX_OK) {
        RemoveFile(m_path);  // a part-made journal must not be taken for one of a later update
        return status;
    }
    m_attached = true;
    return IDX_OK;
}

void CDbPageJournal::Release(bool dataClosedCleanly) {
    if (!m_attached) return;
    m_attached = false;
    // Journal records are written and flushed by the engine as they are made; closing the block
    // could only write its own stale header over the journal's.
    IdxAbandonFile(m_block.get());
    if (dataClosedCleanly) RemoveFile(m_path);
}
