// Shared small operations of the expense library: trimming names, the trimmed case-blind comparison
// by which lists find records by name, and the handheld expense-type map.
#pragma once

#include "cl_string.h"
#include "win_types.h"

// Removes the blanks (space characters only; tabs stay) at both ends, in place.
void TrimString(char* text);
void TrimString(CString& text);
// 1 when the texts are equal after trimming both, ignoring letter case; else 0. Uses the library's
// two work texts, so it is not reentrant.
BOOL CompareTrimmed(const char* a, const char* b);

// Handheld expense-type index 0..15 to the stored expense-type code (100..125); others give 114.
WORD MapExpenseTypeCode(WORD handheldIndex);
// The expense-type code of a new expense type.
constexpr WORD kDefaultExpenseTypeCode = 114;
