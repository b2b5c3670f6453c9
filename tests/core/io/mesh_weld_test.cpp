#include "core/io/mesh_weld.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/core_settings.h"
#include "core/mesh/mesh.h"
#include "core/test_meshes.h"

namespace {

using V3 = core::_Vector3<double>;

// The support structure's weld: a given distance, the taking vertices only,
// and a fresh mesh.
void WeldWithin(core::Mesh& mesh, double tol, const std::vector<uint8_t>& only) {
  core::WeldOptions weld(core::WeldMode::kWithinTolerance, tol);
  weld.only = &only;
  weld.freshMesh = true;
  core::WeldVertices(mesh, weld);
}

// Every face gets its own three vertices: the vertex soup a file reader makes.
core::Mesh Soup(const core::Mesh& m) {
  core::Mesh s;
  for (std::size_t f = 0; f < m.GetFaceCount(); ++f) {
    for (int k = 0; k < 3; ++k) s.AddVertex(m.GetCorner(f, k));
    s.AddFace(3 * static_cast<int>(f), 3 * static_cast<int>(f) + 1, 3 * static_cast<int>(f) + 2);
  }
  s.ComputeFaceNormals(true, false);
  return s;
}

void WeldByKeys(core::Mesh& mesh, double tol) {
  core::WeldVertices(mesh, core::WeldOptions(core::WeldMode::kQuantisedKeys, tol));
}

// The weld's rule by brute force: in vertex order, a taking vertex joins the
// lowest-numbered earlier representative within the tolerance, else becomes
// one; the others always become representatives.
std::vector<int32_t> WeldByPairs(const std::vector<V3>& v, double tol, const std::vector<uint8_t>& only,
                                 std::vector<V3>& kept) {
  std::vector<int32_t> remap(v.size());
  std::vector<bool> takes;
  kept.clear();
  for (std::size_t i = 0; i < v.size(); ++i) {
    int32_t found = -1;
    if (only[i])
      for (std::size_t r = 0; r < kept.size() && found < 0; ++r)
        if (takes[r] && (kept[r] - v[i]).SquaredLength() < tol * tol) found = static_cast<int32_t>(r);
    if (found < 0) {
      found = static_cast<int32_t>(kept.size());
      kept.push_back(v[i]);
      takes.push_back(only[i] != 0);
    }
    remap[i] = found;
  }
  return remap;
}

TEST(MeshWeldWithinTolerance, MatchesPairwiseRule) {
  // Clusters of copies with noise around cell borders, some points that do
  // not take part, and a chain of points just over the tolerance apart.
  const double tol = 1.1920928955078125e-07, cell = 16 * tol;
  unsigned state = 12345u;
  auto unit = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 16777216.0;
  };
  std::vector<V3> points;
  std::vector<uint8_t> only;
  for (int k = 0; k < 400; ++k) {
    V3 base(std::floor(unit() * 50) * cell, 10 + std::floor(unit() * 50) * cell, 5 + unit() * 0.01);
    if (k % 3 == 0) base.x += (unit() - 0.5) * 2 * tol;  // straddles a border
    const int copies = 1 + k % 4;
    for (int c = 0; c < copies; ++c) {
      points.push_back(base + V3(unit() - 0.5, unit() - 0.5, unit() - 0.5) * (1.2 * tol));
      only.push_back(k % 7 != 0);
    }
  }
  for (int k = 0; k < 20; ++k) {
    points.push_back(V3(30 + k * 1.01 * tol, 30, 30));
    only.push_back(1);
  }
  core::Mesh mesh;
  for (const V3& p : points) mesh.AddVertex(p);
  for (std::size_t i = 0; i + 2 < points.size(); i += 3)
    mesh.AddFace(static_cast<int32_t>(i), static_cast<int32_t>(i + 1), static_cast<int32_t>(i + 2));
  std::vector<V3> kept;
  const std::vector<int32_t> remap = WeldByPairs(points, tol, only, kept);
  WeldWithin(mesh, tol, only);
  ASSERT_EQ(mesh.GetVertices().size(), kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(mesh.GetVertices()[i], kept[i]) << i;
  std::vector<int32_t> faces;
  for (std::size_t i = 0; i + 2 < points.size(); i += 3) {
    const int32_t a = remap[i], b = remap[i + 1], c = remap[i + 2];
    if (a == b || b == c || a == c) continue;
    faces.insert(faces.end(), {a, b, c});
  }
  EXPECT_EQ(mesh.GetFaces(), faces);
}

// The same rule for many points: pairs within the tolerance found by a sweep
// along x, then settled in vertex order.
std::vector<int32_t> WeldBySweep(const std::vector<V3>& v, double tol, const std::vector<uint8_t>& only,
                                 std::vector<V3>& kept) {
  std::vector<std::size_t> byX(v.size());
  std::iota(byX.begin(), byX.end(), 0);
  std::sort(byX.begin(), byX.end(), [&](std::size_t a, std::size_t b) { return v[a].x < v[b].x; });
  std::vector<std::vector<std::size_t>> earlier(v.size());
  for (std::size_t i = 0; i < byX.size(); ++i)
    for (std::size_t j = i + 1; j < byX.size() && v[byX[j]].x - v[byX[i]].x < tol; ++j) {
      const std::size_t a = std::min(byX[i], byX[j]), b = std::max(byX[i], byX[j]);
      if (only[a] && only[b] && (v[a] - v[b]).SquaredLength() < tol * tol) earlier[b].push_back(a);
    }
  std::vector<int32_t> remap(v.size(), -1);
  std::vector<bool> isKept(v.size(), false);
  kept.clear();
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::size_t found = v.size();
    for (std::size_t a : earlier[i])
      if (isKept[a]) found = std::min(found, a);
    if (found < v.size()) {
      remap[i] = remap[found];
    } else {
      isKept[i] = true;
      remap[i] = static_cast<int32_t>(kept.size());
      kept.push_back(v[i]);
    }
  }
  return remap;
}

TEST(MeshWeldWithinTolerance, ManyPointsMatchTheRuleAtAnyThreadCount) {
  // Enough points for the parallel passes: copies of rims with noise across
  // cell borders, chains just over and just under the tolerance (where the
  // order decides who joins whom), points that do not take part, and faces
  // that collapse when their corners join.
  const double tol = 1.1920928955078125e-07, cell = 16 * tol;
  unsigned state = 777u;
  auto unit = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 16777216.0;
  };
  std::vector<V3> points;
  std::vector<uint8_t> only;
  for (int k = 0; k < 30000; ++k) {
    V3 base((std::floor(unit() * 4000) - 2000) * cell, std::floor(unit() * 4000) * cell, unit() * 20 - 10);
    if (k % 2 == 0) base.y += (unit() - 0.5) * 2 * tol;
    const int copies = 1 + k % 5;
    for (int c = 0; c < copies; ++c) {
      points.push_back(base + V3(unit() - 0.5, unit() - 0.5, unit() - 0.5) * (1.4 * tol));
      only.push_back(k % 11 != 0);
    }
  }
  for (int k = 0; k < 200; ++k) {
    points.push_back(V3(40 + (k % 2 ? 0.9 : 1.05) * k * tol, 40, 40));
    only.push_back(1);
  }
  // Points are shuffled in blocks so that copies lie far apart in the order.
  for (std::size_t i = points.size() - 1; i > 0; --i) {
    const std::size_t j = static_cast<std::size_t>(unit() * static_cast<double>(i + 1)) % (i + 1);
    std::swap(points[i], points[j]);
    std::swap(only[i], only[j]);
  }
  ASSERT_GT(points.size(), 70000u);
  std::vector<V3> kept;
  const std::vector<int32_t> remap = WeldBySweep(points, tol, only, kept);
  std::vector<int32_t> faces;
  for (std::size_t i = 0; i + 2 < points.size(); i += 3) {
    const int32_t a = remap[i], b = remap[i + 1], c = remap[i + 2];
    if (a == b || b == c || a == c) continue;
    faces.insert(faces.end(), {a, b, c});
  }
  ASSERT_LT(faces.size() / 3, points.size() / 3);  // some faces collapse
  const int before = core::GetMaxParallelism();
  for (int threads : {1, 4, 16}) {
    core::SetMaxParallelism(threads);
    core::Mesh mesh;
    for (const V3& p : points) mesh.AddVertex(p);
    for (std::size_t i = 0; i + 2 < points.size(); i += 3)
      mesh.AddFace(static_cast<int32_t>(i), static_cast<int32_t>(i + 1), static_cast<int32_t>(i + 2));
    mesh.ComputeFaceNormals(true, false);
    std::vector<V3> normals;
    for (std::size_t i = 0, f = 0; i + 2 < points.size(); i += 3, ++f) {
      const int32_t a = remap[i], b = remap[i + 1], c = remap[i + 2];
      if (a != b && b != c && a != c) normals.push_back(mesh.GetFaceNormals()[f]);
    }
    WeldWithin(mesh, tol, only);
    EXPECT_EQ(mesh.GetVertices(), kept) << threads;
    EXPECT_EQ(mesh.GetFaces(), faces) << threads;
    EXPECT_EQ(mesh.GetFaceNormals(), normals) << threads;
  }
  core::SetMaxParallelism(before);
}

TEST(MeshWeldWithinTolerance, CopiesAroundBrickCornersJoinOnEveryAxis) {
  // Copies with noise around the corners where 32 cells meet on all three
  // axes, on both sides of zero: the search splits space there, and a copy
  // on the far side of any axis must still find its twins. A power-of-two
  // cell and one that is not (cells found by multiplying, by dividing), each
  // through the mesh weld with taking vertices and through the grouping alone.
  for (const double tol : {1.1920928955078125e-07, 1e-7}) {
    const double cell = 16 * tol;
    unsigned state = 4242u;
    auto unit = [&] {
      state = state * 1664525u + 1013904223u;
      return static_cast<double>(state >> 8) / 16777216.0;
    };
    std::vector<V3> points;
    for (int i = -5; i <= 5; ++i)
      for (int j = -5; j <= 5; ++j)
        for (int k = -5; k <= 5; ++k) {
          const V3 corner(32 * i * cell, 32 * j * cell + 7, 32 * k * cell - 3);
          // Part of them off the exact corner in y.
          const V3 base = (i + j + k) % 3 == 0 ? corner + V3(0, (j % 2) * 1e-3, 0) : corner;
          for (int c = 0; c < 3; ++c) points.push_back(base + V3(unit() - 0.5, unit() - 0.5, unit() - 0.5) * (1.1 * tol));
        }
    for (std::size_t i = points.size() - 1; i > 0; --i) {
      const std::size_t j = static_cast<std::size_t>(unit() * static_cast<double>(i + 1)) % (i + 1);
      std::swap(points[i], points[j]);
    }
    const std::vector<uint8_t> only(points.size(), 1);
    std::vector<V3> kept;
    WeldBySweep(points, tol, only, kept);
    ASSERT_LT(kept.size(), points.size() / 2) << tol;  // most copies join
    core::Mesh mesh;
    for (const V3& p : points) mesh.AddVertex(p);
    for (std::size_t i = 0; i + 2 < points.size(); i += 3)
      mesh.AddFace(static_cast<int32_t>(i), static_cast<int32_t>(i + 1), static_cast<int32_t>(i + 2));
    WeldWithin(mesh, tol, only);
    EXPECT_EQ(mesh.GetVertices(), kept) << tol;
    const std::vector<int64_t> rep =
        core::WeldRepresentatives(points, core::WeldOptions(core::WeldMode::kWithinTolerance, tol));
    ASSERT_EQ(rep.size(), points.size()) << tol;
    std::vector<V3> representatives;
    for (std::size_t i = 0; i < points.size(); ++i)
      if (rep[i] == -1) representatives.push_back(points[i]);
    EXPECT_EQ(representatives, kept) << tol;
  }
}

TEST(MeshWeldQuantisedKeys, CubeSoupWeldsToEightVertices) {
  core::Mesh soup = Soup(test_meshes::UnitCube());
  ASSERT_EQ(soup.GetVertexCount(), 36);
  WeldByKeys(soup, 1.1920928955078125e-6);
  EXPECT_EQ(soup.GetVertexCount(), 8);
  EXPECT_EQ(soup.GetFaceCount(), 12u);
  EXPECT_EQ(soup.GetFaceNormals().size(), 12u);
  // Same shape: every face keeps its normal and corners.
  const core::Mesh cube = test_meshes::UnitCube();
  for (std::size_t f = 0; f < 12; ++f)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(soup.GetCorner(f, k), cube.GetCorner(f, k));
}

TEST(MeshWeldQuantisedKeys, WeldDropsCollapsedAndDegenerateFaces) {
  core::Mesh m;
  m.AddVertex(0.5, 0.5, 0.5);         // 0
  m.AddVertex(1, 0.5, 0.5);           // 1
  m.AddVertex(0.5, 1, 0.5);           // 2
  m.AddVertex(0.5 + 1e-9, 0.5, 0.5);  // 3: joins 0 (same quantisation cell)
  m.AddVertex(1, 1, 0.5);             // 4
  m.AddFace(0, 1, 2);       // kept
  m.AddFace(0, 3, 4);       // collapses: 0 and 3 weld
  m.AddFace(1, 1, 4);       // degenerate before the weld
  m.AddFace(3, 1, 4);       // kept, corner 3 renamed to 0
  m.ComputeFaceNormals(true, false);
  const V3 keptNormal = m.GetFaceNormals()[3];
  ASSERT_EQ(core::WeldRepresentatives(m.GetVertices(), core::WeldOptions(core::WeldMode::kQuantisedKeys, 1e-6))[3], 0);
  WeldByKeys(m, 1e-6);
  ASSERT_EQ(m.GetFaceCount(), 2u);
  EXPECT_EQ(m.GetVertexCount(), 4);
  EXPECT_EQ(m.GetFaces(), (std::vector<int32_t>{0, 1, 2, 0, 1, 3}));
  EXPECT_EQ(m.GetFaceNormals()[1], keptNormal);
}

TEST(MeshWeldQuantisedKeys, LargeGridSoupWeldsExactly) {
  // Points of one row share y and z: a hash that ignored x would chain the
  // whole row into one bucket (the weld time is measured in the benchmark).
  const int n = 300;
  core::Mesh soup = Soup(test_meshes::Grid(n));
  WeldByKeys(soup, 1e-6);
  EXPECT_EQ(soup.GetVertexCount(), (n + 1) * (n + 1));
  EXPECT_EQ(soup.GetFaceCount(), static_cast<std::size_t>(2 * n * n));
}

TEST(MeshWeldEqualKeys, ExactAndRoundedGroupsKeepTheirFirstVertex) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    core::WeldMode mode;
    double tolerance;
    std::vector<V3> points;
    std::vector<int64_t> rep;
  };
  const Case cases[] = {
      {"-0 meets +0", core::WeldMode::kExactPosition, 0, {{0, 0, 0}, {-0.0, 0, -0.0}, {0, 0, 0}}, {-1, 0, 0}},
      {"one ulp apart stays", core::WeldMode::kExactPosition, 0, {{1, 1, 1}, {std::nextafter(1.0, 2.0), 1, 1}}, {-1, -1}},
      {"NaN meets nothing", core::WeldMode::kExactPosition, 0, {{nan, 0, 0}, {nan, 0, 0}, {1, 2, 3}, {1, 2, 3}}, {-1, -1, -1, 2}},
      {"later group, earlier first", core::WeldMode::kExactPosition, 0, {{5, 5, 5}, {1, 1, 1}, {1, 1, 1}, {5, 5, 5}}, {-1, -1, 1, 0}},
      {"same rounded multiple", core::WeldMode::kRoundedToTolerance, 0.5, {{1.1, 0, 0}, {0.9, 0.2, -0.2}, {1.3, 0, 0}, {1.24, 0, 0}}, {-1, 0, -1, 0}},
      {"no tolerance is exact", core::WeldMode::kRoundedToTolerance, 0, {{1.1, 0, 0}, {1.1, 0, 0}, {1.2, 0, 0}}, {-1, 0, -1}},
  };
  for (const Case& c : cases) {
    const std::vector<int64_t> rep = core::WeldRepresentatives(c.points, core::WeldOptions(c.mode, c.tolerance));
    EXPECT_EQ(rep, c.rep) << c.name;
  }
}

TEST(MeshWeldWithinTolerance, FarCoordinatesKeepToTheRule) {
  // Clusters around cell borders and, far beyond the grid's reach, copies of
  // one point 3e15 out: without a set of taking vertices every point is
  // grouped by the one rule, the far copies included.
  const double tol = 1e-3;
  unsigned state = 4242u;
  auto unit = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 16777216.0;
  };
  std::vector<V3> near;
  for (int k = 0; k < 3000; ++k) {
    const V3 base(std::floor(unit() * 40) * 16 * tol, std::floor(unit() * 40) * 16 * tol, unit() * 0.1);
    for (int c = 0; c < 1 + k % 3; ++c) near.push_back(base + V3(unit() - 0.5, unit() - 0.5, unit() - 0.5) * tol);
  }
  std::vector<V3> far = near;
  far.insert(far.begin() + 100, V3(3e15, 1, 1));
  far.insert(far.begin() + 2000, V3(3e15, 1, 1));
  far.push_back(V3(-3e15, 0, 0));
  for (const std::vector<V3>* points : {&near, &far}) {
    const std::vector<uint8_t> all(points->size(), 1);
    std::vector<V3> kept;
    const std::vector<int32_t> remap = WeldBySweep(*points, tol, all, kept);
    // The rule's representatives: the first vertex of each kept number.
    std::vector<int64_t> expected(points->size(), -1);
    std::vector<int64_t> firstOf(kept.size(), -1);
    for (std::size_t i = 0; i < points->size(); ++i) {
      int64_t& first = firstOf[static_cast<std::size_t>(remap[i])];
      if (first < 0) first = static_cast<int64_t>(i);
      else expected[i] = first;
    }
    ASSERT_LT(kept.size(), points->size());
    EXPECT_EQ(core::WeldRepresentatives(*points, core::WeldOptions(core::WeldMode::kWithinTolerance, tol)), expected)
        << points->size();
  }
}

}  // namespace
