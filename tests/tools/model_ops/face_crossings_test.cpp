// The crossing-face search against CGAL's self-intersection test on the same
// mesh: the same pairs, at any thread count.
#include <gtest/gtest.h>

#include <CGAL/Polygon_mesh_processing/self_intersections.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/thread_setting.h"
#include "tests/tools/model_ops/repair_fixtures.h"
#include "tools/model_ops/mesh/face_crossings.h"

namespace model_ops {
namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using repair_fixtures::Soup;
using Point = ModelConvert::Point;
using Mesh = ModelConvert::SurfaceMesh;

std::vector<FacePair> Oracle(const Mesh& mesh) {
  std::vector<FacePair> pairs;
  PMP::self_intersections<CGAL::Sequential_tag>(mesh, std::back_inserter(pairs));
  for (auto& p : pairs) {
    if (p.second < p.first) std::swap(p.first, p.second);
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// The soup as rows: points P, faces G.
void Rows(const Soup& soup, Eigen::MatrixXd& P, Eigen::MatrixXi& G) {
  P.resize(static_cast<Eigen::Index>(soup.points.size()), 3);
  for (std::size_t v = 0; v < soup.points.size(); ++v)
    P.row(static_cast<Eigen::Index>(v)) << soup.points[v].x(), soup.points[v].y(), soup.points[v].z();
  G.resize(static_cast<Eigen::Index>(soup.tris.size()), 3);
  for (std::size_t f = 0; f < soup.tris.size(); ++f)
    for (int k = 0; k < 3; ++k) G(static_cast<Eigen::Index>(f), k) = static_cast<int>(soup.tris[f][static_cast<std::size_t>(k)]);
}

std::vector<std::pair<int, int>> AsRows(const std::vector<FacePair>& pairs) {
  std::vector<std::pair<int, int>> rows;
  for (const auto& [f, g] : pairs) rows.emplace_back(static_cast<int>(f.idx()), static_cast<int>(g.idx()));
  return rows;
}

using test_common::ThreadSetting;

// An icosphere whose radius varies with position, with `folds` corners
// pushed through the far side (their faces cross many others).
Soup BumpySphere(int levels, int folds) {
  Soup s;
  s.AddIcosphere(Point(0, 0, 0), 10, levels);
  for (Point& p : s.points) {
    const double r = 1 + 0.05 * std::sin(3 * p.x()) * std::cos(2 * p.y());
    p = Point(p.x() * r, p.y() * r, p.z() * r);
  }
  for (int k = 0; k < folds; ++k) {
    Point& p = s.points[(k * 7919) % s.points.size()];
    p = Point(-0.6 * p.x(), -0.6 * p.y(), -0.6 * p.z());
  }
  return s;
}

// Triangles of every size (tiny to spanning the whole cloud) at random
// places, each with its own corners, plus copies of a few of them.
Soup RandomTriangles(int n, unsigned seed) {
  Soup s;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> at(0, 20), unit(-1, 1), scale(-3, 1.2);
  for (int i = 0; i < n; ++i) {
    const Point c(at(random), at(random), at(random));
    const double size = std::pow(10.0, scale(random));
    Point q[3];
    for (Point& p : q) p = Point(c.x() + size * unit(random), c.y() + size * unit(random), c.z() + size * unit(random));
    s.AddTriangle(q[0], q[1], q[2]);
    if (i % 50 == 0) s.AddTriangle(q[0], q[1], q[2]);
  }
  return s;
}

// A closed part with one flat face finely triangulated, as the flat base of a
// scan or a cut: an n x n lattice patch o + i a + j b (exact in doubles, so
// every point of it is exactly in one plane) closed by a cone from `apex`
// over its rim. Each of `moves` lattice points (i, j, di, dj) is moved within
// the plane to o + (i + di) a + (j + dj) b, folding the patch over itself.
Soup FlatPatchCone(int n, const Point& o, const Point& a, const Point& b, const Point& apex,
                   const std::vector<std::array<double, 4>>& moves) {
  Soup s;
  auto at = [&](double i, double j) {
    return Point(o.x() + i * a.x() + j * b.x(), o.y() + i * a.y() + j * b.y(), o.z() + i * a.z() + j * b.z());
  };
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) s.points.push_back(at(i, j));
  for (const auto& m : moves) s.points[static_cast<std::size_t>(m[0] * (n + 1) + m[1])] = at(m[0] + m[2], m[1] + m[3]);
  auto id = [&](int i, int j) { return static_cast<uint32_t>(i * (n + 1) + j); };
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      // Diagonals alternate, so that lattice points have fans of 4 and 8.
      if ((i + j) % 2 == 0) {
        s.tris.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
        s.tris.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
      } else {
        s.tris.push_back({id(i, j), id(i + 1, j), id(i, j + 1)});
        s.tris.push_back({id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
      }
    }
  }
  // The rim, walked as the patch's faces run it (i up, then j up, i down,
  // j down); each cone face runs its edge the other way.
  std::vector<uint32_t> rim;
  for (int i = 0; i < n; ++i) rim.push_back(id(i, 0));
  for (int j = 0; j < n; ++j) rim.push_back(id(n, j));
  for (int i = n; i > 0; --i) rim.push_back(id(i, n));
  for (int j = n; j > 0; --j) rim.push_back(id(0, j));
  const auto top = static_cast<uint32_t>(s.points.size());
  s.points.push_back(apex);
  for (std::size_t k = 0; k < rim.size(); ++k) s.tris.push_back({rim[(k + 1) % rim.size()], rim[k], top});
  return s;
}

// Triangles with corners of their own on the lattice of one tilted plane
// (small integer steps, so that corners fall on each other's edges and
// corners, and edges run along each other).
Soup CoplanarTriangles(int count, unsigned seed) {
  Soup s;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> step(0, 6);
  const Point a(1, 1, -1), b(2, -1, 0);  // the plane x + 2y + 3z = 0
  auto at = [&](int i, int j) { return Point(i * a.x() + j * b.x(), i * a.y() + j * b.y(), i * a.z() + j * b.z()); };
  while (static_cast<int>(s.tris.size()) < count) {
    const int c[6] = {step(random), step(random), step(random), step(random), step(random), step(random)};
    if ((c[2] - c[0]) * (c[5] - c[1]) - (c[4] - c[0]) * (c[3] - c[1]) == 0) continue;  // a segment
    s.AddTriangle(at(c[0], c[1]), at(c[2], c[3]), at(c[4], c[5]));
  }
  return s;
}

TEST(FaceCrossings, SamePairsAsCgalOnEveryFixture) {
  Soup crossingBoxes;
  crossingBoxes.AddCube(0, 0, 0, 10);
  crossingBoxes.AddCube(5, 5, 5, 10);
  Soup coincident;  // boxes overlapping in half: faces in common planes
  coincident.AddBox(0, 0, 0, 10, 10, 10);
  coincident.AddBox(5, 0, 0, 15, 10, 10);
  Soup sharedFace;  // the face x = 10 of both, split on different diagonals
  sharedFace.AddBox(0, 0, 0, 10, 10, 10);
  sharedFace.AddBox(10, 0, 0, 20, 10, 10);
  Soup edgeTouching;  // corners of their own: touching counts, only shared corners are exempt
  edgeTouching.AddCube(0, 0, 0, 10);
  edgeTouching.AddCube(10, 10, 0, 10);
  Soup apart;
  apart.AddCube(0, 0, 0, 10);
  apart.AddCube(20, 0, 0, 10);
  Soup folded;  // a flat fan whose last corner lies back over its first face
  folded.points = {Point(0, 0, 0), Point(10, 0, 0), Point(10, 10, 0), Point(0, 10, 0), Point(6, 2, 0)};
  folded.tris = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}};
  Soup crossingCorner;  // two faces around one corner, the far edge of one through the other
  crossingCorner.points = {Point(0, 0, 0), Point(10, 0, 0), Point(0, 10, 0), Point(2, 2, -5), Point(2, 2, 5)};
  crossingCorner.tris = {{0, 1, 2}, {0, 3, 4}};
  Soup degenerate = crossingBoxes;
  degenerate.AddTriangle(Point(1, 1, 1), Point(2, 2, 2), Point(4, 4, 4));
  Soup pierced;  // a fine sphere through one large face: pairs across grid levels
  pierced.AddIcosphere(Point(0, 0, 0), 1, 4);
  pierced.AddTriangle(Point(-50, -50, 0.1), Point(60, -50, 0.1), Point(0, 60, 0.1));
  Soup bumpy = BumpySphere(4, 3);
  Soup random = RandomTriangles(3000, 7);
  // Fans of 600 needles at the poles, a few corners of each pushed across
  // the axis: hundreds of faces meet in the cells at a pole, crossing there.
  Soup needles;
  needles.AddUvSphere(Point(0, 0, 0), 10, 600, 6);
  for (int k = 0; k < 12; ++k) {
    for (const size_t i : {size_t(1 + 50 * k), needles.points.size() - 2 - 50 * k}) {
      Point& p = needles.points[i];
      p = Point(-0.5 * p.x(), -0.5 * p.y(), p.z());
    }
  }

  // Flat patches, on an axis plane and on a tilted one, each folded by
  // points moved within the plane past their neighbours and onto a
  // neighbour's edge (crossings between coplanar faces across an edge,
  // around a corner and apart), and unfolded.
  const std::vector<std::array<double, 4>> folds = {{3, 3, 1.5, 0.5}, {6, 2, -0.5, 1.25}, {8, 8, 0.5, 0}, {5, 9, 0, 2}};
  const Point zero(0, 0, 0), xAxis(1, 0, 0), yAxis(0, 1, 0);
  const Point tiltA(1, 1, -1), tiltB(2, -1, 0);
  Soup flatBase = FlatPatchCone(12, zero, xAxis, yAxis, Point(6, 6, -5), {});
  Soup flatFolded = FlatPatchCone(12, zero, xAxis, yAxis, Point(6, 6, -5), folds);
  Soup tiltedFolded = FlatPatchCone(12, Point(0.5, 0.25, 1), tiltA, tiltB, Point(20, 4, 6), folds);
  Soup coplanarSoup = CoplanarTriangles(400, 11);
  // Coarse CAD faces beside a fine scan: a box of 12 faces and a thin slab
  // through a fine sphere, whose faces reach the coarse faces' cells by the
  // thousand (the pairs of a coarse face are found among them by slabs).
  Soup coarseThroughFine;
  coarseThroughFine.AddIcosphere(Point(0, 0, 0), 10, 5);
  coarseThroughFine.AddBox(-4, -4, -14, 3, 5, -6);
  coarseThroughFine.AddBox(-12, -0.05, -12, 12, 0.05, 12);

  struct Case {
    const char* name;
    const Soup* soup;
    bool crosses;
    bool closed;  // a closed, oriented 2-manifold: searched on its rows too
  };
  const Case cases[] = {
      {"crossing boxes", &crossingBoxes, true, true},   {"coincident faces", &coincident, true, true},
      {"shared face", &sharedFace, true, true},         {"edge-touching boxes", &edgeTouching, true, true},
      {"apart", &apart, false, true},                   {"folded fan", &folded, true, false},
      {"crossing at a corner", &crossingCorner, true, false}, {"degenerate face", &degenerate, true, false},
      {"pierced by a large face", &pierced, true, false}, {"bumpy sphere with folds", &bumpy, true, true},
      {"random triangles", &random, true, false},       {"needle fans with folds", &needles, true, true},
      {"flat base", &flatBase, false, true},            {"flat base folded", &flatFolded, true, true},
      {"tilted flat face folded", &tiltedFolded, true, true}, {"coplanar lattice triangles", &coplanarSoup, true, false},
      {"coarse faces through a fine sphere", &coarseThroughFine, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh mesh = c.soup->ToMesh();
    ASSERT_EQ(mesh.number_of_faces(), c.soup->tris.size());
    const std::vector<FacePair> expected = Oracle(mesh);
    EXPECT_EQ(!expected.empty(), c.crosses);
    EXPECT_EQ(CrossingFaces(mesh), expected);
    Eigen::MatrixXd P;
    Eigen::MatrixXi G;
    Rows(*c.soup, P, G);
    bool manifold = !c.closed;
    const std::vector<std::pair<int, int>> rows = CrossingFacesOfRows(P, G, manifold);
    EXPECT_EQ(manifold, c.closed);
    using RowPairs = std::vector<std::pair<int, int>>;
    EXPECT_EQ(rows, c.closed ? AsRows(expected) : RowPairs());
    // A subset searched alone: only pairs of faces both in it.
    std::vector<Mesh::Face_index> half;
    for (Mesh::Face_index f : mesh.faces()) {
      if (f.idx() % 2 == 0) half.push_back(f);
    }
    std::vector<FacePair> expectedHalf;
    for (const FacePair& p : expected) {
      if (p.first.idx() % 2 == 0 && p.second.idx() % 2 == 0) expectedHalf.push_back(p);
    }
    EXPECT_EQ(CrossingFaces(mesh, half), expectedHalf);
    // First only: the degenerate faces and at most one crossing pair of them.
    const std::vector<FacePair> first = CrossingFaces(mesh, half, true);
    std::vector<FacePair> distinct;
    for (const FacePair& p : first) {
      EXPECT_TRUE(std::binary_search(expectedHalf.begin(), expectedHalf.end(), p));
      if (p.first != p.second) distinct.push_back(p);
    }
    const bool anyDistinct =
        std::any_of(expectedHalf.begin(), expectedHalf.end(), [](const FacePair& p) { return p.first != p.second; });
    EXPECT_EQ(distinct.size(), anyDistinct ? 1u : 0u);
  }
}

// Closed and oriented by its edges but not a 2-manifold: the rows search
// refuses it rather than name pairs of a mesh it cannot stand for.
TEST(FaceCrossings, RowsOfAPinchedOrTurnedSolidAreRefused) {
  Soup pinched;  // two tetrahedra on one shared corner index
  pinched.AddTetrahedron(0, 0, 0, 10);
  pinched.AddTetrahedron(20, 0, 0, 10);
  for (auto& t : pinched.tris)
    for (auto& v : t)
      if (v == 4) v = 0;
  pinched.points[4] = pinched.points[0];
  Soup turned;  // one face of a cube turned: its edges run twice one way
  turned.AddCube(0, 0, 0, 10);
  std::swap(turned.tris[3][0], turned.tris[3][1]);
  Soup repeated;  // a corner repeated in a face of a closed cube
  repeated.AddCube(0, 0, 0, 10);
  repeated.tris[0][1] = repeated.tris[0][0];
  for (const Soup* soup : {&pinched, &turned, &repeated}) {
    Eigen::MatrixXd P;
    Eigen::MatrixXi G;
    Rows(*soup, P, G);
    bool manifold = true;
    EXPECT_TRUE(CrossingFacesOfRows(P, G, manifold).empty());
    EXPECT_FALSE(manifold);
  }
}

TEST(FaceCrossings, SameAtOneAndSixteenThreads) {
  const Mesh mesh = BumpySphere(6, 40).ToMesh();  // 81,920 faces: the parallel path
  std::vector<Mesh::Face_index> faces(mesh.faces().begin(), mesh.faces().end());
  std::vector<FacePair> one, firstOne, many, firstMany;
  Eigen::MatrixXd P;
  Eigen::MatrixXi G;
  Rows(BumpySphere(6, 40), P, G);
  std::vector<std::pair<int, int>> rowsOne, rowsMany;
  bool manifold = false;
  {
    ThreadSetting threads(1);
    one = CrossingFaces(mesh);
    firstOne = CrossingFaces(mesh, faces, true);
    rowsOne = CrossingFacesOfRows(P, G, manifold);
  }
  EXPECT_TRUE(manifold);
  {
    ThreadSetting threads(16);
    many = CrossingFaces(mesh);
    firstMany = CrossingFaces(mesh, faces, true);
    rowsMany = CrossingFacesOfRows(P, G, manifold);
  }
  EXPECT_EQ(rowsOne, AsRows(one));
  EXPECT_EQ(rowsOne, rowsMany);
  EXPECT_EQ(one, Oracle(mesh));
  EXPECT_EQ(one, many);
  EXPECT_EQ(firstOne, firstMany);
  ASSERT_EQ(firstOne.size(), 1u);
}

// The search of a mesh beside an earlier one whose pairs are known (CGAL's):
// rows moved into and out of crossings, an edge collapsed onto its midpoint
// (faces dropped, rows renumbered), two faces traded across an edge, rows and
// faces in another order with some faces' corners turned, everything shifted.
// Every case gives CGAL's pairs of the new mesh, at one and sixteen threads.
TEST(FaceCrossings, BesideAnEarlierMeshSameAsCgal) {
  using RowPairs = std::vector<std::pair<int, int>>;
  Eigen::MatrixXd P, smooth;
  Eigen::MatrixXi G, unused;
  Rows(BumpySphere(4, 3), P, G);  // 5,120 faces, three corners through the far side
  Rows(BumpySphere(4, 0), smooth, unused);
  const RowPairs known = AsRows(Oracle(BumpySphere(4, 3).ToMesh()));
  ASSERT_FALSE(known.empty());
  auto oracle = [](const Eigen::MatrixXd& Q, const Eigen::MatrixXi& F) {
    Soup s;
    for (Eigen::Index v = 0; v < Q.rows(); ++v) s.points.emplace_back(Q(v, 0), Q(v, 1), Q(v, 2));
    for (Eigen::Index f = 0; f < F.rows(); ++f)
      s.tris.push_back({static_cast<uint32_t>(F(f, 0)), static_cast<uint32_t>(F(f, 1)), static_cast<uint32_t>(F(f, 2))});
    return AsRows(Oracle(s.ToMesh()));
  };
  const int fold = 0;  // BumpySphere's first folded corner
  auto pushed = [&](Eigen::MatrixXd Q, int row) {
    Q.row(row) *= -0.6;
    return Q;
  };
  // Face f's edge from corner 0 to corner 1 collapsed onto its midpoint: the
  // higher row goes, the rows after it move down one.
  auto collapsed = [&](Eigen::MatrixXd Q, Eigen::MatrixXi F, int f, Eigen::MatrixXd& QOut, Eigen::MatrixXi& FOut) {
    const int u = std::min(F(f, 0), F(f, 1)), v = std::max(F(f, 0), F(f, 1));
    Q.row(u) = 0.5 * (Q.row(u) + Q.row(v));
    std::vector<Eigen::RowVector3i> kept;
    for (Eigen::Index g = 0; g < F.rows(); ++g) {
      Eigen::RowVector3i t = F.row(g);
      for (int k = 0; k < 3; ++k) t(k) = t(k) == v ? u : t(k) > v ? t(k) - 1 : t(k);
      if (t(0) != t(1) && t(1) != t(2) && t(0) != t(2)) kept.push_back(t);
    }
    FOut.resize(static_cast<Eigen::Index>(kept.size()), 3);
    for (std::size_t g = 0; g < kept.size(); ++g) FOut.row(static_cast<Eigen::Index>(g)) = kept[g];
    QOut.resize(Q.rows() - 1, 3);
    QOut << Q.topRows(v), Q.bottomRows(Q.rows() - v - 1);
  };
  struct Case {
    std::string name;
    Eigen::MatrixXd Q;
    Eigen::MatrixXi F;
  };
  std::vector<Case> cases;
  cases.push_back({"unchanged", P, G});
  {
    Eigen::MatrixXd Q = P;
    Q.row(fold) = smooth.row(fold);
    cases.push_back({"a fold put back", Q, G});
  }
  cases.push_back({"a corner pushed through", pushed(P, 1234), G});
  {
    Case c{"an edge collapsed beside a fold", {}, {}};
    int f = 0;
    while (G(f, 0) != fold && G(f, 1) != fold && G(f, 2) != fold) ++f;
    collapsed(P, G, f, c.Q, c.F);
    cases.push_back(c);
    Case d{"an edge collapsed far from the folds", {}, {}};
    collapsed(pushed(P, 77), G, 4000, d.Q, d.F);
    cases.push_back(d);
  }
  {
    // The cap (a, b, c) and the face (b, a, d) across its edge a-b become
    // (c, a, d) and (c, d, b).
    Eigen::MatrixXi F = G;
    const int a = F(100, 0), b = F(100, 1), c = F(100, 2);
    int g = 0, d = -1;
    for (; g < F.rows(); ++g) {
      for (int k = 0; k < 3; ++k)
        if (F(g, k) == b && F(g, (k + 1) % 3) == a) d = F(g, (k + 2) % 3);
      if (d >= 0) break;
    }
    ASSERT_GE(d, 0);
    F.row(100) << c, a, d;
    F.row(g) << c, d, b;
    Eigen::MatrixXd Q = P;
    Q.row(c) = 0.2 * Q.row(c) + 0.8 * Q.row(d);  // and the new edge's end pulled along it
    cases.push_back({"two faces traded across an edge", Q, F});
  }
  {
    const Eigen::Index n = P.rows(), m = G.rows();
    Eigen::MatrixXd Q = P.colwise().reverse();
    Eigen::MatrixXi F(m, 3);
    for (Eigen::Index f = 0; f < m; ++f) {
      const Eigen::Index from = m - 1 - f;
      const int turn = f % 3 == 0 ? 1 : 0;
      for (int k = 0; k < 3; ++k) F(f, k) = static_cast<int>(n - 1 - G(from, (k + turn) % 3));
    }
    cases.push_back({"rows and faces reversed, some corners turned", pushed(Q, 10), F});
  }
  {
    Eigen::MatrixXd Q = P;
    Q.col(0).array() += 1e-3;
    cases.push_back({"everything shifted", Q, G});
  }
  for (const int threads : {1, 16}) {
    ThreadSetting setting(threads);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " at " + std::to_string(threads));
      const RowPairs expected = oracle(c.Q, c.F);
      const std::optional<RowPairs> pairs = CrossingFacesOfRowsBeside(P, G, [&] { return std::optional(known); }, c.Q, c.F);
      ASSERT_TRUE(pairs.has_value());
      EXPECT_EQ(*pairs, expected);
    }
  }
  const std::vector<int> twins = TwinFaces(P, G, P, G);
  for (std::size_t f = 0; f < twins.size(); ++f) ASSERT_EQ(twins[f], static_cast<int>(f));
  // No answer where the earlier pairs are not known, or where the new faces
  // are no 2-manifold (one face turned).
  EXPECT_FALSE(CrossingFacesOfRowsBeside(P, G, [] { return std::optional<RowPairs>(); }, P, G).has_value());
  Eigen::MatrixXi turned = G;
  std::swap(turned(5, 1), turned(5, 2));
  EXPECT_FALSE(CrossingFacesOfRowsBeside(P, G, [&] { return std::optional(known); }, P, turned).has_value());
}

}  // namespace
}  // namespace model_ops
