// Planar region growing: the same regions, in the same order, as CGAL's
// region growing on meshes whose faces meet the angle limit exactly, have
// borders, or are not triangles.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/tools/straighten/head/cgal_plane_regions.h"
#include "tests/tools/straighten/head/head_fixtures.h"
#include "tools/straighten/head/plane_regions.h"
#include "tools/straighten/head/ring_plane.h"

namespace straighten_head {
namespace {

// A w x h grid of unit squares in z = 0 with a staircase of 45-degree
// steps along x, as quads or as two triangles each; open along its rim.
HeadMesh Terraces(int w, int h, bool quads) {
  HeadMesh m;
  std::vector<HeadMesh::Vertex_index> v;
  for (int j = 0; j <= h; ++j)
    for (int i = 0; i <= w; ++i) v.push_back(m.add_vertex(Point(i, j, i > w / 2 ? i - w / 2 : 0)));
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const auto a = v[j * (w + 1) + i], b = v[j * (w + 1) + i + 1];
      const auto c = v[(j + 1) * (w + 1) + i + 1], d = v[(j + 1) * (w + 1) + i];
      if (quads) {
        m.add_face(a, b, c, d);
      } else {
        m.add_face(a, b, c);
        m.add_face(a, c, d);
      }
    }
  return m;
}

TEST(GrowPlaneRegions, MatchesCgalRegionGrowing) {
  struct Case {
    std::string name;
    HeadMesh mesh;
    PlaneRegionLimits limits;
  };
  PlaneRegionLimits ring;  // the ring search's limits
  ring.maxDistance = 0.2;
  ring.maxAngle = 45;
  ring.minFaces = 5;
  PlaneRegionLimits loose;
  loose.maxDistance = 1;
  loose.maxAngle = 25;
  loose.minFaces = 1;
  std::vector<Case> cases;
  HeadMesh repaired;
  ASSERT_EQ(OctreeRepairSurfaceMesh(head_fixtures::CachedHollowHead(), repaired, 7), octree_repair::RepairStatus::kOk);
  cases.push_back({"repaired hollow head", repaired, ring});
  cases.push_back({"hollow head", head_fixtures::CachedHollowHead(), loose});
  cases.push_back({"terraces of triangles", Terraces(12, 5, false), ring});
  cases.push_back({"terraces of quads", Terraces(12, 5, true), loose});
  cases.push_back({"coarse sphere", head_fixtures::Sphere(3, 1), loose});
  cases.push_back({"empty", HeadMesh(), ring});
  for (const Case& c : cases) {
    const auto ours = GrowPlaneRegions(c.mesh, c.limits);
    EXPECT_EQ(ours, head_fixtures::CgalPlaneRegions(c.mesh, c.limits)) << c.name;
    if (c.mesh.number_of_faces() > 0) {
      EXPECT_FALSE(ours.empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace straighten_head
