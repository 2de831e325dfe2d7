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
  // From here the room is a mapping of its own; sized to whole huge pages, the kernel places
  // it on a huge-page boundary and 2 MB is mapped per fault, not 4 KB.
  constexpr size_t kHugePage = size_t{2} << 20;
  // What the allocator adds to a mapped block (its header, the string's terminator), with room
  // to spare: the mapping stays within the same whole huge pages.
  constexpr size_t kBlockOverhead = 64;
  if (n <= s.capacity()) return;
  bool huge = n >= kLargeAllocation;
  if (huge) n = (n + kBlockOverhead + kHugePage - 1) / kHugePage * kHugePage - kBlockOverhead;
  s.reserve(n);
  if (s.capacity() < kPopulateFrom) return;
  static const auto kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  char* start = s.data();
  char* end = s.data() + s.capacity();
  const size_t lead = reinterpret_cast<uintptr_t>(start) % kPage;  // into the first page
  // Refused where huge pages are off; the small pages are then mapped below.
  if (huge) madvise(start - lead, static_cast<size_t>(end - start) + lead, MADV_HUGEPAGE);
  // Whole pages only, past the ones the text already uses, which are mapped.
  char* from = start + s.size();
  from += (kPage - reinterpret_cast<uintptr_t>(from) % kPage) % kPage;
  end -= reinterpret_cast<uintptr_t>(end) % kPage;
  // Before Linux 5.14 the call is refused, and the pages fault in as before.
  if (end > from) madvise(from, static_cast<size_t>(end - from), MADV_POPULATE_WRITE);
}

void ReleaseFreeMemory() { malloc_trim(0); }

}  // namespace brume
