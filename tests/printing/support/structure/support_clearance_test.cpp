// The two clearance operations of the structure generator that no step calls:
// a vertical segment beside a pillar of material, the ratio checked against
// max(0, d - vx / 4) / (W vx / 2) with d the pillar's distance from the axis.
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ldni/ldni.h"
#include "printing/support/structure/support_generation.h"

namespace {

using V3 = core::_Vector3<double>;

// One solid column at (x, y) over layers [z0, z1] in a 30^3 grid of unit voxels.
std::shared_ptr<core::LDNI> Pillar(int x, int y, int z0, int z1) {
  auto l = std::make_shared<core::LDNI>(30, 30, 30);
  l->SetPixelElements(x, y, core::LDNI::RangeElement::Create(z0, z1));
  return l;
}

// A 9 x 9 disc mask (cells closer than 4 to the centre) on unit voxels.
ModelCollisionGrid Collider(std::shared_ptr<core::LDNI> l, double tipTolerance) {
  ModelCollisionGrid g;
  g.model = std::move(l);
  g.voxelSize = V3(1, 1, 1);
  g.maskWidth = g.maskHeight = 9;
  g.mask.assign(81, 0);
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 9; ++c) g.mask[static_cast<size_t>(r * 9 + c)] = std::hypot(c - 4, r - 4) < 4 ? 1 : 0;
  g.topConnectToleranceRatio = tipTolerance;
  return g;
}

TEST(SupportClearance, TipAndSegmentClearanceTable) {
  struct Case {
    const char* name;
    int dx, dy;        // pillar offset from the segment's column (15, 15)
    int z0, z1;        // pillar layers
    bool tipSeesIt;    // beyond the tip's tolerance band (0.5 of the 20 layers)
    bool segmentSeesIt;  // beyond the first two layers
  };
  const std::vector<Case> cases = {
      {"threeAway", 3, 0, 0, 29, true, true},
      {"diagonal", 2, 2, 0, 29, true, true},
      {"oneAway", 0, 1, 0, 29, true, true},
      {"onTheAxis", 0, 0, 0, 29, true, true},
      {"outsideTheMask", 4, 0, 0, 29, false, false},
      {"nearTheTopOnly", 2, 0, 20, 24, false, true},  // layers 20..24 of a walk from 25
      {"atTheStartOnly", 2, 0, 24, 25, false, false},
  };
  const V3 a(15.5, 15.5, 25.5), b(15.5, 15.5, 5.5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelCollisionGrid g = Collider(Pillar(15 + c.dx, 15 + c.dy, c.z0, c.z1), 0.5);
    const double d = std::hypot(c.dx, c.dy);
    const double seen = std::max(0.0, d - 0.25) / 4.5;
    for (const bool tip : {true, false}) {
      SCOPED_TRACE(tip ? "tip" : "segment");
      g.lastHitPoint = V3(7, 7, 7);
      g.lastHitDirection = V3(7, 7, 7);
      double ratio = -1;
      const bool clear = tip ? SupportGeneration::TipClearance(g, a, b, ratio)
                             : SupportGeneration::SegmentClearance(g, a, b, ratio);
      const bool sees = tip ? c.tipSeesIt : c.segmentSeesIt;
      const double want = sees ? seen : 1.0;
      EXPECT_NEAR(ratio, want, 1e-12);
      EXPECT_EQ(clear, want > 0);
      if (sees) {
        // The hit is the pillar's voxel centre at the first layer tested.
        EXPECT_DOUBLE_EQ(g.lastHitPoint.x, 15.5 + c.dx);
        EXPECT_DOUBLE_EQ(g.lastHitPoint.y, 15.5 + c.dy);
      } else {
        EXPECT_EQ(g.lastHitPoint, V3(0, 0, 0));
        EXPECT_EQ(g.lastHitDirection, V3(0, 0, 0));
      }
    }
  }
}

}  // namespace
