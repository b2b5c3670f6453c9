#include <gtest/gtest.h>

#include <malloc.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>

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

bool AllocatorTunedByEnvironment() {
  for (const char* name : {"MALLOC_MMAP_THRESHOLD_", "MALLOC_TRIM_THRESHOLD_", "MALLOC_TOP_PAD_", "GLIBC_TUNABLES"}) {
    if (getenv(name) != nullptr) return true;
  }
  return false;
}

// The kernel's VmFlags of the mapping that holds `address` (empty if none).
std::string VmFlagsAt(const void* address) {
  const auto a = reinterpret_cast<uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    uintptr_t low = 0, high = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> low >> dash >> high && dash == '-') {
      inside = low <= a && a < high;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return std::string();
}

// glibc's own counters are the oracle: hblks counts the blocks served by a
// mapping of their own.
TEST(MemoryReuse, LargeBlocksComeFromTheHeap) {
  if (!kGlibcMalloc) GTEST_SKIP() << "the sanitizer's allocator replaces glibc's";
  if (AllocatorTunedByEnvironment()) GTEST_SKIP() << "the environment tunes the allocator";
  ASSERT_TRUE(memory_reuse::KeepFreedMemoryInProcess());

  // 16 MiB: far above glibc's starting mmap threshold (128 KiB), so by default
  // it gets a mapping of its own.
  constexpr size_t kBytes = size_t(16) << 20;
  const struct mallinfo2 before = mallinfo2();
  char* block = static_cast<char*>(malloc(kBytes));
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, kBytes);
  EXPECT_EQ(mallinfo2().hblks, before.hblks);
  free(block);
}

TEST(MemoryReuse, TheHeapIsAdvisedHugePages) {
  if (!kGlibcMalloc) GTEST_SKIP() << "the sanitizer's allocator replaces glibc's";
  if (AllocatorTunedByEnvironment()) GTEST_SKIP() << "the environment tunes the allocator";
  std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  if (!std::getline(mode, modes) || modes.find("[never]") != std::string::npos) {
    GTEST_SKIP() << "no transparent huge pages on this system";
  }
  ASSERT_TRUE(memory_reuse::KeepFreedMemoryInProcess());
  constexpr size_t kBytes = size_t(8) << 20;
  char* block = static_cast<char*>(malloc(kBytes));
  ASSERT_NE(block, nullptr);
  // "hg": the mapping carries MADV_HUGEPAGE.
  EXPECT_NE(VmFlagsAt(block + kBytes / 2).find(" hg"), std::string::npos) << VmFlagsAt(block + kBytes / 2);
  free(block);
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
