#include "base/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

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

void ReserveLarge(std::string& s, size_t n) {
  // Below this the room comes from the heap, whose pages are mostly mapped already.
  constexpr size_t kPopulateFrom = size_t{256} * 1024;
  if (n <= s.capacity()) return;
  s.reserve(n);
  if (s.capacity() < kPopulateFrom) return;
  static const auto kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Whole pages only: the ones the text already uses are mapped.
  char* from = s.data() + s.size();
  from += (kPage - reinterpret_cast<uintptr_t>(from) % kPage) % kPage;
  char* to = s.data() + s.capacity();
  to -= reinterpret_cast<uintptr_t>(to) % kPage;
  // Before Linux 5.14 the call is refused, and the pages fault in as before.
  if (to > from) madvise(from, static_cast<size_t>(to - from), MADV_POPULATE_WRITE);
}

void ReleaseFreeMemory() { malloc_trim(0); }

}  // namespace brume
