// The fields a transaction shares with its itemized lines, as the fixed-layout records carry them
// (a TBXSplitRecord, which is also bytes 499-832 of a TBXTransRecord).
#pragma once
#include <string>

#include "tbxdb2.h"
#include "win_types.h"

class CDbBaseTrans;
class CDbCat;
class CDbDatabase;

namespace tbx {

// Writes date, expense type (left as it was without one), the three free texts, amount, guest,
// bill-to text, extra value, charge kind and the several-guests flag.
void FillItemFields(const CDbBaseTrans& item, const std::string& billToText, TBXSplitRecord& fields);

// The same view read back into a transaction or line: date, the three free texts, amount, extra
// value and charge kind. The expense type, bill-to and guest are looked up by the callers.
void ReadItemFields(const TBXSplitRecord& fields, CDbBaseTrans& item);

// The expense type of that name (letter case ignored); nullptr when the file has none.
CDbCat* FindExpenseType(CDbDatabase& database, const std::string& name);

// Number text of the records: `decimals` decimals, grouped in thousands when asked.
std::string NumberText(double value, int decimals, bool group);

// The guest rule of the Add functions: with `severalGuests` 0 and a guest name, a new guest of
// that name (second and third texts from a known guest of that name) belongs to `owner`.
void AddSingleGuest(CDbDatabase& database, CDbBaseTrans& owner, BYTE ownerKind, const std::string& name,
                    std::uint16_t severalGuests);

}  // namespace tbx
