/*
 * Keeps a stack of open scopes through s_innermost and each scope's m_outer, so the static
 * AfterCommit and OnAbandon queue their steps on the innermost open scope. Committing a nested
 * scope moves its queues to the outer one, and only an outermost commit runs the after-commit
 * steps. Abandoning gives up the file update and runs the undo steps newest first.
 */
#include "db_write_scope.h"

#include <iterator>
#include <utility>

#include "db_data_file.h"
#include "db_database.h"
#include "db_engine.h"

CDbWriteScope* CDbWriteScope::s_innermost = nullptr;

CDbWriteScope::CDbWriteScope(CDbDatabase* database) : m_database(database), m_outer(s_innermost) {
    m_database->BeginBuffering();
    m_open = true;
    s_innermost = this;
}

CDbWriteScope::~CDbWriteScope() {
    if (m_open) Abandon();
    // Makes the enclosing scope innermost again, which relies on scopes ending in the reverse
    // order of their creation.
    s_innermost = m_outer;
}

void CDbWriteScope::Commit() {
    // Cleared first: a failed end has already given up the bracket's pages or left the marker, and
    // the destructor must not try again.
    m_open = false;
    try {
        m_database->EndBuffering();
    } catch (...) {
        // Abandon also empties both queues, so no step of this scope reaches an outer scope.
        Abandon();
        throw;
    }
    if (m_outer != nullptr) {
        // The outer scope's end decides: hand both lists over.
        std::move(m_afterCommit.begin(), m_afterCommit.end(), std::back_inserter(m_outer->m_afterCommit));
        std::move(m_onAbandon.begin(), m_onAbandon.end(), std::back_inserter(m_outer->m_onAbandon));
    } else {
        for (auto& step : m_afterCommit) step();
    }
    m_afterCommit.clear();
    m_onAbandon.clear();
}

void CDbWriteScope::Abandon() {
    AbandonUpdate(m_database->GetDataFile());
    for (auto undo = m_onAbandon.rbegin(); undo != m_onAbandon.rend(); ++undo) (*undo)();
    m_onAbandon.clear();
    m_afterCommit.clear();
}

void CDbWriteScope::AfterCommit(std::function<void()> step) {
    if (s_innermost != nullptr)
        s_innermost->m_afterCommit.push_back(std::move(step));
    else
        step();
}

void CDbWriteScope::OnAbandon(std::function<void()> undo) {
    if (s_innermost != nullptr) s_innermost->m_onAbandon.push_back(std::move(undo));
}

void AbandonUpdate(CDbDataFile* dataFile) {
    if (dataFile == nullptr || !dataFile->IsOpen()) return;
    IdxFile* block = dataFile->GetControlBlock();
    if (block != nullptr) IdxAbandonFile(block);
}
