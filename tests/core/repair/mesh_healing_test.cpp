/*
 * Tests the removal of small bodies and patches, the mesh quality check, building meshes from face
 * groups, and the selection of faces inside a cutter. Bodies are joined with Append, so faces 0 to
 * 11 belong to the first box and 12 to 23 to the second, and the expected counts follow from that.
 * The selection tests use a sphere cut once and a torus cut in two rings, and compare the chosen
 * faces with plain coordinate limits.
 */
#include <gtest/gtest.h>

#include <map>

#include <cmath>

#include "core/repair/face_group_mesh.h"
#include "core/repair/mesh_healing.h"
#include "core/repair/select_faces_inside.h"
#include "repair_fixtures.h"

namespace {

using core::Mesh;
using repair_fixtures::Box;
using repair_fixtures::UnitCube;
using V3 = core::_Vector3<double>;

// Works on its own copy and swaps two corners of each triangle, which turns the winding and makes
// the enclosed volume negative. The cached topology and normals describe the old winding, so both
// are renewed before the mesh is returned.
Mesh Reversed(Mesh m) {
  auto& f = m.GetFaces();
  for (std::size_t i = 0; i < f.size(); i += 3) std::swap(f[i + 1], f[i + 2]);
  m.InvalidateTopology();
  m.ComputeFaceNormals(true, false);
  return m;
}

TEST(RemoveSmallerIslands, SingleBodyIsLeftAsItIs) {
  Mesh cube = UnitCube();
  const auto faces = cube.GetFaces();
  EXPECT_TRUE(core::MeshHealing::RemoveSmallerIslands(cube, false, 1, -1));
  // The face list must be identical, order included, and not merely equal in count.
  EXPECT_EQ(cube.GetFaces(), faces);
}

TEST(RemoveSmallerIslands, KeepsTheLargestVolumeAndCompactsVertices) {
  // The small box comes first, so keeping simply the first body would fail. The volumes are 0.125
  // and 8.
  Mesh m = Box({5, 5, 5}, {5.5, 5.5, 5.5});
  m.Append(Box({0, 0, 0}, {2, 2, 2}));
  EXPECT_TRUE(core::MeshHealing::RemoveSmallerIslands(m, false, 1, -1));
  EXPECT_EQ(m.GetFaceCount(), 12u);
  EXPECT_EQ(m.GetVertexCount(), 8);
  EXPECT_NEAR(m.GetVolume(), 8.0, 1e-12);
}

TEST(RemoveSmallerIslands, OrientationRuleDropsTheCavityShell) {
  Mesh m = Box({0, 0, 0}, {4, 4, 4});
  m.Append(Reversed(Box({1, 1, 1}, {2, 2, 2})));  // cavity
  m.Append(Box({10, 0, 0}, {11, 1, 1}));          // second body
  EXPECT_TRUE(core::MeshHealing::RemoveSmallerIslands(m, true, 1, -1));
  // Both outward bodies stay, 12 + 12 faces, and only the reversed shell goes. Had the cavity
  // stayed, the volume would be 64 - 1 + 1 = 64 instead of 65.
  EXPECT_EQ(m.GetFaceCount(), 24u);
  EXPECT_NEAR(m.GetVolume(), 64.0 + 1.0, 1e-9);
}

TEST(CheckMeshQuality, ChecksStopAtTheFirstFailure) {
  Mesh cube = UnitCube();
  EXPECT_TRUE(core::CheckMeshQuality(cube, 0));
  EXPECT_TRUE(core::CheckMeshQuality(cube, 7));
  Mesh open = UnitCube();
  open.RemoveFaces({10}, true);
  EXPECT_FALSE(core::CheckMeshQuality(open, 1));
  // Read as bits, 7 includes 1, so the open mesh fails here as well, while 4 alone does not object
  // to the missing face.
  EXPECT_FALSE(core::CheckMeshQuality(open, 7));
  EXPECT_TRUE(core::CheckMeshQuality(open, 4));
}

TEST(RemoveSmallPatchesNearFaces, AddedFacesLeaveSmallGroups) {
  Mesh m = Box({0, 0, 0}, {4, 4, 4});
  m.Append(Box({10, 0, 0}, {10.5, 0.5, 0.5}));
  // The small body is made of added faces only: it disappears.
  std::vector<int> added;
  for (int f = 12; f < 24; ++f) added.push_back(f);
  Mesh a = m;
  core::RemoveSmallPatchesNearFaces(a, &added, 0.0);
  EXPECT_EQ(a.GetFaceCount(), 12u);
  EXPECT_EQ(a.GetVertexCount(), 16);  // vertices are not compacted
  // A limit at or below the group's area keeps it whole.
  Mesh b = m;
  // The small body's area is 6 * 0.5 * 0.5 = 1.5, exactly the value passed here.
  core::RemoveSmallPatchesNearFaces(b, &added, 1.5);
  EXPECT_EQ(b.GetFaceCount(), 24u);
  // Added faces inside the main group are never removed.
  Mesh c = m;
  std::vector<int> mainAdded{0, 1};
  core::RemoveSmallPatchesNearFaces(c, &mainAdded, 0.0);
  EXPECT_EQ(c.GetFaceCount(), 24u);
  Mesh empty;
  core::RemoveSmallPatchesNearFaces(empty, nullptr, 0.0);
  EXPECT_EQ(empty.GetFaceCount(), 0u);
}

TEST(FaceGroupMesh, BuildAndLargestVolume) {
  Mesh cube = UnitCube();
  Mesh out;
  core::BuildMeshFromFaceGroups(cube, out, {});
  // All source vertices are carried over even when no group is given, so face indices stay valid
  // without renumbering.
  EXPECT_EQ(out.GetVertexCount(), 8);
  EXPECT_EQ(out.GetFaceCount(), 0u);
  const std::vector<int> g{3, 3};
  core::BuildMeshFromFaceGroups(cube, out, {&g});
  // A face listed twice in a group is written twice; repeats are not filtered. Groups are passed
  // by pointer, so g must outlive the call.
  EXPECT_EQ(out.GetFaceCount(), 2u);
  EXPECT_EQ(core::LargestVolumeFaceGroup(cube, {{0, 1}}), 0);
  Mesh two = UnitCube();
  two.Append(Box({3, 0, 0}, {4, 1, 1}));
  std::vector<std::vector<int>> groups(2);
  for (int f = 0; f < 24; ++f) groups[f / 12].push_back(f);
  // Both cubes have volume 1, and on a tie the first group is returned.
  EXPECT_EQ(core::LargestVolumeFaceGroup(two, groups), 0);
}

TEST(SelectFacesInsideMesh, BandAndEnclosedCap) {
  // Only the bottom face at z = 0.3 meets the unit sphere; the other sides lie at distance 2 or
  // more from its centre.
  Mesh cutter = Box({-2, -2, 0.3}, {2, 2, 3});
  Mesh target = repair_fixtures::Sphere({0, 0, 0}, 1, 24, 12);
  std::vector<int> faces;
  Mesh reduced;
  core::SelectFacesInsideMesh(cutter, target, faces, &reduced);
  ASSERT_FALSE(faces.empty());
  EXPECT_TRUE(std::is_sorted(faces.begin(), faces.end()));
  // Adjacent repeats are the only possible ones once the list is sorted, so this proves that each
  // face is listed once.
  EXPECT_EQ(std::adjacent_find(faces.begin(), faces.end()), faces.end());
  std::vector<char> in(target.GetFaceCount(), 0);
  for (int f : faces) in[f] = 1;
  for (std::size_t f = 0; f < target.GetFaceCount(); ++f) {
    double lo = 2, hi = -2;
    for (int k = 0; k < 3; ++k) {
      lo = std::min(lo, target.GetCorner(f, k).z);
      hi = std::max(hi, target.GetCorner(f, k).z);
    }
    // The limits 0.31 and 0.29 leave a margin around the cut plane, so faces that cross it are not
    // judged either way.
    if (lo > 0.31) {
      EXPECT_TRUE(in[f]) << f;
    }
    if (hi < 0.29) {
      EXPECT_FALSE(in[f]) << f;
    }
  }
  EXPECT_EQ(reduced.GetFaceCount(), faces.size());

  Mesh apart = Box({10, 10, 10}, {11, 11, 11});
  core::SelectFacesInsideMesh(apart, target, faces, &reduced);
  // Both outputs still hold the earlier selection, so this also checks that they are emptied when
  // nothing is inside.
  EXPECT_TRUE(faces.empty());
  EXPECT_EQ(reduced.GetFaceCount(), 0u);
}

TEST(SelectFacesInsideMesh, PatchEnclosedByTwoBandsIsListedForEach) {
  // A flat torus (axis z, radii 3 and 1) half inside a box: the box's face at
  // x = 0.05 cuts it in two rings, and both rings enclose the same half.
  Mesh torus;
  const int around = 48, tube = 16;
  for (int i = 0; i < around; ++i)
    for (int j = 0; j < tube; ++j) {
      // The half step keeps vertices off the cut: the rings nearest x = 0 lie at 86.25 and 93.75
      // degrees, so |x| is at least 2 * 0.065 = 0.13, clear of the plane at 0.05.
      const double a = 2 * M_PI * (i + 0.5) / around, b = 2 * M_PI * j / tube;
      const double r = 3 + std::cos(b);
      torus.AddVertex(r * std::cos(a), r * std::sin(a), std::sin(b));
    }
  // Indices wrap in both directions, so the last ring and the last row join the first and the
  // torus is closed.
  auto at = [&](int i, int j) { return (i % around) * tube + j % tube; };
  for (int i = 0; i < around; ++i)
    for (int j = 0; j < tube; ++j) {
      torus.AddFace(at(i, j), at(i + 1, j), at(i + 1, j + 1));
      torus.AddFace(at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
  torus.ComputeFaceNormals(true, true);
  const Mesh cutter = Box({0.05, -10, -10}, {10, 10, 10});
  std::vector<int> faces;
  Mesh reduced;
  core::SelectFacesInsideMesh(cutter, torus, faces, &reduced);
  std::map<int, int> times;
  for (int f : faces) ++times[f];
  int twice = 0;
  for (std::size_t f = 0; f < torus.GetFaceCount(); ++f) {
    double lo = 10;
    for (int k = 0; k < 3; ++k) lo = std::min(lo, torus.GetCorner(f, k).x);
    // Faces well inside the box lie in the region of both bands.
    if (lo > 0.5) {
      EXPECT_EQ(times[static_cast<int>(f)], 2) << f;
      ++twice;
    }
  }
  // Guards against a loop that passes because no face met the limit.
  EXPECT_GT(twice, 100);
  EXPECT_TRUE(std::is_sorted(faces.begin(), faces.end()));
  // The reduced mesh holds each selected face once, although the list repeats it. The lookup
  // times[f] above adds no entry as long as its check for 2 holds.
  EXPECT_EQ(reduced.GetFaceCount(), times.size());
}

}  // namespace
