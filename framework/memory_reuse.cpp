#include "framework/memory_reuse.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <thread>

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

// The huge-page part of the main heap set aside by the last successful
// KeepFreedMemoryInProcess, [begin, end); empty otherwise.
std::atomic<uintptr_t> advised_begin{0};
std::atomic<uintptr_t> advised_end{0};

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
    if (end > begin && madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE) == 0) {
      advised_begin = begin;
      advised_end = end;
    }
  }
  free(block);
}

}  // namespace

bool KeepFreedMemoryInProcess() {
  advised_begin = 0;
  advised_end = 0;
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

int MapHeapInBackground(size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  const uintptr_t begin = advised_begin, end = advised_end;
  if (begin == 0 || end <= begin || bytes == 0) return 0;
  const uintptr_t stop = begin + std::min<uintptr_t>(end - begin, (bytes + kHugePage - 1) & ~(kHugePage - 1));
  // Memory the host has taken back faults in at about 0.5 GB/s a thread and
  // stops scaling at about four; half the usable processors leaves the others
  // to the run itself.
  cpu_set_t usable;
  const int cpus = sched_getaffinity(0, sizeof(usable), &usable) == 0 ? CPU_COUNT(&usable) : 2;
  const int threads = std::clamp(cpus / 2, 1, 4);
  const uintptr_t pages = (stop - begin) / kHugePage;
  int started = 0;
  for (int t = 0; t < threads && uintptr_t(t) < pages; ++t) {
    try {
      // From the bottom up, the order the heap is used in. Pages the run has
      // touched already are left as they are; the contents never change.
      std::thread([begin, stop, t, threads] {
        // Only on processors the run leaves idle: the run's own threads fault
        // what they touch first themselves.
        const sched_param idle{};
        (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
        for (uintptr_t at = begin + uintptr_t(t) * kHugePage; at < stop; at += uintptr_t(threads) * kHugePage) {
          (void)madvise(reinterpret_cast<void*>(at), kHugePage, MADV_POPULATE_WRITE);
        }
      }).detach();
      ++started;
    } catch (...) {
      break;  // no thread to spare: the run faults its pages in itself
    }
  }
  return started;
#else
  (void)bytes;
  return 0;
#endif
}

}  // namespace memory_reuse
