// The solid checks of dense and surface meshes and the writer's clean-up of
// quantised rows, against plain serial forms of the same rules, at one and
// at sixteen threads.
#include <gtest/gtest.h>

#include <CGAL/Polygon_mesh_processing/self_intersections.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/thread_setting.h"
#include "core/io/mesh_convert.h"
#include "core/io/surface_mesh.h"
#include "core/mesh/mesh.h"
#include "core/mesh/solid_check.h"
#include "tests/tools/model_ops/fixtures.h"
#include "tools/model_ops/mesh/merge_duplicate_vertices.h"
#include "tools/model_ops/mesh/mesh_solid_check.h"

namespace model_ops {
namespace {

using model_ops_test::Mesh;
using SurfaceMesh = ModelConvert::SurfaceMesh;
using FaceIndex = SurfaceMesh::Face_index;

using test_common::ThreadSetting;

constexpr int kThreadCounts[] = {1, 16};

// Every face with corners of its own, at the same points.
Mesh Soup(const Mesh& m) {
  Mesh soup;
  soup.V.resize(3 * m.F.rows(), 3);
  soup.F.resize(m.F.rows(), 3);
  for (Eigen::Index f = 0; f < m.F.rows(); ++f)
    for (int k = 0; k < 3; ++k) {
      soup.V.row(3 * f + k) = m.V.row(m.F(f, k));
      soup.F(f, k) = static_cast<int>(3 * f + k);
    }
  return soup;
}

Mesh Flipped(Mesh m, Eigen::Index f) {
  std::swap(m.F(f, 1), m.F(f, 2));
  return m;
}

Mesh WithoutFace(Mesh m, Eigen::Index f) {
  m.F.row(f) = m.F.row(m.F.rows() - 1);
  m.F.conservativeResize(m.F.rows() - 1, 3);
  return m;
}

// A level-6 icosphere: 81,920 faces, enough for every loop to run in parallel.
Mesh BigSphere() { return model_ops_test::Sphere(5.0, 6, {1.25, -0.5, 3.0}); }

// The check as first built: core::CheckSolid on a copy welded by
// MergeDuplicateVertices.
bool WeldedCopyIsSolid(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  if (!V.allFinite()) return false;
  if (F.rows() == 0) return true;
  if (F.cols() != 3) return false;
  Eigen::MatrixXd W = V;
  Eigen::MatrixXi G = F;
  MergeDuplicateVertices(W, G, 0.0);
  if ((G.array() < 0).any() || (G.array() >= W.rows()).any()) return false;
  core::Mesh mesh;
  ModelConvert::AppendVFToMesh(W, G, mesh);
  return core::CheckSolid(mesh).IsSolid();
}

TEST(IsSolidMesh, SameVerdictsAsTheWeldedCopyAtAnyThreadCount) {
  const Mesh cube = model_ops_test::Cube(2.0, {0.5, -0.25, 1.0});
  const Mesh sphere = BigSphere();
  Mesh nan = cube, inf = cube, outside = cube, negative = cube, degenerate = cube, doubled = cube;
  nan.V(3, 0) = std::nan("");
  inf.V(5, 2) = std::numeric_limits<double>::infinity();
  outside.F(4, 1) = 8;
  negative.F(4, 1) = -1;
  degenerate.F(7, 2) = degenerate.F(7, 0);
  doubled.F.conservativeResize(13, 3);
  doubled.F.row(12) = cube.F.row(0);
  // Two cubes sharing one corner (pinched: still closed and manifold by
  // edges) and two sharing one edge (four faces at it).
  const Mesh pinched = model_ops_test::Join(cube, model_ops_test::Cube(2.0, {2.5, 1.75, 3.0}));
  const Mesh edge = model_ops_test::Join(cube, model_ops_test::Cube(2.0, {2.5, 1.75, 1.0}));
  // The corners at zero written as -0 in some faces of the soup: they weld.
  Mesh zeros = Soup(model_ops_test::Box({0, 0, 0}, {1, 1, 1}));
  for (Eigen::Index r = 0; r < zeros.V.rows(); r += 2)
    for (int c = 0; c < 3; ++c)
      if (zeros.V(r, c) == 0.0) zeros.V(r, c) = -0.0;
  // Far out, the volume overflows: not finite, not a solid.
  Mesh huge = cube;
  huge.V *= 1e300;
  // A flat square, both sides: closed and manifold, no volume.
  Mesh flat;
  flat.V.resize(4, 3);
  flat.V << 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0;
  flat.F.resize(4, 3);
  flat.F << 0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2;
  Mesh inverted = sphere;
  inverted.F.col(1).swap(inverted.F.col(2));
  Mesh sphereFolded = Soup(sphere);
  sphereFolded.V.row(3 * 40000 + 1) = sphereFolded.V.row(3 * 40000);  // an edge collapsed to a point
  Mesh fourColumns = cube;
  fourColumns.V.conservativeResize(Eigen::NoChange, 4);
  fourColumns.V.col(3).setZero();
  const Mesh none{Eigen::MatrixXd(0, 3), Eigen::MatrixXi(0, 3)};
  const Mesh noRows{Eigen::MatrixXd(0, 3), cube.F};
  struct Case {
    const char* name;
    Mesh mesh;
    bool solid;
  };
  const std::vector<Case> cases = {
      {"cube", cube, true},
      {"cube soup", Soup(cube), true},
      {"open", WithoutFace(cube, 3), false},
      {"flipped face", Flipped(cube, 4), false},
      {"inside out", Flipped(Flipped(cube, 0), 1), false},
      {"doubled face", doubled, false},
      {"repeated corner", degenerate, false},
      {"NaN", nan, false},
      {"infinite", inf, false},
      {"corner past the rows", outside, false},
      {"negative corner", negative, false},
      {"pinched at a corner", pinched, true},
      {"touching along an edge", edge, false},
      {"-0 and +0", zeros, true},
      {"volume overflows", huge, false},
      {"flat, both sides", flat, false},
      {"four columns", fourColumns, true},
      {"empty", none, true},
      {"faces without rows", noRows, false},
      {"big sphere", sphere, true},
      {"big sphere soup", Soup(sphere), true},
      {"big sphere inside out", inverted, false},
      {"big sphere, a hole", WithoutFace(Soup(sphere), 777), false},
      {"big sphere, a flipped face", Flipped(Soup(sphere), 50000), false},
      {"big sphere soup, an edge collapsed", sphereFolded, false},
  };
  for (const int threads : kThreadCounts) {
    ThreadSetting setting(threads);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(threads) + " threads");
      EXPECT_EQ(IsSolidMesh(c.mesh.V, c.mesh.F), c.solid);
      if (c.mesh.V.cols() == 3) {
        EXPECT_EQ(WeldedCopyIsSolid(c.mesh.V, c.mesh.F), c.solid);
      }
    }
  }
}

// CheckSurfaceSolid as first built: one thread, welded ids by a full sort,
// the directed edges and their reverses sorted and compared.
SurfaceSolidCheck SerialSurfaceCheck(const SurfaceMesh& mesh, const std::function<bool(FaceIndex)>& leaveOut) {
  using Point = ModelConvert::Point;
  SurfaceSolidCheck check;
  check.faceCount = mesh.number_of_faces();
  if (leaveOut)
    for (auto f : mesh.faces()) check.faceCount -= leaveOut(f) ? 1 : 0;
  std::vector<uint32_t> order;
  for (auto v : mesh.vertices()) {
    const Point& p = mesh.point(v);
    if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || !std::isfinite(p.z())) check.finite = false;
    order.push_back(static_cast<uint32_t>(v.idx()));
  }
  if (!check.finite) return check;
  auto point = [&](uint32_t i) -> const Point& { return mesh.point(SurfaceMesh::Vertex_index(i)); };
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const Point &p = point(a), &q = point(b);
    if (p.x() != q.x()) return p.x() < q.x();
    if (p.y() != q.y()) return p.y() < q.y();
    if (p.z() != q.z()) return p.z() < q.z();
    return a < b;
  });
  std::vector<uint32_t> weld(mesh.num_vertices(), 0);
  for (size_t i = 0; i < order.size(); ++i)
    weld[order[i]] = (i > 0 && point(order[i]) == point(order[i - 1])) ? weld[order[i - 1]] : order[i];
  std::vector<uint64_t> forward, backward;
  bool haveOrigin = false;
  Point origin;
  double volume = 0.0;
  for (auto f : mesh.faces()) {
    if (leaveOut && leaveOut(f)) continue;
    auto h = mesh.halfedge(f);
    for (auto g : CGAL::halfedges_around_face(h, mesh)) {
      if (mesh.is_border(mesh.opposite(g))) check.closed = false;
      const uint32_t a = weld[mesh.source(g).idx()], b = weld[mesh.target(g).idx()];
      if (a == b) {
        check.balanced = false;
        continue;
      }
      forward.push_back(static_cast<uint64_t>(a) << 32 | b);
      backward.push_back(static_cast<uint64_t>(b) << 32 | a);
    }
    const Point& p = mesh.point(mesh.source(h));
    if (!haveOrigin) {
      origin = p;
      haveOrigin = true;
    }
    volume += CGAL::volume(origin, p, mesh.point(mesh.target(h)), mesh.point(mesh.target(mesh.next(h))));
  }
  check.signedVolume = volume;
  std::sort(forward.begin(), forward.end());
  std::sort(backward.begin(), backward.end());
  if (forward != backward) check.balanced = false;
  return check;
}

SurfaceMesh AsSurfaceMesh(const Mesh& m) {
  SurfaceMesh mesh;
  for (Eigen::Index r = 0; r < m.V.rows(); ++r) mesh.add_vertex(ModelConvert::Point(m.V(r, 0), m.V(r, 1), m.V(r, 2)));
  for (Eigen::Index f = 0; f < m.F.rows(); ++f) {
    const FaceIndex face = mesh.add_face(SurfaceMesh::Vertex_index(m.F(f, 0)), SurfaceMesh::Vertex_index(m.F(f, 1)),
                                         SurfaceMesh::Vertex_index(m.F(f, 2)));
    EXPECT_NE(face, SurfaceMesh::null_face()) << "fixture face " << f;
  }
  return mesh;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

TEST(CheckSurfaceSolid, SameFieldsAsTheSerialCheckAtAnyThreadCount) {
  const Mesh cube = model_ops_test::Cube(2.0, {0.5, -0.25, 1.0});
  const Mesh sphere = BigSphere();
  // Two cubes along one edge, each its own component with its own vertices:
  // four faces at the edge, two each way.
  const Mesh edge = model_ops_test::Join(cube, model_ops_test::Cube(2.0, {2.5, 1.75, 1.0}));
  SurfaceMesh quads;
  {
    std::vector<SurfaceMesh::Vertex_index> v;
    for (Eigen::Index r = 0; r < cube.V.rows(); ++r)
      v.push_back(quads.add_vertex(ModelConvert::Point(cube.V(r, 0), cube.V(r, 1), cube.V(r, 2))));
    for (const auto& q : std::vector<std::array<int, 4>>{
             {0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}})
      EXPECT_NE(quads.add_face(v[q[0]], v[q[1]], v[q[2]], v[q[3]]), SurfaceMesh::null_face());
  }
  SurfaceMesh nan = AsSurfaceMesh(cube);
  nan.point(SurfaceMesh::Vertex_index(2)) = ModelConvert::Point(0, std::nan(""), 0);
  // A corner moved onto another corner of its face: an edge of two
  // vertices at one point.
  Mesh collapsed = Soup(cube), collapsedClosed = cube;
  collapsed.V.row(7) = collapsed.V.row(8);
  collapsedClosed.V.row(7) = collapsedClosed.V.row(6);
  // Removed faces and vertices left in place (garbage): the sphere with
  // holes; the sphere with a vertex removed and its faces merged into one
  // polygon, the removed vertex at NaN.
  SurfaceMesh holed = AsSurfaceMesh(sphere);
  for (const uint32_t f : {10u, 20000u, 60001u}) CGAL::Euler::remove_face(holed.halfedge(FaceIndex(f)), holed);
  ASSERT_TRUE(holed.has_garbage());
  SurfaceMesh garbageNaN = AsSurfaceMesh(sphere);
  {
    const auto h = garbageNaN.halfedge(FaceIndex(5));
    const auto corner = garbageNaN.target(h);
    CGAL::Euler::remove_center_vertex(h, garbageNaN);
    garbageNaN.point(corner) = ModelConvert::Point(std::nan(""), 0, 0);
    ASSERT_TRUE(garbageNaN.is_removed(corner));
  }
  const SurfaceMesh sphereMesh = AsSurfaceMesh(sphere);
  // Kept fragments: a second shell left out of the check, or every
  // third face of the sphere.
  const SurfaceMesh twoShells = AsSurfaceMesh(model_ops_test::Join(sphere, cube));
  const auto cubePart = [](FaceIndex f) { return f.idx() >= 81920; };
  const auto everyThird = [](FaceIndex f) { return f.idx() % 3 == 0; };
  Mesh inverted = sphere;
  inverted.F.col(1).swap(inverted.F.col(2));
  struct Case {
    const char* name;
    SurfaceMesh mesh;
    std::function<bool(FaceIndex)> leaveOut;
    bool finite, closed, balanced;
    int volumeSign;  // kAnySign: not given by construction
  };
  constexpr int kAnySign = 2;
  const std::vector<Case> cases = {
      {"empty", SurfaceMesh(), {}, true, true, true, 0},
      {"cube", AsSurfaceMesh(cube), {}, true, true, true, 1},
      {"cube soup", AsSurfaceMesh(Soup(cube)), {}, true, false, true, 1},
      {"cube soup, a face flipped", AsSurfaceMesh(Flipped(Soup(cube), 5)), {}, true, false, false, 1},
      {"open cube", AsSurfaceMesh(WithoutFace(cube, 2)), {}, true, false, false, 1},
      {"touching along an edge", AsSurfaceMesh(edge), {}, true, true, true, 1},
      {"quads", quads, {}, true, true, true, kAnySign},
      {"NaN", nan, {}, false, true, true, 0},
      {"collapsed edge", AsSurfaceMesh(collapsed), {}, true, false, false, 1},
      {"closed, an edge collapsed", AsSurfaceMesh(collapsedClosed), {}, true, true, false, 1},
      {"big sphere", sphereMesh, {}, true, true, true, 1},
      {"big sphere inside out", AsSurfaceMesh(inverted), {}, true, true, true, -1},
      {"big sphere soup", AsSurfaceMesh(Soup(sphere)), {}, true, false, true, 1},
      {"big sphere soup, a face flipped", AsSurfaceMesh(Flipped(Soup(sphere), 33333)), {}, true, false, false, 1},
      {"big sphere, removed faces", holed, {}, true, false, false, 1},
      {"big sphere, a hexagon and NaN at a removed vertex", garbageNaN, {}, true, true, true, 1},
      {"sphere and a cube left out", twoShells, cubePart, true, true, true, 1},
      {"big sphere, every third face left out", sphereMesh, everyThird, true, true, false, 1},
  };
  for (const Case& c : cases) {
    const SurfaceSolidCheck serial = SerialSurfaceCheck(c.mesh, c.leaveOut);
    for (const int threads : kThreadCounts) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(threads) + " threads");
      ThreadSetting setting(threads);
      const SurfaceSolidCheck check = CheckSurfaceSolid(c.mesh, c.leaveOut);
      EXPECT_EQ(check.finite, c.finite);
      EXPECT_EQ(check.closed, c.closed);
      EXPECT_EQ(check.balanced, c.balanced);
      if (c.volumeSign != kAnySign) {
        EXPECT_EQ(check.signedVolume > 0 ? 1 : check.signedVolume < 0 ? -1 : 0, c.volumeSign);
      }
      EXPECT_EQ(check.finite, serial.finite);
      EXPECT_EQ(check.closed, serial.closed);
      EXPECT_EQ(check.balanced, serial.balanced);
      EXPECT_EQ(check.faceCount, serial.faceCount);
      EXPECT_TRUE(SameBits(check.signedVolume, serial.signedVolume)) << check.signedVolume << " " << serial.signedVolume;
    }
  }
}

// The clean-up as first built, for rows that quantise to Q: rows welded onto
// the first row equal on Q, faces with two equal
// corners dropped, coincident faces of opposite windings cancelled in pairs
// (first with first, in face order), the rows left unused dropped.
Mesh SerialCleanUp(const Mesh& m, const Eigen::MatrixXd& Q) {
  std::map<std::array<double, 3>, int> firstAt;
  std::vector<int> first(static_cast<size_t>(m.V.rows()));
  for (Eigen::Index r = 0; r < m.V.rows(); ++r)
    first[r] = firstAt.emplace(std::array<double, 3>{Q(r, 0), Q(r, 1), Q(r, 2)}, static_cast<int>(r)).first->second;
  std::vector<std::array<int, 3>> faces;
  for (Eigen::Index f = 0; f < m.F.rows(); ++f) {
    const std::array<int, 3> t{first[m.F(f, 0)], first[m.F(f, 1)], first[m.F(f, 2)]};
    if (t[0] != t[1] && t[1] != t[2] && t[0] != t[2]) faces.push_back(t);
  }
  std::map<std::array<int, 3>, std::pair<std::vector<size_t>, std::vector<size_t>>> byCorners;
  for (size_t f = 0; f < faces.size(); ++f) {
    std::array<int, 3> key = faces[f];
    const int low = static_cast<int>(std::min_element(key.begin(), key.end()) - key.begin());
    std::rotate(key.begin(), key.begin() + low, key.end());
    const bool even = key[1] < key[2];
    if (!even) std::swap(key[1], key[2]);
    (even ? byCorners[key].first : byCorners[key].second).push_back(f);
  }
  std::vector<bool> drop(faces.size(), false);
  for (const auto& [key, sides] : byCorners)
    for (size_t p = 0; p < std::min(sides.first.size(), sides.second.size()); ++p)
      drop[sides.first[p]] = drop[sides.second[p]] = true;
  std::vector<int> number(first.size(), -1);
  std::vector<std::array<int, 3>> kept;
  for (size_t f = 0; f < faces.size(); ++f)
    if (!drop[f]) kept.push_back(faces[f]);
  for (const auto& t : kept)
    for (int v : t) number[v] = 0;
  Mesh out;
  int rows = 0;
  for (int& n : number)
    if (n == 0) n = rows++;
  out.V.resize(rows, 3);
  for (size_t r = 0; r < number.size(); ++r)
    if (number[r] >= 0) out.V.row(number[r]) = m.V.row(static_cast<Eigen::Index>(r));
  out.F.resize(static_cast<Eigen::Index>(kept.size()), 3);
  for (size_t f = 0; f < kept.size(); ++f)
    for (int k = 0; k < 3; ++k) out.F(static_cast<Eigen::Index>(f), k) = number[kept[f][k]];
  return out;
}

// A block of n x n x n unit cubes, each with its own eight corners and one
// face more with two equal corners: welded, the faces between cubes cancel in
// pairs, the extra faces go, and the block's outer surface is left.
Mesh CubeBlock(int n) {
  Mesh m;
  const int cubes = n * n * n;
  m.V.resize(8 * cubes, 3);
  m.F.resize(13 * cubes, 3);
  int c = 0;
  for (int x = 0; x < n; ++x)
    for (int y = 0; y < n; ++y)
      for (int z = 0; z < n; ++z, ++c) {
        const Mesh box = model_ops_test::Box({double(x), double(y), double(z)}, {x + 1.0, y + 1.0, z + 1.0});
        m.V.middleRows(8 * c, 8) = box.V;
        m.F.middleRows(13 * c, 12) = box.F.array() + 8 * c;
        m.F.row(13 * c + 12) << 8 * c, 8 * c + 1, 8 * c;
      }
  return m;
}

TEST(MakeSolidAsWritten, BlockOfCubesCleansAsTheSerialRulesAtAnyThreadCount) {
  const int n = 16;  // 53,248 faces
  const Mesh block = CubeBlock(n);
  const Mesh expected = SerialCleanUp(block, PositionsAsWritten(block.V, block.F, 22));
  ASSERT_EQ(expected.F.rows(), 12 * n * n);
  ASSERT_EQ(expected.V.rows(), (n + 1) * (n + 1) * (n + 1) - (n - 1) * (n - 1) * (n - 1));
  for (const int threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    ThreadSetting setting(threads);
    Eigen::MatrixXd V = block.V;
    Eigen::MatrixXi F = block.F;
    ASSERT_TRUE(MakeSolidAsWritten(V, F, 22));
    EXPECT_EQ(V, expected.V);
    EXPECT_EQ(F, expected.F);
    EXPECT_TRUE(model_ops_test::ClosedManifold(F));
    EXPECT_NEAR(model_ops_test::SignedVolume(V, F), n * n * n, 1e-9 * n * n * n);
  }
}

// Face 4 of a cube again with each winding, another corner first: the
// first face of each winding cancel (face 4 and its reverse), and the copy
// that comes last takes face 4's place.
TEST(MakeSolidAsWritten, CoincidentFacesCancelFirstWithFirst) {
  Mesh m = model_ops_test::Cube(2.0);
  ASSERT_EQ(m.F.row(4), Eigen::RowVector3i(0, 1, 4));
  m.F.conservativeResize(14, 3);
  m.F.row(12) << 1, 0, 4;  // reversed
  m.F.row(13) << 1, 4, 0;  // as face 4
  const Mesh expected = SerialCleanUp(m, PositionsAsWritten(m.V, m.F, 22));
  ASSERT_EQ(expected.F.rows(), 12);
  ASSERT_EQ(expected.F.row(11), Eigen::RowVector3i(1, 4, 0));
  Eigen::MatrixXd V = m.V;
  Eigen::MatrixXi F = m.F;
  ASSERT_TRUE(MakeSolidAsWritten(V, F, 22));
  EXPECT_EQ(V, expected.V);
  EXPECT_EQ(F, expected.F);
}

// The crossing pairs of (V, F), CGAL's self-intersection test on the mesh
// of the rows.
std::vector<std::pair<int, int>> CgalCrossings(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  SurfaceMesh mesh;
  std::size_t refused = 0;
  EXPECT_EQ(ModelConvert::AddVFToSurfaceMesh(V, F, mesh, refused), 0);
  EXPECT_EQ(refused, 0u);
  std::vector<std::pair<FaceIndex, FaceIndex>> found;
  CGAL::Polygon_mesh_processing::self_intersections<CGAL::Sequential_tag>(mesh, std::back_inserter(found));
  std::vector<std::pair<int, int>> pairs;
  for (const auto& [f, g] : found)
    pairs.emplace_back(std::min<int>(f.idx(), g.idx()), std::max<int>(f.idx(), g.idx()));
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// Positions Q of the rows V that are no rounding of them: the check must
// still say whether Q makes a crossing that V does not have, whichever rows
// stay where they are (those are spared the search), against CGAL on both.
TEST(NoNewCrossingsAsWritten, NewCrossingsOnlyWhereRowsMoveAgainstCgal) {
  const Mesh sphere = model_ops_test::Sphere(10.0, 3);  // 1,280 faces
  auto pushedThrough = [](Eigen::MatrixXd V, std::initializer_list<int> rows) {
    for (const int r : rows) V.row(r) *= -1.5;  // out through the far side
    return V;
  };
  Eigen::MatrixXd jittered = sphere.V;
  std::mt19937 random(3);
  std::uniform_real_distribution<double> tiny(-1e-4, 1e-4);
  for (Eigen::Index r = 0; r < jittered.rows(); r += 3)
    for (int c = 0; c < 3; ++c) jittered(r, c) += tiny(random);
  const Eigen::MatrixXd folded = pushedThrough(sphere.V, {7});
  Eigen::MatrixXd foldedNudged = folded;  // the fold's own row moved a little: the same pairs or others
  foldedNudged.row(7) *= 1.01;
  struct Case {
    const char* name;
    Eigen::MatrixXd V, Q;
    bool noNew;
  };
  const Case cases[] = {
      {"nothing moves", sphere.V, sphere.V, true},
      {"a third of the rows move a little", sphere.V, jittered, true},
      {"a row moves through the far side", sphere.V, pushedThrough(sphere.V, {7}), false},
      {"a fold that does not move", folded, folded, true},
      {"a fold that does not move, another row moves through", folded, pushedThrough(folded, {100}), false},
      {"a fold that does not move, others move a little", folded, pushedThrough(jittered, {7}), true},
      {"a fold whose row moves", folded, foldedNudged, CgalCrossings(folded, sphere.F) == CgalCrossings(foldedNudged, sphere.F)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::pair<int, int>> given = CgalCrossings(c.V, sphere.F), quantised = CgalCrossings(c.Q, sphere.F);
    std::vector<std::pair<int, int>> made;
    std::set_difference(quantised.begin(), quantised.end(), given.begin(), given.end(), std::back_inserter(made));
    EXPECT_EQ(made.empty(), c.noNew);
    for (const int threads : kThreadCounts) {
      ThreadSetting setting(threads);
      EXPECT_EQ(NoNewCrossingsAsWritten(c.V, c.Q, sphere.F), made.empty());
    }
  }
}

}  // namespace
}  // namespace model_ops
