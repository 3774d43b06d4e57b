// The itemized lines (splits) of a transaction.
#include <cstring>

#include "db_bill_to.h"
#include "db_cat.h"
#include "db_database.h"
#include "db_itemized_trans.h"
#include "db_trans.h"
#include "tbx_cursors.h"
#include "tbx_frame.h"
#include "tbx_item_fields.h"
#include "tbx_lookup_bodies.h"
#include "tbx_text.h"
#include "tbxdb2.h"

namespace tbx {
namespace {

// Returned when the line's expense type or the split type is missing, and also given to
// FramedUpdate.
constexpr std::int32_t kAddFailed = -4;
constexpr BYTE kSplitTypeCode = 112;
// Passed to AddSingleGuest to mark the guest's owner as the line, not the transaction.
constexpr BYTE kOwnerIsLine = 1;

// The body of both add functions: `fields` is the shared part of either record.
std::int32_t AddSplitBody(CDbDatabase& database, std::int32_t transactionId, const TBXSplitRecord& fields,
                          const TBXSplitRecord2* extended) {
    // The return is 0 for an unknown transaction and kAddFailed when either type is missing,
    // otherwise the new line's record id.
    CDbTrans* transaction = FindTransaction(database, transactionId);
    if (!transaction) return 0;
    CDbItemizedTransList* lines = transaction->GetItemizedLines(FALSE);
    // A line or a transaction left without its expense type would make the file refuse to open.
    CDbCat* type = FindExpenseType(database, FieldText(fields.expenseType));
    CDbCat* splitType = database.GetCategoryList()->FindByTypeCode(kSplitTypeCode);
    // Both types are checked before anything is created, so this failure leaves the data
    // untouched.
    if (!type || !splitType) return kAddFailed;

    // An empty bill-to text leaves the line without bill-to; no party named "" is made.
    const std::string billToText = FieldText(fields.billTo);
    CDbBillTo* billTo = nullptr;
    if (!billToText.empty()) {
        billTo = database.GetBillToList()->FindByFullName(billToText.c_str(), nullptr, FALSE, FALSE);
        // A bill-to that is not found is created by AddBillToBody and then fetched back by the id
        // it returns.
        if (!billTo)
            billTo = static_cast<CDbBillTo*>(
                database.GetBillToList()->FindById(AddBillToBody(database, billToText.c_str())));
    }

    auto* line = new CDbItemizedTrans(database.GetDataFile());
    ReadItemFields(fields, *line);
    line->SetExpenseType(type);
    line->SetBillTo(billTo);
    line->SetParent(transaction);
    // Only the extended add supplies these three fields; a plain add leaves them as the new line
    // has them.
    if (extended) {
        line->SetExtraLong1(extended->extraLong1);
        line->SetFreeText25B(FieldText(extended->freeText25B).c_str());
        line->SetFreeText25A(FieldText(extended->freeText25A).c_str());
    }
    StoreOwned(line, lines, [&] { lines->AddLine(line); });
    // Once the line is stored, the transaction is marked itemized and takes the split type as its
    // own expense type, then everything is saved.
    transaction->SetItemized(TRUE);
    transaction->SetExpenseType(splitType);
    transaction->SaveAll();
    AddSingleGuest(database, *line, kOwnerIsLine, FieldText(fields.guest), fields.hasSeveralGuests);
    return line->GetRecordId();
}

// The split part of an extended record as a plain one.
TBXSplitRecord PlainSplit(const TBXSplitRecord2& record) {
    TBXSplitRecord plain{};
    // One copy moves every byte from `date` up to `guest`. This relies on both records laying out
    // those leading fields identically, starting at `date`.
    std::memcpy(plain.date, record.date, offsetof(TBXSplitRecord, guest));
    std::memcpy(plain.guest, record.guest, sizeof plain.guest);
    // One byte less is copied, so the last byte keeps the zero from `plain{}` and the text stays
    // terminated even when the extended field is full.
    std::memcpy(plain.billTo, record.billTo, sizeof plain.billTo - 1);
    std::memcpy(plain.extraValue, record.extraValue, sizeof plain.extraValue);
    plain.chargeKind = record.chargeKind;
    plain.hasSeveralGuests = record.hasSeveralGuests;
    return plain;
}

}  // namespace
}  // namespace tbx

using tbx::Framed;
using tbx::GetCursors;

extern "C" {

std::int32_t TBXBeginSplitIter(std::int32_t transactionId) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        tbx::Cursors& cursors = GetCursors();
        // All three walk fields are cleared first, so an unknown transaction leaves no stale walk
        // for TBXGetNextSplit or TBXDeleteSplit.
        cursors.splits = nullptr;
        cursors.lastSplit = nullptr;
        cursors.splitTransaction = nullptr;
        CDbTrans* transaction = tbx::FindTransaction(database, transactionId);
        if (!transaction) return 0;
        cursors.splitTransaction = transaction;
        CDbItemizedTransList* lines = transaction->GetItemizedLines(TRUE);
        cursors.splits = lines ? lines->GetHeadPosition() : nullptr;
        // The return is 1 only when the transaction has at least one line.
        return cursors.splits != nullptr;
    });
}

std::int32_t TBXGetNextSplit(TBXSplitRecord* record) {
    return Framed(0, 0, [&](CDbDatabase&) -> std::int32_t {
        tbx::Cursors& cursors = GetCursors();
        // Cleared before anything else, so after the end of the walk or a failure TBXGetNextSplit2
        // reads no stale line.
        cursors.lastSplit = nullptr;
        if (!cursors.splits || !cursors.splitTransaction) return 0;
        auto* transaction = static_cast<CDbTrans*>(cursors.splitTransaction);
        auto* line =
            static_cast<CDbItemizedTrans*>(transaction->GetItemizedLines(FALSE)->GetNext(cursors.splits));
        if (record) tbx::FillItemFields(*line, line->GetBillToName(FALSE).GetString(), *record);
        cursors.lastSplit = line;
        return line->GetRecordId();
    });
}

std::int32_t TBXGetNextSplit2(TBXSplitRecord2* record) {
    TBXSplitRecord plain{};
    const std::int32_t id = TBXGetNextSplit(&plain);
    // End of walk (0) and any other non-positive result pass through unchanged, as does a null
    // record.
    if (id <= 0 || !record) return id;
    // The same shared leading layout as in PlainSplit is assumed here, in the other direction.
    std::memcpy(record->date, plain.date, offsetof(TBXSplitRecord, guest));
    std::memcpy(record->guest, plain.guest, sizeof record->guest);
    std::memcpy(record->extraValue, plain.extraValue, sizeof record->extraValue);
    record->chargeKind = plain.chargeKind;
    record->hasSeveralGuests = plain.hasSeveralGuests;
    tbx::CopyOutField(record->billTo, plain.billTo);
    // The line that TBXGetNextSplit just returned supplies the fields the plain record does not
    // carry.
    auto* line = static_cast<CDbItemizedTrans*>(GetCursors().lastSplit);
    if (line) {
        tbx::CopyOutField(record->billToDetail, line->GetBillToName(TRUE));
        record->extraLong1 = line->GetExtraLong1();
        tbx::CopyOutField(record->freeText25A, line->GetFreeText25A());
        tbx::CopyOutField(record->freeText25B, line->GetFreeText25B());
    }
    return id;
}

std::int32_t TBXAddSplit(std::int32_t transactionId, const TBXSplitRecord* record) {
    return tbx::FramedUpdate(0, tbx::kAddFailed, [&](CDbDatabase& database) -> std::int32_t {
        // A null record gives 0, so no line is added.
        if (!record) return 0;
        return tbx::AddSplitBody(database, transactionId, *record, nullptr);
    });
}

std::int32_t TBXAddSplit2(std::int32_t transactionId, const TBXSplitRecord2* record) {
    return tbx::FramedUpdate(0, tbx::kAddFailed, [&](CDbDatabase& database) -> std::int32_t {
        if (!record) return 0;
        return tbx::AddSplitBody(database, transactionId, tbx::PlainSplit(*record), record);
    });
}

std::int32_t TBXDeleteSplit(std::int32_t transactionId, std::int32_t lineId) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        CDbTrans* transaction = tbx::FindTransaction(database, transactionId);
        if (!transaction) return 0;
        CDbItemizedTransList* lines = transaction->GetItemizedLines(TRUE);
        auto* line = lines ? static_cast<CDbItemizedTrans*>(lines->FindById(lineId)) : nullptr;
        // A line that is not found counts as already gone, and the result is 1.
        if (!line) return 1;
        tbx::Cursors& cursors = GetCursors();
        // The walk is stepped only when it is over this transaction's lines. lastSplit is cleared
        // so TBXGetNextSplit2 never reads the removed line.
        if (cursors.splitTransaction == transaction) tbx::StepWalkPast(cursors.splits, lines, line);
        if (cursors.lastSplit == line) cursors.lastSplit = nullptr;
        lines->RemoveLine(line);
        return 1;
    });
}

}  // extern "C"
