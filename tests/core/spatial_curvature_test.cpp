// Vertex areas, curvature, mesh comparison, point relaxation and vertex offsets.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "core/mesh/mesh.h"
#include "core/spatial/mesh_comparison.h"
#include "core/mesh/mesh_edit.h"
#include "core/numerics/curvature.h"
#include "core/numerics/point_relaxation.h"
#include "test_meshes.h"

using V2 = core::Vector2d;
using V3 = core::Vector3d;

namespace {

// Subdivided icosahedron on the sphere of radius r (outward faces).
core::Mesh IcoSphere(double r, int levels) {
  // The twelve corners share the length sqrt(1 + t * t), about 1.902, so normalising them once
  // puts the solid on the unit sphere without distorting it.
  const double t = (1 + std::sqrt(5.0)) / 2;
  std::vector<V3> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                       {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  std::vector<int> f = {0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4,
                        11, 10, 2, 10, 7, 6, 7, 1, 8, 3, 9, 4, 3, 4, 2, 3, 2, 6, 3, 6, 8,
                        3, 8, 9, 4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
  for (auto& p : v) p = p.Normalized();
  // Each level splits a face into four and adds one vertex per edge: 12 vertices and 20 faces grow
  // to 42 and 80, then 162 and 320, then 642 and 1280.
  for (int l = 0; l < levels; ++l) {
    // Two faces meet at every edge and both ask for its midpoint. The map hands the second one the
    // vertex made for the first; without it the faces would share no midpoints and the sphere
    // would fall apart along its edges. It is local to one level because the next level has new
    // edges.
    std::map<std::pair<int, int>, int> mid;
    auto midpoint = [&](int a, int b) {
      // Neighbouring faces walk their common edge in opposite directions, so the key is ordered to
      // make (a, b) and (b, a) the same entry. The pair refers to the by-value parameters, which
      // outlive its use here.
      auto key = std::minmax(a, b);
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      v.push_back(((v[a] + v[b]) * 0.5).Normalized());
      return mid[key] = static_cast<int>(v.size()) - 1;
    };
    std::vector<int> g;
    for (std::size_t i = 0; i < f.size(); i += 3) {
      const int a = f[i], b = f[i + 1], c = f[i + 2];
      const int ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
      // Three corner triangles and the middle one, each wound like the parent. A changed order
      // here would turn some normals inwards and upset the curvature signs and the outward offset
      // tested below.
      g.insert(g.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
    }
    f = g;
  }
  core::Mesh m;
  // The radius is applied last because midpoints are pushed back to length 1 at each level.
  for (const V3& p : v) m.AddVertex(p * r);
  for (std::size_t i = 0; i < f.size(); i += 3) m.AddFace(f[i], f[i + 1], f[i + 2]);
  return m;
}

}  // namespace

// Checks how a triangle's area is divided among its corners. The shares must add up to the whole
// area and stay positive even beside an obtuse or right angle, where a plain circumcentre split
// would give a zero or negative share.
TEST(SpatialVertexAreas, CornerSharesTable) {
  struct Case {
    V3 a, b, c;
  } cases[] = {
      {{0, 0, 0}, {1, 0, 0}, {0.5, std::sqrt(3.0) / 2, 0}},  // equilateral
      {{0, 0.2, 0}, {-2, 0, 0}, {2, 0, 0}},                   // obtuse at corner 0
      {{0, 0, 0}, {3, 0, 0}, {0, 1, 0}},                      // right angle at corner 0
  };
  for (const Case& c : cases) {
    core::Mesh m;
    m.AddVertex(c.a);
    m.AddVertex(c.b);
    m.AddVertex(c.c);
    m.AddFace(0, 1, 2);
    std::vector<double> va;
    std::vector<V3> ca;
    core::ComputeVertexAreas(m, va, ca);
    // Half the cross product gives the reference area, for example 0.5 * 3 * 1 = 1.5 for the
    // right-angled case.
    const double area = 0.5 * (c.b - c.a).Cross(c.c - c.a).Length();
    ASSERT_EQ(ca.size(), 1u);
    EXPECT_NEAR(ca[0].x + ca[0].y + ca[0].z, area, 1e-12);
    for (int k = 0; k < 3; ++k) {
      EXPECT_GT(ca[0][k], 0);
      // With a single face, a vertex collects just one corner share, so both outputs must hold the
      // same number exactly.
      EXPECT_EQ(va[k], ca[0][k]);
    }
  }
  core::Mesh eq;
  eq.AddVertex(0, 0, 0);
  eq.AddVertex(1, 0, 0);
  eq.AddVertex(0.5, std::sqrt(3.0) / 2, 0);
  eq.AddFace(0, 1, 2);
  std::vector<double> va;
  std::vector<V3> ca;
  core::ComputeVertexAreas(eq, va, ca);
  // By symmetry each corner gets a third of the area: sqrt(3) / 4 / 3 = sqrt(3) / 12, about 0.144.
  EXPECT_NEAR(ca[0].x, std::sqrt(3.0) / 12, 1e-12);
  EXPECT_NEAR(ca[0].y, std::sqrt(3.0) / 12, 1e-12);
}

TEST(SpatialCurvature, SphereFlatAndCylinder) {
  // On a sphere of radius 2 both principal curvatures are 1 / 2 in every direction. The tolerance
  // of 0.04 allows for the faceted approximation, and the positive sign goes with outward faces.
  core::Mesh sphere = IcoSphere(2.0, 3);
  std::vector<double> k1, k2;
  std::vector<V3> d1, d2;
  core::ComputeCurvatures(sphere, k1, k2, d1, d2);
  ASSERT_EQ(k1.size(), static_cast<std::size_t>(sphere.GetVertexCount()));
  for (std::size_t i = 0; i < k1.size(); ++i) {
    EXPECT_NEAR(k1[i], 0.5, 0.04) << i;
    EXPECT_NEAR(k2[i], 0.5, 0.04) << i;
    // The first curvature is the one larger in magnitude, not the larger signed value. The
    // cylinder check below relies on this order.
    EXPECT_GE(std::fabs(k1[i]), std::fabs(k2[i]));
  }

  // The output vectors still hold the sphere's results, so this also shows that a call replaces
  // them. On a flat mesh no direction is preferred, yet the directions must still be unit length,
  // perpendicular and in the plane.
  core::Mesh grid = test_meshes::Grid(6);
  core::ComputeCurvatures(grid, k1, k2, d1, d2);
  for (std::size_t i = 0; i < k1.size(); ++i) {
    EXPECT_NEAR(k1[i], 0, 1e-12);
    EXPECT_NEAR(k2[i], 0, 1e-12);
    EXPECT_NEAR(d1[i].Length(), 1, 1e-12);
    EXPECT_NEAR(d1[i].Dot(d2[i]), 0, 1e-12);
    EXPECT_NEAR(d1[i].z, 0, 1e-12);
  }

  // A closed-around cylinder of radius 1.5 along z (interior ring vertices).
  core::Mesh cyl;
  // Nine rings of 48 vertices, since the ring loop includes its upper end. The last column joins
  // the first through the modulo, so the only borders are the two open ends.
  const int seg = 48, rings = 8;
  for (int i = 0; i <= rings; ++i)
    for (int j = 0; j < seg; ++j) {
      const double a = 2 * M_PI * j / seg;
      cyl.AddVertex(1.5 * std::cos(a), 1.5 * std::sin(a), 0.2 * i);
    }
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < seg; ++j) {
      const int a = i * seg + j, b = i * seg + (j + 1) % seg;
      cyl.AddFace(a, b, b + seg);
      cyl.AddFace(a, b + seg, a + seg);
    }
  core::ComputeCurvatures(cyl, k1, k2, d1, d2);
  // Starts at ring 2 and stops before ring 7, which leaves out two rings at either end: border
  // vertices have faces on one side only, and their neighbours could be affected by them.
  for (int i = 2 * seg; i < (rings - 1) * seg; ++i) {
    // Around the axis the curvature is 1 / 1.5, about 0.667, and along it zero, so the second
    // direction must run parallel to z. Its sign is arbitrary, hence the absolute value.
    EXPECT_NEAR(std::fabs(k1[i]), 1 / 1.5, 0.02) << i;
    EXPECT_NEAR(k2[i], 0, 0.02) << i;
    EXPECT_NEAR(std::fabs(d2[i].z), 1, 0.02) << i;
  }
}

TEST(SpatialMeshComparison, DistancesAndEquality) {
  const core::Mesh cube = test_meshes::UnitCube();
  core::Mesh lifted = cube;
  lifted.Translate(0, 0, 0.5);
  EXPECT_NEAR(core::MaxVertexSurfaceDistance(cube, cube), 0, 1e-12);
  // Each vertex is measured against the other mesh's surface, not its vertices, and the largest
  // result counts.
  EXPECT_NEAR(core::MaxVertexSurfaceDistance(cube, lifted), 0.5, 1e-7);
  EXPECT_EQ(core::MaxVertexSurfaceDistance(core::Mesh(), core::Mesh()), -1);
  // Vertices but no surface on the other side: measured against an empty
  // tree, which answers sqrt(DBL_MAX); -1 is kept for "no vertices at all".
  core::Mesh cloud;
  cloud.AddVertex(0, 0, 0);
  EXPECT_EQ(core::MaxVertexSurfaceDistance(cloud, cloud), 1.3407807929942596e154);
  EXPECT_EQ(core::MaxVertexSurfaceDistance(cloud, core::Mesh()), 1.3407807929942596e154);
  // The first mesh has no vertices here, so the value can only come from measuring the second
  // mesh's vertices. The comparison therefore runs in both directions.
  EXPECT_EQ(core::MaxVertexSurfaceDistance(core::Mesh(), cube), 1.3407807929942596e154);

  EXPECT_TRUE(core::MeshesEqual(cube, cube, 0));
  const double t = 1e-3;
  core::Mesh moved = cube;
  // A shift of 0.002 against a tolerance of 0.001 is enough to make the meshes differ.
  moved.SetVertex(6, moved.GetVertex(6) + V3(2 * t, 0, 0));
  EXPECT_FALSE(core::MeshesEqual(cube, moved, t));
  core::Mesh flipped = cube;
  // Swapping two corners of the first face keeps its position but reverses its winding, which must
  // count as a difference.
  std::swap(flipped.GetFaces()[1], flipped.GetFaces()[2]);
  EXPECT_FALSE(core::MeshesEqual(cube, flipped, t));
  core::Mesh reordered = cube;
  auto& f = reordered.GetFaces();
  // Moves the first face to the end of the list. The surface is the same, but faces are compared
  // in stored order, so the meshes are not equal.
  std::rotate(f.begin(), f.begin() + 3, f.end());
  EXPECT_FALSE(core::MeshesEqual(cube, reordered, t));
  // An unreferenced vertex before the used ones, present in both: still equal.
  core::Mesh a;
  a.AddVertex(9, 9, 9);
  a.Append(cube);
  EXPECT_TRUE(core::MeshesEqual(a, a, t));
}

TEST(SpatialPointRelaxation, SpreadsInsideTheBoundingRectangle) {
  std::mt19937 rng(12);
  std::normal_distribution<double> clump(0, 0.5);
  std::vector<V2> pts;
  for (int i = 0; i < 300; ++i) pts.push_back(V2(clump(rng), clump(rng)));
  // The rectangle is taken beforehand because the relaxation moves the points in place.
  double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
  for (const V2& p : pts) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  // Mean distance from a point to its closest other point. It grows as a clump spreads out, so it
  // serves as the measure of success; comparing all pairs is affordable for 300 points.
  auto nearestGap = [](const std::vector<V2>& p) {
    double sum = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
      double best = 1e300;
      for (std::size_t j = 0; j < p.size(); ++j)
        if (i != j) best = std::min(best, (p[i] - p[j]).Length());
      sum += best;
    }
    return sum / static_cast<double>(p.size());
  };
  const double before = nearestGap(pts);
  core::RelaxPoints2D(pts);
  for (const V2& p : pts) {
    EXPECT_GE(p.x, minX);
    EXPECT_LE(p.x, maxX);
    EXPECT_GE(p.y, minY);
    EXPECT_LE(p.y, maxY);
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
  }
  EXPECT_GT(nearestGap(pts), before);

  // Degenerate sets are returned unchanged.
  std::vector<V2> empty;
  core::RelaxPoints2D(empty);
  EXPECT_TRUE(empty.empty());
  // All three points have y = 1, so their bounding rectangle has no height and there is no area to
  // spread over.
  std::vector<V2> line{{0, 1}, {1, 1}, {2, 1}};
  core::RelaxPoints2D(line);
  EXPECT_EQ(line, (std::vector<V2>{{0, 1}, {1, 1}, {2, 1}}));
}

TEST(SpatialMeshEdit, OffsetAlongNormalsUsesExistingNormals) {
  // This mesh was built from vertices and faces alone, so the offset has to obtain the normals
  // itself. Radius 1 plus 0.5 gives 1.5.
  core::Mesh sphere = IcoSphere(1.0, 2);
  core::OffsetVerticesAlongNormals(sphere, 0.5);
  for (const V3& p : sphere.GetVertices()) EXPECT_NEAR(p.Length(), 1.5, 1e-3);
  // Normals that are present are used as they are, even stale ones.
  core::Mesh grid = test_meshes::Grid(2);
  // Sideways normals cannot come from this mesh's geometry, so a shift of 2 along x proves that
  // the stored ones were used.
  grid.GetVertexNormals().assign(grid.GetVertexCount(), V3(1, 0, 0));
  core::OffsetVerticesAlongNormals(grid, 2.0);
  EXPECT_EQ(grid.GetVertex(0), V3(2, 0, 0));
}
