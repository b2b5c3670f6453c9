// Octree repair: node pools, tables, cycle table, readers and whole repairs
// checked against independent oracles (directed half-edges, signed volume).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/mesh/mesh.h"
#include "core/mesh/solid_check.h"
#include "tests/tools/straighten/octree/octree_fixtures.h"
#include "tools/straighten/octree/octree_repair.h"

namespace octree_repair {
namespace {

// Copies the records into a core::Mesh with each face's three indices laid end to end, so the
// faces must count their points from index 0 of pts. The repair tests judge their output through
// this check, which is separate from the repair's own code.
core::SolidCheck Check(const Points& pts, const Faces& faces) {
  core::Mesh mesh;
  for (const auto& p : pts) mesh.GetVertices().emplace_back(p[0], p[1], p[2]);
  for (const auto& f : faces) mesh.GetFaces().insert(mesh.GetFaces().end(), f.begin(), f.end());
  return core::CheckSolid(mesh);
}

// Distance from p to the union of boxes' surfaces (boxes given as min/max).
double DistanceToBoxSurface(const RepairPoint& p, const std::vector<std::array<double, 6>>& boxes) {
  double best = std::numeric_limits<double>::max();
  for (const auto& b : boxes) {
    // For each box, `outside` sums the squared overshoot per axis and `inside` keeps the distance
    // to the nearest face plane. With the box 0 to 10 and p = (12, 14, 5) the overshoots are 2, 4
    // and 0, so the distance is sqrt(20), about 4.47.
    double outside = 0, inside = std::numeric_limits<double>::max();
    for (int k = 0; k < 3; ++k) {
      const double lo = b[k], hi = b[k + 3];
      const double d = std::max({lo - p[k], 0.0, p[k] - hi});
      outside += d * d;
      inside = std::min({inside, std::fabs(p[k] - lo), std::fabs(p[k] - hi)});
    }
    // The exact comparison with zero holds because std::max yields exactly 0.0 on every axis where
    // p lies between lo and hi. A point on a face counts as inside and gets distance 0.
    const bool in = outside == 0;
    // The minimum runs over each box's whole surface, including parts that lie within another box.
    // That suits the overlapping cubes, where those parts remain boundary.
    best = std::min(best, in ? inside : std::sqrt(outside));
  }
  return best;
}

// ------------------------------------------------------------------ pools

TEST(MemoryAllocator, HandsOutFromTheTopReusesLastReleasedAndGrows) {
  MemoryAllocator<3> pool;
  EXPECT_EQ(pool.Info(), "Bytes: 3 Used: 0 Allocated: 65536 Maxfree: 65536\n");
  uint8_t* first = pool.Allocate();
  uint8_t* second = pool.Allocate();
  // Blocks are handed out from the end of the first chunk of 65536, so the first one starts 65535
  // blocks of 3 bytes after FirstBlock().
  EXPECT_EQ(first, pool.FirstBlock() + 65535 * 3);
  EXPECT_EQ(second, pool.FirstBlock() + 65534 * 3);
  pool.Deallocate(first);
  EXPECT_EQ(pool.Allocate(), first);
  // Both blocks are in use again here. The loop below stops at 65537, one more than the first
  // chunk holds, which forces a second chunk.
  std::vector<uint8_t*> taken = {first, second};
  while (pool.GetUsed() < 65537) taken.push_back(pool.Allocate());
  EXPECT_EQ(pool.GetAllocated(), 131072);
  EXPECT_EQ(pool.GetUsed(), 65537);
  // Adding a chunk leaves the stack of free blocks at its old capacity; it grows on release
  // instead. With 131072 allocated and 65537 used, 65535 blocks are free: the next release makes
  // 65536, which still fits, and the one after makes 65537, which doubles the stack.
  EXPECT_EQ(pool.StackCapacity(), 65536);
  pool.Deallocate(taken[0]);
  EXPECT_EQ(pool.StackCapacity(), 65536);
  pool.Deallocate(taken[1]);
  EXPECT_EQ(pool.StackCapacity(), 131072);
  EXPECT_EQ(pool.GetUsed(), 65535);
}

// ------------------------------------------------------------------ octree tables

TEST(Octree, GridFieldsTablesAndDepthLimits) {
  Points pts;
  Faces faces;
  AddBox(pts, faces, 0, 0, 0, 1, 1, 1);
  MemReader reader(pts, faces, 1.0f);
  const float none[3] = {0, 0, 0};
  Octree o7(&reader, 7, none, 1.0f, 0.0f);
  EXPECT_EQ(o7.Status(), RepairStatus::kOk);
  // The grid has 2^20 units per side at full depth, so a leaf at depth 7 is 2^(20 - 7) = 8192
  // units wide and the shift is 13. At depth 20, the deepest accepted, a leaf is a single unit.
  EXPECT_EQ(o7.minCellSize, 8192);
  EXPECT_EQ(o7.minShift, 13);
  // 165 is binary 10100101, a node with children 0, 2, 5 and 7. The slot of child 6 is the number
  // of children present below it: 0, 2 and 5 make 3.
  EXPECT_EQ(o7.childCountTable[165], 4);
  EXPECT_EQ(o7.childSlotTable[165][6], 3);
  EXPECT_EQ(std::vector<int>(o7.childOrderTable[165], o7.childOrderTable[165] + 4), (std::vector<int>{0, 2, 5, 7}));
  // Pool 8 serves nodes with eight children: 2 bytes of header and eight 8-byte pointers make 66,
  // which assumes a 64-bit build. Pool 12 serves leaves with three positions: 3 bytes of header
  // and three floats make 15.
  EXPECT_EQ(o7.pools[8]->GetBytes(), 66);
  EXPECT_EQ(o7.pools[12]->GetBytes(), 15);
  Octree o20(&reader, 20, none, 1.0f, 0.0f);
  EXPECT_EQ(o20.minCellSize, 1);
  EXPECT_EQ(o20.minShift, 0);
  for (int bad : {0, 21, -3}) {
    Octree o(&reader, bad, none, 1.0f, 0.0f);
    EXPECT_EQ(o.Status(), RepairStatus::kBadDepth) << bad;
    // All three pointers are null, so the stored status has to come back before any output is
    // touched.
    EXPECT_EQ(o.Repair(nullptr, nullptr, nullptr), RepairStatus::kBadDepth);
  }
  // Fixed cube: equal is accepted, smaller fails with a status instead of ending the process,
  // a larger z origin is not compared.
  float origin[3];
  // GetBoundingBox also fills `origin`, so it has to run before the fixed-cube octrees below use
  // that array.
  const float cube = reader.GetBoundingBox(origin);
  EXPECT_EQ(Octree(&reader, 7, origin, 1.0f, cube).Status(), RepairStatus::kOk);
  EXPECT_EQ(Octree(&reader, 7, origin, 1.0f, cube * 0.99f).Status(), RepairStatus::kFixedCubeTooSmall);
  const float zHigher[3] = {origin[0], origin[1], origin[2] + 5};
  EXPECT_EQ(Octree(&reader, 7, zHigher, 1.0f, cube).Status(), RepairStatus::kOk);
}

TEST(Octree, EdgeInTheTrianglePlaneGetsHalfPosition) {
  // Triangle in the plane z = 0 covering the primal x edge of the cell at the origin.
  Points pts = {{0, 0, 0}, {8, 0, 0}, {0, 8, 0}, {0, 0, 8}};
  // The fourth point belongs to no face. It gives the points an extent of 8 along z as well, so
  // the cube starts at the origin and z = 0 is its bottom plane; a flat set would be centred and
  // put the triangle at mid-height.
  Faces faces = {{0, 1, 2}};
  MemReader reader(pts, faces, 1.0f);
  const float none[3] = {0, 0, 0};
  Octree o(&reader, 3, none, 1.0f, 0.0f);
  ReaderTriangle t = {{{0, 0, 0}, {8, 0, 0}, {0, 8, 0}}};
  // The triangle goes straight into the tree without the reader's stream, so the marks found below
  // come from this one triangle.
  o.AddTriangle(t);
  const int32_t corner[3] = {0, 0, 0};
  const uint8_t* leaf = o.FindLeaf(corner);
  ASSERT_NE(leaf, nullptr);
  uint16_t marks;
  // A leaf is a packed byte record: flag bits first, then floats from byte 3. The floats are
  // therefore unaligned, and memcpy reads them where a pointer cast would be undefined.
  std::memcpy(&marks, leaf, 2);
  EXPECT_EQ(marks & 0x111, 0x111);  // x and y lie in the plane; z touches it at its low end
  float alpha;
  std::memcpy(&alpha, leaf + 3, 4);
  EXPECT_FLOAT_EQ(alpha, 0.5f);
}

// ------------------------------------------------------------------ cycle table

std::vector<int> CyclicFrom(std::vector<int> v, int first) {
  // Rotation keeps the winding, so two triangles compare equal when they differ just in their
  // starting corner: {0, 8, 4} from 4 becomes {4, 0, 8}. If `first` is absent, v comes back
  // unchanged.
  std::rotate(v.begin(), std::find(v.begin(), v.end(), first), v.end());
  return v;
}

TEST(CycleTable, KnownConfigurationsAndTotals) {
  const CycleTable table;
  auto tri = [&](int c, int t) {
    return std::vector<int>{table.Edge(c, t, 0), table.Edge(c, t, 1), table.Edge(c, t, 2)};
  };
  ASSERT_EQ(table.Count(1), 1);
  // 1 and 254 are complementary sign patterns. They cut the same three cell edges but swap inside
  // and outside, so the winding must be reversed.
  EXPECT_EQ(CyclicFrom(tri(1, 0), 4), (std::vector<int>{4, 0, 8}));
  ASSERT_EQ(table.Count(254), 1);
  EXPECT_EQ(CyclicFrom(tri(254, 0), 4), (std::vector<int>{4, 8, 0}));
  ASSERT_EQ(table.Count(3), 2);
  std::set<int> quad;
  // Two triangles name six edges, and the set reduces them to the four corners of the quad,
  // whichever diagonal splits it.
  for (int t = 0; t < 2; ++t)
    for (int e : tri(3, t)) quad.insert(e);
  EXPECT_EQ(quad, (std::set<int>{4, 0, 1, 5}));
  EXPECT_EQ(table.Count(6), 4);
  EXPECT_EQ(table.Count(129), 6);
  EXPECT_EQ(table.Count(0), 0);
  EXPECT_EQ(table.Count(255), 0);
  std::map<int, int> perCount;
  for (int c = 0; c < 256; ++c) perCount[table.Count(c)]++;
  // The counts add up to 256 configurations and 836 triangles. The cycle totals below must agree,
  // since a cycle of n edges gives n - 2 triangles: 280 * 1 + 66 * 2 + 72 * 3 + 52 * 4 = 836.
  EXPECT_EQ(perCount, (std::map<int, int>{{0, 2}, {1, 16}, {2, 46}, {3, 80}, {4, 76}, {5, 32}, {6, 4}}));
  EXPECT_EQ(table.CyclesOfLength(3), 280);
  EXPECT_EQ(table.CyclesOfLength(4), 66);
  EXPECT_EQ(table.CyclesOfLength(5), 72);
  EXPECT_EQ(table.CyclesOfLength(6), 52);
}

// Each configuration's triangles, seen as a surface in the cell, has its
// boundary only on the cell faces and each face's boundary pieces cancel with the
// complementary configuration's neighbour: checked here by the simpler invariant
// that every interior triangle edge (not on a cell face) is used once each way.
TEST(CycleTable, EveryConfigurationIsConsistentlyOrientedInside) {
  const CycleTable table;
  // The four cell edges around each of the six faces; every edge number from 0 to 11 occurs in
  // exactly two rows. The numbering has to match the one CycleTable uses.
  const int faces[6][4] = {{0, 1, 8, 10}, {2, 3, 9, 11}, {6, 7, 10, 11}, {4, 5, 8, 9}, {1, 3, 5, 7}, {0, 2, 4, 6}};
  auto onCommonFace = [&](int a, int b) {
    for (const auto& f : faces)
      if (std::count(f, f + 4, a) && std::count(f, f + 4, b)) return true;
    return false;
  };
  for (int c = 0; c < 256; ++c) {
    std::map<std::pair<int, int>, int> directed;
    for (int t = 0; t < table.Count(c); ++t)
      for (int j = 0; j < 3; ++j) directed[{table.Edge(c, t, j), table.Edge(c, t, (j + 1) % 3)}]++;
    for (const auto& [e, n] : directed) {
      EXPECT_EQ(n, 1) << "config " << c;
      // A segment between two edges of one face may be the rim of the surface in this cell,
      // continued by the neighbouring cell, so its reverse is not demanded here.
      if (!onCommonFace(e.first, e.second)) {
        EXPECT_EQ(directed.count({e.second, e.first}), 1u) << "config " << c << " edge " << e.first << "-" << e.second;
      }
    }
  }
}

// ------------------------------------------------------------------ repair

struct RepairCase {
  const char* name;
  void (*build)(Points&, Faces&);
  std::vector<std::array<double, 6>> boxes;  // the solid the input describes
  double volume;
  // Surface area of the expected solid, used to scale the volume tolerance.
  double area;
};

void CubeMissingFace(Points& p, Faces& f) {
  AddBox(p, f, 0, 0, 0, 10, 10, 10);
  // AddBox writes two triangles per quad, so its second quad, corners 4, 6, 7 and 5, all at x1,
  // became faces 2 and 3.
  f.erase(f.begin() + 2, f.begin() + 4);  // drop the x = 10 face
}
void OverlappingCubes(Points& p, Faces& f) {
  AddBox(p, f, 0, 0, 0, 10, 10, 10);
  // The second cube has side 9 and overlaps the first by 4.7 x 5.9 x 6.3, the product subtracted
  // twice in the expected volume.
  AddBox(p, f, 5.3, 4.1, 3.7, 14.3, 13.1, 12.7);
}
void FlippedAndDuplicated(Points& p, Faces& f) {
  AddBox(p, f, 0, 0, 0, 10, 8, 6);
  // Triangles 0 and 5 are reversed, 3 and 7 are doubled, and 9 gets a reversed twin. The case
  // still expects the full volume of 480, so neither winding nor repetition may change which side
  // is inside.
  std::swap(f[0][1], f[0][2]);
  std::swap(f[5][1], f[5][2]);
  f.push_back(f[3]);
  f.push_back(f[7]);
  f.push_back({f[9][0], f[9][2], f[9][1]});
}

TEST(OctreeRepair, BrokenInputsBecomeClosedSolidsNearTheInput) {
  const std::vector<RepairCase> cases = {
      {"cube missing a face", CubeMissingFace, {{0, 0, 0, 10, 10, 10}}, 1000, 600},
      // Signs follow the parity of surface crossings, so the region inside both
      // cubes counts as outside: the oracle is the set covered an odd number of times.
      {"two overlapping cubes", OverlappingCubes, {{0, 0, 0, 10, 10, 10}, {5.3, 4.1, 3.7, 14.3, 13.1, 12.7}},
       1000 + 729 - 2 * 4.7 * 5.9 * 6.3, 600 + 486},
      {"flipped and duplicated faces", FlippedAndDuplicated, {{0, 0, 0, 10, 8, 6}}, 480, 2 * (80 + 60 + 48)},
  };
  for (const auto& tc : cases) {
    for (int depth : {5, 7}) {
      Points pts, outP;
      Faces faces, outF;
      tc.build(pts, faces);
      RepairLog log;
      ASSERT_EQ(OctreeRepair(pts, faces, outP, outF, depth, 1.0f, &log), RepairStatus::kOk) << tc.name << " d" << depth;
      const core::SolidCheck check = Check(outP, outF);
      EXPECT_TRUE(check.IsSolid()) << tc.name << " d" << depth << " closed " << check.closed << " manifold "
                                   << check.manifold << " oriented " << check.oriented << " vol "
                                   << check.signedVolume;
      double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
      for (const auto& p : pts)
        for (int k = 0; k < 3; ++k) {
          lo[k] = std::min(lo[k], p[k]);
          hi[k] = std::max(hi[k], p[k]);
        }
      // At scale 1 the cube fits the longest side of the input, so this is the leaf width in input
      // units: 10 / 32 = 0.3125 for the plain cube at depth 5.
      const double cell = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}) / (1 << depth);
      double worst = 0;
      for (const auto& p : outP) worst = std::max(worst, DistanceToBoxSurface(p, tc.boxes));
      EXPECT_LE(worst, cell * 1.0001) << tc.name << " d" << depth;
      // Moving the surface by up to one cell changes the volume by about area times cell. For the
      // open cube at depth 5 that allows 600 * 0.3125 = 187.5 around 1000.
      EXPECT_NEAR(check.signedVolume, tc.volume, tc.area * cell) << tc.name << " d" << depth;
    }
  }
}

void TwoDisjointCubes(Points& p, Faces& f) {
  AddBox(p, f, 0, 0, 0, 4, 4, 4);
  AddBox(p, f, 7.2, 6.1, 5.3, 11.2, 10.1, 9.3);
}

TEST(OctreeRepair, SeveralShellsStaySeparateAndClosedInputNeedsNoPatch) {
  Points pts, outP;
  Faces faces, outF;
  TwoDisjointCubes(pts, faces);
  RepairLog log;
  ASSERT_EQ(OctreeRepair(pts, faces, outP, outF, 6, 1.0f, &log), RepairStatus::kOk);
  EXPECT_EQ(log.ringsPatched, 0);
  EXPECT_EQ(log.droppedTriangles, 0);
  const core::SolidCheck check = Check(outP, outF);
  EXPECT_TRUE(check.IsSolid());
  // Depth 6 puts 64 cells along the joint extent of 11.2, or 0.175 each. The two cubes hold 2 * 64
  // = 128 in volume and have 2 * 96 = 192 in area.
  const double cell = 11.2 / 64;
  EXPECT_NEAR(check.signedVolume, 128, 192 * cell);
  // No output vertex between the shells.
  for (const auto& p : outP) EXPECT_LE(DistanceToBoxSurface(p, {{0, 0, 0, 4, 4, 4}, {7.2, 6.1, 5.3, 11.2, 10.1, 9.3}}), cell);
}

TEST(OctreeRepair, SphereWithHolesAndFlippedPatchCloses) {
  // UV sphere of radius 5 with two holes of several cells and a reversed band.
  Points pts;
  Faces faces;
  const int rings = 24, segs = 32;
  const double pi = std::acos(-1.0);
  // There are rings + 1 rows of points. The first and last collapse onto the poles, so the quads
  // there contain a triangle of practically no area, which the repair has to tolerate.
  for (int i = 0; i <= rings; ++i)
    for (int j = 0; j < segs; ++j) {
      const double th = pi * i / rings, ph = 2 * pi * j / segs;
      pts.push_back({5 * std::sin(th) * std::cos(ph), 5 * std::sin(th) * std::sin(ph), 5 * std::cos(th)});
    }
  // The modulo joins the last segment to the first, so the seam shares its points and adds no
  // opening beyond the two holes.
  auto at = [&](int i, int j) { return i * segs + (j % segs); };
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < segs; ++j) {
      if ((i >= 8 && i < 11 && j < 4) || (i >= 14 && i < 16 && j >= 16 && j < 19)) continue;
      RepairFace a{at(i, j), at(i + 1, j), at(i + 1, j + 1)}, b{at(i, j), at(i + 1, j + 1), at(i, j + 1)};
      if (i >= 3 && i < 6) {
        std::swap(a[1], a[2]);
        std::swap(b[1], b[2]);
      }
      faces.push_back(a);
      faces.push_back(b);
    }
  for (int depth : {5, 6}) {
    Points outP;
    Faces outF;
    RepairLog log;
    ASSERT_EQ(OctreeRepair(pts, faces, outP, outF, depth, 1.0f, &log), RepairStatus::kOk) << depth;
    // Shows that the holes are wide enough at both depths to reach the patching step; without it
    // the test could pass on a surface that needed no closing.
    EXPECT_GT(log.ringsPatched, 0);
    const core::SolidCheck check = Check(outP, outF);
    EXPECT_TRUE(check.IsSolid()) << depth;
    const double cell = 10.0 / ((1 << depth) - 2.5);
    for (const auto& p : outP) EXPECT_LE(std::fabs(std::hypot(p[0], p[1], p[2]) - 5.0), 1.5 * cell) << depth;
    // The tolerance is a shell of sphere area times 1.5 cells, matching the radial bound above:
    // about 160 at depth 5 against a volume of about 524.
    EXPECT_NEAR(check.signedVolume, 4.0 / 3.0 * pi * 125, 4 * pi * 25 * 1.5 * cell) << depth;
  }
}

TEST(OctreeRepair, OutputIsDeterministicAndAppendsFromIndexZero) {
  Points pts;
  Faces faces;
  OverlappingCubes(pts, faces);
  // The second pair of outputs already holds one entry each, so one comparison covers both
  // repeatability and appending. A caller who passes filled lists must offset the new indices
  // itself.
  Points a, b = {{1, 2, 3}};
  Faces fa, fb = {{0, 0, 0}};
  ASSERT_EQ(OctreeRepair(pts, faces, a, fa, 6, 1.0f), RepairStatus::kOk);
  ASSERT_EQ(OctreeRepair(pts, faces, b, fb, 6, 1.0f), RepairStatus::kOk);
  ASSERT_EQ(b.size(), a.size() + 1);
  ASSERT_EQ(fb.size(), fa.size() + 1);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin() + 1));
  EXPECT_TRUE(std::equal(fa.begin(), fa.end(), fb.begin() + 1));  // indices not shifted by the held point
}

TEST(OctreeRepair, BadRequestsReturnStatusesAndLeaveOutputsUntouched) {
  Points cube;
  Faces cubeFaces;
  AddBox(cube, cubeFaces, 0, 0, 0, 1, 1, 1);
  Points nanPts = cube;
  nanPts[3][1] = std::nan("");
  Faces badIndex = cubeFaces;
  // The box has points 0 to 7, so 8 is the first index out of range.
  badIndex[4][2] = 8;
  Faces negIndex = cubeFaces;
  negIndex[0][0] = -1;
  const Points flat = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  const Faces flatFace = {{0, 1, 2}};
  struct Case {
    const char* name;
    // The cases hold references, so every list has to be a named object that outlives the loop;
    // this is why the empty face list has its own variable.
    const Points& p;
    const Faces& f;
    int depth;
    float scale;
    RepairStatus status;
  };
  const Faces noFaces;
  const std::vector<Case> cases = {
      {"depth 0", cube, cubeFaces, 0, 1.0f, RepairStatus::kBadDepth},
      {"depth 21", cube, cubeFaces, 21, 1.0f, RepairStatus::kBadDepth},
      {"scale 0", cube, cubeFaces, 5, 0.0f, RepairStatus::kBadScale},
      {"scale above 1", cube, cubeFaces, 5, 1.5f, RepairStatus::kBadScale},
      {"scale NaN", cube, cubeFaces, 5, std::nanf(""), RepairStatus::kBadScale},
      {"NaN point", nanPts, cubeFaces, 5, 1.0f, RepairStatus::kBadInput},
      {"index past the end", cube, badIndex, 5, 1.0f, RepairStatus::kBadInput},
      {"negative index", cube, negIndex, 5, 1.0f, RepairStatus::kBadInput},
      {"no extent", flat, flatFace, 5, 1.0f, RepairStatus::kBadInput},
      {"no faces", cube, noFaces, 5, 1.0f, RepairStatus::kOk},
  };
  for (const auto& c : cases) {
    // One entry placed in each output beforehand makes an append visible as a size of 2. The
    // request without faces succeeds, yet must add nothing either.
    Points outP = {{7, 7, 7}};
    Faces outF = {{1, 2, 3}};
    EXPECT_EQ(OctreeRepair(c.p, c.f, outP, outF, c.depth, c.scale), c.status) << c.name;
    EXPECT_EQ(outP.size(), 1u) << c.name;
    EXPECT_EQ(outF.size(), 1u) << c.name;
  }
}

TEST(OctreeRepair, OpenAndFlatInputsEitherCloseOrFailCleanly) {
  // A single triangle and an open square sheet: whatever the patching makes of
  // them, a success must be a sound solid and a failure must append nothing.
  Points tri = {{0, 0, 0}, {10, 0, 0}, {0, 10, 1}};
  Faces triF = {{0, 1, 2}};
  Points sheet = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  Faces sheetF = {{0, 1, 2}, {0, 2, 3}};
  for (auto [p, f] : {std::make_pair(&tri, &triF), std::make_pair(&sheet, &sheetF)}) {
    Points outP;
    Faces outF;
    const RepairStatus s = OctreeRepair(*p, *f, outP, outF, 5, 0.5f);
    if (s == RepairStatus::kOk) {
      const auto c = Check(outP, outF);
      // An empty result also counts as success here, since a surface that encloses nothing may
      // leave no solid.
      EXPECT_TRUE(c.IsSolidOrEmpty()) << c.faceCount << " " << c.closed << c.manifold << c.oriented << c.finite << " "
                                      << c.signedVolume;
    } else {
      EXPECT_TRUE(outP.empty() && outF.empty());
    }
  }
}

// ------------------------------------------------------------------ the in-memory reader

TEST(OctreeReader, MemReaderCubeFollowsScale) {
  const Points pts = {{0, 0, 0}, {4, 2, 1}};
  const Faces faces = {{0, 1, 1}};
  float o[3];
  MemReader one(pts, faces, 1.0f);
  // The cube's side is the longest extent divided by the scale, centred on the input's box.
  // Extents 4, 2, 1 have centre (2, 1, 0.5), so side 4 starts at (0, -1, -1.5), and scale 0.5
  // gives side 8 starting at x = -2, y = -3.
  EXPECT_FLOAT_EQ(one.GetBoundingBox(o), 4.0f);
  EXPECT_FLOAT_EQ(o[0], 0.0f);
  EXPECT_FLOAT_EQ(o[1], -1.0f);
  EXPECT_FLOAT_EQ(o[2], -1.5f);
  MemReader half(pts, faces, 0.5f);
  EXPECT_FLOAT_EQ(half.GetBoundingBox(o), 8.0f);
  EXPECT_FLOAT_EQ(o[0], -2.0f);
  EXPECT_FLOAT_EQ(o[1], -3.0f);
}

}  // namespace
}  // namespace octree_repair
