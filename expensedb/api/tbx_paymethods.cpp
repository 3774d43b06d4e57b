// Payment methods and expense types, in the numbering the handheld uses.
#include "db_acct.h"
#include "db_cat.h"
#include "db_database.h"
#include "db_export_label.h"
#include "db_utils.h"
#include "tbx_cursors.h"
#include "tbx_frame.h"
#include "tbx_lookup_bodies.h"
#include "tbx_text.h"
#include "tbxdb2.h"

namespace tbx {
namespace {

constexpr std::size_t kPayMethodNameSize = 65;
constexpr std::size_t kExpenseTypeNameSize = 16;
// The expense-type walks return this value at their end instead of a handheld type or id.
constexpr std::int32_t kExpenseTypeWalkEnd = 255;

// The handheld's payment-method type and the stored one differ.
BYTE StoredPayMethodType(BYTE callerType) {
    // Maps the caller's type to the stored one: 0 stays 0, 1 becomes 3, 2 becomes 4, and 3 and
    // above drop by 2. For example, caller 5 is stored as 3. Because the value is at least 3 in
    // the default case, the subtraction cannot wrap.
    switch (callerType) {
        case 0:
            return 0;
        case 1:
            return 3;
        case 2:
            return 4;
        default:
            return static_cast<BYTE>(callerType - 2);
    }
}

// Maps a stored type back to the caller's numbering: 3 gives 1, and both 4 and 5 give 2. Stored 1
// and 2 give 3 and 4, and 6 and above drop by 2, so stored 7 gives 5.
BYTE CallerPayMethodType(BYTE storedType) {
    switch (storedType) {
        case 0:
            return 0;
        case 1:
            return 3;
        case 2:
            return 4;
        case 3:
            return 1;
        case 4:
        case 5:
            return 2;
        default:
            return static_cast<BYTE>(storedType - 2);
    }
}

// Handheld type, export label and active flag of an expense type being added or revived.
void SetHandheldTypeAndLabel(CDbDatabase& database, CDbCat& type, BYTE handheldType) {
    type.SetHandheldType(handheldType);
    // The export label is looked up by the code MapExpenseTypeCode derives from the handheld type,
    // so changing the type also changes the label.
    type.SetExportLabel(database.GetExportLabelList()->FindByCode(MapExpenseTypeCode(handheldType)));
    // Setting the type active here is what revives one that TBXDeleteExpType had only deactivated.
    type.SetActive(1);
}

}  // namespace
}  // namespace tbx

using tbx::CopyOut;
using tbx::Framed;
using tbx::GetCursors;

extern "C" {

std::int32_t TBXBeginPayMethodIter(void) {
    return Framed(0, -3, [](CDbDatabase& database) {
        // The walk covers the quick-fill entries, not the full account list.
        GetCursors().payMethods = database.GetQuickFillAcctList()->GetHeadPosition();
        return 1;
    });
}

// The return is the account's record id, not the entry's, or 0 at the end. Only the low byte of
// the account flag is given.
std::int32_t TBXGetNextPayMethod(char* name, unsigned char* type, unsigned char* flag) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        POSITION& cursor = GetCursors().payMethods;
        if (!cursor) return 0;
        auto* entry = static_cast<CDbQuickFillAcct*>(database.GetQuickFillAcctList()->GetNext(cursor));
        CDbAcct* account = entry->GetAccount(FALSE);
        CopyOut(name, tbx::kPayMethodNameSize, account->GetName());
        if (type) *type = tbx::CallerPayMethodType(account->GetType());
        if (flag) *flag = static_cast<unsigned char>(account->GetFlag() & 0xFF);
        return account->GetRecordId();
    });
}

std::int32_t TBXAddPayMethod(const char* name, unsigned char type, unsigned char flag) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        CDbQuickFillAcctList* entries = database.GetQuickFillAcctList();
        // An existing entry for this account name returns the account's id. The type and flag
        // passed in are not applied to it.
        if (CDbQuickFillAcct* found = entries->FindByAccountName(name ? name : ""))
            return found->GetAccount(FALSE)->GetRecordId();
        auto* account = new CDbAcct(database.GetDataFile());
        auto* entry = new CDbQuickFillAcct(database.GetDataFile());
        account->SetName(name ? name : "");
        account->SetFlag(flag);
        account->SetType(tbx::StoredPayMethodType(type));
        entry->SetAccount(account);
        // Both objects are created before the add. If AddEntry throws, each object that did not
        // end up in its list is freed here and the exception is rethrown; one that a list already
        // holds is left to that list.
        try {
            entries->AddEntry(entry);
        } catch (...) {
            if (!database.GetAccountList()->Find(account)) delete account;
            if (!entries->Find(entry)) delete entry;
            throw;
        }
        return account->GetRecordId();
    });
}

// The id is looked up in the account list, then the quick-fill entry pointing at that account is
// removed. The return is 0 when the account is unknown or no entry refers to it.
std::int32_t TBXDeletePaymentMethod(std::int32_t payMethodId) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        CDbObject* account = database.GetAccountList()->FindById(payMethodId);
        if (!account) return 0;
        CDbQuickFillAcctList* entries = database.GetQuickFillAcctList();
        for (POSITION pos = entries->GetHeadPosition(); pos;) {
            auto* entry = static_cast<CDbQuickFillAcct*>(entries->GetNext(pos));
            if (entry->GetAccount(TRUE) != account) continue;
            tbx::StepWalkPast(GetCursors().payMethods, entries, entry);
            entry->Delete();
            delete entry;
            return 1;  // the payment method itself stays: transactions may still use it
        }
        return 0;
    });
}

std::int32_t TBXBeginExpTypeIter(void) {
    return Framed(0, 0, [](CDbDatabase& database) {
        // The cursor starts at the head of the category list, inactive types included.
        // TBXGetNextExpType skips those, while TBXGetNextExpTypeComplete returns them.
        GetCursors().expenseTypes = database.GetCategoryList()->GetHeadPosition();
        return 1;
    });
}

// Returns the next active type's handheld type, with its name and, when `id` is non-null, its
// record id copied out.
std::int32_t TBXGetNextExpType(char* name, std::int32_t* id) {
    return tbx::FramedNext(tbx::LostWalk::kExpenseTypes, -3, tbx::kExpenseTypeWalkEnd, -3,
                           [&](CDbDatabase& database) -> std::int32_t {
                               POSITION& cursor = GetCursors().expenseTypes;
                               CDbCatList* types = database.GetCategoryList();
                               while (cursor) {
                                   auto* type = static_cast<CDbCat*>(types->GetNext(cursor));
                                   if (!type->GetActive()) continue;
                                   CopyOut(name, tbx::kExpenseTypeNameSize, type->GetName());
                                   if (id) *id = type->GetRecordId();
                                   return type->GetHandheldType();
                               }
                               return tbx::kExpenseTypeWalkEnd;
                           });
}

// Unlike TBXGetNextExpType, this walk returns every type, inactive ones included. It returns the
// record id and gives the handheld type and type code through the pointers.
std::int32_t TBXGetNextExpTypeComplete(char* name, std::uint32_t* handheldType, std::uint32_t* typeCode) {
    return tbx::FramedNext(tbx::LostWalk::kExpenseTypesComplete, -3, tbx::kExpenseTypeWalkEnd, -3,
                           [&](CDbDatabase& database) -> std::int32_t {
                               POSITION& cursor = GetCursors().expenseTypes;
                               if (!cursor) return tbx::kExpenseTypeWalkEnd;
                               auto* type = static_cast<CDbCat*>(database.GetCategoryList()->GetNext(cursor));
                               CopyOut(name, tbx::kExpenseTypeNameSize, type->GetName());
                               if (handheldType) *handheldType = type->GetHandheldType();
                               if (typeCode) *typeCode = type->GetTypeCode();
                               return type->GetRecordId();
                           });
}

std::int32_t TBXAddExpType(const char* name, unsigned char handheldType) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        CDbCatList* types = database.GetCategoryList();
        // A type already stored under this name gets the new handheld type and label and is
        // reactivated. It is not duplicated.
        if (CDbCat* found = types->FindByName(name ? name : "")) {
            tbx::SetHandheldTypeAndLabel(database, *found, handheldType);
            found->Update();
            return found->GetRecordId();
        }
        auto* type = new CDbCat(database.GetDataFile());
        type->SetName(name ? name : "");
        tbx::SetHandheldTypeAndLabel(database, *type, handheldType);
        tbx::StoreOwned(type, types, [&] { type->Store(); });
        return type->GetRecordId();
    });
}

// The result is 0 on every path: unknown id, still used or removed.
std::int32_t TBXDeleteExpType(std::int32_t expenseTypeId) {
    return Framed(0, 0, [&](CDbDatabase& database) -> std::int32_t {
        CDbCatList* types = database.GetCategoryList();
        auto* type = static_cast<CDbCat*>(types->FindById(expenseTypeId));
        if (!type) return 0;
        if (database.IsExpenseTypeUsed(type)) {
            type->SetActive(0);  // still used: it stays, inactive, so the file keeps opening
            type->Update();
            return 0;
        }
        // The walk is stepped past the type first. Delete and RemoveExpenseType then run while the
        // object still exists, and the C++ object is freed last.
        tbx::StepWalkPast(GetCursors().expenseTypes, types, type);
        type->Delete();
        database.RemoveExpenseType(type);
        delete type;
        return 0;
    });
}

}  // extern "C"
