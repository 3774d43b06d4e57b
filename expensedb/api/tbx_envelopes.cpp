// Walking, adding, changing, renaming and deleting the envelopes of a folder.
#include <sys/mman.h>

#include <cstring>
#include <string>

#include "db_bill_to.h"
#include "db_database.h"
#include "db_env_link.h"
#include "db_envelope.h"
#include "db_file_prefs.h"
#include "db_folder.h"
#include "tbx_cursors.h"
#include "tbx_frame.h"
#include "tbx_lookup_bodies.h"
#include "tbx_text.h"
#include "tbxdb2.h"
#include "transaction_id.h"

namespace tbx {
namespace {

// Tag numbers under which the flag and text tags are read by FillEnvelopeHead and the walks and
// written by SetEnvelopeFields; one constant per record field keeps both directions on the same
// tag.
constexpr WORD kTagFlag38d = 0x38d;
constexpr WORD kTagFlag38c = 0x38c;
constexpr WORD kTagText3a2 = 0x3a2;
constexpr WORD kTagText387 = 0x387;
constexpr WORD kTagText38f = 0x38f;

// The allocation array handed out by TBXGetNextEnvelope2. The record keeps a 32-bit address, so
// the array lives in the low 4 GB (a mapping of its own there); the library owns it until the
// next TBXGetNextEnvelope2 or TBXBeginEnvIter, or until the database closes.
struct LowArray {
    // Address and length of the current mapping; both are zero when no array is handed out.
    void* address = nullptr;
    std::size_t size = 0;
    // Unmaps the array, if any, so every pointer handed out before it becomes invalid; with
    // nothing mapped it does nothing.
    void Release() {
        if (address) munmap(address, size);
        address = nullptr;
        size = 0;
    }
    // Replaces any previous array with one of count entries, so 3 entries map 3 *
    // sizeof(TBXBillToAllocEntry) bytes; on a failed mapping size is reset before the memory
    // exception, so the array stays empty.
    TBXBillToAllocEntry* Allocate(std::size_t count) {
        Release();
        size = count * sizeof(TBXBillToAllocEntry);
        void* mapped =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (mapped == MAP_FAILED) {
            size = 0;
            ThrowMemoryException();
        }
        address = mapped;
        return static_cast<TBXBillToAllocEntry*>(mapped);
    }
};

// One array for the whole process, created on first use, so each walk start or walk step frees the
// array of the step before.
LowArray& Allocations() {
    static LowArray array;
    return array;
}

// Fills the first 159 bytes, which both records share.
template <class Record>
void FillEnvelopeHead(CDbEnv& link, Record& record) {
    // The envelope must have both its transaction list and its tag list, or the step ends in a
    // user exception before anything is written to the record.
    CDbBaseEnv* envelope = link.GetEnvelope(FALSE);
    if (!envelope->GetTransactions() || !envelope->GetEnvelopeTags()) ThrowUserException();
    record.status = envelope->GetStatus();
    char date[kDateTextSize] = {};
    // A date that is not valid leaves its field as the caller passed it.
    if (IsValidDate(envelope->GetFirstDate().Get(), FALSE))
        CopyOutField(record.firstDate, DateToText(date, envelope->GetFirstDate().Get()));
    if (IsValidDate(envelope->GetSecondDate().Get(), FALSE))
        CopyOutField(record.secondDate, DateToText(date, envelope->GetSecondDate().Get()));
    CopyOutField(record.name, envelope->GetName());
    record.transactionCount = static_cast<std::uint16_t>(envelope->GetTransactionCount());
    CDbFolder* folder = link.GetFolder(TRUE);
    // Set only when the link has a folder whose current envelope is this very link object.
    record.isCurrent = folder && folder->GetCurrentEnvelope(TRUE) == &link ? 1 : 0;
    record.flag38d = envelope->GetFlagTag(kTagFlag38d) ? 1 : 0;
    record.flag38c = envelope->GetFlagTag(kTagFlag38c) ? 1 : 0;
    record.modifiedTime = envelope->GetModifiedTime();
    CopyOutField(record.text3a2, envelope->GetTagText(kTagText3a2));
    CopyOutField(record.text387, envelope->GetTagText(kTagText387));
}

// The bill-to's full name, or empty when the envelope has none, cut to maxLength characters: a
// 40-character name asked with 31 keeps its first 31.
std::string BillToName(CDbBaseEnv& envelope, BOOL secondTexts, std::size_t maxLength) {
    CDbBillTo* billTo = envelope.GetBillTo();
    std::string name = billTo ? billTo->GetFullName(secondTexts).GetString() : "";
    if (name.size() > maxLength) name.resize(maxLength);
    return name;
}

CDbEnv* NextLink() {
    Cursors& cursors = GetCursors();
    // A walk never begun, one whose folder was not found, or one already past its last link gives
    // null, which the walks answer as 0.
    if (!cursors.envelopes || !cursors.iterFolder) return nullptr;
    // GetNext returns the link at the cursor and moves the cursor on to the next one.
    return static_cast<CDbEnv*>(
        static_cast<CDbFolder*>(cursors.iterFolder)->GetEnvelopeList()->GetNext(cursors.envelopes));
}

// Steps 3 of add and modify: the fields of the plain record (first 159 bytes, and bill-to text
// for the plain record).
template <class Record>
void SetEnvelopeFields(CDbDatabase& database, CDbBaseEnv& envelope, const Record& record) {
    envelope.SetFirstDateText(FieldText(record.firstDate).c_str());
    envelope.SetSecondDateText(FieldText(record.secondDate).c_str());
    envelope.SetName(FieldText(record.name).c_str());
    envelope.SetFlagTag(kTagFlag38d, record.flag38d != 0);
    envelope.SetFlagTag(kTagFlag38c, record.flag38c != 0);
    // Only the status's low byte is kept: 0x1FF stores 0xFF.
    envelope.SetStatus(static_cast<BYTE>(record.status & 0xFF));
    envelope.SetTagText(kTagText3a2, FieldText(record.text3a2).c_str());
    envelope.SetTagText(kTagText387, FieldText(record.text387).c_str());
    // The plain record names its bill-to by full name only: an empty name clears the envelope's
    // bill-to, and any other is looked up among the existing bill-tos and never added.
    if constexpr (std::is_same_v<Record, TBXEnvelopeRecord>) {
        const std::string name = FieldText(record.billTo);
        envelope.SetBillTo(
            name.empty() ? nullptr
                         : database.GetBillToList()->FindByFullName(name.c_str(), nullptr, FALSE, FALSE));
    } else {
        envelope.SetTagText(kTagText38f, FieldText(record.text38f).c_str());
        const std::string fullName = FieldText(record.billTo.fullName);
        // In the second record an empty full name leaves the bill-to as it was; any other is added
        // as a chain with its detail path, and the envelope takes the bill-to of the returned id.
        if (!fullName.empty()) {
            const std::int32_t id =
                AddBillToChainBody(database, fullName, FieldText(record.billTo.detailPath));
            envelope.SetBillTo(static_cast<CDbBillTo*>(database.GetBillToList()->FindById(id)));
        }
    }
}

// Step 5: the link as its folder's (and the file's) current envelope. True when it became so.
bool MakeCurrentWhenAsked(CDbDatabase& database, CDbEnv& link, CDbFolder& folder, std::uint16_t isCurrent) {
    // Skipped only when not asked and the folder already has a current envelope, so the first
    // envelope of a folder becomes current even with isCurrent 0.
    if (isCurrent == 0 && folder.GetCurrentEnvelope(TRUE) != nullptr) return false;
    folder.SetCurrentEnvelope(&link);
    // The file preferences, when the database has them, record the same link and are written at
    // once.
    if (CDbFilePrefs* prefs = FilePrefsOf(database)) {
        prefs->SetCurrentEnvelope(&link);
        prefs->Update();
    }
    return true;
}

// Declared here because AddEnvelopeBody, defined above it, calls it.
template <class Record>
void FillAndStoreEnvelope(CDbDatabase& database, CDbFolder& folder, CDbEnv& link, CDbBaseEnv& envelope,
                          const Record& record);

template <class Record>
std::int32_t AddEnvelopeBody(CDbDatabase& database, const char* folderName, const char* lookupName,
                             const Record& record) {
    // An unknown folder name is created on the spot, a null name as an empty one, and handed to
    // the folder list to own.
    CDbFolder* folder = FindFolder(database, folderName);
    if (!folder) {
        folder = new CDbFolder(database.GetDataFile());
        folder->SetName(folderName ? folderName : "");
        StoreOwned(folder, database.GetFolderList(), [&] { database.GetFolderList()->Add(folder); });
    }
    // An envelope already in the folder under lookupName is filled again instead of added, so
    // adding an existing name changes that envelope and returns its link's id.
    CDbEnv* link = folder->GetEnvelopeList()->FindByName(lookupName);
    CDbBaseEnv* envelope = link ? link->GetEnvelope(FALSE) : nullptr;
    const bool created = link == nullptr;
    if (created) {
        envelope = new CDbBaseEnv(database.GetDataFile());
        link = new CDbEnv(database.GetDataFile());
    }
    try {
        FillAndStoreEnvelope(database, *folder, *link, *envelope, record);
    } catch (...) {
        // New objects that no owning list took over are freed; the frame then ends the database.
        // A link already in the folder's list (which does not own it), or its envelope, is freed
        // when the database closes, after that list is gone.
        if (created && !database.GetCurrentEnvelopeList()->Find(link)) {
            // Tells whether the failure came after FillAndStoreEnvelope had put the new link in
            // its folder's list.
            const bool listed = folder->GetEnvelopeList()->Find(link) != nullptr;
            if (!database.GetEnvelopeList()->Find(envelope)) {
                if (listed)
                    database.KeepUntilClose(envelope);
                else
                    delete envelope;
            }
            if (listed)
                database.KeepUntilClose(link);
            else
                delete link;
        }
        throw;
    }
    // The link's record id, which it has once stored, is the add's result.
    return link->GetRecordId();
}

template <class Record>
void FillAndStoreEnvelope(CDbDatabase& database, CDbFolder& folderRef, CDbEnv& linkRef,
                          CDbBaseEnv& envelopeRef, const Record& record) {
    CDbFolder* folder = &folderRef;
    CDbEnv* link = &linkRef;
    CDbBaseEnv* envelope = &envelopeRef;
    SetEnvelopeFields(database, *envelope, record);
    if constexpr (std::is_same_v<Record, TBXEnvelopeRecord2>) {
        // Only the second record carries allocations; a count of zero or less, or no entry array,
        // adds none.
        const std::int32_t count = record.allocationCount;
        const TBXBillToAllocEntry* entries = TBXEnvelopeAllocations(&record);
        if (count > 0 && entries) {
            // An allocation names its envelope by record id: the envelope is stored first.
            if (envelope->GetRecordId() <= 0) envelope->Store();
            for (std::int32_t i = 0; i < count; ++i) {
                TBXBillToAllocEntry entry;
                // Each entry is copied into a local before its fields are read.
                std::memcpy(&entry, entries + i, sizeof entry);
                const std::string name = FieldText(entry.billTo);
                CDbBillTo* party =
                    database.GetBillToList()->FindByFullName(name.c_str(), nullptr, FALSE, FALSE);
                if (!party) continue;  // a name not found is skipped
                auto* allocation = new CDbBillToAlloc(database.GetDataFile());
                allocation->SetBillTo(party);
                // The share keeps its low 16 bits.
                allocation->SetShare(static_cast<WORD>(entry.share & 0xFFFF));
                allocation->SetOwner(envelope);
                StoreOwned(allocation, envelope->GetAllocations(),
                           [&] { envelope->GetAllocations()->Add(allocation); });
            }
        }
        // The parse starts from the envelope's present identifier and writes the record's text
        // into it; the parsed time is not used.
        CTransactionID id = envelope->GetEnvelopeId();
        std::uint32_t time = 0;
        ParseTransactionIdText(FieldText(record.envelopeId).c_str(), &id, &time);
        envelope->SetEnvelopeId(id);
    }
    link->SetEnvelope(envelope);
    link->SetFolder(folder);
    // Taken before Store: a record id of zero or less means the link was never stored.
    const bool newLink = link->GetRecordId() <= 0;
    const bool madeCurrent = MakeCurrentWhenAsked(database, *link, *folder, record.isCurrent);
    // Only a new link joins its folder's list, in sorted place, and the folder is written with it.
    if (newLink) {
        folder->GetEnvelopeList()->AddSorted(link);
        folder->Update();
    }
    link->Store();
    // A new link has its record id only now: the folder and the preferences written above named
    // it by id 0, so they are written again, or the choice would be lost at the next open.
    if (newLink && madeCurrent) {
        folder->Update();
        if (CDbFilePrefs* prefs = FilePrefsOf(database)) prefs->Update();
    }
}

}  // namespace
}  // namespace tbx

using tbx::CopyOutField;
using tbx::Framed;
using tbx::GetCursors;

extern "C" {

std::int32_t TBXBeginEnvIter(const char* folderName) {
    // Ends any allocation array of the last walk, then points the walk at the folder's first link;
    // returns 1 when the folder exists, else 0, and a folder with no list leaves the cursor null
    // so the first step returns 0.
    return Framed(1, 0, [&](CDbDatabase& database) -> std::int32_t {
        tbx::Allocations().Release();
        tbx::Cursors& cursors = GetCursors();
        CDbFolder* folder = tbx::FindFolder(database, folderName);
        cursors.iterFolder = folder;
        cursors.envelopes =
            folder && folder->GetEnvelopeList() ? folder->GetEnvelopeList()->GetHeadPosition() : nullptr;
        return folder != nullptr;
    });
}

std::int32_t TBXGetNextEnvelope(TBXEnvelopeRecord* record) {
    return tbx::FramedNext(tbx::LostWalk::kEnvelopes, 1, 0, 0, [&](CDbDatabase&) -> std::int32_t {
        CDbEnv* link = tbx::NextLink();
        // 0 ends the walk; otherwise the link's record id is the answer, and a null record only
        // steps the walk.
        if (!link) return 0;
        if (record) {
            tbx::FillEnvelopeHead(*link, *record);
            // The plain record takes the bill-to's full name cut to 31 characters.
            CopyOutField(record->billTo, tbx::BillToName(*link->GetEnvelope(FALSE), FALSE, 31).c_str());
        }
        return link->GetRecordId();
    });
}

std::int32_t TBXGetNextEnvelope2(TBXEnvelopeRecord2* record) {
    return tbx::FramedNext(tbx::LostWalk::kEnvelopes2, 1, 0, 0, [&](CDbDatabase&) -> std::int32_t {
        // Released on every step, the last included, so the array the step before handed out is
        // gone once the caller asks for the next.
        tbx::Allocations().Release();
        CDbEnv* link = tbx::NextLink();
        if (!link) return 0;
        // A null record steps the walk without filling anything or mapping an array.
        if (!record) return link->GetRecordId();
        CDbBaseEnv* envelope = link->GetEnvelope(FALSE);
        tbx::FillEnvelopeHead(*link, *record);
        CopyOutField(record->billTo.fullName, tbx::BillToName(*envelope, FALSE, 31).c_str());
        // The second call asks for the full name with secondTexts set and keeps up to 254
        // characters for detailPath.
        CopyOutField(record->billTo.detailPath, tbx::BillToName(*envelope, TRUE, 254).c_str());
        char id[CTransactionID::kTextSize] = {};
        envelope->GetEnvelopeId().Format(id);
        CopyOutField(record->envelopeId, id);  // a 40-character identifier keeps its first 39
        CopyOutField(record->text38f, envelope->GetTagText(tbx::kTagText38f));
        CDbBillToAllocList* allocations = envelope->GetAllocations();
        const int count = allocations ? allocations->GetCount() : 0;
        // An envelope without allocations gets no array, and the record is set with null and 0.
        TBXBillToAllocEntry* entries =
            count > 0 ? tbx::Allocations().Allocate(static_cast<std::size_t>(count)) : nullptr;
        int written = 0;
        if (entries) {
            for (POSITION pos = allocations->GetHeadPosition(); pos;) {
                auto* allocation = static_cast<CDbBillToAlloc*>(allocations->GetNext(pos));
                TBXBillToAllocEntry entry{};
                entry.share = allocation->GetShare();
                CDbBillTo* party = allocation->GetBillTo(TRUE);
                // An allocation whose bill-to is not found keeps its share with an empty name.
                tbx::CopyOutField(entry.billTo, party ? party->GetFullName(FALSE).GetString() : "");
                std::memcpy(entries + written++, &entry, sizeof entry);
            }
        }
        TBXSetEnvelopeAllocations(record, entries, written);
        return link->GetRecordId();
    });
}

std::int32_t TBXAddEnvelope(const char* folderName, const TBXEnvelopeRecord* record) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        if (!record) return 0;
        const std::string name = tbx::FieldText(record->name);
        // The plain add looks the envelope up by the name inside the record.
        return tbx::AddEnvelopeBody(database, folderName, name.c_str(), *record);
    });
}

std::int32_t TBXAddEnvelope2(const char* folderName, const char* envelopeName,
                             const TBXEnvelopeRecord2* record) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        if (!record) return 0;
        // The second add looks it up by envelopeName, a null one as empty, while SetEnvelopeFields
        // then stores the record's own name field.
        return tbx::AddEnvelopeBody(database, folderName, envelopeName ? envelopeName : "", *record);
    });
}

std::int32_t TBXModifyEnvelope(const char* folderName, const TBXEnvelopeRecord* record) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        if (!record) return 0;
        CDbFolder* folder = tbx::FindFolder(database, folderName);
        // Modify never creates: an unknown folder or envelope name returns 0.
        if (!folder) return 0;
        CDbEnv* link = folder->GetEnvelopeList()->FindByName(tbx::FieldText(record->name).c_str());
        if (!link) return 0;
        CDbBaseEnv* envelope = link->GetEnvelope(FALSE);
        tbx::SetEnvelopeFields(database, *envelope, *record);
        link->SetEnvelope(envelope);
        link->SetFolder(folder);
        tbx::MakeCurrentWhenAsked(database, *link, *folder, record->isCurrent);
        // The envelope is touched and the link and folder are updated in place; the link is not
        // stored anew.
        envelope->Touch();
        link->Update();
        folder->Update();
        return link->GetRecordId();
    });
}

std::int32_t TBXRenameEnvelope(const char* folderName, const char* envelopeName, const char* newName) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        CDbFolder* folder = tbx::FindFolder(database, folderName);
        // Gives 0 when the folder or the envelope is not found and 1 once renamed; a null new name
        // renames to empty, and no check is made for a name already in the folder.
        if (!folder) return 0;
        CDbEnv* link = folder->GetEnvelopeList()->FindByName(envelopeName ? envelopeName : "");
        if (!link) return 0;
        CDbBaseEnv* envelope = link->GetEnvelope(FALSE);
        envelope->SetName(newName ? newName : "");
        envelope->Touch();
        folder->Update();
        return 1;
    });
}

std::int32_t TBXDeleteEnvelope(std::int32_t envelopeId) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        // Looks the link up by record id in the database's current envelope list; an id not found
        // still returns 1.
        auto* link = static_cast<CDbEnv*>(database.GetCurrentEnvelopeList()->FindById(envelopeId));
        if (!link) return 1;
        tbx::Cursors& cursors = GetCursors();
        CDbFolder* folder = link->GetFolder(TRUE);
        // The envelope walk's cursor goes to StepWalkPast while the link is still in its folder's
        // list.
        if (folder) tbx::StepWalkPast(cursors.envelopes, folder->GetEnvelopeList(), link);
        // A transaction walk over this link is stopped and its cursor cleared.
        if (cursors.iterEnvelope == link) {
            cursors.iterEnvelope = nullptr;
            cursors.transactions = nullptr;
        }
        // The selected transaction and split and the last ones returned are cleared whatever
        // envelope they belong to, as any of them may go with this envelope.
        cursors.splits = nullptr;
        cursors.splitTransaction = nullptr;
        cursors.lastTransaction = nullptr;
        cursors.lastSplit = nullptr;
        // The folder's list takes the link out; its records go with what the envelope owns.
        CDbEnvList* list =
            folder ? folder->GetEnvelopeList() : static_cast<CDbEnvList*>(database.GetCurrentEnvelopeList());
        list->RemoveEnvelope(link->GetEnvelope(FALSE));
        return 1;
    });
}

}  // extern "C"
