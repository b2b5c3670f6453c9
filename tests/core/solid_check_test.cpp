// core::CheckSolid against meshes whose answer is known by construction.
#include "core/mesh/solid_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "test_meshes.h"

namespace {

using test_meshes::UnitCube;

struct Case {
  std::string name;
  std::function<core::Mesh()> make;
  bool finite, closed, manifold, oriented, solid;
};

TEST(CheckSolid, ClassifiesMeshesByDirectedHalfEdges) {
  const Case cases[] = {
      {"cube", UnitCube, true, true, true, true, true},
      {"two cubes", test_meshes::TwoDisjointCubes, true, true, true, true, true},
      {"inside-out cube", test_meshes::ReversedUnitCube, true, true, true, true, false},
      {"open box", test_meshes::OpenBox, true, false, false, true, false},
      // Two coincident shells: every undirected edge has four face sides.
      {"doubled cube",
       [] {
         core::Mesh m = UnitCube();
         const std::vector<int32_t> faces = m.GetFaces();
         for (std::size_t i = 0; i < faces.size(); i += 3) m.AddFace(faces[i], faces[i + 1], faces[i + 2]);
         return m;
       },
       true, true, false, false, false},
      // One face flipped: each undirected edge still has two faces, but its
      // three edges are traversed twice in one direction.
      {"one face flipped",
       [] {
         core::Mesh m = UnitCube();
         std::swap(m.GetFaces()[1], m.GetFaces()[2]);
         return m;
       },
       true, false, true, false, false},
      // The same face twice with opposite orientations: a zero-volume pillow
      // that is closed and manifold by edges but encloses nothing.
      {"pillow",
       [] {
         core::Mesh m;
         m.AddVertex(0, 0, 0);
         m.AddVertex(1, 0, 0);
         m.AddVertex(0, 1, 0);
         m.AddFace(0, 1, 2);
         m.AddFace(0, 2, 1);
         return m;
       },
       true, true, true, true, false},
      {"degenerate face",
       [] {
         core::Mesh m = UnitCube();
         m.AddFace(0, 0, 1);
         return m;
       },
       true, false, false, false, false},
      {"NaN vertex",
       [] {
         core::Mesh m = UnitCube();
         m.GetVertices()[3].x = std::numeric_limits<double>::quiet_NaN();
         return m;
       },
       false, true, true, true, false},
      {"index out of range",
       [] {
         core::Mesh m = UnitCube();
         m.GetFaces()[4] = 99;
         return m;
       },
       false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const core::SolidCheck r = core::CheckSolid(c.make());
    EXPECT_EQ(r.finite, c.finite);
    EXPECT_EQ(r.closed, c.closed);
    EXPECT_EQ(r.manifold, c.manifold);
    EXPECT_EQ(r.oriented, c.oriented);
    EXPECT_EQ(r.IsSolid(), c.solid);
  }
}

TEST(CheckSolid, VolumeSignAndEmptyMesh) {
  EXPECT_NEAR(core::CheckSolid(UnitCube()).signedVolume, 1.0, 1e-12);
  EXPECT_NEAR(core::CheckSolid(test_meshes::ReversedUnitCube()).signedVolume, -1.0, 1e-12);
  // Far from the origin the volume keeps its precision.
  core::Mesh far = UnitCube();
  far.Translate(1e6, -1e6, 1e6);
  EXPECT_NEAR(core::CheckSolid(far).signedVolume, 1.0, 1e-6);

  const core::SolidCheck empty = core::CheckSolid(core::Mesh());
  EXPECT_FALSE(empty.IsSolid());
  EXPECT_TRUE(empty.IsSolidOrEmpty());
  EXPECT_EQ(empty.signedVolume, 0.0);
}

}  // namespace
