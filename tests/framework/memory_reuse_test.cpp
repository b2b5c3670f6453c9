#include <gtest/gtest.h>

#include <malloc.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <thread>
#include <chrono>
#include <vector>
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

// Whether this kernel maps pages ahead on request (MADV_POPULATE_WRITE, 5.14).
bool KernelMapsAhead() {
#ifdef MADV_POPULATE_WRITE
  const long page = sysconf(_SC_PAGESIZE);
  void* probe = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return false;
  const bool ok = madvise(probe, page, MADV_POPULATE_WRITE) == 0;
  munmap(probe, page);
  return ok;
#else
  return false;
#endif
}

// Pages of [data, data + bytes) that are resident (mincore, whole pages only).
size_t ResidentPages(const char* data, size_t bytes, size_t* whole) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) / page * page;
  std::vector<unsigned char> in(end > begin ? (end - begin) / page : 0);
  *whole = in.size();
  if (in.empty() || mincore(reinterpret_cast<void*>(begin), end - begin, in.data()) != 0) return 0;
  size_t resident = 0;
  for (unsigned char v : in) resident += v & 1;
  return resident;
}

// Run in a fresh process: a block taken from the heap after the background
// mapping becomes resident without being touched, and its contents are zero.
// Exits 0 when it does, 1 when the mapping never arrives, 2 when it is not
// needed (nothing was started).
[[noreturn]] void MapAheadInFreshProcess() {
  if (!memory_reuse::KeepFreedMemoryInProcess() || memory_reuse::MapHeapInBackground(size_t(24) << 20) == 0) _exit(2);
  constexpr size_t kBytes = size_t(16) << 20;
  const char* block = static_cast<const char*>(malloc(kBytes));
  if (block == nullptr) _exit(1);
  // The set-aside heap starts at the first 2 MiB boundary of the block the
  // heap grew by; the block taken here starts at most that far below it.
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  const char* from = reinterpret_cast<const char*>((reinterpret_cast<uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1));
  const size_t bytes = kBytes - static_cast<size_t>(from - block);
  // The mapping threads only run on processors nothing else wants: on a
  // machine loaded by a whole parallel test run they may take seconds.
  for (int tries = 0; tries < 6000; ++tries) {
    size_t whole = 0;
    if (ResidentPages(from, bytes, &whole) == whole && whole > 0) {
      for (size_t i = 0; i < bytes; i += 4096) {
        if (from[i] != 0) _exit(1);
      }
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  _exit(1);
}

TEST(MemoryReuse, TheHeapIsMappedAheadInTheBackground) {
  if (!kGlibcMalloc) GTEST_SKIP() << "the sanitizer's allocator replaces glibc's";
  if (AllocatorTunedByEnvironment()) GTEST_SKIP() << "the environment tunes the allocator";
  if (!KernelMapsAhead()) GTEST_SKIP() << "the kernel cannot map pages ahead";
  // A re-executed process, so that no earlier test has touched the heap.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(MapAheadInFreshProcess(), testing::ExitedWithCode(0), "");
}

TEST(MemoryReuse, NothingIsMappedAheadWithoutTheHeap) {
  const char* old = getenv("MALLOC_TRIM_THRESHOLD_");
  const std::unique_ptr<char, decltype(&free)> saved(old ? strdup(old) : nullptr, &free);
  setenv("MALLOC_TRIM_THRESHOLD_", "131072", 1);
  EXPECT_FALSE(memory_reuse::KeepFreedMemoryInProcess());
  EXPECT_EQ(memory_reuse::MapHeapInBackground(size_t(8) << 20), 0);
  if (saved) {
    setenv("MALLOC_TRIM_THRESHOLD_", saved.get(), 1);
  } else {
    unsetenv("MALLOC_TRIM_THRESHOLD_");
  }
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
