// core::CheckSolid against meshes whose answer is known by construction.
#include "core/mesh/solid_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <utility>
#include <string>
#include <vector>

#include "core/base/core_settings.h"
#include "test_meshes.h"

namespace {

using test_meshes::UnitCube;

// Builds meshes with a known property or defect, passes them to core::CheckSolid and compares its
// flags and signed volume with expected values. A table row pairs a function that makes the mesh
// with the flags it should get, and the loop after the table runs the rows under a trace with the
// row's name. The large-mesh test also counts half-edges a second way, in a map, and repeats the
// check at 1, 4 and 16 threads. That thread limit is global state, so it is saved first and put
// back last.
struct Case {
  std::string name;
  std::function<core::Mesh()> make;
  bool finite, closed, manifold, oriented, solid;
};

// Closed needs both directions on an edge, manifold needs two face sides in total, and oriented
// allows a direction once. Written as (lo->hi, hi->lo), a sound edge counts (1, 1). The inside-out
// cube still has that, so it is the sign of its volume that makes it not solid.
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
         // The copy is needed because AddFace grows the mesh's own list, and with a reference the
         // loop bound would grow along with it. The edges end at (2, 2): closed, but neither
         // manifold nor oriented.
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
         // Swapping two corners reverses face 0, so its edges go from (1, 1) to (2, 0) or (0, 2).
         // The sum stays 2, but one direction is missing, hence closed is false as well.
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
         // Corners 0, 0, 1 give the half-edges 0->0, 0->1 and 1->0. The loop at 0 has no opposite,
         // which breaks closed, and the cube already uses edge 0-1, which becomes (2, 2) and
         // breaks oriented.
         m.AddFace(0, 0, 1);
         return m;
       },
       true, false, false, false, false},
      {"NaN vertex",
       [] {
         core::Mesh m = UnitCube();
         // The edge flags depend on indices alone, so a bad coordinate clears finite and leaves
         // the other three true.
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
  // Volumes summed from the origin would multiply three coordinates near 1e6. Doubles near 1e18
  // lie 128 apart, so a volume of 1 would drown in rounding.
  far.Translate(1e6, -1e6, 1e6);
  EXPECT_NEAR(core::CheckSolid(far).signedVolume, 1.0, 1e-6);

  const core::SolidCheck empty = core::CheckSolid(core::Mesh());
  EXPECT_FALSE(empty.IsSolid());
  EXPECT_TRUE(empty.IsSolidOrEmpty());
  EXPECT_EQ(empty.signedVolume, 0.0);
}

// The verdicts by brute force: every directed half-edge counted in a map.
core::SolidCheck CheckByMap(const core::Mesh& m) {
  // The loops below can only clear flags, so the result depends on SolidCheck starting with them
  // true. This function leaves finite and signedVolume alone, and the caller reads neither from
  // it.
  core::SolidCheck r;
  const auto& f = m.GetFaces();
  std::map<std::pair<int32_t, int32_t>, std::pair<int, int>> edges;  // (lo, hi) -> (lo->hi, hi->lo)
  for (std::size_t t = 0; t + 2 < f.size(); t += 3) {
    if (f[t] == f[t + 1] || f[t + 1] == f[t + 2] || f[t + 2] == f[t]) r.manifold = false;
    for (int k = 0; k < 3; ++k) {
      const int32_t a = f[t + k], b = f[t + (k + 1) % 3];
      // The key is sorted so that both directions share one entry: 5->2 adds to second of (2, 5).
      // A repeated corner gives a == b, which counts as second and leaves first at 0.
      auto& e = edges[{std::min(a, b), std::max(a, b)}];
      ++(a < b ? e.first : e.second);
    }
  }
  for (const auto& [edge, count] : edges) {
    if (count.first == 0 || count.second == 0) r.closed = false;
    if (count.first + count.second != 2) r.manifold = false;
    if (count.first > 1 || count.second > 1) r.oriented = false;
  }
  return r;
}

TEST(CheckSolid, ManyBlocksMatchHalfEdgeCountsAtAnyThreadCount) {
  // Thousands of cubes with shuffled vertex numbers, so that edges join
  // vertices of distant blocks, and one defect at a time far into the mesh.
  core::Mesh cubes;
  for (int k = 0; k < 2500; ++k) {
    core::Mesh cube = UnitCube();
    // A spacing of 2 leaves a gap of 1 between unit cubes, so no two touch.
    cube.Translate(core::_Vector3<double>(2.0 * (k % 50), 2.0 * (k / 50), 0));
    cubes.Append(cube);
  }
  const std::size_t nv = cubes.GetVertices().size();
  std::vector<int32_t> place(nv);
  std::iota(place.begin(), place.end(), 0);
  unsigned state = 99u;
  // A Fisher-Yates shuffle with a fixed seed, so place stays a permutation and is the same on
  // every run. The shift drops the low bits of the state, which repeat with short periods.
  for (std::size_t i = nv - 1; i > 0; --i) {
    state = state * 1664525u + 1013904223u;
    std::swap(place[i], place[(state >> 8) % (i + 1)]);
  }
  core::Mesh base;
  base.GetVertices().resize(nv);
  // Vertex i moves to place[i], and the face corners are mapped the same way, so the shape is
  // unchanged.
  for (std::size_t i = 0; i < nv; ++i) base.GetVertices()[static_cast<std::size_t>(place[i])] = cubes.GetVertices()[i];
  for (int32_t c : cubes.GetFaces()) base.GetFaces().push_back(place[static_cast<std::size_t>(c)]);
  ASSERT_GT(nv, 4u * 4096);
  const std::size_t late = base.GetFaces().size() - 3 * 100;  // a face in the last blocks
  const Case cases[] = {
      {"intact", [&] { return base; }, true, true, true, true, true},
      {"one face flipped",
       [&] {
         core::Mesh m = base;
         std::swap(m.GetFaces()[late + 1], m.GetFaces()[late + 2]);
         return m;
       },
       true, false, true, false, false},
      {"one face gone",
       [&] {
         core::Mesh m = base;
         m.GetFaces().erase(m.GetFaces().begin() + static_cast<std::ptrdiff_t>(late),
                            m.GetFaces().begin() + static_cast<std::ptrdiff_t>(late + 3));
         return m;
       },
       true, false, false, true, false},
      {"one face twice",
       [&] {
         core::Mesh m = base;
         const std::vector<int32_t> face(m.GetFaces().begin() + static_cast<std::ptrdiff_t>(late),
                                         m.GetFaces().begin() + static_cast<std::ptrdiff_t>(late + 3));
         // The copy goes in as face 10, far from the original, so the surplus shows up only if
         // counts from distant parts of the list are joined. Its edges become (2, 1) or (1, 2).
         m.GetFaces().insert(m.GetFaces().begin() + 30, face.begin(), face.end());
         return m;
       },
       true, true, false, false, false},
      {"a repeated corner",
       [&] {
         core::Mesh m = base;
         m.GetFaces()[late + 2] = m.GetFaces()[late];
         return m;
       },
       true, false, false, false, false},
  };
  // The checks from here to the restore are EXPECTs: a failing ASSERT would return early and leave
  // later tests with the changed limit.
  const int before = core::GetMaxParallelism();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const core::Mesh m = c.make();
    const core::SolidCheck plain = CheckByMap(m);
    EXPECT_EQ(plain.closed, c.closed);
    EXPECT_EQ(plain.manifold, c.manifold);
    EXPECT_EQ(plain.oriented, c.oriented);
    double volume = 0;
    for (int threads : {1, 4, 16}) {
      SCOPED_TRACE(threads);
      core::SetMaxParallelism(threads);
      const core::SolidCheck r = core::CheckSolid(m);
      EXPECT_EQ(r.finite, c.finite);
      EXPECT_EQ(r.closed, plain.closed);
      EXPECT_EQ(r.manifold, plain.manifold);
      EXPECT_EQ(r.oriented, plain.oriented);
      EXPECT_EQ(r.IsSolid(), c.solid);
      // Exact equality is meant. Floating-point sums depend on the order of addition, so that
      // order must not vary with the thread count.
      if (threads > 1) EXPECT_EQ(r.signedVolume, volume);
      volume = r.signedVolume;
    }
  }
  // A position that is not finite, and an index out of range, far into the
  // mesh.
  core::Mesh notFinite = base;
  notFinite.GetVertices()[nv - 5].z = std::numeric_limits<double>::infinity();
  core::Mesh outOfRange = base;
  // Valid indices end at nv - 1, so nv is the smallest one out of range.
  outOfRange.GetFaces()[late + 1] = static_cast<int32_t>(nv);
  for (int threads : {1, 4, 16}) {
    SCOPED_TRACE(threads);
    core::SetMaxParallelism(threads);
    const core::SolidCheck a = core::CheckSolid(notFinite);
    EXPECT_FALSE(a.finite);
    EXPECT_TRUE(a.closed && a.manifold && a.oriented);
    const core::SolidCheck b = core::CheckSolid(outOfRange);
    EXPECT_FALSE(b.finite || b.closed || b.manifold || b.oriented);
    EXPECT_EQ(b.signedVolume, 0.0);
  }
  core::SetMaxParallelism(before);
}

}  // namespace
