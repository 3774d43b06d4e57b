// List steps shared by the envelope, folder, transaction and itemized-line classes.
#pragma once

#include "win_types.h"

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
// Empties the list without destroying its elements, whether it owns them or not.
void ForgetAll(CDbObjectList* list);
