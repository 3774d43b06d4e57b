// Pieces shared by the lookup record classes: reaching the database of a record, the Store and
// Delete of the lookup pattern, resolving a reference by one of the rules the classes use, joining
// a parent's child list, the record-image descriptors and the comparisons of the list orders.
#pragma once

#include <cstdint>

#include "cl_string.h"
#include "db_object.h"
#include "db_record_seam.h"
#include "db_engine.h"
#include "win_types.h"

class CDbDatabase;
class CDbObjectList;

// The database whose data file holds the record; CUserException when the record has none.
CDbDatabase* DatabaseOf(const CDbObject* object);

// Store of the lookup pattern: a stored record is rewritten; a new one gets its record and joins
// `list` in order unless it is there already. The record id.
LONG StoreIntoList(CDbObject* object, CDbObjectList* list);
// Takes the object out of the list when it is there; its record is not touched.
void TakeOutOf(CDbObjectList* list, CDbObject* object);
// Delete of the lookup pattern: out of `list`, then the record is deleted.
void DeleteFromList(CDbObject* object, CDbObjectList* list);
// Stores a referenced record (its own Store) when it has no record id yet.
void StoreFirst(CDbObject* referenced);
// Stores the record when it has no record id, else rewrites it; nothing for nullptr.
void StoreOrRewrite(CDbObject* object);

// Sets a reference and its presence flag: 1 with an object; 0 and a stored id of 0 without.
void SetReference(CDbRef& ref, LONG& presence, CDbObject* object);

// How a reference's stored id is resolved after loading.
enum class DbRefRule {
    ZeroIsNone,        // id 0: no reference; an id not found dangles (the open fails)
    ZeroDangles,       // every id is looked up, 0 included; not found dangles
    ZeroIsNoneKeepId,  // id 0: none; not found: no object, the stored id stays for a rewrite
    MissingIsNone,     // not found (or 0): no reference, nothing flagged
};
// Resolves `ref` in `list` by the rule; the object found, or nullptr. A dangling reference sets
// the database's dangling-reference flag and the record's mark flag.
CDbObject* ResolveRef(CDbObject* self, CDbRef& ref, CDbObjectList* list, DbRefRule rule);

// Inserts the child, in order, into the parent's child list of that kind unless it is there;
// CUserException when the parent has no such list.
void JoinChildList(CDbObject* child, CDbObject* parent, DbChildList which);

// A record-image descriptor. Fields without a field key carry 'N', 'N', 0; the bytes are part of
// the file format (they enter the layout checksum).
constexpr IdxFieldDesc DbField(char type, std::uint16_t width, std::uint8_t keyType = 'N',
                               std::uint8_t duplicates = 'N', std::uint8_t keyNumber = 0) {
    return IdxFieldDesc{type, keyType, duplicates, width, keyNumber, nullptr};
}
constexpr IdxFieldDesc DbImageEnd() {
    return IdxFieldDesc{'E', 'N', 'N', 0, 0, nullptr};
}

// -1, 0, 1 of a case-sensitive byte comparison of the texts.
int CompareTextOrder(const char* a, const char* b);
// -1, 0, 1 of two numbers.
template <class T>
int CompareNumbers(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}
