// Handing freed heap memory back to the system.
#pragma once

#include <cstddef>

namespace brume {

// Sizes from which a frame, reply or read counts as large enough to trim after.
inline constexpr size_t kLargeAllocation = 1 << 20;

// Makes the allocator give large blocks back when they are freed. By default it raises its
// thresholds after each large free and keeps up to twice that in every thread's arena, so
// a few large replies on many worker threads stay resident for good. Once per process.
void ConfigureAllocator();

// Returns the free pages of every heap arena to the system. Costs a walk over the heap:
// call it after large work, not after every call.
void ReleaseFreeMemory();

}  // namespace brume
