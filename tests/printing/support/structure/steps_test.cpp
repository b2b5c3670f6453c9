// The per-anchor steps on hand-made voxel models and grids: collision walks,
// tip search, contact probes, flow search, pillar marking, part builders,
// the base hull and the column query.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "core/base/core_settings.h"
#include "core/io/mesh_weld.h"
#include "core/mesh/solid_check.h"
#include "ldni/ldni.h"
#include "printing/support/structure/support_generation.h"

namespace {

using V3 = core::_Vector3<double>;
using V2 = core::_Vector2<double>;
using Cell = SupportGeneration::Cell;

// An LDNI of unit voxels at the origin with the given solid runs (x, y, start, end).
std::shared_ptr<core::LDNI> Voxels(int sx, int sy, int sz, const std::vector<std::array<int, 4>>& runs) {
  auto l = std::make_shared<core::LDNI>(sx, sy, sz);
  std::map<std::pair<int, int>, std::vector<std::pair<int, int>>> columns;
  for (const auto& r : runs) columns[{r[0], r[1]}].push_back({r[2], r[3]});
  for (auto& [xy, list] : columns) {
    std::sort(list.begin(), list.end());
    core::LDNI::RangeElement* head = nullptr;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      core::LDNI::RangeElement* e = core::LDNI::RangeElement::Create(it->first, it->second);
      e->next = head;
      head = e;
    }
    l->SetPixelElements(xy.first, xy.second, head);
  }
  return l;
}

// A collider with a 5 x 5 disc mask on unit voxels.
ModelCollisionGrid Collider(std::shared_ptr<core::LDNI> l) {
  ModelCollisionGrid g;
  g.model = std::move(l);
  g.voxelSize = V3(1, 1, 1);
  g.maskWidth = g.maskHeight = 5;
  g.mask.assign(25, 0);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) g.mask[static_cast<std::size_t>(r * 5 + c)] = std::hypot(c - 2, r - 2) < 2 ? 1 : 0;
  g.topConnectToleranceRatio = 0.5;
  g.topLength = 1;
  return g;
}

TEST(SupportStructureWalks, LineCellsAreFaceConnectedWithTheirTieRules) {
  std::vector<Cell> cells;
  SupportGeneration::RasterizeLine3D({0, 0, 0}, {3, 1, 0}, cells);
  EXPECT_EQ(cells.size(), 5u);
  for (std::size_t i = 1; i < cells.size(); ++i) {
    int diff = 0;
    for (int k = 0; k < 3; ++k) diff += std::abs(cells[i][static_cast<std::size_t>(k)] - cells[i - 1][static_cast<std::size_t>(k)]);
    EXPECT_EQ(diff, 1);
  }
  // The last step runs along the dominant axis: z wins a three-way tie, y a tie with x.
  SupportGeneration::RasterizeLine3D({0, 0, 0}, {3, 3, 3}, cells);
  EXPECT_EQ(cells[cells.size() - 2], (Cell{3, 3, 2}));
  SupportGeneration::RasterizeLine3D({0, 0, 0}, {3, 3, 0}, cells);
  EXPECT_EQ(cells[cells.size() - 2], (Cell{3, 2, 0}));
  SupportGeneration::RasterizeLine3D({2, 2, 2}, {2, 2, 2}, cells);
  EXPECT_EQ(cells.size(), 1u);
}

TEST(SupportStructureWalks, MaskAndLineWalks) {
  // A solid slab at layers 0..3 under 10 x 10 columns, and a roof at layer 12.
  std::vector<std::array<int, 4>> runs;
  for (int x = 0; x < 10; ++x)
    for (int y = 0; y < 10; ++y) {
      runs.push_back({x, y, 0, 3});
      runs.push_back({x, y, 12, 12});
    }
  const ModelCollisionGrid g = Collider(Voxels(10, 10, 16, runs));
  V3 hit, dir;
  double d = -1;
  // Same cell: nothing to walk.
  EXPECT_FALSE(SupportGeneration::SegmentHitsModel(g, V3(5.2, 5.2, 2.2), V3(5.4, 5.4, 2.4), &hit, nullptr, nullptr));
  // Within two layers of the start: ignored, even through material.
  EXPECT_FALSE(SupportGeneration::SegmentHitsModel(g, V3(0.5, 5.5, 2.5), V3(9.5, 5.5, 3.5), &hit, nullptr, nullptr));
  // Straight down onto the slab: axis hit, distance 0, clearance 0.
  ASSERT_TRUE(SupportGeneration::SegmentHitsModel(g, V3(5.5, 5.5, 9.5), V3(5.5, 5.5, 0.5), &hit, &dir, &d));
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(SupportGeneration::ClearanceRatio(g, d), 0.0);
  EXPECT_NEAR(hit.z, 3.5, 1e-12);
  // Far outside the model: false without walking.
  EXPECT_FALSE(SupportGeneration::SegmentHitsModel(g, V3(50, 50, 50), V3(60, 60, 40), &hit, nullptr, nullptr));
  // An end point far away is clipped, not walked cell by cell.
  EXPECT_TRUE(SupportGeneration::SegmentHitsModel(g, V3(5.5, 5.5, 9.5), V3(5.5, 5.5, -1e12), &hit, nullptr, nullptr));

  // The window bounds only skip cells without material nearby: same answers.
  ModelCollisionGrid bounded = g;
  bounded.BuildWindowBounds();
  ASSERT_FALSE(bounded.windowLow.empty());
  const std::vector<std::pair<V3, V3>> segments = {{V3(5.5, 5.5, 9.5), V3(5.5, 5.5, 0.5)},
                                                   {V3(0.5, 0.5, 11), V3(9.5, 8.5, 5)},
                                                   {V3(-3, 4, 8), V3(12, 6, 4.2)},
                                                   {V3(5, 5, 6), V3(5, 5, 13)}};
  for (const auto& [a, b] : segments) {
    V3 h1, h2;
    double d1 = -1, d2 = -1;
    const bool r1 = SupportGeneration::SegmentHitsModel(g, a, b, &h1, nullptr, &d1);
    const bool r2 = SupportGeneration::SegmentHitsModel(bounded, a, b, &h2, nullptr, &d2);
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(h1, h2);
    EXPECT_EQ(d1, d2);
  }

  // Line walk: starting inside the slab and staying inside gives nothing;
  // leaving and entering the roof reports the first roof cell.
  EXPECT_FALSE(SupportGeneration::SegmentHitsModel2(g, V3(5.5, 5.5, 3.5), V3(5.5, 5.5, 0.5), &hit, nullptr));
  ASSERT_TRUE(SupportGeneration::SegmentHitsModel2(g, V3(5.5, 5.5, 8.5), V3(5.5, 5.5, 14.5), &hit, &dir));
  EXPECT_NEAR(hit.z, 12.5, 1e-12);

  // Directions: the centre column alone counts nothing; material above to
  // one side tilts the upward form by 45 degrees toward it.
  const auto centre = Voxels(11, 11, 11, {{5, 5, 0, 10}});
  EXPECT_EQ(SupportGeneration::NearbyMaterialDirection({5, 5, 5}, *centre, true).SquaredLength(), 0.0);
  const auto side = Voxels(11, 11, 11, {{10, 5, 6, 6}});
  const V3 up = SupportGeneration::NearbyMaterialDirection({5, 5, 5}, *side, false);
  EXPECT_NEAR(up.x, std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(up.z, std::sqrt(0.5), 1e-12);
}

TEST(SupportStructureSearches, TipDirectionInOpenSpaceAndBeyondTheLimit) {
  SupportGeneration g;
  g.modelCollider = Collider(Voxels(10, 10, 10, {}));
  g.searchDirections = {V3(0, 0, 1), V3(0.5, 0, 0.8660254037844386)};
  V3 dir, hit(7, 7, 7), hitDir;
  double ratio = 0;
  EXPECT_TRUE(g.FindTipDirection(V3(5, 5, 5), V3(0, 0, 1), dir, hit, hitDir, 0.15, ratio, false));
  EXPECT_EQ(dir, V3(0, 0, 1));
  EXPECT_EQ(ratio, 1.0);
  EXPECT_EQ(hit, V3(0, 0, 0));
  // The extended form never reports a free top.
  EXPECT_FALSE(g.FindTipDirection(V3(5, 5, 5), V3(0, 0, 1), dir, hit, hitDir, 0.15, ratio, true));
  // A limit that rejects every direction.
  g.shapeAngleLimitCos = 1.5;
  dir = V3(1, 1, 1);
  EXPECT_FALSE(g.FindTipDirection(V3(5, 5, 5), V3(0, 0, 1), dir, hit, hitDir, 0.15, ratio, false));
  EXPECT_EQ(dir, V3(0, 0, 0));
}

TEST(SupportStructureSearches, ContactProbes) {
  V3 offset(9, 9, 9);
  const auto empty = Voxels(9, 9, 12, {});
  SupportGeneration::ContactEmbedOffset(offset, *empty, V3(1, 1, 1), V3(4, 4, 4), 3);
  EXPECT_EQ(offset, V3(0, 0, 0));
  // A contact on the bottom layer of a run 10 layers deep, depth 3: lift 3 + 1
  // plus the two solid layers above the lifted cell.
  const auto column = Voxels(9, 9, 20, {{4, 4, 4, 13}});
  SupportGeneration::ContactEmbedOffset(offset, *column, V3(1, 1, 1), V3(4, 4, 4), 3);
  EXPECT_NEAR(offset.x, 0, 1e-12);
  EXPECT_NEAR(offset.z, 2 + 4, 1e-12);
  // Already deeper than required: only the half-voxel lean remains.
  SupportGeneration::ContactEmbedOffset(offset, *column, V3(1, 1, 1), V3(4, 4, 10), 3);
  EXPECT_LE(offset.Length(), 0.5 * std::sqrt(2.0) + 1e-12);

  // Thin contact: inside a block wider than the window nothing changes; a
  // free column right beside the centre scales by 1 / (R + 1).
  std::vector<std::array<int, 4>> block;
  for (int x = 0; x < 15; ++x)
    for (int y = 0; y < 15; ++y) block.push_back({x, y, 0, 10});
  ModelCollisionGrid grid = Collider(Voxels(15, 15, 12, block));
  grid.tipMaskWidth = 2;
  grid.tipLayerCount = 1;
  double value = 1;
  EXPECT_FALSE(SupportGeneration::ThinContactScale(grid, V3(7.5, 7.5, 5.5), value));
  EXPECT_EQ(value, 1.0);
  block.erase(std::remove_if(block.begin(), block.end(), [](const auto& r) { return r[0] == 8 && r[1] == 7; }),
              block.end());
  grid.model = Voxels(15, 15, 12, block);
  EXPECT_TRUE(SupportGeneration::ThinContactScale(grid, V3(7.5, 7.5, 5.5), value));
  EXPECT_NEAR(value, 1.0 / 3.0, 1e-12);
  value = 1;
  EXPECT_FALSE(SupportGeneration::ThinContactScale(grid, V3(0.5, 7.5, 5.5), value));  // window leaves the LDNI
}

// The free-top end ratio: the full top ratio where the material around the
// anchor is wider than the tip mask, a share of it near the material's edge.
TEST(SupportStructureSearches, TopRegionEndRatio) {
  std::vector<std::array<int, 4>> block;
  for (int x = 0; x < 15; ++x)
    for (int y = 0; y < 15; ++y) block.push_back({x, y, 0, 10});
  SupportGenerationParams p;
  p.SetSupportTopRatio(0.3);
  SupportGeneration g;
  g.InitSupportGeneration(p);
  ModelCollisionGrid grid = Collider(Voxels(20, 15, 12, block));  // columns x 15..19 stay free
  grid.tipMaskWidth = 2;
  struct Case {
    V3 anchor;
    double expected;
  } cases[] = {
      {V3(7.5, 7.5, 5.5), 0.3},              // inside the block
      {V3(13.5, 7.5, 5.5), 0.3 * 2.0 / 3.0},  // two columns from the free side
      {V3(7.5, 7.5, 10.5), 0.3},              // just below material: measured in the layer above
      {V3(7.5, 7.5, 12.5), 0.0},              // no material at or above: nothing to rest on
      {V3(0.5, 7.5, 5.5), 0.3},              // mask leaves the LDNI: unchanged
  };
  for (const Case& c : cases) {
    double value = -1;
    g.MeasureTopRegion(grid, c.anchor, value);
    EXPECT_NEAR(value, c.expected, 1e-12) << c.anchor.x << " " << c.anchor.z;
  }
}

// A bare grid of nx x ny x nz nodes with unit cells at the origin.
void BareGrid(SupportGeneration& g, int nx, int ny, int nz) {
  g.cellSize = V3(1, 1, 1);
  g.gridOrigin = V3(0, 0, 0);
  g.gridCountX = nx - 1;
  g.gridCountY = ny - 1;
  g.gridCountZ = nz - 1;
  g.nodeCountX = nx;
  g.nodeCountY = ny;
  g.nodeCountZ = nz;
  g.gridNodes.assign(static_cast<std::size_t>(nz), std::vector<GridNode>(static_cast<std::size_t>(nx * ny)));
  g.modelCollider = Collider(Voxels(1, 1, 1, {}));
}

TEST(SupportStructureLattice, PillarCodes) {
  SupportGeneration g;
  BareGrid(g, 6, 6, 10);
  g.simplifyRootPart = 0;
  g.MarkPillarCodes(2, 2, 4, 0, 0, 0, 1);
  auto codes = [&](int x, int y, int top) {
    std::vector<int> c;
    for (int z = top; z >= 0; --z) c.push_back(g.Node(x, y, z).usage);
    return c;
  };
  EXPECT_EQ(codes(2, 2, 4), (std::vector<int>{3, 1, 1, 1, 1}));
  EXPECT_EQ(codes(3, 2, 4), (std::vector<int>{0, 3, 1, 1, 1}));
  EXPECT_EQ(codes(2, 3, 4), (std::vector<int>{0, 3, 1, 1, 1}));
  EXPECT_EQ(codes(3, 3, 4), (std::vector<int>{0, 0, 3, 1, 1}));
  // A later group never lowers a code.
  g.MarkPillarCodes(3, 2, 2, 0, 0, 0, 1);
  EXPECT_EQ(g.Node(3, 2, 3).usage, 3);

  BareGrid(g, 6, 6, 10);
  g.MarkPillarCodes(2, 2, 8, 0, 3, 0, 1);
  EXPECT_EQ(g.Node(2, 2, 4).usage, 5);
  EXPECT_EQ(g.Node(2, 2, 3).usage, 5);
  EXPECT_NE(g.Node(3, 2, 4).usage, 5);
  // Landing mode one layer above the landing.
  BareGrid(g, 6, 6, 10);
  g.MarkPillarCodes(2, 2, 4, 0, 3, 1, 1);
  EXPECT_EQ(g.Node(2, 2, 4).usage, 3);
  EXPECT_EQ(g.Node(2, 2, 3).usage, 10);
  EXPECT_EQ(g.Node(3, 2, 3).usage, 10);
  // Groups reaching past the grid's corner write nothing outside it.
  BareGrid(g, 3, 3, 4);
  g.MarkPillarCodes(0, 0, 3, 2, 0, 0, 1);
  g.MarkPillarCodes(2, 2, 3, 0, 1, 1, 1);
  EXPECT_EQ(g.Node(0, 0, 3).usage, 3);
}

TEST(SupportStructureLattice, FlowPaths) {
  SupportGeneration g;
  BareGrid(g, 6, 6, 8);
  for (auto& n : g.gridNodes[0]) n.blocked[0] = n.blocked[1] = n.blocked[2] = n.blocked[3] = 1;
  std::vector<LatticeStep> path;
  // Two layers above a free floor: the first candidate drops to layer 0.
  ASSERT_TRUE(g.FindFlowPath({2, 2, 2, 0, 0, -1}, V3(2, 2, 2), path, 1, 3, false, 1));
  ASSERT_EQ(path.size(), 2u);
  EXPECT_EQ(path[1].layer, 0);
  EXPECT_EQ(path[0].layer, 1);
  // Starts that cannot descend.
  path.clear();
  EXPECT_FALSE(g.FindFlowPath({2, 2, 1, 0, 0, -1}, V3(2, 2, 1), path, 1, 3, false, 1));
  EXPECT_FALSE(g.FindFlowPath({2, 2, 3, 1, 0, -1}, V3(2, 2, 3), path, 1, 3, false, 1));
  EXPECT_TRUE(path.empty());

  // A floor of blocked slots at layer 2 under every node: no complete path;
  // the first level leaves two steps, the second on the blocking layer.
  for (auto& n : g.gridNodes[2]) n.blocked[0] = n.blocked[1] = n.blocked[2] = n.blocked[3] = 1;
  path.clear();
  EXPECT_FALSE(g.FindFlowPath({2, 2, 6, 0, 0, -1}, V3(2, 2, 6), path, 1, 3, false, 1));
  ASSERT_EQ(path.size(), 2u);
  EXPECT_EQ(path[1].layer, 2);
  // Depth 0: only direct drops succeed, so nothing is found.
  path.clear();
  EXPECT_FALSE(g.FindFlowPath({2, 2, 6, 0, 0, -1}, V3(2, 2, 6), path, 1, 0, false, 1));
  EXPECT_TRUE(path.empty());
  // Oversized ring counts and depths at the grid's edge end without reading
  // outside the grid.
  path.clear();
  g.FindFlowPath({5, 5, 7, 0, 0, -1}, V3(5, 5, 7), path, 1, 1000, false, 1000);
}

TEST(SupportStructureLattice, ColumnClearBelow) {
  SupportGeneration g;
  BareGrid(g, 3, 3, 5);
  int32_t found = 42;
  g.Node(1, 1, 0).pillarUp = 1;
  EXPECT_TRUE(g.IsColumnClearBelow(1, 1, 0, 8, &found));
  EXPECT_EQ(found, 0);
  EXPECT_TRUE(g.IsColumnClearBelow(1, 1, 4, 8, &found));
  g.Node(1, 1, 2).pillarUp = 1;
  EXPECT_FALSE(g.IsColumnClearBelow(1, 1, 4, 8, &found));
  EXPECT_EQ(found, 2);
  found = 42;
  EXPECT_FALSE(g.IsColumnClearBelow(3, 1, 4, 8, &found));
  EXPECT_FALSE(g.IsColumnClearBelow(1, 1, 5, 8, &found));
  EXPECT_EQ(found, 42);
}

TEST(SupportStructureParts, FeetFlareTipsAndJoints) {
  SupportGeneration g;
  SupportGenerationParams p;
  p.SetPWFResolutionXY(2);
  p.SetPWFResolutionZ(1);
  p.SetSupportWidth(0.3);
  p.SetSupportTopEnclosure(1);
  g.InitSupportGeneration(p);
  g.gridOrigin = V3(0, 0, 0);
  // Ten layers ending on the floor: pieces of 4, 4 and 2 layers at scales 1, 1.15, 1.3225.
  core::Mesh pillar;
  g.AddPillarSegment(pillar, V3(0, 0, 10), V3(0, 0, 0));
  ASSERT_EQ(pillar.GetVertexCount(), 3 * 506);
  const double expected[3] = {1.0, 1.15, 1.3225};
  double radius[3] = {0, 0, 0};
  for (int piece = 0; piece < 3; ++piece)
    for (int v = piece * 506; v < (piece + 1) * 506; ++v)
      radius[piece] = std::max(radius[piece], std::hypot(pillar.GetVertex(v).x, pillar.GetVertex(v).y));
  for (int piece = 0; piece < 3; ++piece) EXPECT_NEAR(radius[piece] / radius[0], expected[piece], 1e-9) << piece;
  EXPECT_TRUE(core::CheckSolid(pillar).finite);
  core::Mesh exact;
  g.AddPillarSegment(exact, V3(0, 0, 4), V3(0, 0, 0));
  EXPECT_EQ(exact.GetVertexCount(), 506);
  // At zero length the plain pillar adds nothing, while the scaled one closes
  // into a ball of the pillar's radius times the scale around the point.
  core::Mesh point;
  g.AddPillarSegment(point, V3(1, 2, 3), V3(1, 2, 3));
  EXPECT_EQ(point.GetVertexCount(), 0);
  EXPECT_EQ(point.GetFaceCount(), 0u);
  g.AddScaledPillarSegment(point, V3(1, 2, 3), V3(1, 2, 3), 2.0);
  ASSERT_EQ(point.GetVertexCount(), 506);
  double reach = 0;
  for (const V3& v : point.GetVertices()) reach = std::max(reach, (v - V3(1, 2, 3)).Length());
  EXPECT_NEAR(reach, 2.0 * g.supportRadius, 1e-9);

  core::Mesh tip;
  EXPECT_FALSE(g.AddScaledTip(tip, V3(1, 1, 5), V3(1, 1, 5), 1, 0.3));
  EXPECT_EQ(tip.GetVertexCount(), 0);
  // The ball sits the tip extension beyond the contact point.
  g.AddTip(tip, V3(1, 1, 3), V3(1, 1, 5));
  ASSERT_EQ(tip.GetVertexCount(), 26 + 302);
  V3 centre(0, 0, 0);
  for (int v = 26; v < tip.GetVertexCount(); ++v) centre += tip.GetVertex(v);
  centre = centre / 302.0;
  EXPECT_NEAR(centre.z, 5 + g.topCompensation, 1e-9);
  // Parts below the floor are raised to it.
  g.gridOrigin = V3(0, 0, 4);
  core::Mesh low;
  g.AddTip(low, V3(1, 1, 3), V3(1, 1, 5));
  for (const V3& v : low.GetVertices()) EXPECT_GE(v.z, 4.0);

  // Joints: the cross template unturned, a lone -y arm with the vertical
  // member (library 4 turned half), and flat discs up and down.
  core::Mesh cross;
  g.AddNodeJoint(cross, V3(0, 0, 0), true, true, true, true, false, true);
  EXPECT_EQ(cross.GetVertexCount(), g.jointTemplates[3].GetVertexCount());
  core::Mesh minusY;
  g.AddNodeJoint(minusY, V3(0, 0, 0), false, false, false, true, true, true);
  double minY = 0;
  for (const V3& v : minusY.GetVertices()) minY = std::min(minY, v.y);
  EXPECT_NEAR(minY, -(g.templateStep.y + g.supportRadius), 1e-9);
  for (bool upper : {true, false}) {
    core::Mesh disc;
    g.AddNodeJoint(disc, V3(0, 0, 0), false, false, false, false, false, upper);
    ASSERT_EQ(disc.GetFaceCount(), 12u);
    disc.ComputeFaceNormals(true, false);
    EXPECT_NEAR(disc.GetFaceNormals()[0].z, upper ? 1.0 : -1.0, 1e-9);
  }
}

// The ring tube against Cavalieri: closed by a fan over each of its two
// boundary rings it encloses the ring polygon's area times the rise, for a
// slanted tube as for an upright one, with its faces turned outward. The
// narrow tip's end rings against the tip scale: the narrow-region minimum
// width when it dominates, else the length over the top length times the
// factor.
TEST(SupportStructureParts, RingTubeAndNarrowTipMeasures) {
  SupportGeneration g;
  SupportGenerationParams p;
  p.SetPWFResolutionXY(2);
  p.SetPWFResolutionZ(1);
  p.SetSupportWidth(0.3);
  p.SetSupportTopEnclosure(0);
  p.SetSupportTopLength(2.0);
  p.SetSupportNarrowRegionFactor(0.5);
  p.SetSupportNarrowRegionMinimumWidth(0.6);
  g.InitSupportGeneration(p);
  g.gridOrigin = V3(0, 0, 0);
  const double r = g.supportRadius;

  for (const auto& [a, b] : {std::pair{V3(0, 0, 1), V3(0, 0, 4)}, std::pair{V3(1, 2, 1), V3(2.5, 1, 6)}}) {
    core::Mesh tube;
    g.AddRingTube(tube, a, b);
    const int n = tube.GetVertexCount() / 2;
    ASSERT_GE(n, 3);
    double area = 0;
    for (int j = 0; j < n; ++j) {
      const V2& d0 = g.directionTable[static_cast<std::size_t>((j + n - 1) % n)];
      const V2& d1 = g.directionTable[static_cast<std::size_t>(j)];
      area += 0.5 * r * r * (d0.x * d1.y - d0.y * d1.x);
    }
    std::map<std::pair<int, int>, int> halfEdges;
    const auto& f = tube.GetFaces();
    const auto volumeOf = [](const V3& p0, const V3& p1, const V3& p2) {
      return (p0.x * (p1.y * p2.z - p1.z * p2.y) - p0.y * (p1.x * p2.z - p1.z * p2.x) +
              p0.z * (p1.x * p2.y - p1.y * p2.x)) / 6.0;
    };
    double volume = 0;
    for (std::size_t t = 0; t + 2 < f.size(); t += 3) {
      for (int k = 0; k < 3; ++k) ++halfEdges[{f[t + k], f[t + (k + 1) % 3]}];
      volume += volumeOf(tube.GetVertex(f[t]), tube.GetVertex(f[t + 1]), tube.GetVertex(f[t + 2]));
    }
    int boundary = 0;
    for (const auto& [e, count] : halfEdges) {
      EXPECT_EQ(count, 1);
      if (halfEdges.count({e.second, e.first})) continue;
      ++boundary;
      const V3 &u = tube.GetVertex(e.first), &v = tube.GetVertex(e.second);
      EXPECT_TRUE(std::fabs(u.z - a.z) < 1e-12 || std::fabs(u.z - b.z) < 1e-12);
      const V3& centre = std::fabs(u.z - a.z) < 1e-12 ? a : b;
      EXPECT_NEAR(std::hypot(u.x - centre.x, u.y - centre.y), r, 1e-12);
      volume += volumeOf(v, u, centre);
    }
    EXPECT_EQ(boundary, 2 * n);
    EXPECT_NEAR(volume, area * (b.z - a.z), 1e-9);
  }

  // The widest ring at height z, measured from the axis through x = y = 0.
  const auto ringAt = [](const core::Mesh& m, double z) {
    double widest = -1;
    for (const V3& v : m.GetVertices())
      if (std::fabs(v.z - z) < 1e-9) widest = std::max(widest, std::hypot(v.x, v.y));
    return widest;
  };
  const double width = 0.6, factor = 0.5, topLength = 2.0;
  for (double length : {0.5, 40.0}) {
    const double h = std::max(width / r, length / topLength * factor);
    ASSERT_EQ(h == width / r, length < 1) << length;
    core::Mesh tip;
    g.AddNarrowTip(tip, V3(0, 0, 1), V3(0, 0, 1 + length));
    ASSERT_GT(tip.GetVertexCount(), 0);
    EXPECT_NEAR(ringAt(tip, 1), h * r, 1e-9) << length;
    EXPECT_NEAR(ringAt(tip, 1 + length + g.topCompensation), h * g.tipEndRatio * r, 1e-9) << length;
  }
  core::Mesh none;
  g.AddNarrowTip(none, V3(1, 1, 1), V3(1, 1, 1));
  EXPECT_EQ(none.GetVertexCount(), 0);
}

// The structure mesh is written piece by piece into room computed from
// PieceSize: a piece that wrote more than its room would overwrite its
// neighbour, one that wrote less would leave stale vertices. Every kind of
// piece, every joint shape, split feet, zero lengths and pieces below the
// floor: the written form fills its room exactly and equals the appended one,
// with faces naming the vertices of the whole mesh.
TEST(SupportStructureParts, EveryPieceFillsExactlyItsRoom) {
  using Piece = SupportGeneration::MeshPiece;
  for (int enclosure : {0, 1}) {
    SupportGeneration g;
    SupportGenerationParams p;
    p.SetPWFResolutionXY(2);
    p.SetPWFResolutionZ(1);
    p.SetSupportWidth(0.3);
    p.SetSupportTopEnclosure(enclosure);
    g.InitSupportGeneration(p);
    g.gridOrigin = V3(0, 0, 0.5);
    std::vector<Piece> pieces;
    const V3 a(1, 2, 7), b(1.5, 2.5, 3), same(1, 2, 3);
    for (Piece::Kind kind : {Piece::kRing, Piece::kTip, Piece::kPillar, Piece::kScaledTip, Piece::kScaledPillar,
                             Piece::kNarrowTip}) {
      pieces.push_back({kind, 0, a, b, 1.3, 0.4});
      pieces.push_back({kind, 0, same, same, 1.3, 0.4});          // zero length
      pieces.push_back({kind, 0, V3(0, 0, 10), V3(0.3, 0, 0), 1.3, 0.4});  // to the floor, split feet
      pieces.push_back({kind, 0, V3(0, 0, 4.5), V3(0, 0, 0.5), 1.0, 0.4});  // exactly one split length
    }
    for (int arms = 0; arms < 64; ++arms) pieces.push_back({Piece::kJoint, static_cast<uint8_t>(arms), a, a, 1, 0});

    core::Mesh appended;
    std::vector<std::size_t> firstVertex = {0}, firstCorner = {0};
    for (const Piece& q : pieces) {
      g.AddPiece(appended, q);
      const auto [vertices, corners] = g.PieceSize(q);
      firstVertex.push_back(firstVertex.back() + vertices);
      firstCorner.push_back(firstCorner.back() + corners);
      ASSERT_EQ(firstVertex.back(), static_cast<std::size_t>(appended.GetVertexCount()))
          << "kind " << int(q.kind) << " arms " << int(q.arms) << " enclosure " << enclosure;
      ASSERT_EQ(firstCorner.back(), appended.GetFaces().size())
          << "kind " << int(q.kind) << " arms " << int(q.arms) << " enclosure " << enclosure;
    }
    // Written in reverse order into room with a guard value around it.
    const V3 guard(-7, -7, -7);
    std::vector<V3> vertices(firstVertex.back() + 1, guard);
    std::vector<int32_t> faces(firstCorner.back() + 1, -7);
    for (std::size_t i = pieces.size(); i-- > 0;)
      g.WritePiece(pieces[i], vertices.data() + firstVertex[i], firstVertex[i], faces.data() + firstCorner[i]);
    EXPECT_EQ(vertices.back(), guard);
    EXPECT_EQ(faces.back(), -7);
    vertices.pop_back();
    faces.pop_back();
    EXPECT_TRUE(vertices == appended.GetVertices());
    EXPECT_TRUE(faces == appended.GetFaces());
  }
}

// The weld joins the structure mesh only at the open circles it marks: a
// joint template's inner seam points stay out, and the joined mesh is the
// same as when every vertex of the joints takes part, and closed. The
// fixture: a joint with a vertical and a +x arm, each arm met by the tube of
// the joint half above it, the open halves closed by discs.
TEST(SupportStructureParts, WeldMarksOnlyTheOpenCirclesOfJoints) {
  SupportGeneration g;
  SupportGenerationParams p;
  p.SetPWFResolutionXY(2);
  p.SetPWFResolutionZ(1);
  p.SetSupportWidth(0.3);
  g.InitSupportGeneration(p);
  g.gridNodes = {{GridNode{}}};
  g.nodeCountX = g.nodeCountY = g.nodeCountZ = 1;
  g.gridCountX = g.gridCountY = g.gridCountZ = 0;
  const V3 step = g.templateStep, at(3, 4, 5);
  using Joint = SupportGeneration::CrossJoint;
  SupportGeneration::PartStructure part;
  Joint a{at, {true, false, false, false, true}, {}};                      // up: +x and vertical
  Joint b{at + V3(0, 0, 2 * step.z), {}, {false, false, false, false, true}};  // down: vertical
  Joint c{at + V3(2 * step.x, 0, 2 * step.z), {}, {false, false, true, false, false}};  // down: -x
  part.crossJoints = {a, b, c};

  std::vector<uint8_t> seams;
  core::Mesh marked = g.BuildStructureMesh(part, &seams);
  ASSERT_EQ(seams.size(), static_cast<std::size_t>(marked.GetVertexCount()));
  core::Mesh everyVertex = marked;
  const std::vector<uint8_t> all(seams.size(), 1);
  // The template's seam points lie strictly between its bottom circle and
  // its arm ends; all other vertices are marked.
  std::size_t left = 0;
  for (std::size_t v = 0; v < seams.size(); ++v)
    if (!seams[v]) {
      ++left;
      const double z = marked.GetVertices()[v].z - at.z;
      EXPECT_GT(z, 1e-9);
      EXPECT_LT(z, step.z - 1e-9);
    }
  EXPECT_GT(left, 0u);

  core::WeldOptions weld(core::WeldMode::kWithinTolerance, 1.1920928955078125e-07);
  weld.freshMesh = true;
  weld.only = &seams;
  core::WeldVertices(marked, weld);
  weld.only = &all;
  core::WeldVertices(everyVertex, weld);
  EXPECT_TRUE(marked.GetVertices() == everyVertex.GetVertices());
  EXPECT_TRUE(marked.GetFaces() == everyVertex.GetFaces());
  EXPECT_TRUE(core::CheckSolid(marked).IsSolid());
}

TEST(SupportStructureBase, HullOfCollinearFeetAndGroups) {
  const std::vector<V2> feet = {{0, 0}, {1, 0}, {2, 0}};
  const auto loop = PassBaseHullLoop(feet, V3(0.1, 0.1, 0.05), 1.5);
  ASSERT_EQ(loop.size(), 3u);
  bool added = false;
  for (const V2& q : loop) added = added || (std::fabs(q.x - 1) < 1e-12 && std::fabs(q.y - 2) < 1e-12);
  EXPECT_TRUE(added);

  SupportGeneration g;
  SupportGenerationParams p;
  p.SetBaseGeneration(false);
  g.InitSupportGeneration(p);
  g.footPoints = feet;
  core::Mesh out;
  GenerateBaseInPWS(g, out, V3(0.1, 0.1, 0.05));
  EXPECT_EQ(out.GetFaceCount(), 0u);
  ASSERT_EQ(g.GetShellPoints().size(), 1u);
  EXPECT_EQ(g.GetShellPoints()[0].size(), 3u);
  // No feet: one empty group, no mesh.
  g.footPoints.clear();
  GenerateBaseInPWS(g, out, V3(0.1, 0.1, 0.05));
  EXPECT_EQ(g.GetShellPoints().size(), 2u);
  EXPECT_TRUE(g.GetShellPoints()[1].empty());
  // With base generation the base over spread feet is a closed solid.
  p.SetBaseGeneration(true);
  g.InitSupportGeneration(p);
  g.footPoints = {{0, 0}, {6, 0}, {6, 5}, {0, 5}};
  GenerateBaseInPWS(g, out, V3(0.1, 0.1, 0.05));
  EXPECT_TRUE(core::CheckSolid(out).IsSolid());
}

TEST(SupportStructurePaths, PointKeyPacksRoundedCells) {
  SupportGeneration g;
  g.gridOrigin = V3(1, 1, 1);
  g.cellSize = V3(2, 2, 2);
  EXPECT_EQ(g.PathPointKey(V3(1 + 2 * 3, 1 + 2 * 5, 1 + 2 * 7)), (int64_t(3) << 42) + (int64_t(5) << 21) + 7);
  EXPECT_EQ(g.PathPointKey(V3(1 + 2 * 2.5, 1, 1 + 2 * 0.49)), int64_t(3) << 42);
}

}  // namespace

namespace {

TEST(SupportStructureGrid, MaskDirectionsAndBorderQuadrants) {
  SupportGeneration g;  // defaults: radius 0.45, clearance 0.5, cones of 5 to 15 degrees
  const auto model = Voxels(30, 30, 200, {{15, 15, 100, 150}});
  g.PrepareModelGrid(V3(5, 5, 5), V3(0.1, 0.1, 0.05), model, V3(0.45, 0.45, 0.45));
  EXPECT_EQ(g.supportMaskWidth, 21);
  EXPECT_EQ(g.supportMaskHeight, 21);
  for (int r = 0; r < 21; ++r)
    for (int c = 0; c < 21; ++c)
      EXPECT_EQ(g.supportMask[static_cast<std::size_t>(r * 21 + c)] != 0, std::hypot(c - 10, r - 10) < 10);
  EXPECT_EQ(g.searchDirections.size(), 37u);
  for (const GridNode& n : g.gridNodes[0]) EXPECT_TRUE(n.blocked[0] && n.blocked[1] && n.blocked[2] && n.blocked[3]);
  const GridNode& corner = g.Node(g.gridCountX, g.gridCountY, 1);
  EXPECT_TRUE(corner.blocked[0] && corner.blocked[1] && corner.blocked[3]);
  // Preparing again keeps one set of directions.
  g.PrepareModelGrid(V3(5, 5, 5), V3(0.1, 0.1, 0.05), model, V3(0.45, 0.45, 0.45));
  EXPECT_EQ(g.searchDirections.size(), 37u);
  // A maximum angle below the interval leaves only the vertical.
  g.shapeFindMaxAngle = 3;
  g.PrepareModelGrid(V3(5, 5, 5), V3(0.1, 0.1, 0.05), model, V3(0.45, 0.45, 0.45));
  EXPECT_EQ(g.searchDirections.size(), 1u);
}

TEST(SupportStructureGrid, BlockedSlotsMatchAColumnScanAtAnyThreadCount) {
  // Shells with flat and sloped undersides and hollow columns (two runs),
  // runs that end below the base, a model shifted off the lattice's origin
  // and cells of a non-integer number of voxels. Lone one-voxel columns,
  // further apart than a cell's window is wide and at heights of every
  // residue of the layer step, decide a cell alone: they catch a window one
  // column or one layer short or long.
  std::vector<std::array<int, 4>> runs;
  for (int b = 0, lone = 0; b < 2; ++b)
    for (int a = 0; a < 5; ++a, ++lone) runs.push_back({4 + 23 * a, 3 + 21 * b, 30 + 7 * lone, 30 + 7 * lone});
  for (int y = 55; y < 100; ++y)
    for (int x = 0; x < 120; ++x) {
      if (x >= 10 && x < 30 && y >= 60 && y < 80) runs.push_back({x, y, 120, 180});
      if (x >= 60 && x < 110 && y >= 60 && y < 95) {
        const int bottom = 60 + x / 2 + y / 3;
        if ((x + y) % 7 == 0) {
          runs.push_back({x, y, bottom, bottom + 20});
          runs.push_back({x, y, bottom + 40, 280});
        } else {
          runs.push_back({x, y, bottom, 280});
        }
      }
      if (x == 5 && y == 95) runs.push_back({x, y, 0, 3});
      if (x == 115 && y == 57) runs.push_back({x, y, 200, 200});
    }
  auto model = Voxels(120, 100, 300, runs);
  model->SetOffset(3, -2, 5);
  model->origin[0] = 0.3;
  model->origin[1] = -1.1;
  const V3 cell(0.73, 0.61, 0.5), voxel(0.1, 0.1, 0.05), extent(0.45, 0.45, 0.45);

  const int before = core::GetMaxParallelism();
  for (int threads : {1, 4, 16}) {
    core::SetMaxParallelism(threads);
    SupportGeneration g;
    g.PrepareModelGrid(cell, voxel, model, extent);
    ASSERT_EQ(static_cast<int>(g.gridNodes.size()), g.nodeCountZ);
    ASSERT_GT(g.nodeCountZ, 20);  // enough layers for the workers to share
    const int hx = g.supportMaskWidth / 2, hy = g.supportMaskHeight / 2;
    const int pz = static_cast<int>(std::ceil((g.params.GetSupportAwayDisFromWall() + extent.z) / voxel.z));
    const double rx = cell.x / voxel.x, ry = cell.y / voxel.y, rz = cell.z / voxel.z;
    int hits = 0, misses = 0;
    for (int k = 0; k < g.nodeCountZ; ++k) {
      std::vector<std::array<uint8_t, 4>> want(static_cast<std::size_t>(g.nodeCountX) * g.nodeCountY, {0, 0, 0, 0});
      auto at = [&](int i, int j) -> std::array<uint8_t, 4>& {
        return want[static_cast<std::size_t>(j) * g.nodeCountX + i];
      };
      for (int j = 0; j < g.nodeCountY; ++j)
        for (int i = 0; i < g.nodeCountX; ++i) {
          if (k == 0) {
            at(i, j) = {1, 1, 1, 1};
            continue;
          }
          if (i == 0) at(i, j)[1] = at(i, j)[2] = 1;
          if (j == 0) at(i, j)[2] = at(i, j)[3] = 1;
          if (i == g.gridCountX) at(i, j)[0] = at(i, j)[3] = 1;
          if (j == g.gridCountY) at(i, j)[0] = at(i, j)[1] = 1;
        }
      const int zHi = static_cast<int>(std::ceil(rz * k + g.baseLayerCount)) - 5 + pz;
      const int zLo = static_cast<int>(std::floor(rz * (k - 1) + g.baseLayerCount)) - 5 - pz;
      for (int j = 0; k > 0 && zHi >= 0 && j < g.gridCountY; ++j)
        for (int i = 0; i < g.gridCountX; ++i) {
          // Every column under the cell widened by the mask, one by one.
          bool hit = false;
          const int xa = static_cast<int>(std::floor(rx * i + g.gridLatticeOffsetX)) - 3 - hx;
          const int xb = static_cast<int>(std::ceil(rx * (i + 1) + g.gridLatticeOffsetX)) - 3 + hx;
          const int ya = static_cast<int>(std::floor(ry * j + g.gridLatticeOffsetY)) + 2 - hy;
          const int yb = static_cast<int>(std::ceil(ry * (j + 1) + g.gridLatticeOffsetY)) + 2 + hy;
          for (const auto& r : runs)
            if (r[0] >= xa && r[0] <= xb && r[1] >= ya && r[1] <= yb && r[3] >= zLo && r[2] <= zHi) hit = true;
          (hit ? hits : misses)++;
          if (!hit) continue;
          at(i, j)[0] = at(i + 1, j)[1] = at(i + 1, j + 1)[2] = at(i, j + 1)[3] = 1;
        }
      for (int j = 0; j < g.nodeCountY; ++j)
        for (int i = 0; i < g.nodeCountX; ++i) {
          const GridNode& n = g.Node(i, j, k);
          const std::array<uint8_t, 4> got = {n.blocked[0] != 0, n.blocked[1] != 0, n.blocked[2] != 0,
                                              n.blocked[3] != 0};
          ASSERT_EQ(got, at(i, j)) << "threads " << threads << " node " << i << " " << j << " " << k;
        }
    }
    EXPECT_GT(hits, 100);
    EXPECT_GT(misses, 100);
  }
  core::SetMaxParallelism(before);
}

}  // namespace

namespace {

TEST(SupportStructureSearches, ModelConnectionBelowTheTip) {
  SupportGeneration g;
  g.searchDirections = {V3(0, 0, 1)};
  // Nothing below: no connection, outputs untouched.
  g.modelCollider = Collider(Voxels(20, 20, 40, {}));
  double ratio = 1, radius = -1;
  V3 point(7, 7, 7), dir(7, 7, 7);
  EXPECT_EQ(g.FindModelConnection(V3(10.5, 10.5, 30.5), V3(0, 0, 1), ratio, radius, point, dir), 0);
  EXPECT_EQ(point, V3(7, 7, 7));
  EXPECT_EQ(radius, -1);
  // A slab far below with open space above: a regular connection on its top.
  std::vector<std::array<int, 4>> slab;
  for (int x = 0; x < 20; ++x)
    for (int y = 0; y < 20; ++y) slab.push_back({x, y, 0, 5});
  g.modelCollider = Collider(Voxels(20, 20, 40, slab));
  ratio = 1;
  EXPECT_EQ(g.FindModelConnection(V3(10.5, 10.5, 30.5), V3(0, 0, 1), ratio, radius, point, dir), 3);
  EXPECT_NEAR(point.z, 5.5, 1e-12);
  EXPECT_GT(dir.z, 0.5);
  EXPECT_GT(radius, 0);
  EXPECT_LE(ratio, 1.0);
  // A tip that ends inside the part never leaves it: no connection.
  ratio = 1;
  EXPECT_EQ(g.FindModelConnection(V3(10.5, 10.5, 6.2), V3(0, 0, 1), ratio, radius, point, dir), 0);
}

}  // namespace
