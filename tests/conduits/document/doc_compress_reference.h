// The PalmDOC record coding as it stood before the faster compressor and decompressor: a frozen,
// test-only copy against which the shipped code must give the same bytes and the same results.
#pragma once
#include "win_types.h"

namespace doc_reference {

// The compressor with a hash-chain index built afresh for every record.
DWORD CompressIndexed(const BYTE* source, DWORD length, BYTE* output);

// The same coding with the plain window search (FindWindowMatch) at every step: the greedy
// lengthening exactly as it is defined, one byte at a time.
DWORD CompressPlainSearch(const BYTE* source, DWORD length, BYTE* output);

// Leftmost occurrence of pattern[0..patternLength) inside window[0..windowLength), found with a
// Boyer-Moore bad-character search over a 256-entry skip table; -1 when there is none.
long FindWindowMatch(const BYTE* window, DWORD windowLength, const BYTE* pattern, DWORD patternLength);

// The byte-at-a-time decompressor, with its results on full output and damaged records.
BOOL Decompress(const BYTE* record, DWORD recordLength, BYTE* output, DWORD* size);

}  // namespace doc_reference
