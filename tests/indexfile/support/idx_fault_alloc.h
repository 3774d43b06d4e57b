// Allocation failures for tests: replaces the engine's allocator with one that counts calls and
// fails a chosen one.
#pragma once

#include <cstdint>

// Makes the k-th IdxAlloc from now fail (k = 1 the next one); 0 switches failure off.
// IdxAllocationCount() counts the IdxAlloc calls since the last IdxFailAllocation, so a test can
// learn how many allocations an operation makes and then fail each of them in turn.
void IdxFailAllocation(std::uint64_t k);
std::uint64_t IdxAllocationCount();
