/*
 * Counts each allocation made through the allocator passed to IdxSetAllocator, and returns null
 * for one chosen allocation so tests can make it fail.
 */
#include "idx_fault_alloc.h"

#include <cstdlib>

#include "idx_os.h"

namespace {

std::uint64_t allocationCount = 0;
// Zero fails nothing; otherwise this is the 1-based number of the allocation to refuse.
std::uint64_t failAllocationAt = 0;

void* CountingAllocate(std::size_t size) {
    ++allocationCount;
    if (failAllocationAt != 0 && allocationCount == failAllocationAt) return nullptr;
    return std::malloc(size);
}

}  // namespace

void IdxFailAllocation(std::uint64_t k) {
    // The count restarts here, so with k = 3 the third allocation after this call returns null.
    allocationCount = 0;
    failAllocationAt = k;
    IdxSetAllocator(CountingAllocate);
}

std::uint64_t IdxAllocationCount() {
    return allocationCount;
}
