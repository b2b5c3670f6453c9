/*
 * Checks the collision walk and the strut building of SlantConnector on small inputs whose results
 * can be worked out by hand. The detector tests fill single voxels of an LDNI grid and ask whether
 * a segment hits them, which recovers the voxels a walk touches. The connector tests pass plan
 * positions, height pairs and ids to Connect, then use the returned records to find each strut's
 * part of the output mesh. Check measures such a part for closedness and signed volume, relying on
 * struts being stored one after another in record order.
 */
#include "printing/support/base/slant_connector.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>

#include "tests/printing/place/place_test_meshes.h"

namespace {

using printing::SlantConnector;
using printing::SlantConnectorParams;
using printing::SlantConnectorRecord;
using V3 = core::_Vector3<double>;
using Voxel = std::array<int, 3>;

// The voxels a walk tests, found by making one voxel at a time solid.
std::vector<Voxel> Visited(Voxel a, Voxel b) {
  // The detector only answers hit or miss, so the path is recovered by 48 separate walks, one for
  // each voxel of the 4 x 4 x 3 grid. Voxels outside that grid can't appear in the result.
  std::vector<Voxel> hits;
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        // A fresh grid for each voxel keeps earlier ones from staying solid and being reported
        // again.
        core::LDNI ldni(4, 4, 3);
        ldni.SetPixelElements(x, y, core::LDNI::RangeElement::Create(z, z));
        SlantConnector::ldni_collision_detector det;
        det.attach(ldni, V3(0.1, 0.1, 0.1));
        if (det.collides_voxel_line(a[0], a[1], a[2], b[0], b[1], b[2])) hits.push_back({x, y, z});
      }
  // The loops find hits in z, y, x order, while the caller compares against arrays sorted by x
  // first.
  std::sort(hits.begin(), hits.end());
  return hits;
}

TEST(SlantConnectorDetector, WalksSixConnectedVoxels) {
  // Each step changes one coordinate by one, so a path has |dx| + |dy| + |dz| + 1 voxels: (0,0,0)
  // to (3,1,0) gives 3 + 1 + 0 + 1 = 5.
  struct Case {
    Voxel a, b;
    std::vector<Voxel> path;
  } cases[] = {
      {{0, 0, 0}, {3, 1, 0}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}}},
      {{0, 0, 0}, {2, 2, 1}, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 2, 0}, {1, 2, 1}, {2, 2, 1}}},
      {{0, 0, 0}, {1, 2, 2}, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 1, 2}, {1, 2, 2}}},
      {{1, 1, 1}, {1, 1, 1}, {{1, 1, 1}}},
      {{-5, 1, 1}, {-1, 1, 1}, {}},  // wholly outside the grid
  };
  for (const Case& c : cases) {
    std::vector<Voxel> want = c.path;
    // The cases list voxels in walking order, which Visited can't observe, so only the sets are
    // compared.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Visited(c.a, c.b), want) << c.b[0] << c.b[1] << c.b[2];
  }
}

TEST(SlantConnectorDetector, WorldPointsAndEmptyDetector) {
  core::LDNI ldni(4, 4, 8);
  ldni.SetPixelElements(0, 0, core::LDNI::RangeElement::Create(4, 4));
  SlantConnector::ldni_collision_detector det;
  EXPECT_FALSE(det.collides(V3(0, 0, 0), V3(0, 0, 1)));  // never attached
  det.attach(ldni, V3(0.1, 0.1, 0.1));
  // With 0.1 voxels, z runs from layer 0 to layer 7 (0.75 / 0.1 = 7.5, truncated) and crosses the
  // solid layer 4.
  EXPECT_TRUE(det.collides(V3(0.05, 0.05, 0.0), V3(0.05, 0.05, 0.75)));
  EXPECT_FALSE(det.collides(V3(0.05, 0.05, 0.0), V3(0.05, 0.05, 0.35)));   // layers 0..3
  EXPECT_TRUE(det.collides(V3(-0.05, 0.05, 0.45), V3(-0.05, 0.05, 0.45)));  // truncates to 0
  // Here x is -0.15 / 0.1 = -1.5, which truncates to -1 and falls outside the grid.
  EXPECT_FALSE(det.collides(V3(-0.15, 0.05, 0.45), V3(-0.15, 0.05, 0.45)));
}

struct Directed {
  // Starts true, so an empty face range counts as closed with volume 0; callers also check the
  // volume or the face count.
  bool closed = true;
  double volume = 0;
};

Directed Check(const core::Mesh& m, int32_t firstVertex, int32_t faceBegin, int32_t faceEnd) {
  std::map<std::pair<int, int>, int> e;
  Directed out;
  const auto& F = m.GetFaces();
  for (int32_t f = faceBegin; f < faceEnd; ++f) {
    int i[3];
    for (int k = 0; k < 3; ++k) i[k] = F[3 * f + k];
    // A strut must not share vertices with those stored before it.
    for (int k = 0; k < 3; ++k) EXPECT_GE(i[k], firstVertex);
    const V3 a = m.GetVertex(i[0]), b = m.GetVertex(i[1]), c = m.GetVertex(i[2]);
    out.volume += a.Dot(b.Cross(c)) / 6;
    for (int k = 0; k < 3; ++k) ++e[{i[k], i[(k + 1) % 3]}];
  }
  // Each directed edge must occur exactly once and have its reverse, so two coinciding copies of a
  // face fail as well.
  for (const auto& [k, n] : e)
    if (n != 1 || !e.count({k.second, k.first})) out.closed = false;
  return out;
}

TEST(SlantConnector, StrutPrototypeIsAClosedPrism) {
  const core::Mesh p = SlantConnector::StrutPrototype(0.6);
  EXPECT_EQ(p.GetVertexCount(), 24);
  // Two rings of 12 vertices give 24 side triangles and 10 for each cap: 24 + 2 * 10 = 44.
  EXPECT_EQ(p.GetFaceCount(), 44u);
  const Directed d = Check(p, 0, 0, 44);
  EXPECT_TRUE(d.closed);
  EXPECT_NEAR(d.volume, 2 * 3 * 0.36, 1e-12);  // dodecagon area 3 r^2, height 2
}

// Rejects every segment.
struct Wall : SlantConnector::line_collision_detector {
  bool collides(const V3&, const V3&) const override { return true; }
};

TEST(SlantConnector, ConnectsNeighboursWithClosedStruts) {
  const std::vector<std::pair<double, double>> plan{{0, 0}, {5, 0}, {0, 5}, {40, 40}};
  const std::vector<std::pair<double, double>> heights{{20, 0}, {20, 0}, {20, 0}, {20, 0}};
  const std::vector<int32_t> ids{10, 11, 12, 13};
  // Zero does not turn connecting off: struts are expected for both values.
  for (int maxConnections : {0, 3}) {
    SlantConnectorParams prm;
    prm.maxConnections = maxConnections;
    SlantConnector sc;
    core::Mesh out;
    std::vector<SlantConnectorRecord> recs;
    EXPECT_TRUE(sc.Connect(plan, heights, out, prm, &recs, ids));
    // Without a record the loop below would check nothing and pass.
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(out.GetVertexCount(), static_cast<int32_t>(24 * recs.size()));
    for (std::size_t r = 0; r < recs.size(); ++r) {
      EXPECT_EQ(recs[r].index, static_cast<int32_t>(r));
      EXPECT_EQ(recs[r].firstVertex, static_cast<int32_t>(24 * r));
      // The far support (40, 40) lies beyond the maximum distance.
      EXPECT_NE(recs[r].supportA, 13);
      EXPECT_NE(recs[r].supportB, 13);
      // Strut r owns 44 faces from 44 * r, just as it owns 24 vertices from 24 * r; record 2
      // covers faces 88 to 131.
      const Directed d = Check(out, recs[r].firstVertex, int32_t(44 * r), int32_t(44 * r + 44));
      EXPECT_TRUE(d.closed);
      EXPECT_GT(d.volume, 0.0);
    }
    for (const V3& p : out.GetVertices()) EXPECT_LE(p.z, 20.0 + 0.6);
  }

  // Fewer than three supports, a blocking model and a walk that cannot step.
  SlantConnector sc;
  core::Mesh out;
  SlantConnectorParams prm;
  EXPECT_FALSE(sc.Connect({{0, 0}, {5, 0}}, {{20, 0}, {20, 0}}, out, prm, nullptr, {1, 2}));
  // One id for four supports makes Connect throw.
  EXPECT_THROW(sc.Connect(plan, heights, out, prm, nullptr, {1}), std::out_of_range);
  sc.SetDetector(new Wall);
  // The result is true although every segment is refused, so true does not mean that struts were
  // built.
  EXPECT_TRUE(sc.Connect(plan, heights, out, prm, nullptr, ids));
  EXPECT_EQ(out.GetFaceCount(), 0u);
  // A new connector is needed because sc still has the Wall, which would give zero faces whatever
  // the step.
  SlantConnector flat;
  prm.angle = 0;
  prm.heightStep = 0;
  EXPECT_FALSE(flat.Connect(plan, heights, out, prm, nullptr, ids));  // returns, no hang
  EXPECT_EQ(out.GetFaceCount(), 0u);
}

TEST(SlantConnector, StrutsThroughTheModelAreRefused) {
  const std::vector<std::pair<double, double>> plan{{0, 0}, {5, 0}, {0, 5}};
  const std::vector<std::pair<double, double>> heights{{20, 0}, {20, 0}, {20, 0}};
  SlantConnectorParams prm;
  SlantConnector none;
  none.SetModel(nullptr);
  EXPECT_FALSE(none.Initialised());
  core::Mesh free;
  // Without a model Connect still builds struts; this mesh is the unblocked count for the
  // comparison at the end.
  none.Connect(plan, heights, free, prm, nullptr, {0, 1, 2});
  EXPECT_GT(free.GetFaceCount(), 0u);

  // A solid block across the diagonal between supports 1 and 2.
  const core::Mesh block = place_test::Box(2, 2, 0, 3, 3, 30);
  // The line from (5, 0) to (0, 5) passes through (2.5, 2.5), inside the block, whose height of 30
  // exceeds the tops at 20, so no strut can pass over it.
  SlantConnector sc;
  sc.SetModel(&block);
  EXPECT_TRUE(sc.Initialised());
  core::Mesh out;
  std::vector<SlantConnectorRecord> recs;
  sc.Connect(plan, heights, out, prm, &recs, {0, 1, 2});
  // Only the strut along x = 0 or y = 0 may pass; the diagonal one crosses the block.
  for (const auto& r : recs) EXPECT_FALSE((r.supportA == 1 && r.supportB == 2) || (r.supportA == 2 && r.supportB == 1));
  EXPECT_LT(out.GetFaceCount(), free.GetFaceCount());
}

TEST(SlantConnector, TopsMoreThanOneAboveFormTheirOwnGroup) {
  // Three low tops and three high ones: struts never join the two groups.
  const std::vector<std::pair<double, double>> plan{{0, 0}, {4, 0}, {0, 4}, {1, 1}, {5, 1}, {1, 5}};
  // The 11 is exactly one above 10 and stays in the low group. Each high support stands about 1.41
  // from a low one but 4 from its nearest group member, so distance alone would favour joining the
  // groups.
  const std::vector<std::pair<double, double>> heights{{10, 0}, {10, 0}, {11, 0},
                                                       {15, 0}, {15, 0}, {15, 0}};
  SlantConnector sc;
  core::Mesh out;
  std::vector<SlantConnectorRecord> recs;
  SlantConnectorParams prm;
  prm.maxConnections = 0;
  ASSERT_TRUE(sc.Connect(plan, heights, out, prm, &recs, {0, 1, 2, 3, 4, 5}));
  ASSERT_FALSE(recs.empty());
  // Ids equal positions here, so below 3 means a low support, and both ends must agree.
  for (const auto& r : recs) EXPECT_EQ(r.supportA < 3, r.supportB < 3);
}

}  // namespace
