// Nearest-neighbour index (random-projection forest) and its point owners.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "core/spatial/annoy.h"

using V2 = core::Vector2d;
using V3 = core::Vector3d;

namespace {

std::vector<V2> Grid2D(int n) {
  std::vector<V2> p;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) p.push_back(V2(i, j));
  return p;
}

}  // namespace

TEST(SpatialAnnoy, KissGeneratorIsDeterministic) {
  core::annoy::Kiss32Random a(123456789u), b(123456789u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(a.Kiss(), b.Kiss());
  core::annoy::Kiss32Random c(1u);
  // First draw from seed 1: x = 69069 + 12345, y and z advanced once.
  uint32_t y = 362436000u;
  y ^= y << 13;
  y ^= y >> 17;
  y ^= y << 5;
  const uint64_t t = 698769069ull * 521288629ull + 7654321ull;
  EXPECT_EQ(c.Kiss(), 69069u + 12345u + y + static_cast<uint32_t>(t));
}

TEST(SpatialAnnoy, EmptyAndTinySets) {
  core::AnnoyPointIndex2D empty;
  empty.Build({});
  std::vector<int32_t> r{5};
  EXPECT_FALSE(empty.KnnSearch({0, 0}, 6, r, nullptr));
  EXPECT_TRUE(r.empty());

  core::AnnoyPointIndex2D one;
  one.Build({{1, 1}});
  EXPECT_FALSE(one.KnnSearchAt(0, 6, r, nullptr));
  EXPECT_EQ(r, (std::vector<int32_t>{0}));

  // n_items <= K: every tree is one bucket holding all items.
  core::AnnoyPointIndex2D few;
  few.Build({{0, 0}, {3, 0}, {1, 0}, {7, 0}});
  std::vector<double> d;
  EXPECT_TRUE(few.KnnSearchAt(0, 1, r, &d));
  EXPECT_EQ(r, (std::vector<int32_t>{0, 2, 1, 3}));
  EXPECT_EQ(d, (std::vector<double>{0, 1, 3, 7}));
  // A bound of 4 selects the points within distance 2 (squared comparison).
  EXPECT_TRUE(few.RadiusSearchAt(0, 4.0, r, &d));
  EXPECT_EQ(r, (std::vector<int32_t>{0, 2}));
  EXPECT_FALSE(few.RadiusSearchAt(0, 0.0, r, &d));
  EXPECT_TRUE(r.empty());
}

// NaN points once poisoned the split planes, after which queries found nothing.
TEST(SpatialAnnoy, NonFinitePointsAreLeftOutAndQueriesFindThemselves) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<V3> points;
  for (int i = 0; i < 200; ++i) {
    points.push_back(i % 7 == 3 ? V3(nan, 0, i) : V3(i % 10, (i / 10) % 10, i / 100));
  }
  points.push_back(V3(std::numeric_limits<double>::infinity(), 0, 0));
  core::AnnoyPointIndex index;
  index.Build(points);
  std::vector<int32_t> r;
  std::vector<double> d;
  for (int32_t id = 0; id < static_cast<int32_t>(points.size()); ++id) {
    SCOPED_TRACE(id);
    const bool finite = !(id % 7 == 3) && id != 200;
    EXPECT_EQ(index.KnnSearchAt(id, -1, r, &d), finite);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.front(), id);
    EXPECT_EQ(d.front(), 0.0);
    for (int32_t other : r) EXPECT_TRUE(other == id || (other % 7 != 3 && other != 200));
    EXPECT_EQ(index.RadiusSearchAt(id, 1.5, r, &d), finite);
    EXPECT_NE(std::find(r.begin(), r.end(), id), r.end());
  }
  EXPECT_TRUE(index.KnnSearch(V3(4.2, 4.9, 0.1), -1, r, &d));
  EXPECT_EQ(r.front(), 54);
  EXPECT_FALSE(index.KnnSearch(V3(nan, 0, 0), -1, r, &d));
  EXPECT_TRUE(r.empty());
}

TEST(SpatialAnnoy, KnnRanksCandidatesByDistance) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<V3> pts(500);
  for (auto& p : pts) p = V3(u(rng), u(rng), u(rng));
  core::AnnoyPointIndex index;
  index.Build(pts);
  ASSERT_EQ(index.GetIndex()->GetTreeCount(), 6);
  std::vector<int32_t> r;
  std::vector<double> d;
  // A budget covering every item makes the search exact.
  ASSERT_TRUE(index.KnnSearch({0.5, 0.5, 0.5}, 100000, r, &d));
  ASSERT_EQ(r.size(), 500u);
  EXPECT_TRUE(std::is_sorted(d.begin(), d.end()));
  for (std::size_t i = 0; i < r.size(); ++i)
    EXPECT_DOUBLE_EQ(d[i], (pts[r[i]] - V3(0.5, 0.5, 0.5)).Length());
  // The relaxation's fallback budget still yields at least six distinct ids.
  ASSERT_TRUE(index.KnnSearchAt(10, 6, r, &d));
  EXPECT_GE(r.size(), 6u);
  EXPECT_EQ(r[0], 10);
  EXPECT_EQ(d[0], 0.0);
}

TEST(SpatialAnnoy, BoundedSearchEndsWhenCandidatesRunOut) {
  // Every point lies inside the bound: no candidate ever reaches it, so the
  // search must stop once the queue is empty and return all points.
  const auto pts = Grid2D(10);
  core::AnnoyPointIndex2D index;
  index.Build(pts);
  std::vector<int32_t> r;
  std::vector<double> d;
  ASSERT_TRUE(index.RadiusSearchAt(0, 1e6, r, &d));
  ASSERT_EQ(r.size(), 100u);
  EXPECT_TRUE(std::is_sorted(r.begin(), r.end()));
  for (std::size_t i = 0; i < r.size(); ++i) EXPECT_DOUBLE_EQ(d[i], pts[r[i]].Length());
}

TEST(SpatialAnnoy, BoundedSearchFindsNeighboursOnLargeSets) {
  const auto pts = Grid2D(60);
  core::AnnoyPointIndex2D index;
  index.Build(pts);
  std::vector<int32_t> r;
  const int id = 30 * 60 + 30;
  ASSERT_TRUE(index.RadiusSearchAt(id, 1.5, r, nullptr));  // within sqrt(1.5)
  EXPECT_TRUE(std::is_sorted(r.begin(), r.end()));
  for (int32_t j : r) EXPECT_LE((pts[j] - pts[id]).SquaredLength(), 1.5);
  EXPECT_NE(std::find(r.begin(), r.end(), id), r.end());
  EXPECT_LE(r.size(), 5u);  // itself and at most its four unit neighbours
}

TEST(SpatialAnnoy, BuildIsDeterministicAndRebuildable) {
  using Index = core::AnnoyEuclideanIndex;
  std::vector<V2> pts = Grid2D(20);
  pts.resize(450, V2(3, 3));  // many identical vectors: splits fall back to coin flips
  Index a(2), b(2);
  for (std::size_t i = 0; i < pts.size(); ++i) {
    a.AddItem(static_cast<int>(i), &pts[i].x);
    b.AddItem(static_cast<int>(i), &pts[i].x);
  }
  ASSERT_TRUE(a.Build(4));
  ASSERT_TRUE(b.Build(4));
  EXPECT_FALSE(a.Build(4));
  EXPECT_EQ(a.GetRoots(), b.GetRoots());
  EXPECT_EQ(a.GetNodeCount(), b.GetNodeCount());
  const std::vector<int> roots = a.GetRoots();
  ASSERT_TRUE(a.Unbuild());
  ASSERT_TRUE(a.Build(4));
  EXPECT_EQ(a.GetRoots(), roots);
  std::vector<int> r1, r2;
  const double q[2] = {5.2, 7.9};
  a.GetNearestNeighboursByVector(q, 10, -1, &r1, nullptr);
  b.GetNearestNeighboursByVector(q, 10, -1, &r2, nullptr);
  EXPECT_EQ(r1, r2);
  EXPECT_DOUBLE_EQ(a.GetDistance(0, 21), std::sqrt(2.0));
}

// The bounded search straight on the index, against brute force over random
// 3D points: ids ascending, each inside the squared-distance bound, with its
// plain distance; a cap of n keeps the first n of them; a bound beyond every
// point finds them all; a bound of 0 or less (or not a number) appends
// nothing. The forest is approximate and the search stops at the first pass
// that reaches the bound, so it promises no share of the points inside it.
TEST(SpatialAnnoy, AllNearestNeighboursAgainstBruteForce) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int count = 400;
  std::vector<V3> pts(count);
  core::AnnoyEuclideanIndex index(3);
  for (int i = 0; i < count; ++i) {
    pts[i] = V3(u(rng), u(rng), u(rng));
    index.AddItem(i, &pts[i].x);
  }
  ASSERT_TRUE(index.Build(6));
  const auto squared = [&](const V3& q, int j) { return (pts[j] - q).SquaredLength(); };

  for (int k = 0; k < 60; ++k) {
    const V3 q(u(rng), u(rng), u(rng));
    for (double bound : {0.005, 0.02, 0.08}) {
      std::vector<int> r;
      std::vector<double> d;
      index.GetAllNearestNeighbours(&q.x, count, &r, &d, bound);
      ASSERT_EQ(r.size(), d.size());
      EXPECT_TRUE(std::is_sorted(r.begin(), r.end()));
      EXPECT_EQ(std::adjacent_find(r.begin(), r.end()), r.end());
      for (std::size_t i = 0; i < r.size(); ++i) {
        EXPECT_LE(squared(q, r[i]), bound);
        EXPECT_DOUBLE_EQ(d[i], std::sqrt(squared(q, r[i])));
      }
      if (r.size() > 3) {
        std::vector<int> capped;
        index.GetAllNearestNeighbours(&q.x, 3, &capped, nullptr, bound);
        EXPECT_EQ(capped, std::vector<int>(r.begin(), r.begin() + 3));
      }
    }
  }

  const V3 centre(0.5, 0.5, 0.5);
  std::vector<int> all;
  index.GetAllNearestNeighbours(&centre.x, count, &all, nullptr, 10.0);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(count));
  for (int j = 0; j < count; ++j) EXPECT_EQ(all[j], j);
  for (double bound : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    std::vector<int> kept = {42};
    index.GetAllNearestNeighbours(&centre.x, count, &kept, nullptr, bound);
    EXPECT_EQ(kept, std::vector<int>{42}) << bound;
  }
}
