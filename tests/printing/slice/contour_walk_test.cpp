// The contour walk and the joining of its open pieces: hand-made segment
// lists for the walk's rules, polyline lists for the joining passes, and a
// slab carrying open inner sheets sliced end to end against its exact area.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>

#include "core/image/image.h"
#include "core/io/png_handler.h"
#include "core/mesh/mesh.h"
#include "printing/slice/contour_construct.h"
#include "printing/slice/mesh_slicer.h"
#include "tests/printing/slice/slice_test_util.h"

namespace {

using Vec3 = core::_Vector3<double>;
using printing::LayerSegment;

LayerSegment Seg(int e0, Vec3 p0, int e1, Vec3 p1, int face = 0) {
  LayerSegment s;
  s.edge[0] = e0;
  s.edge[1] = e1;
  s.point[0] = p0;
  s.point[1] = p1;
  s.face = face;
  return s;
}

// A closed loop through `corners`: segment i joins edge i to edge i + 1 and
// lies on its own face, whose normal points away from the centre (an outer
// boundary) or towards it (a hole).
std::vector<LayerSegment> Loop(const std::vector<Vec3>& corners, int firstEdge, bool outward,
                               std::vector<Vec3>& normals) {
  std::vector<LayerSegment> segs;
  Vec3 centre(0, 0, 0);
  for (const Vec3& c : corners) centre += c / static_cast<double>(corners.size());
  const int n = static_cast<int>(corners.size());
  for (int i = 0; i < n; ++i) {
    const Vec3& a = corners[static_cast<size_t>(i)];
    const Vec3& b = corners[static_cast<size_t>((i + 1) % n)];
    const Vec3 away = ((a + b) * 0.5 - centre).Normalized();
    normals.push_back(outward ? away : -away);
    segs.push_back(Seg(firstEdge + i, a, firstEdge + (i + 1) % n, b, static_cast<int>(normals.size()) - 1));
  }
  return segs;
}

core::Polyline Piece(std::vector<Vec3> pts, int tag = 0, bool closed = false) {
  core::Polyline p;
  for (const Vec3& q : pts) p.AddPoint(q);
  p.SetClosed(closed);
  p.SetGroup(tag);
  return p;
}

const std::vector<Vec3> kSquare{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};

TEST(ContourWalk, LoopsChainsAndSingleSegments) {
  std::vector<core::Polyline> out;
  printing::ContourConstruct({}, out, {}, 0, 0, nullptr);
  EXPECT_TRUE(out.empty());

  // A closed regular loop of n segments: n + 1 points, closed; clockwise as
  // an outer boundary, counter-clockwise as a hole, whatever the record order.
  for (bool outward : {true, false}) {
    std::vector<Vec3> normals;
    std::vector<LayerSegment> segs = Loop(kSquare, 0, outward, normals);
    std::swap(segs[0], segs[2]);
    out.clear();
    printing::ContourConstruct(segs, out, normals, 3, 0, nullptr);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].IsClosed());
    EXPECT_EQ(out[0].GetPointCount(), 5u);
    EXPECT_EQ(out[0].GetPoints().front(), out[0].GetPoints().back());
    EXPECT_EQ(out[0].Orientation2D(), outward ? -1 : 1);
    EXPECT_NEAR(std::fabs(out[0].SignedArea2D()), 100.0, 1e-4);
  }

  // An open chain of 3 segments, started inside: n + 1 points, open.
  std::vector<Vec3> normals{{0, 1, 0}};
  std::vector<LayerSegment> chain{Seg(1, {1, 0, 0}, 2, {2, 0, 0}), Seg(0, {0, 0, 0}, 1, {1, 0, 0}),
                                  Seg(2, {2, 0, 0}, 3, {3, 1, 0})};
  out.clear();
  printing::ContourConstruct(chain, out, normals, 0, 0, nullptr);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].IsClosed());
  EXPECT_EQ(out[0].GetPointCount(), 4u);
  EXPECT_EQ(std::min(out[0].GetPoints().front().x, out[0].GetPoints().back().x), 0.0);
  EXPECT_EQ(std::max(out[0].GetPoints().front().x, out[0].GetPoints().back().x), 3.0);

  // A single segment has no regular edge, and a record with one key is no
  // segment: nothing.
  for (const LayerSegment& lone : {Seg(0, {0, 0, 0}, 1, {1, 0, 0}), Seg(4, {0, 0, 0}, 4, {1, 0, 0})}) {
    out.clear();
    printing::ContourConstruct({lone}, out, normals, 0, 0, nullptr);
    EXPECT_TRUE(out.empty());
  }
}

TEST(ContourWalk, PartBoundsTagTheLoops) {
  struct Case {
    std::vector<int> bounds;
    int firstEdge;
    int tag;
  };
  for (const Case& c : {Case{{10, 25}, 12, 1}, Case{{10, 25}, 30, 0}, Case{{10, 25}, 0, 0}, Case{{40}, 12, 0}}) {
    std::vector<Vec3> normals;
    const std::vector<LayerSegment> segs = Loop(kSquare, c.firstEdge, true, normals);
    std::vector<core::Polyline> out;
    printing::ContourConstruct(segs, out, normals, 0, 0, &c.bounds);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].GetGroup(), c.tag) << c.firstEdge;
  }
}

// Two squares touching at one corner cut edge (four segments meet there):
// the walk passes the junction keeping the normals on their side and gives
// two clockwise loops of the right area, not one figure eight.
TEST(ContourWalk, JunctionKeepsTouchingLoopsApart) {
  std::vector<Vec3> normals;
  std::vector<LayerSegment> segs = Loop({{0, 0, 0}, {5, 0, 0}, {5, 5, 0}, {0, 5, 0}}, 0, true, normals);
  std::vector<LayerSegment> second = Loop({{5, 5, 0}, {10, 5, 0}, {10, 10, 0}, {5, 10, 0}}, 10, true, normals);
  for (auto& s : second)
    for (int& e : s.edge)
      if (e == 10) e = 2;
  segs.insert(segs.end(), second.begin(), second.end());
  std::vector<core::Polyline> out;
  printing::ContourConstruct(segs, out, normals, 0, 0, nullptr);
  ASSERT_FALSE(out.empty());
  double area = 0.0;
  for (const auto& p : out) {
    EXPECT_EQ(p.Orientation2D(), -1);
    area += std::fabs(p.SignedArea2D());
  }
  EXPECT_NEAR(area, 50.0, 1e-3);
}

TEST(ContourJoin, LoopsFirstEndJoinsAndParts) {
  // Loops (closed, or ends within 0.034 mm) are accepted unchanged and in
  // walk order, ahead of any joined piece; pieces 0.02 mm apart join.
  std::vector<core::Polyline> list{Piece({{0, 0, 0}, {5, 0, 0}, {5, 5, 0}}),
                                   Piece({{20, 0, 0}, {25, 0, 0}, {25, 5, 0}, {20, 0, 0}}, 0, true),
                                   Piece({{5.02, 5, 0}, {0, 5, 0}, {0, 0.01, 0}}),
                                   Piece({{0, 0, 0}, {9, 9, 0}, {1, 8, 0}}, 1),
                                   Piece({{30, 0, 0}, {35, 0, 0}, {35, 5, 0}, {30.01, 0, 0}})};
  printing::JoinContourPieces(list);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].GetPoints().front(), Vec3(20, 0, 0));
  EXPECT_EQ(list[1].GetPoints().front(), Vec3(30, 0, 0));
  EXPECT_EQ(list[2].GetPointCount(), 6u);
  EXPECT_LT(list[2].ClosingGap(), 0.034f);
  EXPECT_EQ(list[3].GetGroup(), 1);
  EXPECT_EQ(list[3].GetPointCount(), 3u);

  // Pieces of different parts whose ends touch are never joined.
  std::vector<core::Polyline> parts{Piece({{0, 0, 0}, {5, 0, 0}, {5, 5, 0}}, 0),
                                    Piece({{5, 5, 0}, {0, 5, 0}, {0, 2, 0}}, 1)};
  printing::JoinContourPieces(parts);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].GetPointCount(), 3u);
  EXPECT_EQ(parts[1].GetPointCount(), 3u);

  // One piece left after the end joins: accepted unchanged.
  std::vector<core::Polyline> one{Piece({{0, 0, 0}, {40, 0, 0}, {40, 40, 0}})};
  printing::JoinContourPieces(one);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].GetPointCount(), 3u);
}

TEST(ContourJoin, OverlapAndGapJoinsCloseOutlines) {
  // A square outline cut open twice by 0.5 mm: one outline again.
  std::vector<core::Polyline> holes{Piece({{0, 0.5, 0}, {0, 0, 0}, {10, 0, 0}, {10, 4.5, 0}}),
                                    Piece({{10, 5, 0}, {10, 10, 0}, {0, 10, 0}, {0, 1, 0}})};
  printing::JoinContourPieces(holes);
  ASSERT_EQ(holes.size(), 1u);
  EXPECT_EQ(holes[0].GetPointCount(), 8u);
  EXPECT_NEAR(std::fabs(holes[0].SignedArea2D()), 100.0, 3.0);

  // Gaps of 6 mm: only the gap joins reach them.
  std::vector<core::Polyline> gaps{Piece({{0, 3, 0}, {0, 0, 0}, {40, 0, 0}, {40, 17, 0}}),
                                   Piece({{40, 23, 0}, {40, 40, 0}, {0, 40, 0}, {0, 9, 0}})};
  printing::JoinContourPieces(gaps);
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps[0].GetPointCount(), 8u);
  EXPECT_NEAR(std::fabs(gaps[0].SignedArea2D()), 1600.0, 1e-3);
}

TEST(ContourJoin, TurnsThatWidenTheGapAreUndone) {
  // An arc open by 2 mm and a stroke whose near end lies 10 mm from the
  // arc's end: joining them would widen the closing gap far beyond 1.5
  // times, so both stay as they were.
  std::vector<Vec3> arc;
  for (int i = 0; i <= 40; ++i) {
    const double a = 0.1 + i * (2 * M_PI - 0.2) / 40.0;
    arc.push_back({20 + 10 * std::cos(a), 20 + 10 * std::sin(a), 0});
  }
  const Vec3 last = arc.back();
  const core::Polyline arcPiece = Piece(arc);
  const core::Polyline stroke = Piece({last + Vec3(10, 0, 0), last + Vec3(60, 0, 0), last + Vec3(60, 30, 0)});
  std::vector<core::Polyline> list{arcPiece, stroke};
  printing::JoinContourPieces(list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].GetPoints(), arcPiece.GetPoints());
  EXPECT_EQ(list[1].GetPoints(), stroke.GetPoints());
}

TEST(ContourJoin, DuplicatesOfAnAcceptedContourAreDropped) {
  // An outline with a point every millimetre; an open piece 0.5 mm inside
  // along it (a duplicate: dropped) and one across its inside (kept).
  std::vector<Vec3> outline;
  for (int i = 0; i < 40; ++i) outline.push_back({double(i), 0, 0});
  for (int i = 0; i < 40; ++i) outline.push_back({40, double(i), 0});
  for (int i = 0; i < 40; ++i) outline.push_back({40.0 - i, 40, 0});
  for (int i = 0; i < 40; ++i) outline.push_back({0, 40.0 - i, 0});
  outline.push_back({0, 0, 0});
  std::vector<Vec3> along, across;
  for (int i = 0; i <= 10; ++i) along.push_back({0.5, 15.0 - i, 0});
  for (int i = 0; i <= 10; ++i) along.push_back({1.5 + i, 0.5, 0});
  for (int i = 0; i <= 10; ++i) across.push_back({25.0 + i, 30, 0});
  std::vector<core::Polyline> list{Piece(outline, 0, true), Piece(along), Piece(across)};
  printing::JoinContourPieces(list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].GetPoints().front(), Vec3(25, 30, 0));

  // The point comparison itself.
  int ia = -1, ib = -1, count = 0;
  EXPECT_TRUE(printing::NearestPolylinePoints(Piece(outline), Piece(along), ia, ib, &count));
  EXPECT_EQ(count, 22);
  EXPECT_FALSE(printing::NearestPolylinePoints(Piece(outline), Piece(across), ia, ib));
  EXPECT_EQ(ib, 10);  // (35, 30) lies 5 mm from (40, 30), the closest pair
  EXPECT_TRUE(printing::NearestPolylinePoints(Piece(outline), Piece({{7, 20, 0}, {3, 0.01, 0}}), ia, ib));
  EXPECT_EQ(ia, 3);
  EXPECT_EQ(ib, 1);
  ia = ib = -7;
  EXPECT_FALSE(printing::NearestPolylinePoints(Piece(outline), core::Polyline(), ia, ib));
  EXPECT_EQ(ia, -7);
}

// A closed slab 2..62 x 2..62 x 0..0.5 mm, walls of 1 mm columns, carrying
// two L-shaped open sheets 0.5 mm inside its walls, one in each of two
// opposite corners. The sheets add nothing to the slab: every layer lights
// exactly its 60 x 60 mm, 57,600 pixels of 0.25 mm, whichever way the
// sheets face.
core::Mesh SlabWithOpenSheets(bool flipSheets) {
  core::Mesh m;
  const double z0 = 0.0, z1 = 0.5;
  std::vector<Vec3> ring;  // counter-clockwise seen from above
  for (int i = 0; i < 60; ++i) ring.push_back({2.0 + i, 2, 0});
  for (int i = 0; i < 60; ++i) ring.push_back({62, 2.0 + i, 0});
  for (int i = 0; i < 60; ++i) ring.push_back({62.0 - i, 62, 0});
  for (int i = 0; i < 60; ++i) ring.push_back({2, 62.0 - i, 0});
  const int n = static_cast<int>(ring.size());
  for (const Vec3& p : ring) m.AddVertex({p.x, p.y, z0});
  for (const Vec3& p : ring) m.AddVertex({p.x, p.y, z1});
  const int bottomCentre = m.GetVertexCount();
  m.AddVertex({32, 32, z0});
  const int topCentre = m.GetVertexCount();
  m.AddVertex({32, 32, z1});
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    m.AddFace(i, j, n + j);
    m.AddFace(i, n + j, n + i);
    m.AddFace(bottomCentre, j, i);
    m.AddFace(topCentre, n + i, n + j);
  }
  auto sheet = [&](const std::vector<Vec3>& path) {
    const int base = m.GetVertexCount();
    for (const Vec3& p : path) m.AddVertex({p.x, p.y, z0});
    for (const Vec3& p : path) m.AddVertex({p.x, p.y, z1});
    const int k = static_cast<int>(path.size());
    for (int i = 0; i + 1 < k; ++i) {
      if (flipSheets) {
        m.AddFace(base + i, base + k + i + 1, base + i + 1);
        m.AddFace(base + i, base + k + i, base + k + i + 1);
      } else {
        m.AddFace(base + i, base + i + 1, base + k + i + 1);
        m.AddFace(base + i, base + k + i + 1, base + k + i);
      }
    }
  };
  std::vector<Vec3> nearOrigin, nearFar;
  for (int i = 37; i >= 0; --i) nearOrigin.push_back({2.5 + i, 2.5, 0});
  for (int i = 1; i <= 37; ++i) nearOrigin.push_back({2.5, 2.5 + i, 0});
  for (int i = 37; i >= 0; --i) nearFar.push_back({61.5 - i, 61.5, 0});
  for (int i = 1; i <= 37; ++i) nearFar.push_back({61.5, 61.5 - i, 0});
  sheet(nearOrigin);
  sheet(nearFar);
  m.ComputeFaceNormals(true, false);
  return m;
}

TEST(ContourJoin, OpenSheetsInsideASlabCutNoHoles) {
  setenv(printing::kArchivePassphraseEnv, "contour-test", 1);
  for (bool flip : {false, true}) {
    auto dir = slicetest::TempDir(flip ? "slab_flipped" : "slab");
    printing::MeshSlicer s;
    auto c = slicetest::MachineSettings(256, 64.0);
    s.SetConfig(c);
    core::Mesh slab = SlabWithOpenSheets(flip);
    ASSERT_TRUE(s.Slice((dir / "job.zip").wstring(), {&slab}, nullptr, nullptr, true));
    std::map<std::string, slicetest::Entry> entries;
    ASSERT_TRUE(slicetest::ReadArchive((dir / "job.zip").string(), "contour-test", entries));
    for (const char* name : {"S000006_P1.png", "S000002_P1.png", "S000009_P1.png"}) {
      core::Image img;
      const std::string& png = entries[name].data;
      ASSERT_TRUE(PNGHandler().ImportFromMemory(reinterpret_cast<const unsigned char*>(png.data()), png.size(), img))
          << name;
      int lit = 0;
      for (size_t i = 0; i < size_t(img.GetWidth()) * img.GetHeight(); ++i) lit += img.GetData()[i] != 0;
      EXPECT_EQ(lit, 240 * 240) << name << (flip ? " (sheets flipped)" : "");
    }
    std::filesystem::remove_all(dir);
  }
  unsetenv(printing::kArchivePassphraseEnv);
}


// A vertical wall along `path` from z0 to z1, two triangles a wall as CAD
// writes them; `flip` turns every face the other way.
void AddCoarseSheet(core::Mesh& m, const std::vector<Vec3>& path, double z0, double z1, bool flip) {
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    const int b = m.GetVertexCount();
    m.AddVertex({path[i].x, path[i].y, z0});
    m.AddVertex({path[i + 1].x, path[i + 1].y, z0});
    m.AddVertex({path[i + 1].x, path[i + 1].y, z1});
    m.AddVertex({path[i].x, path[i].y, z1});
    if (flip) {
      m.AddFace(b, b + 2, b + 1);
      m.AddFace(b, b + 3, b + 2);
    } else {
      m.AddFace(b, b + 1, b + 2);
      m.AddFace(b, b + 2, b + 3);
    }
  }
}

// Points of an arc about (cx, cy) from angle a0 to a1 (radians) in n steps.
std::vector<Vec3> Arc(double cx, double cy, double r, double a0, double a1, int n) {
  std::vector<Vec3> pts;
  for (int i = 0; i <= n; ++i) {
    const double a = a0 + (a1 - a0) * i / n;
    pts.push_back({cx + r * std::cos(a), cy + r * std::sin(a), 0});
  }
  return pts;
}

// Every P1 image of a job sliced from `mesh` as lit (non-zero) pixels, by
// layer name; empty when the run fails.
std::map<std::string, std::vector<char>> LayerImages(core::Mesh mesh, const std::string& tag, bool smooth = false,
                                                     int threads = 4) {
  auto dir = slicetest::TempDir(tag);
  printing::MeshSlicer s;
  auto c = slicetest::MachineSettings(256, 64.0);
  c.SetString("ISmooth", smooth ? "true" : "false", "MACHINE SETTINGS");
  c.SetString("Threads", std::to_string(threads).c_str(), "MACHINE SETTINGS");
  s.SetConfig(c);
  mesh.ComputeFaceNormals(true, false);
  std::map<std::string, std::vector<char>> images;
  if (!s.Slice((dir / "job.zip").wstring(), {&mesh}, nullptr, nullptr, true)) {
    std::filesystem::remove_all(dir);
    return images;
  }
  std::map<std::string, slicetest::Entry> entries;
  EXPECT_TRUE(slicetest::ReadArchive((dir / "job.zip").string(), "contour-test", entries)) << tag;
  for (const auto& [name, entry] : entries) {
    if (name.find("_P1.png") == std::string::npos) continue;
    core::Image img;
    EXPECT_TRUE(PNGHandler().ImportFromMemory(reinterpret_cast<const unsigned char*>(entry.data.data()),
                                              entry.data.size(), img));
    std::vector<char>& lit = images[name];
    lit.resize(size_t(img.GetWidth()) * img.GetHeight());
    for (size_t i = 0; i < lit.size(); ++i) lit[i] = img.GetData()[i] != 0;
  }
  std::filesystem::remove_all(dir);
  return images;
}

// Lit pixels of every P1 image of a job sliced from `mesh`, by layer name.
std::map<std::string, int> LitPerLayer(core::Mesh mesh, const std::string& tag, bool smooth = false) {
  std::map<std::string, int> lit;
  const auto images = LayerImages(std::move(mesh), tag, smooth);
  EXPECT_FALSE(images.empty()) << tag;
  for (const auto& [name, pixels] : images) lit[name] = static_cast<int>(std::count(pixels.begin(), pixels.end(), 1));
  return lit;
}

// An octagonal tube of radius 1.5 about (y, z) = (12, 2) from x = 5 to
// x = 19, its walls facing in (toward its axis) or out; `capped` closes it.
void LyingTube(core::Mesh& mesh, bool in, bool capped) {
  const double kPi = std::acos(-1.0);
  const int sides = 8;
  const int b = mesh.GetVertexCount();
  for (int k = 0; k < sides; ++k) {
    const double a = 2 * kPi * (k + 0.5) / sides;
    mesh.AddVertex({5, 12 + 1.5 * std::cos(a), 2 + 1.5 * std::sin(a)});
    mesh.AddVertex({19, 12 + 1.5 * std::cos(a), 2 + 1.5 * std::sin(a)});
  }
  for (int k = 0; k < sides; ++k) {
    const int p = b + 2 * k, q = b + 2 * ((k + 1) % sides);
    if (in) {
      mesh.AddFace(p, p + 1, q + 1);
      mesh.AddFace(p, q + 1, q);
    } else {
      mesh.AddFace(p, q + 1, p + 1);
      mesh.AddFace(p, q, q + 1);
    }
  }
  if (!capped) return;
  const int c0 = mesh.GetVertexCount();
  mesh.AddVertex({5, 12, 2});
  mesh.AddVertex({19, 12, 2});
  for (int k = 0; k < sides; ++k) {
    const int p = b + 2 * k, q = b + 2 * ((k + 1) % sides);
    // The cap at x = 5 faces -x from the outside, +x from the inside.
    if (in) {
      mesh.AddFace(c0, p, q);
      mesh.AddFace(c0 + 1, q + 1, p + 1);
    } else {
      mesh.AddFace(c0, q, p);
      mesh.AddFace(c0 + 1, p + 1, q + 1);
    }
  }
}

// Open sheets left inside a closed part (a failed Boolean's leftovers, a scan
// fragment, a stray strip), coarse as CAD writes them and facing either way,
// take no material from it: every layer lights exactly the part's section
// (0.25 mm pixels; box sides on pixel edges).
TEST(ContourJoin, CoarseOpenSheetsInsideAPartTakeNoMaterial) {
  setenv(printing::kArchivePassphraseEnv, "contour-test", 1);
  struct Case {
    const char* name;
    core::Mesh part;
    int section;  // exact lit pixels of every layer of the part alone
    std::vector<std::vector<Vec3>> sheets;
    double z0, z1;
  };
  const double kPi = std::acos(-1.0);
  std::vector<Case> cases;
  // The slab 2..62 x 2..62 x 0..0.5 of twelve triangles with two L strips
  // 0.5 mm inside its walls in opposite corners.
  cases.push_back({"L strips",
                   slicetest::Box(2, 2, 0, 62, 62, 0.5),
                   240 * 240,
                   {{{40.5, 2.5, 0}, {2.5, 2.5, 0}, {2.5, 40.5, 0}}, {{23.5, 61.5, 0}, {61.5, 61.5, 0}, {61.5, 23.5, 0}}},
                   0.0,
                   0.5});
  // A U strip 44 x 40 in the same slab.
  cases.push_back({"U strip", slicetest::Box(2, 2, 0, 62, 62, 0.5), 240 * 240,
                   {{{10, 50, 0}, {10, 10, 0}, {54, 10, 0}, {54, 50, 0}}}, 0.0, 0.5});
  // A half-cylinder sheet standing in a 20 mm box: its cut is an open arc.
  cases.push_back({"half cylinder", slicetest::Box(2, 2, 0, 22, 22, 4), 80 * 80,
                   {Arc(12, 12, 7, 0, kPi, 6)}, 0.5, 3.5});
  // An uncapped tube lying along x in a box, facing out, built below: every
  // layer through it cuts two open lines, rim to rim. (Facing in it is a
  // cavity skin torn at both ends: see LyingTube.)
  cases.push_back({"lying tube", slicetest::Box(2, 2, 0, 22, 22, 4), 80 * 80, {}, 0, 0});
  for (bool flip : {false, true}) {
    for (const Case& c : cases) {
      if (flip && std::string(c.name) == "lying tube") continue;
      core::Mesh mesh = c.part;
      for (const auto& path : c.sheets) AddCoarseSheet(mesh, path, c.z0, c.z1, flip);
      if (std::string(c.name) == "lying tube") LyingTube(mesh, false, false);
      const auto lit = LitPerLayer(mesh, std::string("sheet") + (flip ? "f" : "") + std::to_string(&c - cases.data()));
      ASSERT_FALSE(lit.empty()) << c.name;
      for (const auto& [name, n] : lit) EXPECT_EQ(n, c.section) << c.name << (flip ? " flipped " : " ") << name;
    }
  }
  unsetenv(printing::kArchivePassphraseEnv);
}

// A C-shaped sheet (212 degrees of a 3 mm circle, 12 mm tall) inside a dense
// sphere and a strip that leaves its part. Facing out, the sheet adds nothing
// to the sphere; facing its hollow it is a cavity skin torn along a third of
// its round and at both ends, and the hollow prints empty on the sheet's
// middle layers (its winding number there is about 0.4; nearer the sheet's
// ends, where it encloses less, above 1/2) and nowhere else. The strip
// neither adds its chord triangle beyond the box nor takes anything inside
// it, whichever way it faces.
TEST(ContourJoin, SheetsTakeNothingInsideAPartAndAddNothingBeyond) {
  setenv(printing::kArchivePassphraseEnv, "contour-test", 1);
  core::Mesh sphere;
  ASSERT_TRUE(core::MakeSphereMesh(Vec3(32, 32, 10), 9.0, sphere, 96, 48));
  const auto alone = LitPerLayer(sphere, "sphere");
  for (bool flip : {false, true}) {
    core::Mesh withSheet = sphere;
    AddCoarseSheet(withSheet, Arc(32, 32, 3, 0.3, 4.0, 5), 4, 16, flip);
    const auto withLit = LitPerLayer(withSheet, flip ? "spheref" : "spheres");
    EXPECT_EQ(withLit.size(), alone.size());
    for (const auto& [name, n] : alone) {
      const auto it = withLit.find(name);
      const int got = it == withLit.end() ? -1 : it->second;
      const double z = (std::stoi(name.substr(1, 6)) - 0.5) * 0.05;
      if (flip && z > 4 && z < 16) {
        // The hollow: the chord closes a polygon of 17.6 mm² (281 pixels).
        const bool hollow = got < n - 200 && got > n - 320;
        EXPECT_TRUE(got == n || hollow) << name << ": " << got << " lit for " << n;
        if (std::fabs(z - 10) < 0.03) {
          EXPECT_TRUE(hollow) << name << ": " << got << " lit for " << n;
        }
      } else {
        EXPECT_EQ(got, n) << name << (flip ? " flipped" : "");
      }
    }

    // Box 2..32 x 2..62; the strip (20, 10) -> (50, 10) -> (50, 40) closes
    // by its chord into a triangle of which 378 mm² lie beyond x = 32.
    core::Mesh box = slicetest::Box(2, 2, 0, 32, 62, 0.5);
    AddCoarseSheet(box, {{20, 10, 0}, {50, 10, 0}, {50, 40, 0}}, 0, 0.5, flip);
    const auto lit = LitPerLayer(box, flip ? "pokef" : "poke", true);
    ASSERT_FALSE(lit.empty());
    for (const auto& [name, n] : lit) EXPECT_EQ(n, 120 * 240) << name << (flip ? " flipped" : "");
  }
  unsetenv(printing::kArchivePassphraseEnv);
}

// A quad a, b, c, d (counter-clockwise seen from the side it faces) as CAD
// writes it, two triangles; with `cells` > 1 a cells x cells grid of such
// quads, the centre cell left out when `torn`.
void AddQuad(core::Mesh& m, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, int cells = 1,
             bool torn = false) {
  auto at = [&](int i, int j) {
    const double s = double(i) / cells, t = double(j) / cells;
    return a * ((1 - s) * (1 - t)) + b * (s * (1 - t)) + c * (s * t) + d * ((1 - s) * t);
  };
  for (int i = 0; i < cells; ++i)
    for (int j = 0; j < cells; ++j) {
      if (torn && i == cells / 2 && j == cells / 2) continue;
      const int base = m.GetVertexCount();
      m.AddVertex(at(i, j));
      m.AddVertex(at(i + 1, j));
      m.AddVertex(at(i + 1, j + 1));
      m.AddVertex(at(i, j + 1));
      m.AddFace(base, base + 1, base + 2);
      m.AddFace(base, base + 2, base + 3);
    }
}

// The walls of the box x0..x1 x y0..y1 x z0..z1 facing out (or in), and its
// bottom and top unless `uncapped`. A torn box has every side a 3 x 3 grid
// (no edge ends inside another) and its +x wall's centre cell missing: a
// hole a third of the wall each way.
void AddBox(core::Mesh& m, double x0, double y0, double z0, double x1, double y1, double z1, bool in,
            bool uncapped = false, bool torn = false) {
  auto quad = [&](Vec3 a, Vec3 b, Vec3 c, Vec3 d, bool hole = false) {
    if (in) std::swap(b, d);
    AddQuad(m, a, b, c, d, torn ? 3 : 1, hole);
  };
  if (!uncapped) {
    quad({x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0});
    quad({x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1});
  }
  quad({x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1});
  quad({x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0});
  quad({x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0});
  quad({x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}, torn);
}

// The block 2..22 x 2..22 x 0..4 with the square through hole 8..16 x 8..16,
// one shell of 3 x 3 grids; `torn` cuts a hole in its outer +x wall,
// `tornHole` one in the through hole's wall.
core::Mesh HoledBlock(bool torn, bool tornHole = false) {
  core::Mesh m;
  const Vec3 o[4] = {{2, 2, 0}, {22, 2, 0}, {22, 22, 0}, {2, 22, 0}};
  const Vec3 h[4] = {{8, 8, 0}, {16, 8, 0}, {16, 16, 0}, {8, 16, 0}};
  const Vec3 up(0, 0, 4);
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    AddQuad(m, o[i] + up, o[j] + up, h[j] + up, h[i] + up, 3);         // top ring
    AddQuad(m, o[i], h[i], h[j], o[j], 3);                             // bottom ring
    AddQuad(m, o[i], o[j], o[j] + up, o[i] + up, 3, torn && i == 1);  // outer wall
    AddQuad(m, h[i], h[i] + up, h[j] + up, h[j], 3, tornHole && i == 1);  // wall of the hole, facing it
  }
  return m;
}

// Open shells whose sections close or that hold a closed cavity: an upright
// uncapped tube facing either way in a box, a hollow box with a hole in its
// skin (away from the cavity's layers and across them), and a holed block
// with a hole in its skin or in the wall of its through hole. Every layer
// lights what the same part lights without the open surface, or closed
// (0.25 mm pixels; sides on pixel edges).
TEST(ContourJoin, OpenShellsWhoseSectionsCloseOnlyAddMaterial) {
  setenv(printing::kArchivePassphraseEnv, "contour-test", 1);
  struct Case {
    std::string name;
    core::Mesh part, oracle;
  };
  std::vector<Case> cases;
  for (bool in : {false, true}) {
    const std::string facing = in ? " facing in" : " facing out";
    Case inBox{"tube in a box" + facing, slicetest::Box(2, 2, 0, 22, 22, 4), slicetest::Box(2, 2, 0, 22, 22, 4)};
    AddBox(inBox.part, 8, 8, 0.5, 16, 16, 3.5, in, true);
    cases.push_back(std::move(inBox));
  }
  // The skin's hole spans z 4/3..8/3; one cavity lies above it, the other
  // across it. Inside out, the skin faces in and the cavity out.
  for (bool in : {false, true})
    for (const auto& [where, z0, z1] :
         {std::tuple<const char*, double, double>{"above the hole", 2.9, 3.7}, {"across the hole", 1.0, 3.0}}) {
      Case hollow{std::string(in ? "inside-out " : "") + "torn hollow box, cavity " + where, {}, {}};
      AddBox(hollow.part, 2, 2, 0, 22, 22, 4, in, false, true);
      AddBox(hollow.part, 8, 8, z0, 16, 16, z1, !in);
      AddBox(hollow.oracle, 2, 2, 0, 22, 22, 4, in);
      AddBox(hollow.oracle, 8, 8, z0, 16, 16, z1, !in);
      cases.push_back(std::move(hollow));
    }
  cases.push_back({"torn block with a through hole", HoledBlock(true), HoledBlock(false)});
  cases.push_back({"block with a tear in its through hole's wall", HoledBlock(false, true), HoledBlock(false)});
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const auto expected = LitPerLayer(c.oracle, "shell_oracle" + std::to_string(i));
    const auto lit = LitPerLayer(c.part, "shell" + std::to_string(i));
    ASSERT_FALSE(expected.empty()) << c.name;
    EXPECT_EQ(lit.size(), expected.size()) << c.name;
    int wrong = 0;
    for (const auto& [name, n] : expected) {
      const auto it = lit.find(name);
      const int got = it == lit.end() ? -1 : it->second;
      if (got != n && ++wrong <= 3) ADD_FAILURE() << c.name << " " << name << ": " << got << " lit for " << n;
    }
    EXPECT_EQ(wrong, 0) << c.name << ": layers that differ";
  }
  unsetenv(printing::kArchivePassphraseEnv);
}

// The box over the grid lines xs x ys x zs (each list from the box's low
// side to its high side), every side a grid on those lines so that no edge
// ends inside another, facing out or in; `tear` (y0, y1, z0, z1) leaves out
// the cells of the +x side within it.
void AddGridBox(core::Mesh& m, const std::vector<double>& xs, const std::vector<double>& ys,
                const std::vector<double>& zs, bool in, const std::array<double, 4>* tear = nullptr) {
  // One side: the grid over lines u (along du) and v (along dv) at w on the
  // third axis, facing along +axis when `up`.
  auto side = [&](int axis, double w, const std::vector<double>& u, const std::vector<double>& v, bool up,
                  bool torn) {
    auto at = [&](double a, double b) {
      double p[3];
      p[axis] = w;
      p[(axis + 1) % 3] = a;
      p[(axis + 2) % 3] = b;
      return Vec3(p[0], p[1], p[2]);
    };
    for (size_t i = 0; i + 1 < u.size(); ++i)
      for (size_t j = 0; j + 1 < v.size(); ++j) {
        if (torn && u[i] >= (*tear)[0] && u[i + 1] <= (*tear)[1] && v[j] >= (*tear)[2] && v[j + 1] <= (*tear)[3])
          continue;
        Vec3 a = at(u[i], v[j]), b = at(u[i + 1], v[j]), c = at(u[i + 1], v[j + 1]), d = at(u[i], v[j + 1]);
        if (up == in) std::swap(b, d);
        AddQuad(m, a, b, c, d);
      }
  };
  side(0, xs.back(), ys, zs, true, tear != nullptr);
  side(0, xs.front(), ys, zs, false, false);
  side(1, ys.back(), zs, xs, true, false);
  side(1, ys.front(), zs, xs, false, false);
  side(2, zs.back(), xs, ys, true, false);
  side(2, zs.front(), xs, ys, false, false);
}

// What is solid at a layer of a part with open shells is where the winding
// number of all its faces is at least 1/2: small parts, each beside its sound
// form (the oracle), sliced layer by layer. Outside the layers of a tear every
// layer matches the oracle (IoU 0.99), and the material of the whole job is
// the oracle's within 0.5 %.
TEST(ContourJoin, OpenShellsFillWhereThePartsWindingNumberIsHalf) {
  setenv(printing::kArchivePassphraseEnv, "contour-test", 1);
  struct Case {
    std::string name;
    core::Mesh part, oracle;
    double tear0 = 1.0, tear1 = 0.0;  // z range of the tear's own layers
  };
  std::vector<Case> cases;
  // The 20 mm box 2..22 x 2..22 x 0..8 with the cavity 6..18 x 6..18 x 1..7;
  // the tear, s x s about (y, z) = (12, 4), in the cavity's +x wall (the
  // oracle: the sound part), or through both +x walls: an unfinished drain
  // hole, whose oracle is the drain hole with its walls.
  for (double size : {1.0, 3.0, 6.0})
    for (bool both : {false, true}) {
      const double y0 = 12 - size / 2, y1 = 12 + size / 2, z0 = 4 - size / 2, z1 = 4 + size / 2;
      const std::array<double, 4> tear{y0, y1, z0, z1};
      Case c{"box, " + std::to_string(int(size)) + " mm tear through " + (both ? "both walls" : "the cavity wall"),
             {}, {}, z0, z1};
      AddGridBox(c.part, {2, 22}, {2, 6, y0, y1, 18, 22}, {0, 1, z0, z1, 7, 8}, false, both ? &tear : nullptr);
      AddGridBox(c.part, {6, 18}, {6, y0, y1, 18}, {1, z0, z1, 7}, true, &tear);
      if (both) {
        c.oracle = c.part;
        AddQuad(c.oracle, {18, y0, z0}, {18, y0, z1}, {22, y0, z1}, {22, y0, z0});
        AddQuad(c.oracle, {18, y1, z0}, {22, y1, z0}, {22, y1, z1}, {18, y1, z1});
        AddQuad(c.oracle, {18, y0, z0}, {22, y0, z0}, {22, y1, z0}, {18, y1, z0});
        AddQuad(c.oracle, {18, y0, z1}, {18, y1, z1}, {22, y1, z1}, {22, y0, z1});
      } else {
        AddGridBox(c.oracle, {2, 22}, {2, 22}, {0, 8}, false);
        AddGridBox(c.oracle, {6, 18}, {6, 18}, {1, 7}, true);
      }
      cases.push_back(std::move(c));
    }
  {
    // A hollow sphere (1.5 mm wall) whose inner skin lacks the faces about
    // its +x point: a tear about 2.3 mm across, z 5.3..7.7.
    Case c{"hollow sphere, inner faces removed", {}, {}, 5.3, 7.7};
    core::Mesh outer, inner;
    EXPECT_TRUE(core::MakeSphereMesh(Vec3(32, 32, 6.5), 6.0, outer, 24, 12));
    EXPECT_TRUE(core::MakeSphereMesh(Vec3(32, 32, 6.5), 4.5, inner, 24, 12));
    c.part = outer;
    c.oracle = outer;
    int removed = 0;
    for (size_t f = 0; f < inner.GetFaceCount(); ++f) {
      const Vec3 a = inner.GetCorner(f, 0), b = inner.GetCorner(f, 1), d = inner.GetCorner(f, 2);
      for (core::Mesh* m : {&c.part, &c.oracle}) {
        if (m == &c.part && (a.x + b.x + d.x) / 3 > 32 + 0.95 * 4.5) {
          removed += 1;
          continue;
        }
        const int v = m->GetVertexCount();
        m->AddVertex(a);
        m->AddVertex(d);
        m->AddVertex(b);
        m->AddFace(v, v + 1, v + 2);
      }
    }
    EXPECT_GT(removed, 0);
    cases.push_back(std::move(c));
  }
  // Sheets that cross a part's side, lie beside it or float in its cavity,
  // coarse as CAD writes them, facing either way.
  for (bool flip : {false, true}) {
    const std::string facing = flip ? " (flipped)" : "";
    const core::Mesh slab = slicetest::Box(2, 2, 0, 22, 22, 1);
    Case u{"U crossing a slab's side" + facing, slab, slab};
    AddCoarseSheet(u.part, {{16, 8, 0}, {26, 8, 0}, {26, 16, 0}, {16, 16, 0}}, 0, 1, flip);
    cases.push_back(std::move(u));
    Case l{"L crossing a slab's side" + facing, slab, slab};
    AddCoarseSheet(l.part, {{16, 8, 0}, {26, 8, 0}, {26, 16, 0}}, 0, 1, flip);
    cases.push_back(std::move(l));
    const core::Mesh small = slicetest::Box(2, 2, 0, 12, 12, 1);
    Case beside{"L 18 mm beside a box" + facing, small, small};
    AddCoarseSheet(beside.part, {{30, 10, 0}, {48, 10, 0}, {48, 28, 0}}, 0, 1, flip);
    cases.push_back(std::move(beside));
    Case sealed{"L in a sealed cavity" + facing, slicetest::Box(2, 2, 0, 22, 22, 4), {}};
    AddBox(sealed.part, 6, 6, 1, 18, 18, 3, true);
    sealed.oracle = sealed.part;
    AddCoarseSheet(sealed.part, {{8, 8, 0}, {16, 8, 0}, {16, 16, 0}}, 1.5, 2.5, flip);
    cases.push_back(std::move(sealed));
    Case fin{"fin through a wall" + facing, slicetest::Box(2, 2, 0, 22, 22, 2), slicetest::Box(2, 2, 0, 22, 22, 2)};
    AddCoarseSheet(fin.part, {{17, 12, 0}, {24, 12, 0}, {26, 14, 0}}, 0.5, 1.5, flip);
    cases.push_back(std::move(fin));
  }
  {
    // An uncapped tube facing its axis inside a box: a cavity skin torn at
    // both ends, which leaves the cavity empty.
    Case tube{"lying tube facing in", slicetest::Box(2, 2, 0, 22, 22, 4), slicetest::Box(2, 2, 0, 22, 22, 4)};
    LyingTube(tube.part, true, false);
    LyingTube(tube.oracle, true, true);
    cases.push_back(std::move(tube));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const auto expected = LayerImages(c.oracle, "winding_oracle" + std::to_string(i));
    const auto got = LayerImages(c.part, "winding" + std::to_string(i));
    ASSERT_FALSE(expected.empty()) << c.name;
    ASSERT_EQ(got.size(), expected.size()) << c.name;
    long long litExpected = 0, litGot = 0;
    int wrong = 0;
    for (const auto& [name, want] : expected) {
      const std::vector<char>& have = got.at(name);
      long long both = 0, either = 0;
      for (size_t k = 0; k < want.size(); ++k) {
        both += want[k] && have[k];
        either += want[k] || have[k];
        litExpected += want[k];
        litGot += have[k];
      }
      const int layer = std::stoi(name.substr(1, 6));
      const double z = (layer - 0.5) * 0.05;  // images count from 1
      if (z >= c.tear0 && z <= c.tear1) continue;
      const double iou = either ? double(both) / double(either) : 1.0;
      if (iou < 0.99 && ++wrong <= 3) ADD_FAILURE() << c.name << " " << name << ": IoU " << iou;
    }
    EXPECT_EQ(wrong, 0) << c.name << ": layers below IoU 0.99";
    EXPECT_NEAR(double(litGot), double(litExpected), 0.005 * double(litExpected)) << c.name;
  }
  // The same layers on one thread.
  EXPECT_TRUE(LayerImages(cases[1].part, "winding_serial", false, 1) == LayerImages(cases[1].part, "winding_four"));
  // A short uncapped tube alone encloses no point by half: nothing prints,
  // and a job without a layer image fails.
  core::Mesh tube;
  AddBox(tube, 8, 8, 0, 16, 16, 4, false, true);
  EXPECT_TRUE(LayerImages(tube, "winding_lone_tube").empty());
  unsetenv(printing::kArchivePassphraseEnv);
}

}  // namespace
