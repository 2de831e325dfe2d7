#include "base/memory.h"

#include <malloc.h>

#include <mutex>

namespace brume {

void ConfigureAllocator() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Fixed values turn the dynamic thresholds off: blocks of 1 MB and more are mapped on
    // their own and unmapped when freed; heaps shrink once 4 MB at their top are free.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeAllocation));
    mallopt(M_TRIM_THRESHOLD, 4 << 20);
    // Bound calls run on many short-lived threads; a few arenas serve them all.
    mallopt(M_ARENA_MAX, 4);
  });
}

void ReleaseFreeMemory() { malloc_trim(0); }

}  // namespace brume
