// Engine-internal view of the control block: the block itself, the status codes and the format's
// fixed values are in the public header; here the guard-byte helpers.
#pragma once

#include "indexfile.h"

// Writes the eight guard bytes and the state byte ('O' or 'C').
void IdxSetState(IdxFile* file, std::uint8_t state);
// 'O' when every guard is in place and the state is 'O'; 'C' when the state is 'C'; 'I' otherwise.
char IdxCheckOpen(const IdxFile* file);
