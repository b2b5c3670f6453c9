// Relocation of a body's section for the kinds no body step asks for (2, 3
// and 5; the body builder moves only the lower column, kind 4). A vertical
// body from z 10.2 down to the platform, with or without a part below.
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/spatial/mesh_ray_tree.h"
#include "tests/printing/place/place_test_meshes.h"
#include "printing/support/base/support_body_mesher.h"

namespace {

using printing::BodyPoint;
using printing::BodyRingList;
using printing::SupportBody;
using printing::SupportBodyMesher;

SupportBody VerticalBody(SupportBodyMesher& m) {
  BodyPoint l0(0, 0, 10.2), l1(0, 0, 10), l2(0, 0, 9), l4, L(0, 0, 0), dir(0, 0, -1);
  double dlow = 0;
  BodyRingList rings;
  m.MakeBodyRings(l0, l1, l2, l4, L, 0.3, dlow, dir, rings);
  EXPECT_EQ(rings.size(), 6u);
  SupportBody b;
  b.levels = {l0, l1, l2, l2, l4, L};
  for (int i = 0; i < 6; ++i) b.rings[i] = rings[i];
  b.ringList = rings;
  b.diameters.fill(0.4);
  return b;
}

bool Same(const BodyPoint& a, const BodyPoint& b) { return (a - b).Length() < 1e-9; }

// The first candidate is point 0 of the 10-degree ring (towards +x), put at
// the relocation length (2) from the pivot; with a part in the way the first
// landing candidate is where the ray from the pivot meets it.
TEST(SupportRelocation, RelocateSegmentKindsTable) {
  const double s10 = std::sin(10 * M_PI / 180), c10 = std::cos(10 * M_PI / 180);
  struct Case {
    const char* name;
    int kind;
    double partTop;  // top of a part box under the body; 0: no part
    int result;
    int moved;       // the level that moves to the candidate (-1: none)
    BodyPoint at;    // where it goes
    size_t rings;    // ring-list entries afterwards
  };
  const std::vector<Case> cases = {
      {"kind2Free", 2, 0, 0, 1, BodyPoint(2 * s10, 0, 10.2 - 2 * c10), 6},
      {"kind3Free", 3, 0, 0, 2, BodyPoint(2 * s10, 0, 10 - 2 * c10), 6},
      // The ray from level 1 meets the top at z 8.8 after 1.2 / cos 10 (more
      // than 0.3 of the 2 to the candidate): the body ends there.
      {"kind3Landing", 3, 8.8, 2, 2, BodyPoint(1.2 / c10 * s10, 0, 8.8), 3},
      {"kind5Free", 5, 0, 0, 5, BodyPoint(2 * s10, 0, 4.5 - 2 * c10), 6},
      // A top 0.1 under level 0: every ray from it meets the part before 0.3
      // of its length, so there is no candidate.
      {"kind2NoCandidate", 2, 10.1, 1, -1, {}, 6},
      {"unknownKind", 6, 0, 1, -1, {}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SupportBodyMesher m;
    m.SetSegments(8);
    core::Mesh part = place_test::Box(-5, -5, 0, 5, 5, c.partTop > 0 ? c.partTop : 1);
    core::MeshRayTree tree;
    if (c.partTop > 0) {
      tree.Build(part);
      m.SetRayTree(&tree);
    }
    SupportBody body = VerticalBody(m);
    const SupportBody before = body;
    std::vector<SupportBody> others;
    EXPECT_EQ(m.RelocateSegment(body, others, c.kind), c.result);
    ASSERT_EQ(body.ringList.size(), c.rings);
    for (int i = 0; i < 6; ++i) {
      if (i == c.moved) {
        EXPECT_TRUE(Same(body.levels[i], c.at)) << body.levels[i].x << " " << body.levels[i].z;
        // The ring keeps its shape around the moved level.
        const BodyPoint delta = c.at - before.levels[i];
        ASSERT_EQ(body.rings[i].size(), before.rings[i].size());
        for (size_t j = 0; j < body.rings[i].size(); ++j)
          EXPECT_TRUE(Same(body.rings[i][j], before.rings[i][j] + delta));
        EXPECT_EQ(body.ringList[i], body.rings[i]);
      } else if (c.result == 2 && i > c.moved) {
        // A landing of kind 3 ends the body at the landing point.
        EXPECT_TRUE(Same(body.levels[i], c.at));
        EXPECT_TRUE(body.rings[i].empty());
      } else {
        EXPECT_TRUE(Same(body.levels[i], before.levels[i])) << i;
        EXPECT_EQ(body.rings[i], before.rings[i]) << i;
      }
    }
  }
}

}  // namespace
