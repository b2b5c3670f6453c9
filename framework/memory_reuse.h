#pragma once

// Allocator settings of a tool process.
//
// A tool run builds and drops many large vectors (meshes, grids, coder
// buffers). With glibc's defaults every block above the mmap threshold is a
// fresh mapping whose pages fault in one by one and are unmapped again on
// free, and freed heap tops are trimmed back to the system only to be faulted
// in again a moment later. A short-lived tool gains from keeping that memory:
// it is given back when the process ends.

namespace memory_reuse {

// Serves blocks up to 32 MiB from the heap, keeps freed heap memory in the
// process and advises transparent huge pages for the main heap.
// Leaves the allocator as it is when the environment already tunes it
// (MALLOC_MMAP_THRESHOLD_, MALLOC_TRIM_THRESHOLD_, MALLOC_TOP_PAD_,
// GLIBC_TUNABLES), so an operator's setting wins. Returns whether the settings
// were applied. Call it first thing in main, before any thread starts.
bool KeepFreedMemoryInProcess();

}  // namespace memory_reuse
