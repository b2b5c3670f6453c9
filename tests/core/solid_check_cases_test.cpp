// The solid check of meshing and hollowing output, against meshes whose
// answer is known by construction.
#include <gtest/gtest.h>

#include <cmath>

#include "core/mesh/solid_check.h"
#include "core/mesh/mesh.h"
#include "core/test_meshes.h"

namespace {

TEST(CheckSolidCases, ClosedOutwardManifoldsOnly) {
  const core::Mesh cube = test_meshes::UnitCube();
  core::Mesh sharedEdge = cube;  // a second cube touching the first along one edge
  {
    core::Mesh other = test_meshes::Box({1, 1, 0}, {2, 2, 1});
    sharedEdge.Append(other);
    // Weld the touching edge: vertices (1,1,0) and (1,1,1) of both cubes.
    auto& v = sharedEdge.GetVertices();
    auto& f = sharedEdge.GetFaces();
    for (auto& index : f) {
      for (int k = 0; k < 8; ++k) {
        const auto& p = v[static_cast<std::size_t>(index)];
        const auto& q = v[static_cast<std::size_t>(k)];
        if (index >= 8 && p.x == q.x && p.y == q.y && p.z == q.z) index = k;
      }
    }
  }
  core::Mesh doubled = cube;
  doubled.AddFace(doubled.GetFaces()[0], doubled.GetFaces()[1], doubled.GetFaces()[2]);
  core::Mesh nanVertex = cube;
  nanVertex.GetVertices()[3].z = std::nan("");
  core::Mesh badIndex = cube;
  badIndex.GetFaces()[4] = 99;
  core::Mesh repeated = cube;
  repeated.GetFaces()[1] = repeated.GetFaces()[0];
  core::Mesh flat;  // closed but of zero volume: two faces back to back
  flat.AddVertex(0, 0, 0);
  flat.AddVertex(1, 0, 0);
  flat.AddVertex(0, 1, 0);
  flat.AddFace(0, 1, 2);
  flat.AddFace(0, 2, 1);
  const struct {
    const char* name;
    core::Mesh mesh;
    bool solid;
  } cases[] = {
      {"cube", cube, true},
      {"two disjoint cubes", test_meshes::TwoDisjointCubes(), true},
      {"tetrahedron", test_meshes::Tetrahedron(), true},
      {"inside out", test_meshes::ReversedUnitCube(), false},
      {"open box", test_meshes::OpenBox(), false},
      {"edge of four faces", sharedEdge, false},
      {"face twice", doubled, false},
      {"NaN vertex", nanVertex, false},
      {"index out of range", badIndex, false},
      {"repeated corner", repeated, false},
      {"zero volume", flat, false},
      {"no faces", core::Mesh(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(core::CheckSolid(c.mesh).IsSolid(), c.solid) << c.name;
}

}  // namespace
