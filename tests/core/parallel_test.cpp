/*
 * Checks the parallel helpers against serial results or against a count of visits for each index.
 * The reduce tests demand the same bits at every thread count and full coverage at awkward sizes,
 * while the sort is compared with std::sort. Job groups are tested for completion and for passing
 * on exceptions, and the 2D loop for touching each cell once. Work done on several threads records
 * its visits in atomics, which are read only after the parallel call has returned.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "core/base/core_settings.h"
#include "core/base/parallel.h"

namespace {

// Restores the thread setting a test changes.
struct ThreadSetting {
  // The value is read on construction, so the object must be declared before the first change. The
  // destructor then restores it even when an assertion leaves the test early.
  int saved = core::GetMaxParallelism();
  ~ThreadSetting() { core::SetMaxParallelism(saved); }
};

// A floating-point sum is not associative: any split or combining order that
// followed the scheduling would show in the last bits.
TEST(ParallelReduce, SameBitsAtEveryThreadCountAndEqualToChunkedSerialSum) {
  ThreadSetting restore;
  std::vector<double> values(100003);
  // Every seventh term is scaled by -1e8, so big and small values mix (-1e8, 0.5, 0.333...) and a
  // different adding order shows up in the rounding.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = 1.0 / double(i + 1) * (i % 7 == 0 ? -1e8 : 1.0);
  // 100003 values make 100 full chunks and a last one of 303.
  const std::size_t chunk = 997;
  auto sum = [&] {
    return core::ParallelReduce(
        values.size(), chunk, 0.0,
        [&](std::size_t b, std::size_t e, double acc) {
          for (std::size_t i = b; i < e; ++i) acc += values[i];
          return acc;
        },
        [](double a, double b) { return a + b; });
  };
  // Each chunk is summed from 0 and the parts are added from left to right. Equal bits therefore
  // require the reduction to use the same chunk limits and the same combining order.
  double oracle = 0.0;
  for (std::size_t b = 0; b < values.size(); b += chunk) {
    double part = 0.0;
    for (std::size_t i = b; i < std::min(values.size(), b + chunk); ++i) part += values[i];
    oracle += part;
  }
  for (int threads : {1, 2, 3, 8, 64}) {
    core::SetMaxParallelism(threads);
    // Scheduling can differ from run to run, so each thread count is tried several times.
    for (int repeat = 0; repeat < 4; ++repeat) EXPECT_EQ(sum(), oracle) << threads << " threads";
  }
}

TEST(ParallelReduce, EdgeSizesCoverEveryIndexOnce) {
  struct Case {
    std::size_t n, chunk;
  };
  // Covers no items, less than a chunk, exactly one chunk, one item over, a chunk size of 0 and
  // very many chunks of one.
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{4, 4}, Case{5, 4}, Case{9, 0}, Case{100000, 1}}) {
    std::vector<std::atomic<int>> seen(c.n);
    const std::size_t total = core::ParallelReduce(
        c.n, c.chunk, std::size_t(0),
        [&](std::size_t b, std::size_t e, std::size_t acc) {
          for (std::size_t i = b; i < e; ++i) seen[i].fetch_add(1);
          return acc + (e - b);
        },
        [](std::size_t a, std::size_t b) { return a + b; });
    EXPECT_EQ(total, c.n);
    // The total alone could hide one index visited twice and another skipped, so each index is
    // checked too.
    for (std::size_t i = 0; i < c.n; ++i) ASSERT_EQ(seen[i].load(), 1) << "n " << c.n << " index " << i;
  }
}

TEST(ParallelSort, MatchesSerialSortForATotalOrder) {
  std::vector<uint64_t> values(300000);
  // The fixed seed repeats the same data in each run. It must not be 0, since xorshift would then
  // yield only zeros.
  uint64_t x = 88172645463325252ull;
  for (uint64_t& v : values) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    v = x % 5000;  // many equal values: equal keys are equal values here
  }
  std::vector<uint64_t> expected = values;
  std::sort(expected.begin(), expected.end());
  core::ParallelSort(values);
  EXPECT_EQ(values, expected);
}

TEST(ParallelJobs, InvokeRunsEveryJobAndTaskGroupRethrowsOnWait) {
  std::vector<int> done(3, 0);
  core::ParallelInvoke([&] { done[0] = 1; }, [&] { done[1] = 2; }, [&] { done[2] = 3; });
  EXPECT_EQ(done, (std::vector<int>{1, 2, 3}));

  core::TaskGroup group;
  group.Run([] { throw std::runtime_error("job failed"); });
  EXPECT_THROW(group.Wait(), std::runtime_error);
  int value = 0;
  // The group is used again after Wait has thrown: the old exception must not come back.
  group.Run([&] { value = 7; });
  group.Wait();
  EXPECT_EQ(value, 7);
}

TEST(ParallelFor2D, EveryCellOfTheRectangleOnce) {
  struct Case {
    int x0, x1, y0, y1;
  };
  // An empty range, a reversed one, a single cell, a strip with negative y, and a 307 x 211 block
  // starting below zero.
  for (const Case c : {Case{0, 0, 0, 5}, Case{3, 2, 0, 5}, Case{0, 1, 0, 1}, Case{5, 42, -3, -2}, Case{-7, 300, 4, 215}}) {
    const int nx = std::max(0, c.x1 - c.x0), ny = std::max(0, c.y1 - c.y0);
    std::vector<std::atomic<int>> seen(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny));
    std::atomic<int> outside{0};
    core::ParallelFor2D(c.x0, c.x1, c.y0, c.y1, [&](int xb, int xe, int yb, int ye) {
      for (int x = xb; x < xe; ++x)
        for (int y = yb; y < ye; ++y) {
          // A cell outside the rectangle has no slot in seen, so it is counted and skipped before
          // the index is formed.
          if (x < c.x0 || x >= c.x1 || y < c.y0 || y >= c.y1) {
            outside.fetch_add(1);
            continue;
          }
          // Cells are stored column by column: in the last case, (-6, 5) lands at 1 * 211 + 1 =
          // 212.
          seen[static_cast<std::size_t>(x - c.x0) * ny + (y - c.y0)].fetch_add(1);
        }
    });
    EXPECT_EQ(outside.load(), 0);
    for (const auto& s : seen) ASSERT_EQ(s.load(), 1) << c.x0 << ".." << c.x1 << " x " << c.y0 << ".." << c.y1;
  }
}

}  // namespace
