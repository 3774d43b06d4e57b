/*
 * Builds and inspects data files for the graph tests. GraphFile holds at most one CDbDatabase,
 * current while it is open. Its Add helpers store new records and link them into their parents'
 * lists, freeing an object only when the store raised before any list took it. The raw helpers
 * close the database first and then use the engine directly, to count records, verify the
 * structure or delete a single entry. BuildSample fills a created file with labels, types,
 * folders, envelopes with their children, and transactions with itemized lines.
 */
#include "graph_fixture.h"

#include <vector>

#include "db_acct.h"
#include "db_appr_attach.h"
#include "db_bill_to.h"
#include "db_cat.h"
#include "db_city.h"
#include "db_curr.h"
#include "db_export_label.h"
#include "db_guest.h"
#include "db_tag_data.h"
#include "db_trans_children.h"
#include "db_data_file.h"
#include "db_database.h"
#include "db_engine.h"
#include "db_env_link.h"
#include "db_envelope.h"
#include "db_file_prefs.h"
#include "db_folder.h"
#include "db_itemized_trans.h"
#include "db_status.h"
#include "db_trans.h"

namespace dbtest {

namespace {

// The key description the library opens data files with.
const IdxKeyDesc kKeys[] = {{5, kIdxKeyText, nullptr}, {6, kIdxKeyText, nullptr}, {0, 0, nullptr}};

// Stores a new object through `store`; the object is freed when the store raised before a list
// took it.
template <class T, class Store>
T* Keep(T* object, CDbObjectList* list, Store store) {
    // The list check decides who frees the object. If the list already holds it, the list will
    // free it, and deleting it here as well would free it twice.
    try {
        store(object);
    } catch (...) {
        if (list == nullptr || list->Find(object) == nullptr) delete object;
        throw;
    }
    return object;
}

}  // namespace

DbPackedDate MarchDay(int day) {
    // MarchDay(5) gives {5, 3, 124}: the day varies while the other two fields stay fixed.
    return DbPackedDate{static_cast<BYTE>(day), 3, 124};
}

GraphFile::GraphFile() : path_(dir_.File("graph.tbx")) {}

GraphFile::~GraphFile() {
    Close();
}

void GraphFile::Create() {
    Close();
    db_ = new CDbDatabase;
    SetCurrentDatabase(db_);
    db_->Open(path_.c_str(), TRUE, DB_OPEN_CREATE);
    db_->BuildLists(path_.c_str(), FALSE);
}

Raised GraphFile::Open() {
    Close();
    db_ = new CDbDatabase;
    SetCurrentDatabase(db_);
    Raised raised = Catch([&] {
        // A FALSE from Open is turned into a file exception. A failed open therefore always
        // returns a Raised other than nothing, and the database is closed.
        if (!db_->Open(path_.c_str(), TRUE, 0)) ThrowFileException(6);
        db_->BuildLists(path_.c_str(), FALSE);
    });
    if (raised.kind != Raised::kNothing) Close();
    return raised;
}

void GraphFile::Close() {
    // Close does nothing when no database is held. Otherwise it clears the current database
    // unconditionally before freeing it.
    if (db_ == nullptr) return;
    SetCurrentDatabase(nullptr);
    delete db_;
    db_ = nullptr;
}

Raised GraphFile::Reopen() {
    Close();
    return Open();
}

CDbFilePrefs* GraphFile::Prefs() const {
    return static_cast<CDbFilePrefs*>(db_->GetFilePrefs());
}

CDbCat* GraphFile::AddCategory(const char* name, BYTE typeCode) {
    auto* type = new CDbCat(db_->GetDataFile());
    type->SetName(name);
    type->SetTypeCode(typeCode);
    return Keep(type, db_->GetCategoryList(), [](CDbCat* t) { t->Store(); });
}

CDbBillTo* GraphFile::AddBillTo(const char* name, CDbBillTo* parent) {
    auto* party = new CDbBillTo(db_->GetDataFile());
    party->SetName(name);
    if (parent != nullptr) party->SetParent(parent);
    return Keep(party, db_->GetBillToList(), [](CDbBillTo* p) { p->Store(); });
}

CDbFolder* GraphFile::AddFolder(const char* name) {
    auto* folder = new CDbFolder(db_->GetDataFile());
    folder->SetName(name);
    auto* folders = static_cast<CDbFolderList*>(db_->GetFolderList());
    // Folders are added through the folder list's Add rather than a direct Store.
    return Keep(folder, folders, [&](CDbFolder* f) { folders->Add(f); });
}

CDbEnv* GraphFile::AddEnvelope(CDbFolder* folder, const char* name) {
    auto* envelope = new CDbBaseEnv(db_->GetDataFile());
    envelope->SetName(name);
    auto* link = new CDbEnv(db_->GetDataFile());
    link->SetEnvelope(envelope);
    link->SetFolder(folder);
    // If storing the link throws, the envelope and the link are each freed unless the envelope
    // list, or the current-envelope list, already holds them. The link is added to the folder's
    // list only after the store succeeds.
    try {
        link->Store();
    } catch (...) {
        if (db_->GetEnvelopeList()->Find(envelope) == nullptr) delete envelope;
        if (db_->GetCurrentEnvelopeList()->Find(link) == nullptr) delete link;
        throw;
    }
    folder->GetEnvelopeList()->AddSorted(link);
    return link;
}

CDbTrans* GraphFile::AddTrans(CDbEnv* link, CDbCat* type, int day, double amount) {
    CDbBaseEnv* envelope = link->GetEnvelope(FALSE);
    auto* trans = new CDbTrans(db_->GetDataFile());
    trans->SetEnvelope(envelope);
    trans->SetExpenseType(type);
    trans->SetDate(MarchDay(day));
    trans->SetAmount(amount);
    // Keep checks the envelope's transaction list, because AddTransaction is the call that may
    // take the transaction.
    return Keep(trans, envelope->GetTransactions(),
                [&](CDbTrans* t) { envelope->GetTransactions()->AddTransaction(t); });
}

CDbItemizedTrans* GraphFile::AddLine(CDbTrans* trans, CDbCat* type, double amount) {
    auto* line = new CDbItemizedTrans(db_->GetDataFile());
    line->SetParent(trans);
    line->SetExpenseType(type);
    line->SetAmount(amount);
    CDbItemizedTransList* lines = trans->GetItemizedLines(FALSE);
    return Keep(line, lines, [&](CDbItemizedTrans* l) { lines->AddLine(l); });
}

CDbFolder* GraphFile::Folder(const char* name) const {
    return static_cast<CDbFolderList*>(db_->GetFolderList())->FindByName(name);
}

CDbEnv* GraphFile::Link(const char* folder, const char* envelope) const {
    CDbFolder* found = Folder(folder);
    // Returns null when the folder is missing, as well as when the envelope is.
    return found != nullptr ? found->GetEnvelopeList()->FindByName(envelope) : nullptr;
}

namespace {

// Runs `visit` on every record of every key number of the closed file; the first failing status.
template <class Visit>
int WalkFile(const std::string& path, Visit visit) {
    // Walks key numbers 1 to 54, reading each with first and next until the engine stops.
    // IDX_ERR_NOT_FOUND is the normal end, so an empty key number costs nothing. Any other status
    // stops the walk of later key numbers and is returned. The close status is returned only when
    // the walk itself succeeded.
    IdxFile file{};
    std::vector<std::uint8_t> buffer(CDbDataFile::kRecordBufferSize);
    IdxStatus st = IdxOpenWithBuffer(&file, path.c_str(), buffer.data(),
                                     static_cast<std::uint32_t>(buffer.size()), 'E', 1, kKeys);
    if (st != IDX_OK) return st;
    int failure = IDX_OK;
    for (int key = 1; key <= 54 && failure == IDX_OK; ++key) {
        for (st = IdxFirstKey(&file, key, buffer.data(), static_cast<std::int32_t>(buffer.size()));
             st == IDX_OK;
             st = IdxNextKey(&file, key, buffer.data(), static_cast<std::int32_t>(buffer.size())))
            visit(key);
        if (st != IDX_ERR_NOT_FOUND) failure = st;
    }
    IdxStatus closed = IdxClose(&file);
    return failure != IDX_OK ? failure : closed;
}

}  // namespace

// The database is closed first so that the engine can open the file itself. The entry is addressed
// by four zero key bytes and the record id as its position. Only that entry is removed; records
// that name it are left as they are.
int GraphFile::DeleteRecordRaw(int keyNumber, LONG recordId) {
    Close();
    IdxFile file{};
    std::vector<std::uint8_t> buffer(CDbDataFile::kRecordBufferSize);
    IdxStatus st = IdxOpenWithBuffer(&file, path_.c_str(), buffer.data(),
                                     static_cast<std::uint32_t>(buffer.size()), 'E', 2, kKeys);
    if (st != IDX_OK) return st;
    const std::uint8_t key[4] = {};
    st =
        IdxDeleteKey(&file, static_cast<std::uint32_t>(keyNumber), key, static_cast<std::uint32_t>(recordId));
    IdxStatus closed = IdxClose(&file);
    return st != IDX_OK ? st : closed;
}

std::map<int, int> GraphFile::CountRecords() {
    Close();
    std::map<int, int> counts;
    int st = WalkFile(path_, [&](int key) { ++counts[key]; });
    // A failing status is kept under key -1, which cannot clash because real key numbers start at
    // 1.
    if (st != IDX_OK) counts[-1] = st;
    return counts;
}

int GraphFile::CheckStructure() {
    Close();
    IdxFile file{};
    std::vector<std::uint8_t> buffer(CDbDataFile::kRecordBufferSize);
    IdxStatus st = IdxOpenWithBuffer(&file, path_.c_str(), buffer.data(),
                                     static_cast<std::uint32_t>(buffer.size()), 'E', 1, kKeys);
    if (st != IDX_OK) return st;
    IdxStatus verified = IdxVerify(&file);
    // When the verifier reports a finding code, that code is returned instead of the plain status.
    if (verified != IDX_OK && file.verify.findingCode != 0) verified = file.verify.findingCode;
    IdxStatus closed = IdxClose(&file);
    if (verified != IDX_OK) return verified;
    // And every record of every key number reads back.
    return closed != IDX_OK ? closed : WalkFile(path_, [](int) {});
}

SampleGraph BuildSample(GraphFile& file) {
    CDbDatabase* db = file.Db();
    CDbDataFile* data = db->GetDataFile();
    SampleGraph g{};
    // Sub is a child of Top and is also put in Top's child list. Fallback is marked as the default
    // label.
    auto* top = new CDbExportLabel(data);
    top->SetName("Top");
    top->Store();
    auto* sub = new CDbExportLabel(data);
    sub->SetName("Sub");
    sub->SetParent(top);
    sub->Store();
    top->GetChildLabels()->AddSorted(sub);
    auto* fallback = new CDbExportLabel(data);
    fallback->SetName("Fallback");
    fallback->SetIsDefault(1);
    fallback->Store();
    g.meals = file.AddCategory("Meals", 101);
    g.split = file.AddCategory("Itemized", 112);
    // The types are stored by AddCategory, so setting their export label needs an Update to be
    // written.
    g.meals->SetExportLabel(sub);
    g.meals->Update();
    g.split->SetExportLabel(sub);
    g.split->Update();
    g.acme = file.AddBillTo("Acme");
    auto* card = new CDbAcct(data);
    card->SetName("Card");
    card->Store();
    auto* lyon = new CDbCityCl(data);
    lyon->SetName("Lyon");
    lyon->Store();

    g.travel = file.AddFolder("Travel");
    g.admin = file.AddFolder("Admin");
    g.a = file.AddEnvelope(g.travel, "A");
    g.b = file.AddEnvelope(g.travel, "B");
    g.c = file.AddEnvelope(g.admin, "C");
    // B becomes Travel's current envelope, Admin is linked to Travel, and Admin becomes the file's
    // current folder. Each change is written before the next step.
    g.travel->SetCurrentEnvelope(g.b);
    g.travel->Update();
    g.admin->SetLinkedFolder(g.travel);
    g.admin->Update();
    file.Prefs()->SetCurrentFolder(g.admin);
    file.Prefs()->Store();

    CDbBaseEnv* a = g.a->GetEnvelope(FALSE);
    // Envelope A's children are first put into their lists and only then stored, one after
    // another.
    auto* allocation = new CDbBillToAlloc(data);
    allocation->SetBillTo(g.acme);
    allocation->SetOwner(a);
    allocation->SetShare(40);
    a->GetAllocations()->AddSorted(allocation);
    auto* approval = new CDbAppr(data);
    approval->SetEnvelope(a);
    approval->SetFirstText("ok");
    a->GetApprovals()->AddSorted(approval);
    auto* attachment = new CDbAttach(data);
    attachment->SetEnvelope(a);
    attachment->SetName("scan");
    a->GetAttachments()->AddSorted(attachment);
    auto* rate = new CDbCurrExch(data);
    rate->SetEnvelope(a);
    rate->SetCurrencyName("Pound");
    a->GetExchangeRates()->AddSorted(rate);
    allocation->Store();
    approval->Store();
    attachment->Store();
    rate->Store();
    a->SetTagText(0x387, "tagged");

    g.t1 = file.AddTrans(g.a, g.split, 5, 30.0);
    g.t1->SetItemized(TRUE);
    auto* guest = new CDbGuest(data);
    guest->SetName("Ann");
    guest->SetOwner(g.t1, 0);
    g.t1->GetGuests()->AddSorted(guest);
    auto* range = new CDbDateRange(data);
    range->SetOwner(g.t1, 0);
    range->SetStart(MarchDay(1));
    range->SetEnd(MarchDay(4));
    g.t1->GetDateRanges()->AddSorted(range);
    auto* field = new CDbCustExpField(data);
    field->SetOwner(g.t1);
    field->SetName("Project");
    g.t1->GetCustomFields()->AddSorted(field);
    a->GetTransactions()->AddTransaction(g.t1);
    g.line1 = file.AddLine(g.t1, g.meals, 10.0);
    g.line2 = file.AddLine(g.t1, g.meals, 20.0);
    auto* lineGuest = new CDbGuest(data);
    lineGuest->SetName("Bob");
    lineGuest->SetOwner(g.line2, 1);
    g.line2->GetGuests()->AddSorted(lineGuest);
    g.t1->GetItemizedLines(FALSE)->AddLine(g.line2);
    g.t2 = file.AddTrans(g.a, g.meals, 6, 12.5);
    g.t3 = file.AddTrans(g.b, g.meals, 7, 8.0);
    // The bill-to on t3, and the pay method and city on t4, are set after the store and written
    // with Update.
    g.t3->SetBillTo(g.acme);
    g.t3->Update();
    g.t4 = file.AddTrans(g.c, g.meals, 8, 9.0);
    g.t4->SetPayMethod(card);
    g.t4->SetCity(lyon);
    g.t4->Update();
    return g;
}

}  // namespace dbtest
