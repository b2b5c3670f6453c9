// The two-dimensional hull when its vertex storage cannot be allocated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printing/support/base/convex_hull_2d.h"
#include "tests/common/failing_new.h"

using failing_new::allocations;
using failing_new::countsAllocations;
using failing_new::failAt;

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
