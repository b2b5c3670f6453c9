// The quadric simplifier's vertex quadric and the proximity grid's cursor and
// purge, checked against plane distances and the simplifier's alive vertices.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "core/geometry/qem_quadric.h"
#include "core/geometry/qem_simplifier.h"
#include "core/test_meshes.h"
#include "tests/core/geometry/test_meshes.h"

namespace {

using core::QEM::CFace;
using core::QEM::CVertex;
using V = core::_Vector3<double>;

// Squared distance from p to the plane through a, b, c (0 for a degenerate
// triangle: it has no plane).
double PlaneDistance2(const V& a, const V& b, const V& c, const V& p) {
  const V n = (b - a).Cross(c - a);
  const double len = n.Length();
  if (len == 0) return 0;
  const double d = n.Dot(p - a) / len;
  return d * d;
}

// A vertex's quadric prices a point by the summed squared distances to the
// planes of all its listed faces, dead ones included; a degenerate face adds
// nothing. The faces' planes are computed on the way.
TEST(QemQuadricGrid, ComputeQuadricSumsFacePlanes) {
  const core::Mesh box = test_meshes::Box({0, 0, 0}, {2, 3, 4});
  std::vector<CVertex> vertices(box.GetVertices().size() + 1);
  for (size_t i = 0; i < box.GetVertices().size(); ++i) {
    vertices[i].position = box.GetVertices()[i];
    vertices[i].index = static_cast<int32_t>(i);
    vertices[i].alive = true;
  }
  const int32_t extra = static_cast<int32_t>(box.GetVertices().size());
  vertices[extra].position = {1, 0, 0};  // on the segment 0-3: a zero-area face
  const auto& fi = box.GetFaces();
  std::vector<CFace> faces(fi.size() / 3 + 1);
  for (size_t f = 0; f < fi.size() / 3; ++f) {
    for (int k = 0; k < 3; ++k) faces[f].corners[k] = fi[3 * f + k];
    faces[f].index = static_cast<int32_t>(f);
    faces[f].alive = f % 2 == 0;
  }
  CFace& flat = faces.back();
  flat.corners[0] = 0, flat.corners[1] = extra, flat.corners[2] = 3;
  flat.alive = true;

  for (int32_t v : {0, 6}) {
    SCOPED_TRACE(v);
    CVertex& vertex = vertices[v];
    std::vector<const CFace*> used;
    for (CFace& f : faces)
      if (f.HasCorner(v)) {
        vertex.AddFace(&f);
        used.push_back(&f);
      }
    ASSERT_GE(used.size(), 4u);
    vertex.ComputeQuadric(vertices);
    for (const V& p : {V{0, 0, 0}, V{2, 3, 4}, V{1, 1, 1}, V{-3, 5, 0.5}, V{10, -2, 7}}) {
      double expected = 0;
      for (const CFace* f : used)
        expected += PlaneDistance2(vertices[f->corners[0]].position, vertices[f->corners[1]].position,
                                   vertices[f->corners[2]].position, p);
      EXPECT_NEAR(vertex.quadric.Error(p), expected, 1e-9 * (1 + expected));
    }
    for (const CFace* f : used) {
      const bool degenerate = f == &flat;
      EXPECT_EQ(f->plane[0] == 0 && f->plane[1] == 0 && f->plane[2] == 0, degenerate);
    }
  }
}

// The grid's cursor hands out each cell once, z fastest, until it passes the
// last one; a reset starts again. Purge keeps exactly the simplifier's alive
// vertices in every cell, in their order.
TEST(QemQuadricGrid, VertexGridCursorAndPurge) {
  core::QEM::CVertexGrid unbuilt;
  EXPECT_TRUE(unbuilt.CursorPastEnd());
  EXPECT_EQ(unbuilt.NextCell(), nullptr);

  core::Mesh sphere = geometry_test::MakeSphere(1.0, 16, 12);
  core::QEM::CSimplifier simplifier;
  simplifier.LoadMesh(&sphere, false, nullptr);
  const core::BoundingBox box({-1, -1, -1}, {1, 1, 1});
  core::QEM::CVertexGrid grid;
  grid.Build(box, &simplifier, 1.0);  // 2 x 2 x 2 cells
  ASSERT_TRUE(grid.IsBuilt());

  std::vector<const std::vector<int32_t>*> order;
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 2; ++y)
      for (int z = 0; z < 2; ++z) order.push_back(grid.Cell(x, y, z));
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(grid.CursorPastEnd());
    for (const auto* cell : order) EXPECT_EQ(grid.NextCell(), cell);
    EXPECT_TRUE(grid.CursorPastEnd());
    EXPECT_EQ(grid.NextCell(), nullptr);
    grid.ResetCursor();
  }

  double bound = 1e300;  // no cost bound
  simplifier.Simplify(static_cast<int32_t>(sphere.GetFaceCount() / 4), bound, nullptr, nullptr, 0);
  const auto& vs = simplifier.GetVertices();
  std::set<int32_t> alive;
  for (size_t i = 0; i < vs.size(); ++i)
    if (vs[i].alive) alive.insert(static_cast<int32_t>(i));
  ASSERT_LT(alive.size(), vs.size());
  ASSERT_FALSE(alive.empty());

  std::vector<std::vector<int32_t>> before;
  for (const auto* cell : order) before.push_back(*cell);
  grid.Purge();
  std::set<int32_t> seen;
  for (size_t c = 0; c < order.size(); ++c) {
    std::vector<int32_t> kept;
    for (int32_t i : before[c])
      if (alive.count(i)) kept.push_back(i);
    EXPECT_EQ(*order[c], kept) << "cell " << c;
    seen.insert(kept.begin(), kept.end());
  }
  EXPECT_EQ(seen, alive);
}

}  // namespace
