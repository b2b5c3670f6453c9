#pragma once

// Allocator settings of a tool process.
//
// A tool run builds and drops many large vectors (meshes, grids, coder
// buffers). With glibc's defaults every block above the mmap threshold is a
// fresh mapping whose pages fault in one by one and are unmapped again on
// free, and freed heap tops are trimmed back to the system only to be faulted
// in again a moment later. A short-lived tool gains from keeping that memory:
// it is given back when the process ends.

#include <cstddef>

namespace memory_reuse {

// Serves blocks up to 32 MiB from the heap, keeps freed heap memory in the
// process and advises transparent huge pages for the main heap.
// Leaves the allocator as it is when the environment already tunes it
// (MALLOC_MMAP_THRESHOLD_, MALLOC_TRIM_THRESHOLD_, MALLOC_TOP_PAD_,
// GLIBC_TUNABLES), so an operator's setting wins. Returns whether the settings
// were applied. Call it first thing in main, before any thread starts.
bool KeepFreedMemoryInProcess();

// Maps the first `bytes` of the heap set aside by KeepFreedMemoryInProcess on
// a few background threads, so that the run's first touches of that memory do
// not each take a page fault on the thread doing the work. Where the host
// takes back freed memory and hands it out again lazily, a fault is slow
// (about 4 ms per 2 MiB page), and a support run spent up to a third of its
// main thread in them. The pages count towards the resident set from then on,
// so `bytes` should not exceed what the run is expected to use anyway. Returns
// the number of threads started: 0 when there is no such heap (the allocator
// was left as it is) or the kernel cannot map ahead.
int MapHeapInBackground(size_t bytes);

}  // namespace memory_reuse
