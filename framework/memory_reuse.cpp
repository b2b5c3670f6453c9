#include "framework/memory_reuse.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

namespace memory_reuse {

namespace {

// Blocks up to 32 MiB (the highest threshold glibc would reach on its own)
// come from the heap from the start; larger ones still get a mapping of their
// own and go back to the system when freed, which bounds what a huge input
// leaves held.
constexpr size_t kLargestHeapBlock = size_t(32) << 20;
constexpr int kNoTrim = 1 << 30;

// Address space set aside for the main heap with transparent huge pages
// advised. It is only reserved: its pages count towards the resident set once
// touched, in 2 MiB steps, so the peak grows by at most a few of them.
constexpr size_t kHugeHeap = size_t(512) << 20;
constexpr uintptr_t kHugePage = uintptr_t(2) << 20;

// Grows the main heap by kHugeHeap and advises huge pages for it, then frees it
// again (the heap top is not trimmed, so it stays). A run's large working sets
// then fault in 2 MiB pages at a time instead of 4 KiB ones: a support run takes
// about a sixth of the page faults. Does nothing when the block does not come
// from the program break (another allocator, or a break that cannot grow).
void AdviseHugePagesForHeap() {
  if (mallopt(M_MMAP_THRESHOLD, static_cast<int>(2 * kHugeHeap)) != 1) return;
  void* block = malloc(kHugeHeap);
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargestHeapBlock));
  if (block == nullptr) return;
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t brk_end = reinterpret_cast<uintptr_t>(sbrk(0));
  // Just below the break: the block is the heap's new top, not a mapping.
  const bool from_break = start + kHugeHeap <= brk_end && brk_end - start <= kHugeHeap + kHugePage;
  if (from_break) {
    const uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = brk_end & ~(kHugePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
  free(block);
}

}  // namespace

bool KeepFreedMemoryInProcess() {
  for (const char* name : {"MALLOC_MMAP_THRESHOLD_", "MALLOC_TRIM_THRESHOLD_", "MALLOC_TOP_PAD_", "GLIBC_TUNABLES"}) {
    if (std::getenv(name) != nullptr) return false;
  }
  // Under a sanitizer's allocator these report failure and nothing changes.
  const bool mmap_set = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargestHeapBlock)) == 1;
  const bool trim_set = mallopt(M_TRIM_THRESHOLD, kNoTrim) == 1;
  if (!mmap_set || !trim_set) return false;
  AdviseHugePagesForHeap();
  return true;
}

}  // namespace memory_reuse
