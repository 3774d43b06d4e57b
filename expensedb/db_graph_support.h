// List steps shared by the envelope, folder, transaction and itemized-line classes.
#pragma once

#include "win_types.h"

class CString;
struct IdxFieldDesc;

class CDbObject;
class CDbObjectList;

// AddSorted with a shortcut for the common case of loading: an element that sorts after the tail
// is appended without walking the list. Same result as CDbObjectList::AddSorted.
void AddSortedFromTail(CDbObjectList* list, CDbObject* object);
// AddSorted when the object is not in the list; true when it was added.
bool AddOnce(CDbObjectList* list, CDbObject* object);
// Takes the object out of the list (never destroying it); true when it was there.
bool RemoveFromList(CDbObjectList* list, CDbObject* object);
// Each element without a record id is stored (its own Store); with rewriteStored, each stored one
// is rewritten.
void SaveEach(CDbObjectList* list, BOOL rewriteStored = TRUE);
// Delete (the class's own) on every element that has a record id; the elements stay in the list.
void DeleteStored(CDbObjectList* list);
// CDbObject::Delete of the record; its record id comes back when the update is given up.
void DeleteOwnRecord(CDbObject* object, LONG& recordId);
// Empties the list without destroying its elements, whether it owns them or not.
void ForgetAll(CDbObjectList* list);

// Texts of a record image loaded through one scratch area of the class: an unpack writes each text
// into the scratch row of its image entry, and AfterLoad copies it into the member, so that loading
// does not grow every text member to its field's width (most stored texts are short or empty).
// Packing reads the members as CDbObject::BindText does.
constexpr int kDbTextScratchWidth = 256;  // the widest 'S' field of the record classes here
using DbTextScratch = char[kDbTextScratchWidth];
struct DbTextField {
    int index;  // entry of the record image
    CString* text;
};
void BindTexts(IdxFieldDesc* image, const DbTextField* fields, int count, int mode, DbTextScratch* scratch);
void TakeTexts(const DbTextField* fields, int count, const DbTextScratch* scratch);
