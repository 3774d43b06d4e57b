// Engine-internal view of the control block: the block itself, the status codes and the format's
// fixed values are in the public header; here the guard-byte helpers.
#pragma once

#include "indexfile.h"

// Writes the eight guard bytes and the state byte ('O' or 'C').
void IdxSetState(IdxFile* file, std::uint8_t state);
// 'O' when every guard is in place and the state is 'O'; 'C' when the state is 'C'; 'I' otherwise.
char IdxCheckOpen(const IdxFile* file);

// The one way the engine reports damage: a page read from the file, a link between pages or a
// header field that cannot be trusted. Sets the status to -30, records the page (-1 for the
// header) in damagedPage, and returns -30 for the caller to pass on.
IdxStatus IdxReportDamage(IdxFile* file, std::int32_t page);
