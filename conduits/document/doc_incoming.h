// The copy of a handheld document the upload saves into the upload folder, kept from overwriting
// what the user wrote there. Each copy saved leaves a record of its bytes in the user folder,
// "<user folder>\ScribbetSaved\<file name>.saved":
//
// | offset | size | meaning                                        |
// |--------|------|------------------------------------------------|
// | 0      | 4    | signature "SDSV"                               |
// | 4      | 4    | size of the text saved (little-endian)         |
// | 8      | 4    | CRC-32 of the text saved (little-endian)       |
// | 12     | 4    | CRC-32 of the document's name (little-endian)  |
// | 16     | 4    | CRC-32 of bytes 0-15 (little-endian)           |
//
// A file that is anything else is no record. A file in the upload folder is replaced only when it
// holds what the conduit saved there as a copy of the same document (its record agrees) or
// already the text itself; otherwise the text is saved beside it under the first free
// "<name>_<n>.txt" and the line says so. A copy the conduit saved and the user removed or renamed
// since is not saved again as long as the handheld's text is still what was saved; the line says
// so.
#pragma once
#include <string>

#include "win_types.h"

// Saves `size` bytes of document `dbName` for `filePath` (Windows-style) as the rules above say,
// `userFolder` holding the records. TRUE when the text is in the upload folder as the user left it
// (or was kept out on purpose): the handheld's change marks may then be reset. FALSE (logged)
// when it could not be saved.
BOOL SaveIncomingCopy(const char* userFolder, const char* dbName, const char* filePath, const BYTE* bytes,
                      DWORD size);
