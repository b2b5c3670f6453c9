#include "tools/model_ops/boolean/remesh_crossing_faces.h"

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/intersections.h>
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>
#include <vector>

#include "tests/tools/model_ops/fixtures.h"

using namespace model_ops_test;

namespace {

double Area(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, int f) {
  const Eigen::Vector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
  return 0.5 * (b - a).cross(c - a).norm();
}

// Output faces that share no vertex must not meet at all.
int ProperIntersections(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  using K = CGAL::Exact_predicates_exact_constructions_kernel;
  auto tri = [&](int f) {
    auto p = [&](int k) { return K::Point_3(V(F(f, k), 0), V(F(f, k), 1), V(F(f, k), 2)); };
    return K::Triangle_3(p(0), p(1), p(2));
  };
  int bad = 0;
  for (int f = 0; f < F.rows(); ++f)
    for (int g = f + 1; g < F.rows(); ++g) {
      bool shared = false;
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) shared = shared || F(f, a) == F(g, b);
      if (!shared && CGAL::do_intersect(tri(f), tri(g))) ++bad;
    }
  return bad;
}

// A soup of separate triangles, three (x, y, z) corners each.
Mesh Triangles(const std::vector<std::array<double, 9>>& triangles) {
  Mesh m;
  m.V.resize(3 * static_cast<Eigen::Index>(triangles.size()), 3);
  m.F.resize(static_cast<Eigen::Index>(triangles.size()), 3);
  int f = 0;
  for (const auto& t : triangles) {
    for (int k = 0; k < 3; ++k) {
      m.V.row(3 * f + k) << t[3 * k], t[3 * k + 1], t[3 * k + 2];
      m.F(f, k) = 3 * f + k;
    }
    ++f;
  }
  return m;
}

// A soup of separate triangles in the plane z = 0, three (x, y) corners each.
Mesh FlatTriangles(std::initializer_list<std::array<double, 6>> triangles) {
  std::vector<std::array<double, 9>> spatial;
  for (const auto& t : triangles) spatial.push_back({t[0], t[1], 0.0, t[2], t[3], 0.0, t[4], t[5], 0.0});
  return Triangles(spatial);
}

}  // namespace

TEST(RemeshCrossingFaces, CutsCrossingShellsAndKeepsAreaPerSource) {
  struct Case {
    const char* name;
    Mesh soup;
    bool expect_cuts;
  };
  const Case cases[] = {
      {"overlapping cubes", Join(Cube(2.0), Cube(2.0, {1.0, 0.7, 0.4})), true},
      {"coplanar overlap", Join(Cube(2.0), Cube(2.0, {1.0, 0.5, 0.0})), true},
      {"disjoint", Join(Cube(1.0), Cube(1.0, {5, 0, 0})), false},
      {"cut through vertices", Join(Cube(2.0), Cube(2.0, {1.0, 1.0, 1.0})), true},
      // Coplanar faces that share corners: folded onto each other they
      // overlap and cut, laid out like a fan they only touch.
      {"coplanar fold over a shared edge", FlatTriangles({{0, 0, 2, 0, 0, 2}, {0, 0, 2, 0, 1, 0.5}}), true},
      {"coplanar fold at a shared corner", FlatTriangles({{0, 0, 2, 0, 0, 2}, {0, 0, 2, 1, 1, 2}}), true},
      {"coplanar fold with edges on one line", FlatTriangles({{0, 0, 2, 0, 0, 2}, {0, 0, 1, 0, 0.5, 3}}), true},
      {"coplanar fan", FlatTriangles({{0, 0, 1, 0, 0, 1}, {0, 0, 0, 1, -1, 0}, {0, 0, -1, -0.2, -0.2, -1}}), false},
      // A face standing on another with an edge lying inside it, and a third
      // face crossing the lower one from edge to edge: the lower face takes
      // two cuts, of which only the crossing one runs from edge to edge.
      {"edge lying inside a face that another face crosses",
       Triangles({{0, 0, 0, 4, 0, 0, 0, 4, 0}, {1, 0.5, 0, 2, 0.5, 0, 1.5, 0.5, 1}, {0.5, -1, -1, 0.5, -1, 1, 0.5, 6, 0}}),
       true},
  };
  for (const Case& c : cases) {
    Eigen::MatrixXd VV;
    Eigen::MatrixXi FF;
    Eigen::VectorXi J;
    ASSERT_EQ(model_ops::RemeshCrossingFaces(c.soup.V, c.soup.F, VV, FF, J), 0) << c.name;
    ASSERT_EQ(J.size(), FF.rows());
    EXPECT_TRUE(VV.topRows(c.soup.V.rows()).isApprox(c.soup.V)) << c.name;
    EXPECT_EQ(FF.rows() > c.soup.F.rows(), c.expect_cuts) << c.name;
    std::vector<double> area(c.soup.F.rows(), 0.0);
    for (int f = 0; f < FF.rows(); ++f) {
      ASSERT_GE(J(f), 0);
      ASSERT_LT(J(f), c.soup.F.rows());
      if (f > 0) {
        EXPECT_GE(J(f), J(f - 1)) << "pieces follow their source order";
      }
      area[J(f)] += Area(VV, FF, f);
      // Orientation kept: the piece's normal points the source's way.
      const Eigen::Vector3d a = VV.row(FF(f, 0)), b = VV.row(FF(f, 1)), cc = VV.row(FF(f, 2));
      const Eigen::Vector3d sa = c.soup.V.row(c.soup.F(J(f), 0)), sb = c.soup.V.row(c.soup.F(J(f), 1)),
                            sc = c.soup.V.row(c.soup.F(J(f), 2));
      EXPECT_GE((b - a).cross(cc - a).dot((sb - sa).cross(sc - sa)), 0.0) << c.name;
    }
    for (int f = 0; f < c.soup.F.rows(); ++f) EXPECT_NEAR(area[f], Area(c.soup.V, c.soup.F, f), 1e-9) << c.name;
    EXPECT_EQ(ProperIntersections(VV, FF), 0) << c.name;
  }
}

// A cube whose big faces a finer sphere pokes through: a sphere face on the
// cut line takes one cut, a cube face many, and the soup comes in both orders
// (the big faces first or second in their pairs). The pieces must not cross,
// must keep each source's area and must meet edge to edge: the two closed
// surfaces stay closed by directed edges after the cut, which fails as soon
// as a cut point shared by neighbouring pieces becomes two vertices.
TEST(RemeshCrossingFaces, OneCutAndManyCutFacesMeetEdgeToEdge) {
  const Mesh cube = Cube(2.0), sphere = Sphere(1.2, 2, {0.1, 0.07, 0.05});
  for (const Mesh& soup : {Join(cube, sphere), Join(sphere, cube)}) {
    Eigen::MatrixXd VV;
    Eigen::MatrixXi FF;
    Eigen::VectorXi J;
    ASSERT_EQ(model_ops::RemeshCrossingFaces(soup.V, soup.F, VV, FF, J), 0);
    std::vector<int> pieces(soup.F.rows(), 0);
    std::vector<double> area(soup.F.rows(), 0.0);
    std::map<std::pair<int, int>, int> directed;
    for (int f = 0; f < FF.rows(); ++f) {
      ++pieces[J(f)];
      area[J(f)] += Area(VV, FF, f);
      for (int k = 0; k < 3; ++k) ++directed[{FF(f, k), FF(f, (k + 1) % 3)}];
    }
    int many = 0, cut = 0;
    for (int f = 0; f < soup.F.rows(); ++f) {
      EXPECT_NEAR(area[f], Area(soup.V, soup.F, f), 1e-12);
      cut += pieces[f] > 1;
      many += pieces[f] > 3;
    }
    EXPECT_GT(cut, 40);
    EXPECT_GE(many, 6);  // every cube face the sphere pokes through
    int open = 0;
    for (const auto& [edge, count] : directed) {
      const auto back = directed.find({edge.second, edge.first});
      open += back == directed.end() || back->second != count;
    }
    EXPECT_EQ(open, 0);
    std::vector<std::array<double, 3>> points(VV.rows());
    for (Eigen::Index v = 0; v < VV.rows(); ++v) points[v] = {VV(v, 0), VV(v, 1), VV(v, 2)};
    std::sort(points.begin(), points.end());
    EXPECT_EQ(std::adjacent_find(points.begin(), points.end()), points.end()) << "a point named by two vertices";
    EXPECT_EQ(ProperIntersections(VV, FF), 0);
  }
}

TEST(RemeshCrossingFaces, RefusesBadInput) {
  Mesh m = Cube(1.0);
  Eigen::MatrixXd VV = Eigen::MatrixXd::Constant(1, 3, 7.0);
  Eigen::MatrixXi FF;
  Eigen::VectorXi J;
  Mesh bad_index = m;
  bad_index.F(0, 0) = 8;
  Mesh negative = m;
  negative.F(2, 2) = -1;
  Mesh nan = m;
  nan.V(1, 1) = std::nan("");
  for (const Mesh* b : {&bad_index, &negative, &nan}) {
    EXPECT_EQ(model_ops::RemeshCrossingFaces(b->V, b->F, VV, FF, J), -7);
    EXPECT_EQ(VV(0, 0), 7.0);  // untouched
  }
  // Empty input is fine and gives nothing.
  EXPECT_EQ(model_ops::RemeshCrossingFaces(Eigen::MatrixXd(0, 3), Eigen::MatrixXi(0, 3), VV, FF, J), 0);
  EXPECT_EQ(FF.rows(), 0);
}

// Two crossing spheres (the cut runs through hundreds of faces, some of them
// touching the other surface at points and edges) give the same vertices,
// faces and sources whether the work is spread over one thread or sixteen.
TEST(RemeshCrossingFaces, SameResultAtAnyThreadCount) {
  const Mesh soup = Join(Sphere(1.0, 3), Sphere(0.8, 3, {0.9, 0.13, 0.07}));
  struct Run {
    Eigen::MatrixXd VV;
    Eigen::MatrixXi FF;
    Eigen::VectorXi J;
  };
  auto run = [&](std::size_t threads) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    Run r;
    EXPECT_EQ(model_ops::RemeshCrossingFaces(soup.V, soup.F, r.VV, r.FF, r.J), 0);
    return r;
  };
  const Run one = run(1), many = run(16);
  ASSERT_GT(one.FF.rows(), soup.F.rows());
  EXPECT_TRUE(one.VV == many.VV);
  EXPECT_TRUE(one.FF == many.FF);
  EXPECT_TRUE(one.J == many.J);
}

// Slivers laid across the part along each axis, none meeting another: every
// box starts within the long boxes of its axis, so a plain sweep would look at
// nearly every pair. The cut of the one crossing pair must come out the same
// whether there are few slivers or enough to hand the search to the box
// intersection, and no sliver may be cut.
TEST(RemeshCrossingFaces, LongSliversAcrossThePartLeaveTheCutAlone) {
  auto build = [](int perFamily) {
    Mesh m;
    std::vector<std::array<double, 9>> tris = {
        {300, 0, 0, 310, 0, 0, 305, 10, 0},        // the crossing pair: a flat triangle
        {305, 5, -5, 305, 5, 5, 306, -5, 0}};      // and one standing through it
    const double w = 0.001, step = 100.0 / perFamily;
    for (int i = 0; i < perFamily; ++i) {
      const double t = i * step;
      tris.push_back({0, t, 0, 100, t, 0, 100, t + w, w});          // along x, at z = 0
      tris.push_back({t, 0, 10, t, 100, 10, t + w, 100, 10 + w});   // along y, at z = 10
      tris.push_back({t, t, 20, t, t, 120, t + w, t + w, 120});     // along z, from z = 20
    }
    m.V.resize(3 * static_cast<Eigen::Index>(tris.size()), 3);
    m.F.resize(static_cast<Eigen::Index>(tris.size()), 3);
    for (Eigen::Index f = 0; f < m.F.rows(); ++f)
      for (int k = 0; k < 3; ++k) {
        m.V.row(3 * f + k) << tris[f][3 * k], tris[f][3 * k + 1], tris[f][3 * k + 2];
        m.F(f, k) = static_cast<int>(3 * f + k);
      }
    return m;
  };
  // The corners of the output faces cut from the crossing pair, in order.
  auto crossingCut = [](const Mesh& m, Eigen::Index* kept) {
    Eigen::MatrixXd VV;
    Eigen::MatrixXi FF;
    Eigen::VectorXi J;
    EXPECT_EQ(model_ops::RemeshCrossingFaces(m.V, m.F, VV, FF, J), 0);
    std::vector<double> corners;
    *kept = 0;
    for (Eigen::Index f = 0; f < FF.rows(); ++f) {
      if (J(f) > 1) {
        ++*kept;
        continue;
      }
      for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) corners.push_back(VV(FF(f, k), c));
    }
    return corners;
  };
  Eigen::Index keptFew = 0, keptMany = 0;
  const Mesh few = build(20), many = build(8000);
  const std::vector<double> cutFew = crossingCut(few, &keptFew), cutMany = crossingCut(many, &keptMany);
  EXPECT_EQ(keptFew, few.F.rows() - 2);
  EXPECT_EQ(keptMany, many.F.rows() - 2);
  EXPECT_GT(cutFew.size(), 2u * 9u);
  EXPECT_EQ(cutFew, cutMany);
}
