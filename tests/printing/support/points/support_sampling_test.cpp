// Point sampling: rectangle lattices, Poisson sets, voxel averaging, polyline
// resampling, boundary chain tracing and trimming, the ring step, the
// excluder filter, auxiliary regions, the thin-wall stage and the lowering of
// trunk, centre and region points.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/image/image.h"
#include "core/spatial/mesh_ray_tree.h"
#include "printing/support/points/parallel_bodies.h"
#include "printing/support/points/rect_lattice.h"
#include "printing/support/points/support_area.h"
#include "printing/support/points/support_internal.h"
#include "support_fixtures.h"

using printing::IndexList;
using printing::PointList;
using printing::RectLattice;
using printing::SupportArea;
using support_test::V3;
using Chain = std::vector<int64_t>;

namespace {

Chain MakeChain(std::initializer_list<std::pair<int, int>> px) {
  Chain c;
  for (auto p : px) c.push_back(static_cast<int64_t>(core::PackPixel(p.first, p.second)));
  return c;
}

std::vector<std::pair<int, int>> Pixels(const Chain& c) {
  std::vector<std::pair<int, int>> out;
  for (int64_t p : c) out.emplace_back(core::PackedX(p), core::PackedY(p));
  return out;
}

core::Image Label(int w, int h, std::initializer_list<std::pair<int, int>> on) {
  core::Image im(w, h, 1);
  im.SetZero();
  for (auto p : on) im.SetValue(p.first, p.second, 255);
  return im;
}

core::Image Block3x3() {
  return Label(5, 5, {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}, {1, 3}, {2, 3}, {3, 3}});
}


bool Near(const V3& a, const V3& b, double tol = 1e-9) { return (a - b).Length() <= tol; }

}  // namespace

// ---- Rectangle lattice ----

TEST(SupportSampling, FillLatticeWritesFarRowColumnAndCorner) {
  PointList pts;
  RectLattice::FillLattice(pts, 10, 0, 4, 0, 4);
  const std::vector<V3> expected = {{0, 0, 0}, {4, 0, 0}, {8, 0, 0}, {0, 4, 0}, {4, 4, 0}, {8, 4, 0},
                                    {0, 4, 0}, {4, 4, 0}, {8, 4, 0}, {8, 0, 0}, {8, 4, 0}, {8, 4, 0}};
  ASSERT_EQ(pts.size(), expected.size());
  for (std::size_t i = 0; i < pts.size(); ++i) EXPECT_TRUE(Near(pts[i], expected[i])) << i;
  std::set<std::pair<double, double>> distinct;
  for (const V3& p : pts) distinct.insert({p.x, p.y});
  EXPECT_EQ(distinct.size(), 6u);

  // Leftover 0.9 > 0.8: the far column moves out to the range end.
  pts.clear();
  RectLattice::FillLattice(pts, 7.6, 0, 4, 0, 4);
  double farX = 0;
  for (const V3& p : pts) farX = std::max(farX, p.x);
  EXPECT_NEAR(farX, 7.6, 1e-12);

  // A range shorter than the spacing puts its line in the middle.
  pts.clear();
  RectLattice::FillLattice(pts, 3, 1, 4, 0, 4);
  for (const V3& p : pts) EXPECT_DOUBLE_EQ(p.x, 2.0);
}

TEST(SupportSampling, LatticeSpacingsThatCannotStepPlaceNothing) {
  for (double s : {0.0, -1.0, std::nan("")}) {
    PointList pts{V3(9, 9, 9)};
    RectLattice::FillLattice(pts, 10, 0, 10, 0, s);
    EXPECT_EQ(pts.size(), 1u) << s;
    RectLattice::BorderPoints(pts, true, 10, 0, 10, 0, s);
    EXPECT_TRUE(pts.empty()) << s;
    RectLattice::RowList rows;
    RectLattice::BorderRows(rows, true, 10, 0, 10, 0, s);
    EXPECT_TRUE(rows.empty()) << s;
    std::vector<RectLattice::RowList> rings;
    RectLattice(10, 0, 10, 0).SampleRings(rings, s, 4, 0, 0);
    EXPECT_TRUE(rings.empty()) << s;
  }
  const RectLattice empty{PointList{}};
  EXPECT_EQ(empty.GetBounds(), (std::vector<double>{-1000000, 1000000, -1000000, 1000000}));
}

TEST(SupportSampling, LatticesTooDenseForTheirRectanglePlaceNothing) {
  // 2147.4836475 / 1e-6 lies between INT_MAX and 2^31: the densest axis a
  // 32-bit count can hold. Each call refuses before placing anything.
  const double wide = 2147.4836475, s = 1e-6;
  const struct {
    const char* name;
    std::function<std::size_t()> run;
  } cases[] = {
      {"FillLattice", [&] { PointList p; RectLattice::FillLattice(p, wide, 0, 1, 0, s); return p.size(); }},
      {"BorderPoints", [&] { PointList p{V3()}; RectLattice::BorderPoints(p, true, wide, 0, 1, 0, s); return p.size(); }},
      {"BorderRows", [&] { RectLattice::RowList r; RectLattice::BorderRows(r, true, wide, 0, 1, 0, s); return r.size(); }},
      {"SampleRings", [&] {
         std::vector<RectLattice::RowList> r;
         RectLattice(10, 0, 10, 0).SampleRings(r, 2, 1e-5, 0, 0);
         return r.size();
       }},
      {"SamplePoints", [&] { PointList p; RectLattice(wide, 0, 1, 0).SamplePoints(p, 2, s, 0, 0); return p.size(); }},
  };
  for (const auto& c : cases) {
    std::size_t placed = 1;
    const auto lines = support_test::LoggedLines([&] { placed = c.run(); }, "RectLattice");
    EXPECT_LE(placed, 2200u) << c.name;  // at most the 2 mm border of SamplePoints
    EXPECT_FALSE(lines.empty()) << c.name;
  }
  // A million points (a 100 mm square at 0.1 mm) are still placed.
  PointList pts;
  RectLattice::FillLattice(pts, 100, 0, 100, 0, 0.1);
  EXPECT_GE(pts.size(), 1001u * 1001u);
}

TEST(SupportSampling, SampleRingsShrinksToALastRowAndPrintsNothing) {
  std::vector<RectLattice::RowList> rings;
  testing::internal::CaptureStdout();
  RectLattice(20, 0, 12, 0).SampleRings(rings, 2, 4, 0, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(rings.size(), 3u);
  // First ring on x 1..19, y 1..11: its bottom row holds x = 1, 3, ..., 19.
  ASSERT_FALSE(rings[0].empty());
  EXPECT_EQ(rings[0].front().size(), 10u);
  EXPECT_DOUBLE_EQ(rings[0].front().front().x, 1.0);
  EXPECT_DOUBLE_EQ(rings[0].front().back().x, 19.0);
  // Second ring on x 3..17, y 3..9 at spacing 4.
  EXPECT_DOUBLE_EQ(rings[1].front().front().x, 3.0);
  EXPECT_DOUBLE_EQ(rings[1].front().front().y, 3.0);
  ASSERT_EQ(rings[2].size(), 1u);
  ASSERT_EQ(rings[2][0].size(), 2u);
  EXPECT_TRUE(Near(rings[2][0][0], V3(7, 6, 0)));
  EXPECT_TRUE(Near(rings[2][0][1], V3(11, 6, 0)));
}

TEST(SupportSampling, SamplePointsInsetAndReplacement) {
  // Equal spacings append one filled lattice; different ones replace `out`.
  PointList pts{V3(-5, -5, 0)};
  RectLattice(8, 0, 8, 0).SamplePoints(pts, 4, 4, 0, 0);
  EXPECT_TRUE(Near(pts.front(), V3(-5, -5, 0)));
  pts.assign(1, V3(-5, -5, 0));
  RectLattice(8, 0, 8, 0).SamplePoints(pts, 2, 4, 0, 0);
  for (const V3& p : pts) EXPECT_GE(p.x, 0.0);
  // An inset wider than half the rectangle is dropped: the lattice starts at 0.
  pts.clear();
  RectLattice(4, 0, 4, 0).SamplePoints(pts, 2, 2, 0, 3);
  double minX = 1e9;
  for (const V3& p : pts) minX = std::min(minX, p.x);
  EXPECT_DOUBLE_EQ(minX, 0.0);
}

// ---- Point sets ----

TEST(SupportSampling, PoissonSetsAreRepeatableAndSpaced) {
  const PointList a = SupportArea::PoissonDiskSampling(30, 20, 12, 1.5);
  const PointList b = SupportArea::PoissonDiskSampling(30, 20, 12, 1.5);
  ASSERT_GT(a.size(), 20u);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]);
  // Other code reseeding the C generator does not change the set.
  std::srand(12345);
  EXPECT_EQ(SupportArea::PoissonDiskSampling(30, 20, 12, 1.5).size(), a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_TRUE(a[i].x >= 0 && a[i].x <= 20 && a[i].y >= 0 && a[i].y <= 12);
    for (std::size_t j = i + 1; j < a.size(); ++j) EXPECT_FALSE(SupportArea::IsCloserThan(a[i], a[j], 1.5));
  }
  // The first sample is the first attempt around the centre, drawn from the
  // C generator seeded with 0: an active-entry draw, then angle and radius.
  std::srand(0);
  std::rand();
  const int angle = std::rand() % 360, step = std::rand() % 1000;
  const double theta = angle / 360.0 * 2 * 3.141592654, rho = step / 1000.0 * 1.5 + 1.5;
  EXPECT_DOUBLE_EQ(a[0].x, 10 + rho * std::sin(theta));
  EXPECT_DOUBLE_EQ(a[0].y, 6 + rho * std::cos(theta));
  struct Case {
    int k;
    double W, H, r;
  } cases[] = {{0, 20, 12, 1.5}, {30, 20, 12, 0}, {30, 20, 12, -1}, {30, 0, 12, 1}, {30, 20, -2, 1},
               {30, 0.01, 0.01, 5}};
  for (const Case& c : cases)
    EXPECT_TRUE(SupportArea::PoissonDiskSampling(c.k, c.W, c.H, c.r).empty()) << c.k << " " << c.W << " " << c.r;
}

TEST(SupportSampling, VoxelGridAverageCells) {
  const int ones[3] = {1, 1, 1};
  std::vector<std::pair<int32_t, int32_t>> pairs;
  PointList out;
  SupportArea::VoxelGridAverage(ones, {V3(0, 0, 0), V3(1, 1, 1)}, out, pairs);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(Near(out[0], V3(0, 0, 0)));
  EXPECT_TRUE(Near(out[1], V3(1, 1, 1)));
  // Flat input (zero extent in z) has one cell on that axis; the two points
  // of a cell are averaged.
  out.clear();
  const int div[3] = {2, 2, 2};
  SupportArea::VoxelGridAverage(div, {V3(0, 0, 0), V3(0.1, 0.1, 0), V3(3.9, 3.9, 0), V3(4, 4, 0)}, out, pairs);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(Near(out[0], V3(0.05, 0.05, 0)));
  out.clear();
  SupportArea::VoxelGridAverage(ones, {}, out, pairs);
  EXPECT_TRUE(out.empty());
}

TEST(SupportSampling, ResamplePolylineSpacing) {
  PointList line;
  for (int i = 0; i < 10; ++i) line.emplace_back(0.4 * i, 0, 0);
  std::vector<PointList> out;
  SupportArea::ResamplePolyline(line, out, 1.0);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].size(), 4u);
  for (std::size_t i = 0; i < out[0].size(); ++i) EXPECT_NEAR(out[0][i].x, 1.2 * i, 1e-12);
  out.clear();
  SupportArea::ResamplePolyline({V3(0, 0, 0), V3(0.5, 0, 0)}, out, 1.0);
  ASSERT_EQ(out[0].size(), 1u);
  EXPECT_TRUE(Near(out[0][0], V3(0.5, 0, 0)));
}

// ---- Boundary chains ----

TEST(SupportSampling, TraceBoundaryChainsOfABlock) {
  SupportArea a;
  std::vector<Chain> chains;
  a.TraceBoundaryChains(Block3x3(), chains);
  ASSERT_EQ(chains.size(), 1u);
  const std::vector<std::pair<int, int>> ring = {{1, 1}, {2, 1}, {3, 1}, {3, 2}, {3, 3}, {2, 3}, {1, 3}, {1, 2}};
  EXPECT_EQ(Pixels(chains[0]), ring);

  core::Image img = Block3x3();
  a.CleanAndTraceBoundaryChains(img, chains);
  ASSERT_EQ(chains.size(), 3u);
  EXPECT_EQ(Pixels(chains[0]), (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {1, 2}, {2, 3}, {3, 2}, {3, 1}}));
  EXPECT_EQ(Pixels(chains[1]), (std::vector<std::pair<int, int>>{{1, 3}}));
  EXPECT_EQ(Pixels(chains[2]), (std::vector<std::pair<int, int>>{{3, 3}}));

  a.TraceBoundaryChains(Label(4, 4, {}), chains);
  EXPECT_TRUE(chains.empty());
  a.TraceBoundaryChains(Label(4, 4, {{0, 3}}), chains);
  ASSERT_EQ(chains.size(), 1u);
  EXPECT_EQ(Pixels(chains[0]), (std::vector<std::pair<int, int>>{{0, 3}}));
}

// The ring tracer by its plain rule: close the image by one pixel when an
// erosion by one leaves anything, scan columns (x outer, y inner) and walk from
// every unvisited set boundary pixel (on the border or with a zero
// 4-neighbour) to the first unvisited one in a fixed neighbour order, open the
// image again, then join chains whose ends touch, restarting after each join.
void TraceByPlainRule(core::Image& image, std::vector<Chain>& chains) {
  chains.clear();
  const int W = image.GetWidth(), H = image.GetHeight();
  auto set = [&](int x, int y) { return x >= 0 && y >= 0 && x < W && y < H && *image.At(x, y) != 0; };
  bool any = false;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) any = any || set(x, y);
  if (!any) return;
  core::Image eroded(image);
  eroded.OffsetRegion(-1, false);
  const int closing = eroded.CountNonZero() > 0 ? 1 : 0;
  image.OffsetRegion(closing, false);
  auto boundary = [&](int x, int y) {
    return set(x, y) && (x == 0 || y == 0 || x == W - 1 || y == H - 1 || !set(x - 1, y) || !set(x + 1, y) ||
                         !set(x, y - 1) || !set(x, y + 1));
  };
  std::vector<std::vector<bool>> visited(W, std::vector<bool>(H, false));
  const int order[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  for (int x = 0; x < W; ++x)
    for (int y = 0; y < H; ++y) {
      if (!set(x, y) || visited[x][y]) continue;
      visited[x][y] = true;
      if (!boundary(x, y)) continue;
      Chain chain;
      for (int cx = x, cy = y;;) {
        chain.push_back(static_cast<int64_t>(core::PackPixel(cx, cy)));
        bool moved = false;
        for (const auto& o : order) {
          const int nx = cx + o[0], ny = cy + o[1];
          if (!boundary(nx, ny) || visited[nx][ny]) continue;
          visited[nx][ny] = true;
          cx = nx;
          cy = ny;
          moved = true;
          break;
        }
        if (!moved) break;
      }
      chains.push_back(chain);
    }
  image.OffsetRegion(-closing, false);
  auto touch = [](int64_t a, int64_t b) {
    return std::abs(core::PackedX(a) - core::PackedX(b)) <= 1 && std::abs(core::PackedY(a) - core::PackedY(b)) <= 1;
  };
  for (std::size_t p = 0; p < chains.size();) {
    bool joined = false;
    for (std::size_t q = p + 1; q < chains.size() && !joined; ++q) {
      Chain& P = chains[p];
      const Chain Q = chains[q];
      const int64_t pf = P.front(), pb = P.back();
      Chain r;
      if (touch(Q.front(), pf)) {
        r.assign(Q.rbegin(), Q.rend());
        r.insert(r.end(), P.begin(), P.end());
      } else if (touch(Q.back(), pf)) {
        r = Q;
        r.insert(r.end(), P.begin(), P.end());
      } else if (touch(Q.front(), pb)) {
        r = P;
        r.insert(r.end(), Q.begin(), Q.end());
      } else if (touch(Q.back(), pb)) {
        r = P;
        r.insert(r.end(), Q.rbegin(), Q.rend());
      } else {
        continue;
      }
      P = r;
      chains.erase(chains.begin() + static_cast<std::ptrdiff_t>(q));
      joined = true;
    }
    p = joined ? 0 : p + 1;
  }
}

core::Image Picture(const std::vector<std::string>& rows) {
  core::Image im(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), 1);
  for (int y = 0; y < im.GetHeight(); ++y)
    for (int x = 0; x < im.GetWidth(); ++x) im.SetValue(x, y, rows[y][x] == '#' ? 255 : 0);
  return im;
}

TEST(SupportSampling, RingTracersMatchThePlainRule) {
  std::vector<core::Image> images = {
      Picture({"#"}),
      Picture({"...."}),
      Picture({"######"}),
      Picture({"#", "#", "#"}),
      Picture({"#.#.#", ".#.#.", "#.#.#"}),
      Picture({"#.....", ".#....", "..#...", "...###", "......"}),
      // Rings that touch each other and the border, one with a hole.
      Picture({"#####.....", "#...######", "#...#....#", "#####.##.#", "....#.##.#", "....######"}),
      Picture({".........", ".#######.", ".#.....#.", ".#.###.#.", ".#.#.#.#.", ".#.###.#.", ".#######.",
               "........."}),
      Picture({"#######", "#######", "###.###", "#######", "#######"}),
  };
  // Random blobs of discs with a hole and a one-pixel bar, some on the border.
  for (unsigned seed = 1; seed <= 10; ++seed) {
    const int w = 20 + static_cast<int>(seed * 7 % 23), h = 15 + static_cast<int>(seed * 11 % 19);
    core::Image im(w, h, 1);
    im.SetZero();
    unsigned state = seed * 2654435761u;
    auto next = [&](int n) {
      state = state * 1664525u + 1013904223u;
      return static_cast<int>((state >> 8) % static_cast<unsigned>(n));
    };
    for (int k = 0; k < 6; ++k) {
      const int cx = next(w), cy = next(h), r = 1 + next(7);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) im.SetValue(x, y, k == 5 ? 0 : 255);
          if (k == 2 && y == cy && x >= cx) im.SetValue(x, y, 255);
        }
    }
    images.push_back(im);
  }
  for (std::size_t k = 0; k < images.size(); ++k) {
    SCOPED_TRACE(k);
    core::Image expectedImage = images[k], image = images[k];
    std::vector<Chain> expected, chains;
    TraceByPlainRule(expectedImage, expected);
    SupportArea::TraceBoundaryPixels(image, chains);
    EXPECT_EQ(chains, expected);
    EXPECT_EQ(image.CountDifferences(expectedImage), 0);

    // The unordered tracer lists the same boundary pixels in column order.
    core::Image second = images[k];
    std::vector<Chain> unordered;
    SupportArea::TraceBoundaryPixels2(second, unordered);
    EXPECT_EQ(second.CountDifferences(expectedImage), 0);
    if (images[k].CountNonZero() == 0) {
      EXPECT_TRUE(unordered.empty());
      continue;
    }
    ASSERT_EQ(unordered.size(), 1u);
    std::vector<std::pair<int, int>> sorted;
    for (const Chain& c : expected)
      for (auto p : Pixels(c)) sorted.push_back(p);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(Pixels(unordered[0]), sorted);
  }
}

TEST(SupportSampling, DropPointsNearMatchesMeasuringEveryPair) {
  // Pixel-grid points (many pairs lie exactly q apart), a far cluster, and
  // points with non-finite coordinates.
  const double cell = 0.05, ox = 12.3, oy = -4.1;
  PointList first, second;
  for (int i = 0; i < 60; ++i) {
    first.push_back(V3(ox + (i % 30) * cell, oy + (i / 30) * 7 * cell, 0));
    second.push_back(V3(ox + ((i * 7) % 45) * cell, oy + ((i * 3) % 25) * cell, 0));
  }
  second.push_back(V3(ox + 1000.0, oy, 0));
  auto brute = [](PointList points, const PointList& others, double q) {
    PointList kept;
    for (const V3& p : points) {
      bool near = false;
      for (const V3& a : others) near = near || (p - a).Length() < q;
      if (!near) kept.push_back(p);
    }
    return kept;
  };
  const double nan = std::nan("");
  PointList withNan = first;
  withNan.push_back(V3(nan, oy, 0));
  PointList secondNan = second;
  secondNan.push_back(V3(nan, nan, 0));
  secondNan.push_back(V3(INFINITY, oy, 0));
  struct Case {
    const PointList* points;
    const PointList* others;
    double q;
  };
  const Case cases[] = {{&second, &first, 0.5},  {&second, &first, 10 * cell}, {&second, &first, 0.07},
                        {&second, &first, 0.0},  {&second, &first, -1.0},      {&second, &first, nan},
                        {&second, &first, 1e9},  {&second, &withNan, 0.2},     {&secondNan, &first, 0.2},
                        {&first, &first, cell}};
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(k);
    PointList got = *cases[k].points;
    printing::detail::DropPointsNear(got, *cases[k].others, cases[k].q);
    const PointList want = brute(*cases[k].points, *cases[k].others, cases[k].q);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(got[i].x == want[i].x || (std::isnan(got[i].x) && std::isnan(want[i].x)));
      EXPECT_TRUE(got[i].y == want[i].y || (std::isnan(got[i].y) && std::isnan(want[i].y)));
    }
  }
}

TEST(SupportSampling, CleaningAndClassification) {
  SupportArea a;
  // A lone 255 pixel inside goes, one on the border and one of value 7 stay.
  core::Image img = Label(5, 5, {{2, 2}, {0, 4}});
  img.SetValue(3, 0, 7);
  std::vector<Chain> chains;
  a.CleanAndTraceBoundaryChains(img, chains);
  EXPECT_EQ(*img.At(2, 2), 0);
  EXPECT_EQ(*img.At(0, 4), 255);
  EXPECT_EQ(*img.At(3, 0), 7);
  EXPECT_EQ(chains.size(), 2u);

  const core::Image plus = Label(5, 5, {{2, 2}, {1, 2}, {3, 2}, {2, 1}, {2, 3}});
  std::vector<int64_t> boundary, inside;
  SupportArea::ClassifyBoundaryPixels(plus, boundary, true, &inside);
  EXPECT_EQ(boundary.size(), 4u);
  EXPECT_EQ(inside.size(), 5u);
  EXPECT_EQ(std::count(boundary.begin(), boundary.end(), static_cast<int64_t>(core::PackPixel(2, 2))), 0);
  SupportArea::ClassifyBoundaryPixels(plus, boundary, false, nullptr);
  EXPECT_EQ(boundary.size(), 5u);
}

TEST(SupportSampling, TrimOpenPixelChainsTable) {
  auto line = [](int n) {
    Chain c;
    for (int i = 0; i < n; ++i) c.push_back(static_cast<int64_t>(core::PackPixel(10 + 2 * i, 5)));
    return c;
  };
  struct Case {
    int length, n;
    std::vector<int> kept;  // indices of the original chain
  } cases[] = {{8, 3, {3, 4}}, {7, 3, {3}}, {6, 3, {3}}, {5, 3, {2}}, {4, 0, {0, 1, 2, 3}}};
  for (const Case& c : cases) {
    std::vector<Chain> chains{line(c.length)};
    const Chain original = chains[0];
    SupportArea::TrimOpenPixelChains(chains, c.n, true);
    Chain expected;
    for (int i : c.kept) expected.push_back(original[i]);
    EXPECT_EQ(chains[0], expected) << c.length << " " << c.n;
  }
  // Ends that touch diagonally make a closed chain; equal ends an open one.
  std::vector<Chain> chains{MakeChain({{5, 5}, {6, 5}, {7, 6}, {6, 6}}), MakeChain({{5, 5}, {6, 5}, {7, 5}}),
                            MakeChain({{5, 5}, {6, 5}, {5, 5}})};
  SupportArea::TrimOpenPixelChains(chains, 1, true);
  EXPECT_EQ(chains[0].size(), 4u);
  EXPECT_EQ(Pixels(chains[1]), (std::vector<std::pair<int, int>>{{6, 5}}));
  EXPECT_EQ(Pixels(chains[2]), (std::vector<std::pair<int, int>>{{6, 5}}));
  std::vector<Chain> off{line(8)};
  SupportArea::TrimOpenPixelChains(off, 3, false);
  EXPECT_EQ(off[0].size(), 8u);
}

TEST(SupportSampling, RingStepFallsBackToThePreviousSkeleton) {
  SupportArea a;
  core::Image empty(20, 10, 1);
  empty.SetZero();
  core::Image previous(20, 10, 1);
  previous.SetZero();
  for (int x = 2; x < 18; ++x)
    for (int y = 3; y < 7; ++y) previous.SetValue(x, y, 255);
  const core::Image before(previous);
  std::vector<Chain> chains{MakeChain({{1, 1}})};
  EXPECT_TRUE(a.SampleRegionBoundary(0, 0, empty, previous, chains, 1, 0.1));
  EXPECT_EQ(previous.CountDifferences(before), 0);
  ASSERT_FALSE(chains.empty());
  for (const Chain& c : chains)
    for (auto p : Pixels(c)) EXPECT_TRUE(*before.At(p.first, p.second) != 0);

  EXPECT_TRUE(a.SampleRegionBoundary2(empty, chains));
  EXPECT_TRUE(chains.empty());
  EXPECT_FALSE(a.SampleRegionBoundary2(previous, chains));
  EXPECT_EQ(chains.size(), 1u);
}

TEST(SupportSampling, ChainLoopFilterThinsWithoutEmptyingTheLoop) {
  // Pixels 0.1 apart along a closed 10 x 5 mm rectangle, and along a thin U
  // whose arms lie 0.3 mm apart.
  Chain loop, fold;
  for (int x = 0; x < 100; ++x) loop.push_back(core::PackPixel(x, 0));
  for (int y = 0; y < 50; ++y) loop.push_back(core::PackPixel(100, y));
  for (int x = 100; x > 0; --x) loop.push_back(core::PackPixel(x, 50));
  for (int y = 50; y > 0; --y) loop.push_back(core::PackPixel(0, y));
  for (int x = 0; x <= 100; ++x) fold.push_back(core::PackPixel(x, 0));
  for (int y = 1; y <= 3; ++y) fold.push_back(core::PackPixel(100, y));
  for (int x = 99; x >= 0; --x) fold.push_back(core::PackPixel(x, 3));
  const core::BoundingBox box(V3(0, 0, 0), V3(10, 5, 0));
  const double d = 0.5;
  for (double q : {0.5, 1.3, 2.0, 5.0}) {
    SupportArea a;
    a.SetMinimumLowestPointSpacing(q);
    PointList out;
    a.SampleBoundaryChain(box, {loop}, out, 0, d, 0.1);
    // Every pixel of the loop keeps a point within q + 2 d.
    double worst = 0.0;
    for (int64_t p : loop) {
      const V3 px(core::PackedX(p) * 0.1, core::PackedY(p) * 0.1, 0.0);
      double nearest = 1e9;
      for (const V3& o : out) nearest = std::min(nearest, (o - px).Length());
      worst = std::max(worst, nearest);
    }
    EXPECT_LE(worst, q + 2 * d) << q << ": " << out.size() << " points";
    // The closing end does not crowd the start: no point far along the loop
    // lies within q of the first one.
    ASSERT_FALSE(out.empty());
    for (std::size_t i = out.size() / 2; i < out.size(); ++i) EXPECT_GE((out[i] - out[0]).Length(), q) << q;
  }
  // The far arm of the fold comes back within 0.5 of the first one: its
  // points are dropped except near the bend.
  SupportArea a;
  PointList out;
  a.SampleBoundaryChain(box, {fold}, out, 0, d, 0.1);
  std::size_t first = 0;
  for (const V3& p : out) {
    if (p.y < 0.05) ++first;
    if (p.y > 0.25) {
      EXPECT_GT(p.x, 8.5) << p.x;
    }
  }
  EXPECT_GE(first, 14u);
}

// ---- Excluder filter ----

// Lowest-point trunks inside the box go, one per excluded top point (both
// duplicates go). An excluded top takes the first trunk within 0.0001 of it,
// here one just outside the box listed before it; 0.0002 away is too far.
// The candidates are not the filter's to touch.
TEST(SupportSampling, ExcluderBoxRemovesTheLowestPointTrunksInside) {
  support_test::AnalysedMesh an(support_test::Box(V3(0, 0, 5), V3(10, 4, 8)));
  SupportArea& a = an.area;
  core::OrientedBox box;
  box.box = core::BoundingBox(V3(-1, -1, 4), V3(4, 5, 6));
  printing::ExcluderList excluders{std::make_shared<printing::ObbSupExcluder>(std::vector<core::OrientedBox>{box})};
  std::vector<printing::SupportCandidate>& cands = a.GetSupportPoints();
  for (int i = 0; i <= 10; ++i) {
    printing::SupportCandidate c;
    c.topPoint = V3(i, 2, 5);
    c.type = i % 8;
    cands.push_back(c);
  }
  const auto trunk = [](double x, double y) {
    SupportArea::SupportTrunk t;
    t.topPoint = V3(x, y, 5);
    return t;
  };
  a.GetLowestPointTrunks() = {trunk(4.00004, 1), trunk(3.99995, 1), trunk(4.0001, 3),
                              trunk(3.9999, 3),  trunk(2, 2),       trunk(2, 2)};
  a.FilterByExcluders(excluders);
  EXPECT_EQ(cands.size(), 11u);
  const auto& left = a.GetLowestPointTrunks();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].topPoint, V3(3.99995, 1, 5));
  EXPECT_EQ(left[1].topPoint, V3(4.0001, 3, 5));
  // Without excluders nothing changes; a list that does not open with
  // oriented boxes is refused with the trunks kept.
  a.FilterByExcluders(printing::ExcluderList{});
  EXPECT_EQ(a.GetLowestPointTrunks().size(), 2u);
  a.GetLowestPointTrunks() = {trunk(2, 1)};
  EXPECT_THROW(a.FilterByExcluders(printing::ExcluderList{nullptr}), std::bad_cast);
  EXPECT_EQ(a.GetLowestPointTrunks().size(), 1u);
}

TEST(SupportSampling, ExcluderStageLogsItsCounts) {
  support_test::AnalysedMesh an(support_test::Box(V3(0, 0, 5), V3(10, 4, 8)));
  printing::SupportCandidate c;
  c.topPoint = V3(1, 1, 5);
  an.area.GetSupportPoints().push_back(c);
  const auto lines = support_test::LoggedLines([&] { an.area.FilterByExcluders(); }, "excluders = ");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("excluders = 0"), std::string::npos);
  EXPECT_EQ(an.area.GetSupportPoints().size(), 1u);  // a plain box has no small feature
}

// ---- Auxiliary regions ----

TEST(SupportSampling, AuxiliaryRegionsSplitAtVerticesAndMarkedFaces) {
  // Three overhang triangles: 0 and 1 share an edge, 2 touches 1 at a vertex.
  core::Mesh m;
  m.AddVertex(0, 0, 5);
  m.AddVertex(1, 0, 5);
  m.AddVertex(0, 1, 5);
  m.AddVertex(1, 1, 5);
  m.AddVertex(2, 1, 5);
  m.AddVertex(1, 2, 5);
  m.AddFace(0, 2, 1);
  m.AddFace(1, 2, 3);
  m.AddFace(3, 5, 4);
  support_test::Prepare(m);
  support_test::AnalysedMesh an(m);
  an.mesh.SetOverhangFaces({true, true, true});
  std::vector<printing::IndexList> regions;
  an.area.FindAuxiliaryRegions(regions);
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0], (printing::IndexList{0, 1}));
  EXPECT_EQ(regions[1], (printing::IndexList{2}));

  an.mesh.SetMarkedFaces({false, true, false});
  regions.clear();
  an.area.FindAuxiliaryRegions(regions);
  EXPECT_EQ(regions.size(), 2u);

  // The stage appends one trunk per region, keeping what the list held.
  an.area.GetEnhancementTrunks().resize(1);
  an.area.GetEnhancementTrunks()[0].type = 9;
  an.area.SetParallelTimes(1);
  an.area.MarkAuxiliaryFace();
  ASSERT_EQ(an.area.GetEnhancementTrunks().size(), 3u);
  EXPECT_EQ(an.area.GetEnhancementTrunks()[0].type, 9);

  an.mesh.SetMarkedFaces({true, true, true});
  an.area.MarkAuxiliaryFace();
  EXPECT_EQ(an.area.GetEnhancementTrunks().size(), 3u);
}

// ---- Thin walls ----

TEST(SupportSampling, ThinWallStageSamplesOnlyThinDownFacingPlates) {
  struct Case {
    double plateThickness, setting;
    bool sampled;
  } cases[] = {{0.2, 0.5, true}, {2.0, 0.5, false}, {0.2, 0.0, false}};
  for (const Case& c : cases) {
    support_test::AnalysedMesh an(support_test::Box(V3(0, 0, 5), V3(6, 4, 5 + c.plateThickness)));
    SupportArea& a = an.area;
    std::vector<int> overhang;
    a.FindOverhangFaces(an.mesh, overhang);
    a.SetThinWallThickness(c.setting);
    a.WholeModelThinWallSampling(0.068);
    EXPECT_EQ(!a.GetLowestPointTrunks().empty(), c.sampled) << c.plateThickness << " " << c.setting;
    for (const auto& t : a.GetLowestPointTrunks()) {
      // Every support stands on the plate's bottom and reaches the platform.
      EXPECT_NEAR(t.topPoint.z, 5.0, 1e-6);
      EXPECT_TRUE(t.topPoint.x >= -1e-9 && t.topPoint.x <= 6 + 1e-9 && t.topPoint.y >= -1e-9 &&
                  t.topPoint.y <= 4 + 1e-9);
    }
  }
}

// ---- Lowering ----

TEST(SupportSampling, LowerTrunkPointsOwnPointMode) {
  // A plate at z 2..3 under x 0..4, y 0..4.
  support_test::AnalysedMesh an(support_test::Box(V3(0, 0, 2), V3(4, 4, 3)));
  SupportArea& a = an.area;
  auto trunk = [](V3 p, int type) {
    SupportArea::SupportTrunk t;
    t.topPoint = p;
    t.type = type;
    t.faces = {1, 2};
    return t;
  };
  a.GetLowestPointTrunks() = {trunk(V3(20, 20, 5), 0),  trunk(V3(2, 2, 5), 2), trunk(V3(2, 2, 2.5), 0),
                              trunk(V3(2, 2, 3.005), 1), trunk(V3(2, 2, 5), 5), trunk(V3(0, 0, 0), 3)};
  std::vector<double> heights;
  a.LowerTrunkPoints(heights, true);
  // Over the platform: 5; over the plate: 2; inside the plate: removed
  // without a height; 0.005 above the plate the top is not seen, so the
  // plate's down-facing bottom is the first face and the trunk goes too;
  // type 5 untouched; the origin trunk goes with a 0.
  ASSERT_EQ(heights.size(), 3u);
  EXPECT_NEAR(heights[0], 5.0, 1e-9);
  EXPECT_NEAR(heights[1], 2.0, 1e-9);
  EXPECT_EQ(heights[2], 0.0);
  const auto& t = a.GetLowestPointTrunks();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_TRUE(Near(t[0].footPoint, V3(20, 20, 0)));
  EXPECT_TRUE(Near(t[1].footPoint, V3(2, 2, 3)));
  EXPECT_NEAR(t[1].extraValue1, 2.0, 1e-9);
  EXPECT_EQ(t[0].faces, (printing::IndexList{1, 2}));
  EXPECT_EQ(t[2].type, 5);
  EXPECT_TRUE(Near(t[2].footPoint, V3(0, 0, 0)));
}

TEST(SupportSampling, LowerTrunkPointsEnhancementMode) {
  // A box whose bottom (z = 5) faces down: enhancement points below it.
  support_test::AnalysedMesh an(support_test::Box(V3(0, 0, 5), V3(6, 6, 7)));
  SupportArea& a = an.area;
  a.SetLowestPointEnhancementHeight(1.0);
  SupportArea::SupportTrunk t;
  t.topPoint = V3(3, 3, 5);
  t.type = 0;
  t.extraValue1 = 5.0;
  t.enhancementPoints = {V3(1, 1, 4.2), V3(2, 2, 3.8), V3(8, 8, 4.5)};
  SupportArea::SupportTrunk flat = t;
  flat.extraValue1 = 0.0;
  a.GetLowestPointTrunks() = {t, flat};
  std::vector<double> heights;
  a.LowerTrunkPoints(heights, false);
  EXPECT_TRUE(heights.empty());
  const auto& list = a.GetLowestPointTrunks();
  // Only (1, 1) lies within 1.0 below the bottom; the zero-height trunk adds nothing.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].type, 7);
  EXPECT_TRUE(Near(list[2].topPoint, V3(1, 1, 5), 1e-9));
  EXPECT_TRUE(Near(list[2].footPoint, V3(1, 1, 0), 1e-9));
  EXPECT_NEAR(list[2].direction.z, -1.0, 1e-9);
  EXPECT_EQ(list[2].extraValue1, -1.0);
}

TEST(SupportSampling, CentrePointsLowerAndMerge) {
  support_test::AnalysedMesh an(support_test::Box(V3(0, 0, 5), V3(6, 6, 7)));
  SupportArea& a = an.area;
  PointList pts, feet, dirs;
  const V3 down(0, 0, -1);
  a.LowerCenterPoints({{V3(1, 1, 4.5), V3(20, 20, 3)}, {V3(1, 1, 4.5)}}, {{down, down}, {down}}, pts, feet, dirs,
                      true);
  // The shared centre is cast once; the one with nothing above is skipped.
  ASSERT_EQ(pts.size(), 1u);
  EXPECT_NEAR(pts[0].z, 5.0, 1e-9);
  EXPECT_NEAR(dirs[0].z, -1.0, 1e-9);
  EXPECT_TRUE(Near(feet[0], V3(1, 1, 0), 1e-9));
  pts.clear();
  feet.clear();
  dirs.clear();
  const V3 given(0.3, 0, -1);
  a.LowerCenterPoints({{V3(20, 20, 3)}}, {{given}}, pts, feet, dirs, false);
  ASSERT_EQ(pts.size(), 1u);
  EXPECT_TRUE(Near(feet[0], V3(20, 20, 0), 1e-5));
  EXPECT_TRUE(Near(dirs[0], given));

  a.SetInternalSupportSpacing(4);
  PointList merged, mergedDirs;
  a.MergeCenterPoints({{V3(0, 0, 3)}}, {{down}}, {{V3(0.7, 0, 1), V3(0, 0.9, 2), V3(0, 0.9, 7)}},
                      {{down, down, down}}, merged, mergedDirs);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_TRUE(Near(merged[0], V3(0, 0.9, 0)));
  EXPECT_TRUE(Near(merged[1], V3(0, 0, 0)));
  EXPECT_EQ(mergedDirs.size(), 2u);
}

TEST(SupportSampling, LowestRegionCheck) {
  // Lifted sphere: its bottom cap is a local bottom, a band on its side is not.
  core::Mesh sphere;
  core::MakeSphereMesh(V3(0, 0, 6), 3.0, sphere, 24, 16);
  support_test::Prepare(sphere);
  printing::IndexList bottom, side;
  for (int f = 0; f < static_cast<int>(sphere.GetFaceCount()); ++f) {
    double lo = 1e9;
    for (int k = 0; k < 3; ++k) lo = std::min(lo, sphere.GetCorner(f, k).z);
    if (lo < 3.0 + 1e-9) bottom.push_back(f);
    else if (side.empty() && lo > 5.5 && lo < 6.5) side.push_back(f);
  }
  ASSERT_FALSE(bottom.empty());
  ASSERT_FALSE(side.empty());
  auto regions = std::make_shared<std::vector<printing::IndexList>>(
      std::vector<printing::IndexList>{bottom, side, {}, {side[0], bottom[0]}});
  printing::ParallelLowerSupportPoints body(&sphere, regions, 0.05);
  body(core::IndexRange<int>(0, 4));
  EXPECT_EQ((*regions)[0], bottom);
  EXPECT_TRUE((*regions)[1].empty());
  // The floor comes from all the region's faces, not the last one listed.
  EXPECT_EQ((*regions)[3].size(), 2u);

  // Through the trunk filter: the side trunk goes, other types stay.
  support_test::AnalysedMesh an(sphere);
  SupportArea::SupportTrunk a, b, c;
  a.faces = bottom;
  b.faces = side;
  c.faces = side;
  c.type = 5;
  an.area.GetLowestPointTrunks() = {a, b, c};
  an.area.SetConcentricCirclesNum(0);
  an.area.LowerSupportPoints({});
  ASSERT_EQ(an.area.GetLowestPointTrunks().size(), 2u);
  EXPECT_EQ(an.area.GetLowestPointTrunks()[1].type, 5);
}

TEST(SupportSampling, RingPointsAroundLowestFeatures) {
  // A lifted sphere: its pole is the region's lowest vertex.
  core::Mesh sphere;
  core::MakeSphereMesh(V3(0, 0, 6), 3.0, sphere, 24, 16);
  support_test::Prepare(sphere);
  support_test::AnalysedMesh an(sphere);
  SupportArea& a = an.area;
  IndexList verts, faces;
  for (int v = 0; v < an.mesh.GetVertexCount(); ++v)
    if (an.mesh.GetVertex(v).z < 4.0) verts.push_back(v);
  for (int f = 0; f < static_cast<int>(an.mesh.GetFaceCount()); ++f)
    if (an.mesh.GetCorner(f, 0).z < 4.0) faces.push_back(f);
  std::vector<PointList> pts, nrm;
  a.SpecialProjectionPoints({verts, {}}, {faces, {}}, pts, nrm);
  // One entry per lowest vertex of the first region; the empty one gives none.
  ASSERT_EQ(pts.size(), 1u);
  ASSERT_EQ(nrm.size(), 1u);
  EXPECT_EQ(nrm[0].size(), pts[0].size());
  for (const V3& p : pts[0]) EXPECT_NEAR(p.z, 3.0, 1e-9);

  // A cluster whose first face lies in no region yields nothing; clusters
  // above area 1 are skipped.
  pts.clear();
  nrm.clear();
  a.SmallRegionProjectionPoints({{faces[0]}, {-1}}, {faces}, pts, nrm);
  EXPECT_EQ(pts.size(), 1u);
  pts.clear();
  a.SmallRegionProjectionPoints({faces}, {faces}, pts, nrm);
  EXPECT_TRUE(pts.empty());
}

TEST(SupportSampling, RingStepWithTheThinningMadeAheadMatchesThePlainStep) {
  // The three ways of a ring step: the image has emptied (the previous
  // image's skeleton), the ring jumped far inside (the skeleton joined to the
  // image), and an ordinary inset (the image's own boundary). Handing the
  // step a thinned copy of the previous image must give the chains the plain
  // step gives, and leave the previous image as it was.
  auto filled = [](int w, int h, int x0, int y0, int x1, int y1) {
    core::Image im(w, h, 1);
    im.SetZero();
    for (int x = x0; x < x1; ++x)
      for (int y = y0; y < y1; ++y) im.SetValue(x, y, 255);
    return im;
  };
  // An L shape, so that the skeleton has branches.
  core::Image previous = filled(60, 40, 5, 5, 45, 15);
  for (int x = 5; x < 15; ++x)
    for (int y = 15; y < 35; ++y) previous.SetValue(x, y, 255);
  struct Case {
    const char* name;
    core::Image label;
    bool vanished;
    bool joinsSkeleton;
  };
  core::Image inset(previous);
  inset.OffsetRegion(-1, false);
  const Case cases[] = {
      {"emptied", filled(60, 40, 0, 0, 0, 0), true, false},
      {"jumped", filled(60, 40, 8, 8, 11, 11), false, true},
      {"inset", inset, false, false},
  };
  SupportArea a;
  a.SetSupportResolution(0.1);
  std::vector<Chain> start;
  {
    core::Image copy(previous);
    SupportArea::TraceBoundaryPixels(copy, start);
  }
  ASSERT_FALSE(start.empty());
  for (const Case& test : cases) {
    core::Image plainLabel(test.label), plainPrevious(previous);
    std::vector<Chain> plain = start;
    const bool plainVanished = a.SampleRegionBoundary(0, 0, plainLabel, plainPrevious, plain, 1, 0.1);

    core::Image thinned(previous);
    thinned.Thinning();
    int calls = 0;
    const std::function<const core::Image&()> ahead = [&]() -> const core::Image& {
      ++calls;
      return thinned;
    };
    core::Image label(test.label), previousCopy(previous);
    std::vector<Chain> chains = start;
    const bool vanished = a.SampleRegionBoundary(0, 0, label, previousCopy, chains, 1, 0.1, &ahead);

    EXPECT_EQ(vanished, test.vanished) << test.name;
    EXPECT_EQ(plainVanished, vanished) << test.name;
    EXPECT_EQ(chains, plain) << test.name;
    EXPECT_EQ(label.CountDifferences(plainLabel), 0) << test.name;
    EXPECT_EQ(previousCopy.CountDifferences(previous), 0) << test.name;
    // The skeleton is asked for exactly when the step uses it.
    EXPECT_EQ(calls > 0, test.vanished || test.joinsSkeleton) << test.name;
    if (test.joinsSkeleton) {
      // Some chain pixel lies outside the small label: the skeleton was joined.
      bool outside = false;
      for (const Chain& c : chains)
        for (auto p : Pixels(c)) outside = outside || *test.label.At(p.first, p.second) == 0;
      EXPECT_TRUE(outside) << test.name;
    }
  }
}

TEST(SupportSampling, SortUniqueFacesMatchesSortAndUnique) {
  // Short lists, long lists over few faces (the bit path) and long lists over
  // many faces (the sort again), with repeats, both ends of the range and
  // lists already in order.
  struct Case {
    const char* name;
    std::size_t count;
    std::size_t faceCount;
    bool ordered;
  };
  const Case cases[] = {
      {"empty", 0, 100, false},         {"short", 50, 1000, false},
      {"long, few faces", 30000, 5000, false}, {"long, ordered", 20000, 200000, true},
      {"long, many faces", 5000, 10000000, false}, {"threshold", 4096, 64 * 4 * 4096, false},
  };
  std::mt19937 rng(11);
  for (const Case& test : cases) {
    std::uniform_int_distribution<int> face(0, static_cast<int>(test.faceCount) - 1);
    std::vector<int> faces;
    for (std::size_t i = 0; i < test.count; ++i) faces.push_back(face(rng));
    if (test.count > 2) {
      faces[0] = 0;
      faces[1] = static_cast<int>(test.faceCount) - 1;
      faces[2] = faces[1];
    }
    if (test.ordered) std::sort(faces.begin(), faces.end());
    std::vector<int> expected = faces;
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    printing::detail::SortUniqueFaces(faces, test.faceCount);
    EXPECT_EQ(faces, expected) << test.name;
  }
}
