#include "framework/memory_reuse.h"

#include <malloc.h>

#include <cstdlib>
#include <initializer_list>

namespace memory_reuse {

bool KeepFreedMemoryInProcess() {
  for (const char* name : {"MALLOC_MMAP_THRESHOLD_", "MALLOC_TRIM_THRESHOLD_", "GLIBC_TUNABLES"}) {
    if (std::getenv(name) != nullptr) return false;
  }
  // Blocks up to 32 MiB (the highest threshold glibc would reach on its own)
  // come from the heap from the start; larger ones still get a mapping of
  // their own and go back to the system when freed, which bounds what a huge
  // input leaves held. The heap top is never trimmed.
  constexpr int kLargestHeapBlock = 32 << 20;
  constexpr int kNoTrim = 1 << 30;
  const bool mmap_set = mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock) == 1;
  const bool trim_set = mallopt(M_TRIM_THRESHOLD, kNoTrim) == 1;
  return mmap_set && trim_set;
}

}  // namespace memory_reuse
