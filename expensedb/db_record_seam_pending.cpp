// Stand-ins for the record classes of envelopes, folder links, folders, transactions, itemized
// lines and the file preferences until their files take these functions over: the lists stay
// empty and refuse a file that holds records of their kind, so that no record is dropped
// silently; there are no preferences.
#include "cl_exception.h"
#include "db_data_file.h"
#include "db_engine.h"
#include "db_object_list.h"
#include "db_record_kinds.h"
#include "db_record_seam.h"
#include "db_status.h"

namespace {

class CDbPendingList : public CDbObjectList {
public:
    CDbPendingList(CDbDataFile* dataFile, const char* name, WORD keyNumber)
        : CDbObjectList(dataFile, TRUE, name, 0), m_keyNumber(keyNumber) {}

    CDbObject* NewElement() override { return nullptr; }

    void LoadAll() override {
        IdxStatus status = IdxFirstKey(m_dataFile->GetControlBlock(), m_keyNumber,
                                       m_dataFile->GetRecordBuffer(), CDbDataFile::kRecordBufferSize);
        if (status == IDX_OK) CDbDataFile::ReportError(DB_ERR_INVALID_RECORD);
        if (status != IDX_ERR_NOT_FOUND) CDbDataFile::ReportError(status);
    }

private:
    WORD m_keyNumber;
};

WORD KeyNumberOf(DbRecordList which) {
    switch (which) {
        case DbRecordList::EnvelopeLinks:
            return kDbKindEnv.keyNumber;
        case DbRecordList::Envelopes:
            return kDbKindBaseEnv.keyNumber;
        case DbRecordList::Folders:
            return kDbKindFolder.keyNumber;
        case DbRecordList::Transactions:
            return kDbKindTrans.keyNumber;
        default:
            return kDbKindItemizedTrans.keyNumber;
    }
}

}  // namespace

CDbObjectList* NewRecordList(DbRecordList which, CDbDataFile* dataFile, const char* name) {
    return new CDbPendingList(dataFile, name, KeyNumberOf(which));
}

CDbObject* NewFilePrefs(CDbDataFile*) {
    return nullptr;
}
WORD FilePrefsTransactionSerial(CDbObject*) {
    return 0;
}
void SetFilePrefsTransactionSerial(CDbObject*, WORD) {}
CDbObject* FilePrefsCurrentFolder(CDbObject*) {
    return nullptr;
}
void SetFilePrefsCurrentFolder(CDbObject*, CDbObject*) {}
CDbObjectList* ChildListOf(CDbObject*, DbChildList) {
    return nullptr;
}
CDbCat* ExpenseTypeOf(CDbObject*) {
    return nullptr;
}
