#include "db_write_scope.h"

#include "db_data_file.h"
#include "db_database.h"
#include "db_engine.h"

CDbWriteScope::CDbWriteScope(CDbDatabase* database) : m_database(database) {
    m_database->BeginBuffering();
    m_open = true;
}

CDbWriteScope::~CDbWriteScope() {
    if (m_open) AbandonUpdate(m_database->GetDataFile());
}

void CDbWriteScope::Commit() {
    // Cleared first: a failed end has already given up the bracket's pages or left the marker, and
    // the destructor must not try again.
    m_open = false;
    try {
        m_database->EndBuffering();
    } catch (...) {
        AbandonUpdate(m_database->GetDataFile());
        throw;
    }
}

void AbandonUpdate(CDbDataFile* dataFile) {
    if (dataFile == nullptr || !dataFile->IsOpen()) return;
    IdxFile* block = dataFile->GetControlBlock();
    if (block != nullptr) IdxAbandonFile(block);
}
