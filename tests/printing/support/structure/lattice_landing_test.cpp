// The lattice landing search, which no step of the main pass calls: from a
// point above a blocked lattice node it looks one layer down for a node whose
// segment from the point meets the part nearly straight down, on a surface
// that faces up. Unit voxels in a 30^3 model, lattice cells 2 x 2 x 4.
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "ldni/ldni.h"
#include "printing/support/structure/support_generation.h"

namespace {

using V3 = core::_Vector3<double>;

// Columns (x, y) for which `solid` holds get one run from layer 0 to `top`.
std::shared_ptr<core::LDNI> Model(int top, const std::function<bool(int, int)>& solid) {
  auto l = std::make_shared<core::LDNI>(30, 30, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x)
      if (solid(x, y)) l->SetPixelElements(x, y, core::LDNI::RangeElement::Create(0, top));
  return l;
}

// A 9 x 9 disc mask (radius below 4 columns) on unit voxels.
void SetCollider(SupportGeneration& g, std::shared_ptr<core::LDNI> l) {
  ModelCollisionGrid& c = g.modelCollider;
  c.model = std::move(l);
  c.voxelSize = V3(1, 1, 1);
  c.maskWidth = c.maskHeight = 9;
  c.mask.assign(81, 0);
  for (int r = 0; r < 9; ++r)
    for (int k = 0; k < 9; ++k) c.mask[static_cast<size_t>(r * 9 + k)] = std::hypot(k - 4, r - 4) < 4 ? 1 : 0;
}

struct NodeAt {
  int32_t x, y, layer;
};

// 15 x 15 nodes, 8 layers; every slot of the listed nodes blocked.
void SetLattice(SupportGeneration& g, const std::vector<NodeAt>& blocked) {
  g.cellSize = V3(2, 2, 4);
  g.gridOrigin = V3(0, 0, 0);
  g.nodeCountX = g.nodeCountY = 15;
  g.nodeCountZ = 8;
  g.gridCountX = g.gridCountY = 14;
  g.gridCountZ = 7;
  g.gridNodes.assign(8, std::vector<GridNode>(15 * 15));
  for (const NodeAt& n : blocked)
    for (auto& b : g.Node(n.x, n.y, n.layer).blocked) b = 1;
  g.topLength = 1.0;
}

}  // namespace

// P = (15.5, 15.5, 21.5) lies in lattice cell (7, 7, 5): the candidates are
// the neighbours of node (7, 7) at layer 4 (z = 16) and the node itself at
// layer 3 (z = 12); a second ring adds the nodes around it one layer lower
// and their neighbours. A floor whose top layer is 17 lies across every segment;
// the accepted hit is the most nearly vertical one, on the floor's top layer
// within a voxel of P's column, and the floor faces straight up.
TEST(LatticeLanding, FindLatticeLandingTable) {
  auto everywhere = [](int, int) { return true; };
  struct Case {
    const char* name;
    std::shared_ptr<core::LDNI> model;
    std::vector<NodeAt> blocked;
    int32_t rings;
    bool zeroCells;
    bool lands;
  };
  const std::vector<NodeAt> centre{{7, 7, 4}}, aside{{8, 8, 3}};
  const std::vector<Case> cases = {
      {"floorBelow", Model(17, everywhere), centre, 1, false, true},
      {"secondRing", Model(17, everywhere), aside, 2, false, true},
      {"secondRingNotSearched", Model(17, everywhere), aside, 1, false, false},
      {"slotsFree", Model(17, everywhere), {}, 1, false, false},
      {"noRings", Model(17, everywhere), centre, 0, false, false},
      {"zeroCellSize", Model(17, everywhere), centre, 1, true, false},
      {"noMaterial", Model(17, [](int, int) { return false; }), centre, 1, false, false},
      // Below every candidate's layer: the segments end above it.
      {"floorTooLow", Model(8, everywhere), centre, 1, false, false},
      // Met only four columns aside: no more than 45 degrees from vertical.
      {"floorToTheSide", Model(17, [](int x, int) { return x >= 19; }), centre, 1, false, false},
      // A lone column has no material around it to give a surface direction.
      {"lonePillar", Model(17, [](int x, int y) { return x == 15 && y == 15; }), centre, 1, false, false},
  };
  const V3 P(15.5, 15.5, 21.5), unset(-7, -7, -7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SupportGeneration g;
    SetLattice(g, c.blocked);
    if (c.zeroCells) g.cellSize = V3(0, 0, 0);
    SetCollider(g, c.model);
    V3 hit = unset, dir = unset;
    ASSERT_EQ(g.FindLatticeLanding(P, c.rings, hit, dir), c.lands);
    if (!c.lands) {
      EXPECT_EQ(hit, unset);
      EXPECT_EQ(dir, unset);
      continue;
    }
    EXPECT_DOUBLE_EQ(hit.z, 17.5);
    EXPECT_LE(std::fabs(hit.x - P.x), 1.0);
    EXPECT_LE(std::fabs(hit.y - P.y), 1.0);
    const V3 v = hit - P;
    EXPECT_GT(std::fabs(v.z) / v.Length(), 0.75);
    EXPECT_NEAR(dir.x, 0.0, 1e-12);
    EXPECT_NEAR(dir.y, 0.0, 1e-12);
    EXPECT_NEAR(dir.z, 1.0, 1e-12);
  }
}
