// Handing freed heap memory back to the system.
#pragma once

#include <cstddef>
#include <string>

namespace brume {

// Sizes from which a frame, reply or read counts as large enough to trim after.
inline constexpr size_t kLargeAllocation = 1 << 20;

// Makes the allocator give large blocks back when they are freed. By default it raises its
// thresholds after each large free and keeps up to twice that in every thread's arena, so
// a few large replies on many worker threads stay resident for good. Once per process.
void ConfigureAllocator();

// Makes room in s for n bytes in all. Large room has its pages mapped in one call, in huge
// pages from kLargeAllocation on: touched one by one, fresh 4 KB pages cost a fault each,
// ~8 µs apiece on a virtual machine (2 ms a megabyte), more than writing a large answer costs.
void ReserveLarge(std::string& s, size_t n);

// Returns the free pages of every heap arena to the system. Costs a walk over the heap:
// call it after large work, not after every call.
void ReleaseFreeMemory();

}  // namespace brume
