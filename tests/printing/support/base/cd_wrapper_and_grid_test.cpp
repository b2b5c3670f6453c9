#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <map>
#include <set>

#include "printing/support/base/cd_wrapper.h"
#include "printing/support/base/column_interval_grid.h"

namespace {

using printing::CDWrapper;
using Tri = std::array<int32_t, 3>;

std::vector<int32_t> RunFloat(const std::vector<float>& xy, int32_t orientation, float factor = 1.0f, int32_t d = 2) {
  CDWrapper* k = CDWrapper::create();
  int32_t count = -1;
  std::vector<int32_t> out{7, 7};
  CDWrapper::Run(k, xy.data(), static_cast<int32_t>(xy.size() / std::max(d, 1)), d, orientation, count, factor, out);
  CDWrapper::Free(k);
  EXPECT_EQ(count, static_cast<int32_t>(out.size()));
  return out;
}

std::set<Tri> Canonical(const std::vector<int32_t>& idx, bool ignoreTurn) {
  std::set<Tri> s;
  for (std::size_t i = 0; i + 2 < idx.size(); i += 3) {
    Tri t{idx[i], idx[i + 1], idx[i + 2]};
    if (ignoreTurn) std::sort(t.begin(), t.end());
    else std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
    s.insert(t);
  }
  return s;
}

TEST(CDWrapper, SmallCasesAndOrientation) {
  EXPECT_TRUE(RunFloat({}, 1).empty());
  EXPECT_EQ(Canonical(RunFloat({0, 0, 10, 0, 0, 10}, 1), false), (std::set<Tri>{{0, 2, 1}}));
  EXPECT_EQ(Canonical(RunFloat({0, 0, 10, 0, 0, 10}, -1), false), (std::set<Tri>{{0, 1, 2}}));
  EXPECT_EQ(RunFloat({0, 0, 10, 0, 10, 10, 0, 10}, 1).size(), 6u);
  EXPECT_TRUE(RunFloat({0, 0, 1, 1, 2, 2, 5, 5}, 1).empty());  // collinear
  // (0.1, 0) and (0.4, 0) both snap to (0, 0): the second is in no triangle.
  const auto snapped = RunFloat({0.1f, 0, 0.4f, 0, 10, 0, 0, 10}, 1);
  ASSERT_EQ(snapped.size(), 3u);
  EXPECT_EQ(std::count(snapped.begin(), snapped.end(), 1), 0);
  // Integer input (factor 0).
  const std::vector<int32_t> ints = {0, 0, 10, 0, 0, 10, 10, 10};
  CDWrapper* k = CDWrapper::create();
  int32_t count = 0;
  std::vector<int32_t> out;
  EXPECT_EQ(CDWrapper::Run(k, ints.data(), 4, 2, 0, count, 0.0f, out), 0);
  CDWrapper::Free(k);
  EXPECT_EQ(count, 6);
}

TEST(CDWrapper, DimensionsOneToThreeAndRefusedDimensions) {
  // 1D: segments between neighbouring sites; 3.2 snaps onto 3 and drops out.
  std::set<std::pair<int32_t, int32_t>> segments;
  const auto line = RunFloat({5, 1, 3, 3.2f}, 1, 1.0f, 1);
  ASSERT_EQ(line.size() % 2, 0u);
  for (std::size_t i = 0; i < line.size(); i += 2) segments.insert({line[i], line[i + 1]});
  EXPECT_EQ(segments, (std::set<std::pair<int32_t, int32_t>>{{0, 2}, {1, 2}}));
  EXPECT_TRUE(RunFloat({7}, 1, 1.0f, 1).empty());
  // 3D: a tetrahedron around an inner point splits into four, each with the
  // inner point (position 4) among its corners and three distinct positions.
  const auto cells = RunFloat({0, 0, 0, 30, 0, 0, 0, 30, 0, 0, 0, 30, 5, 5, 5}, 0, 1.0f, 3);
  ASSERT_EQ(cells.size(), 12u);
  for (const Tri& t : Canonical(cells, true)) EXPECT_TRUE(t[0] != t[1] && t[1] != t[2]);
  EXPECT_TRUE(RunFloat({0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}, 0, 1.0f, 3).empty());  // flat
  // Dimensions outside 1..3 are a failure status, never an exit.
  for (int32_t d : {0, 4, 7, -1}) {
    CDWrapper* k = CDWrapper::create();
    int32_t count = -1;
    std::vector<int32_t> out{1};
    std::vector<float> xy(16, 1.0f);
    EXPECT_EQ(CDWrapper::Run(k, xy.data(), 2, d, 1, count, 1.0f, out), CDWrapper::kBadDimension) << d;
    CDWrapper::Free(k);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(out.empty());
  }
}

// Exact integer arithmetic: coordinates stay below 2^11, so every product of
// the in-circle determinant fits easily.
using I128 = __int128;
I128 Orient(const std::array<int64_t, 2>& a, const std::array<int64_t, 2>& b, const std::array<int64_t, 2>& c) {
  return I128(b[0] - a[0]) * (c[1] - a[1]) - I128(b[1] - a[1]) * (c[0] - a[0]);
}
// > 0 when d lies strictly inside the circle through a, b, c (counter-clockwise).
I128 InCircle(const std::array<int64_t, 2>& a, const std::array<int64_t, 2>& b, const std::array<int64_t, 2>& c,
              const std::array<int64_t, 2>& d) {
  const I128 ax = a[0] - d[0], ay = a[1] - d[1], bx = b[0] - d[0], by = b[1] - d[1], cx = c[0] - d[0],
             cy = c[1] - d[1];
  return (ax * ax + ay * ay) * (bx * cy - cx * by) - (bx * bx + by * by) * (ax * cy - cx * ay) +
         (cx * cx + cy * cy) * (ax * by - bx * ay);
}

TEST(CDWrapper, RandomPointsAreDelaunayByBruteForce) {
  for (unsigned seed : {11u, 12u, 13u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> coord(-600, 600);
    std::vector<float> xy;
    const int n = 300;
    for (int i = 0; i < 2 * n; ++i) xy.push_back(static_cast<float>(coord(rng)) + 0.25f);  // snaps down
    const auto ours = RunFloat(xy, 1, 1.0f);
    std::vector<std::array<int64_t, 2>> site(n);
    std::map<std::array<int64_t, 2>, int> firstAt;
    for (int i = 0; i < n; ++i) {
      site[i] = {int64_t(std::floor(double(xy[2 * i]) + 0.5)), int64_t(std::floor(double(xy[2 * i + 1]) + 0.5))};
      firstAt.emplace(site[i], i);
    }
    std::vector<std::array<int64_t, 2>> distinct;
    for (const auto& [p, i] : firstAt) distinct.push_back(p);
    // Sites on the hull boundary (collinear ones included), by brute force:
    // a site is on it when some other site sees all others on one closed side.
    auto onHull = [&](const std::array<int64_t, 2>& p) {
      for (const auto& q : distinct) {
        if (q == p) continue;
        bool left = true, right = true;
        for (const auto& r : distinct) {
          const I128 o = Orient(p, q, r);
          left = left && o >= 0;
          right = right && o <= 0;
        }
        if (left || right) return true;
      }
      return false;
    };
    const int64_t boundary = std::count_if(distinct.begin(), distinct.end(), onHull);
    // Euler: a triangulation of s sites with b on the hull has 2s - 2 - b triangles.
    EXPECT_EQ(int64_t(ours.size() / 3), 2 * int64_t(distinct.size()) - 2 - boundary);
    std::set<Tri> seen;
    for (std::size_t t = 0; t + 2 < ours.size(); t += 3) {
      const Tri tri{ours[t], ours[t + 1], ours[t + 2]};
      for (int32_t v : tri) EXPECT_EQ(firstAt.at(site[v]), v);  // the first of coincident points
      const auto &a = site[tri[0]], &b = site[tri[1]], &c = site[tri[2]];
      EXPECT_LT(Orient(a, b, c), 0);  // clockwise
      Tri sorted = tri;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_TRUE(seen.insert(sorted).second);
      for (const auto& p : distinct) EXPECT_LE(InCircle(a, c, b, p), 0) << "site inside a circumcircle";
    }
  }
}

TEST(CDWrapper, OutputWalksFromTheFirstTriangleAcrossSharedEdges) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> coord(-100.0f, 100.0f);
  std::vector<float> xy;
  for (int i = 0; i < 400; ++i) xy.push_back(coord(rng));
  const auto out = RunFloat(xy, 0, 1.0f);
  ASSERT_GE(out.size(), 6u);
  EXPECT_EQ(out, RunFloat(xy, 0, 1.0f));
  std::vector<Tri> tris;
  for (std::size_t t = 0; t < out.size(); t += 3) {
    Tri q{out[t], out[t + 1], out[t + 2]};
    EXPECT_EQ(q[0], *std::min_element(q.begin(), q.end()));  // starts at its smallest position
    tris.push_back(q);
  }
  EXPECT_EQ(tris.front(), *std::min_element(tris.begin(), tris.end()));
  // Depth first: every later triangle shares an edge with an earlier one.
  std::set<std::pair<int32_t, int32_t>> edges;
  auto add = [&](const Tri& q) {
    for (int k = 0; k < 3; ++k) edges.insert(std::minmax(q[k], q[(k + 1) % 3]));
  };
  add(tris.front());
  for (std::size_t i = 1; i < tris.size(); ++i) {
    bool shares = false;
    for (int k = 0; k < 3; ++k) shares = shares || edges.count(std::minmax(tris[i][k], tris[i][(k + 1) % 3]));
    EXPECT_TRUE(shares) << i;
    add(tris[i]);
  }
}

TEST(ColumnIntervalGrid, ResizeLookupCopyAndClear) {
  printing::ColumnIntervalGrid g;
  EXPECT_EQ(g.Largest(), -1);
  ASSERT_TRUE(g.Resize(3, 2, 4));
  EXPECT_EQ(g.Largest(), 4);
  EXPECT_EQ(g.LayerBoxes().size(), 4u);
  EXPECT_EQ(g.LayerBoxes()[0].minX, INT_MAX);
  EXPECT_EQ(g.Column(3, 0), nullptr);
  EXPECT_EQ(g.Column(0, -1), nullptr);
  // Fill the last column with two intervals, then copy: the copy owns its own.
  auto** head = g.ColumnHead(2, 1);
  ASSERT_NE(head, nullptr);
  *head = new printing::ColumnInterval(0, 1, 5);
  (*head)->next = new printing::ColumnInterval(3, 3, 6);
  g.SetValueLimit(99);
  printing::ColumnIntervalGrid copy(g);
  ASSERT_NE(copy.Column(2, 1), nullptr);
  EXPECT_NE(copy.Column(2, 1), g.Column(2, 1));
  EXPECT_EQ(copy.Column(2, 1)->next->value, 6);
  EXPECT_EQ(copy.ValueLimit(), 99);
  EXPECT_EQ(copy.SizeX(), 3);
  g.Clear();
  EXPECT_EQ(g.SizeX(), 0);
  EXPECT_EQ(g.ValueLimit(), INT_MAX);
  EXPECT_EQ(g.Column(0, 0), nullptr);
  EXPECT_EQ(copy.Column(2, 1)->value, 5);
  // Shrinking releases cut-off columns; absurd sizes are refused.
  EXPECT_TRUE(copy.Resize(1, 1, 1));
  EXPECT_EQ(copy.Column(0, 0), nullptr);
  EXPECT_FALSE(copy.Resize(100000, 100000, 1));
  EXPECT_EQ(copy.SizeX(), 1);
}

}  // namespace
