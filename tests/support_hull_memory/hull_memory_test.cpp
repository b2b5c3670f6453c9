// The two-dimensional hull when its vertex storage cannot be allocated.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "printing/support/base/convex_hull_2d.h"

// AddressSanitizer owns operator new; under it the allocator is left alone and
// the test is skipped.
#if defined(__SANITIZE_ADDRESS__)
#define RESIN_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RESIN_UNDER_ASAN 1
#endif
#endif

namespace {
// Allocation number `failAt` (counted from arming) on the test's thread throws
// bad_alloc; 0 = off.
std::atomic<long> failAt{0};
std::atomic<long> allocations{0};
thread_local bool countsAllocations = false;
}  // namespace

#ifndef RESIN_UNDER_ASAN
void* operator new(std::size_t size) {
  const long target = failAt.load(std::memory_order_relaxed);
  if (target > 0 && countsAllocations && allocations.fetch_add(1, std::memory_order_relaxed) + 1 == target)
    throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Buffers asked for without exceptions (a stable sort's scratch) are refused
// gracefully by the library itself and stay out of the count.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

TEST(ConvexHullMemory, UnallocatableHullSaysSoAndThrows) {
#ifdef RESIN_UNDER_ASAN
  GTEST_SKIP() << "allocation failures are injected only without AddressSanitizer";
#endif
  const int pts[19][2] = {{3, 3},   {3, 5},  {0, 1},   {2, 5}, {-2, 2}, {-3, 2}, {6, 5},  {-3, 4}, {-5, 2}, {-5, -1},
                          {1, -2},  {-3, -2}, {4, 2},  {5, 1}, {-5, 1}, {3, -2}, {0, 5},  {0, 0},  {7, 4}};
  printing::ConvexHull2D hull;
  for (const auto& p : pts) hull.AddPoint(p[0], p[1], -1);
  testing::internal::CaptureStdout();
  allocations = 0;
  failAt = 1;  // the first allocation of the computation: the hull's vertices
  countsAllocations = true;
  bool threw = false;
  try {
    hull.Compute();
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  countsAllocations = false;
  failAt = 0;
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(threw);
  EXPECT_EQ(out, "NEW: Out of Memory!\n");
  std::vector<int32_t> ids{99};
  hull.GetHullIndices(ids);
  EXPECT_TRUE(ids.empty());
  // With memory back, the same object computes the hull of its points.
  testing::internal::CaptureStdout();
  hull.Compute();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  hull.GetHullIndices(ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{15, 18, 6, 16, 7, 8, 9, 11}));
}
