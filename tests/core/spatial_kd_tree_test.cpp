// Point k-d trees (3D, 2D) and the FLANN-backed index against brute force.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/spatial/kd_tree.h"
#include "core/spatial/kd_tree_flann.h"

using V2 = core::Vector2d;
using V3 = core::Vector3d;

namespace {

// A fixed seed makes the points repeatable, so a failing index can be looked up again. A step of 0
// leaves them unsnapped.
std::vector<V3> RandomPoints(std::size_t n, unsigned seed, double gridStep = 0) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<V3> p(n);
  for (auto& q : p) {
    q = V3(u(rng), u(rng), u(rng));
    // Snapping to a coarse grid makes many equal coordinates on every axis.
    if (gridStep > 0)
      q = V3(std::round(q.x / gridStep) * gridStep, std::round(q.y / gridStep) * gridStep,
             std::round(q.z / gridStep) * gridStep);
  }
  return p;
}

// Floating-point sums depend on their grouping, and a change in the last bit can move a point
// across the strict radius test. Keep the order of the terms as it is.
double D2(const V3& a, const V3& b) {
  const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dz * dz + (dx * dx + dy * dy);
}

// Works on a copy, so the caller's vector keeps the order in which the tree reported the points.
std::vector<int32_t> Sorted(std::vector<int32_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

TEST(SpatialKdTree, RadiusAndNearestMatchBruteForce) {
  // A step of 0.25 leaves nine values per axis, or 729 places for 3000 points. Some points must
  // therefore coincide, which tests splits where many keys are equal.
  for (double step : {0.0, 0.25}) {
    const auto pts = RandomPoints(3000, 17, step);
    core::KDTree tree(3);
    ASSERT_TRUE(tree.Construct(pts));
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.2, 1.2);
    // With a radius of 0 the strict comparison finds nothing, not even coincident points.
    for (double r : {0.0, 0.05, 0.2, 0.5}) {
      for (int k = 0; k < 3000; k += 37) {
        std::vector<int32_t> want;
        for (int j = 0; j < 3000; ++j)
          if (j != k && D2(pts[k], pts[j]) < r * r) want.push_back(j);
        // The search by index replaces the contents, so the -5 must be gone afterwards. The search
        // by position further down appends instead and has to keep it.
        std::vector<int32_t> got{-5};
        tree.RadiusSearchAt(k, got, r);
        EXPECT_EQ(Sorted(got), want) << "step " << step << " r " << r << " k " << k;
      }
      for (int i = 0; i < 40; ++i) {
        // The range is wider than that of the points, so some queries fall outside their bounding
        // box.
        const V3 q(u(rng), u(rng), u(rng));
        std::vector<int32_t> want;
        for (int j = 0; j < 3000; ++j)
          if (D2(q, pts[j]) < r * r) want.push_back(j);
        std::vector<int32_t> got{-5};  // appended to
        tree.RadiusSearch(q, got, r);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], -5);
        got.erase(got.begin());
        EXPECT_EQ(Sorted(got), want);
      }
    }
    for (int i = 0; i < 200; ++i) {
      const V3 q(u(rng), u(rng), u(rng));
      double best = 1e300;
      for (const V3& p : pts) best = std::min(best, D2(q, p));
      V3 near;
      const int32_t idx = tree.Nearest(q, &near);
      ASSERT_GE(idx, 0);
      // Compares distances rather than indices: snapped points can coincide or tie, and any of the
      // closest ones is right here. Both sides come from D2, so exact equality is fair.
      EXPECT_EQ(D2(q, pts[idx]), best);
      EXPECT_EQ(near, pts[idx]);
    }
  }
}

TEST(SpatialKdTree, SmallAndDegenerateCases) {
  core::KDTree tree(3);
  ASSERT_TRUE(tree.Construct(std::vector<V3>{{0, 0, 0}, {1, 0, 0}, {0, 0.5, 0}}));
  std::vector<int32_t> out;
  tree.RadiusSearchAt(0, out, 1.01);
  // Distances 1 and 0.5 are both below 1.01. The query point itself is left out.
  EXPECT_EQ(Sorted(out), (std::vector<int32_t>{1, 2}));
  tree.RadiusSearchAt(0, out, 1.0);  // exactly at the radius: not reported
  EXPECT_EQ(out, (std::vector<int32_t>{2}));
  tree.RadiusSearchAt(0, out, 0.0);
  EXPECT_TRUE(out.empty());

  // Coincident points report each other for any positive radius.
  ASSERT_TRUE(tree.Construct(std::vector<V3>(10, V3(2, 2, 2))));
  tree.RadiusSearchAt(4, out, 1e-12);
  // Nine of the ten: only the queried index is skipped, not every point at distance zero.
  EXPECT_EQ(out.size(), 9u);
  EXPECT_EQ(std::count(out.begin(), out.end(), 4), 0);
  EXPECT_EQ(tree.GetPointCount(), 10u);  // rebuilt with the new length

  // Equal distances keep the point found first: records in leaf order, an
  // inner node's own point before its children, the left child on equal box
  // distances. Sorted on x the five points below put (0, 10, 0) at the root,
  // (-5), (-1) in the left leaf and (1), (5) in the right one.
  struct TieCase {
    const char* name;
    std::vector<V3> points;
    V3 query;
    int32_t want;
  } ties[] = {
      {"leaf order", {{-1, 0, 0}, {1, 0, 0}}, {0, 0, 0}, 0},
      {"leaf order reversed", {{1, 0, 0}, {-1, 0, 0}}, {0, 0, 0}, 0},
      {"inner point first", {{-1, 0, 0}, {1, 0, 0}, {0, 0, 0}, {-5, 0, 0}, {5, 0, 0}}, {0.5, 0, 0}, 2},
      {"left child on equal boxes",
       {{1, 0, 0}, {5, 0, 0}, {0, 10, 0}, {-1, 0, 0}, {-5, 0, 0}}, {0, 0, 0}, 3},
  };
  for (const TieCase& c : ties) {
    ASSERT_TRUE(tree.Construct(c.points)) << c.name;
    // In the third case the points at 0 and 1 are both 0.5 away, and index 2 wins because it sits
    // in the root. In the fourth, 1 and -1 are both at distance 1 and the left child is visited
    // first, which gives index 3.
    EXPECT_EQ(tree.Nearest(c.query), c.want) << c.name;
  }

  core::KDTree empty(3);
  EXPECT_FALSE(empty.Construct(std::vector<V3>{}));
  // Recognisable values, so the zeros expected below show that a search in an empty tree still
  // writes the output point.
  V3 near(7, 7, 7);
  EXPECT_EQ(empty.Nearest({0, 0, 0}, &near), -1);
  EXPECT_EQ(near, V3(0, 0, 0));
  // The vector still holds the nine results from the coincident points, so it must be cleared even
  // when the index is refused.
  empty.RadiusSearchAt(0, out, 1);  // an index the tree does not hold
  EXPECT_TRUE(out.empty());
}

TEST(SpatialKdTree2D, MatchesBruteForceAndSwaps) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(0, 10);
  std::vector<V2> pts(1500);
  // The first coordinate is rounded to quarters, leaving at most 41 values for 1500 points, while
  // the second stays continuous. Ties thus occur on one axis only.
  for (auto& p : pts) p = V2(std::round(u(rng) * 4) / 4, u(rng));
  core::KDTree2D tree(pts, 3);
  for (int k = 0; k < 1500; k += 13) {
    std::vector<int32_t> want, got;
    for (int j = 0; j < 1500; ++j)
      if (j != k && (pts[k] - pts[j]).SquaredLength() < 0.49) want.push_back(j);
    // This call takes the plain radius, whereas the brute-force loop compares squares, 0.7 * 0.7 =
    // 0.49.
    tree.RadiusSearchAt(k, got, 0.7);
    EXPECT_EQ(Sorted(got), want);
    const V2 q(u(rng), u(rng));
    double best = 1e300;
    for (const V2& p : pts) best = std::min(best, (q - p).SquaredLength());
    EXPECT_EQ((q - pts[tree.Nearest(q)]).SquaredLength(), best);
  }
  core::KDTree2D other(3);
  // Swapping with an empty tree moves everything across: the source ends up empty and the target
  // holds all 1500 points.
  other.Swap(tree);
  EXPECT_TRUE(tree.Empty());
  EXPECT_EQ(other.GetPointCount(), 1500u);
}

TEST(SpatialFlannIndex, RadiusAndKnnAgreeWithBruteForce) {
  const auto pts = RandomPoints(2000, 23);
  core::FlannIndex index;
  std::vector<int32_t> idx{1};
  std::vector<double> dist{1.0};
  // A search before the index exists returns 0 and leaves the caller's vectors as they are.
  EXPECT_EQ(index.RadiusSearch({0, 0, 0}, idx, dist, 32, 1.0), 0);  // before Build
  EXPECT_EQ(idx.size(), 1u);
  index.Build(pts, 4);
  const V3 q(0.1, -0.2, 0.3);
  // Many checks make the randomised forest exact on this small set.
  const int n = index.RadiusSearch(q, idx, dist, 100000, 0.04);
  // The bound 0.04 is already squared, that is a distance of 0.2, unlike the radius given to the
  // trees above. Points exactly on it count here, hence the <= in the reference loop.
  std::vector<int32_t> want;
  for (int j = 0; j < 2000; ++j)
    if (D2(q, pts[j]) <= 0.04) want.push_back(j);
  EXPECT_EQ(n, static_cast<int>(want.size()));
  EXPECT_EQ(Sorted(idx), want);
  EXPECT_TRUE(std::is_sorted(dist.begin(), dist.end()));

  index.KnnSearch(q, 5, idx, dist, 100000);
  // The vectors still hold the radius results, so their size shows that this call replaces them.
  ASSERT_EQ(idx.size(), 5u);
  std::vector<std::pair<double, int>> all;
  for (int j = 0; j < 2000; ++j) all.push_back({D2(q, pts[j]), j});
  // Pairs sort by squared distance first and by index on a tie, which gives the reference order.
  std::sort(all.begin(), all.end());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(idx[i], all[i].second);
    // The returned distances are squared, like those of D2, and need only agree within a
    // tolerance, while the indices must match exactly.
    EXPECT_NEAR(dist[i], all[i].first, 1e-5);
  }
}
