#include <gtest/gtest.h>

#include <malloc.h>
#include <stdlib.h>

#include <cstring>
#include <initializer_list>
#include <memory>

#include "framework/memory_reuse.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kGlibcMalloc = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kGlibcMalloc = false;
#else
constexpr bool kGlibcMalloc = true;
#endif
#else
constexpr bool kGlibcMalloc = true;
#endif

// glibc's own counters are the oracle: hblks counts the blocks served by a
// mapping of their own, arena the bytes the main heap holds from the system.
TEST(MemoryReuse, LargeBlocksComeFromTheHeapAndStayAfterFree) {
  if (!kGlibcMalloc) GTEST_SKIP() << "the sanitizer's allocator replaces glibc's";
  for (const char* name : {"MALLOC_MMAP_THRESHOLD_", "MALLOC_TRIM_THRESHOLD_", "GLIBC_TUNABLES"}) {
    if (getenv(name) != nullptr) GTEST_SKIP() << name << " is set for this test run";
  }
  ASSERT_TRUE(memory_reuse::KeepFreedMemoryInProcess());

  // 16 MiB: far above glibc's starting mmap threshold (128 KiB), so by default
  // it gets a mapping of its own and is unmapped on free.
  constexpr size_t kBytes = size_t(16) << 20;
  const struct mallinfo2 before = mallinfo2();
  char* block = static_cast<char*>(malloc(kBytes));
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, kBytes);
  const struct mallinfo2 held = mallinfo2();
  EXPECT_EQ(held.hblks, before.hblks);
  EXPECT_GE(held.arena, before.arena + kBytes);
  free(block);
  const struct mallinfo2 after = mallinfo2();
  // Not trimmed: the next large block reuses the pages already faulted in.
  EXPECT_GE(after.arena, before.arena + kBytes);
}

TEST(MemoryReuse, AnOperatorsSettingWins) {
  const char* old = getenv("MALLOC_TRIM_THRESHOLD_");
  const std::unique_ptr<char, decltype(&free)> saved(old ? strdup(old) : nullptr, &free);
  setenv("MALLOC_TRIM_THRESHOLD_", "131072", 1);
  EXPECT_FALSE(memory_reuse::KeepFreedMemoryInProcess());
  if (saved) {
    setenv("MALLOC_TRIM_THRESHOLD_", saved.get(), 1);
  } else {
    unsetenv("MALLOC_TRIM_THRESHOLD_");
  }
}

}  // namespace
