#include "core/geometry/winding_tree.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/intersections.h>
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <limits>
#include <utility>
#include <vector>

#include "tests/tools/model_ops/fixtures.h"

using model_ops::FastWindingNumberBVH;
using namespace model_ops_test;

namespace {

// Reference: the plain sum of every triangle's solid angle, as a determinant
// and arc tangent of its own (no tree, no expansion).
double BruteWinding(const Mesh& m, const Eigen::RowVector3d& q) {
  double sum = 0;
  for (int f = 0; f < m.F.rows(); ++f) {
    const Eigen::Vector3d a = m.V.row(m.F(f, 0)) - q, b = m.V.row(m.F(f, 1)) - q, c = m.V.row(m.F(f, 2)) - q;
    const double la = a.norm(), lb = b.norm(), lc = c.norm();
    Eigen::Matrix3d M;
    M << a, b, c;
    sum += 2 * std::atan2(M.determinant(), la * lb * lc + a.dot(b) * lc + b.dot(c) * la + c.dot(a) * lb);
  }
  return sum / (4 * M_PI);
}

// Reference: the squared distance from q to triangle (a, b, c), as the
// nearer of its plane's foot (when it falls inside) and its three sides.
double PointTriangleSquared(const Eigen::Vector3d& q, const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                            const Eigen::Vector3d& c) {
  auto segment = [&](const Eigen::Vector3d& s, const Eigen::Vector3d& t) {
    const Eigen::Vector3d e = t - s;
    const double ee = e.squaredNorm();
    const double u = ee > 0 ? std::clamp((q - s).dot(e) / ee, 0.0, 1.0) : 0.0;
    return (s + u * e - q).squaredNorm();
  };
  double best = std::min({segment(a, b), segment(b, c), segment(c, a)});
  const Eigen::Vector3d n = (b - a).cross(c - a);
  if (n.squaredNorm() > 0) {
    const Eigen::Vector3d foot = q - n * ((q - a).dot(n) / n.squaredNorm());
    const bool inside = (b - a).cross(foot - a).dot(n) >= 0 && (c - b).cross(foot - b).dot(n) >= 0 &&
                        (a - c).cross(foot - c).dot(n) >= 0;
    if (inside) best = std::min(best, (foot - q).squaredNorm());
  }
  return best;
}

}  // namespace

TEST(WindingTree, MatchesBruteForceInsideOutsideAndNearSurface) {
  // Level 4 icosphere (5120 faces) so the far-field expansion is exercised;
  // plus an open mesh (a sphere with one face removed) whose winding numbers
  // are fractional.
  Mesh sphere = Sphere(1.0, 4, {0.3, -0.2, 0.1});
  Mesh open = sphere;
  open.F.conservativeResize(open.F.rows() - 1, 3);
  struct Case {
    Eigen::RowVector3d q;
    double tolerance;
  };
  // The second-order expansion at accuracy scale 2 is good to a few 1e-3;
  // near the surface the exact triangle terms dominate.
  const Case cases[] = {
      {{0.3, -0.2, 0.1}, 3e-3},   // centre
      {{0.8, -0.2, 0.1}, 3e-3},   // inside, off-centre
      {{5.0, 5.0, 5.0}, 3e-3},    // far outside
      {{1.31, -0.2, 0.1}, 3e-3},  // 0.01 outside a vertex of the sphere
      {{1.28, -0.2, 0.1}, 3e-3},  // just inside the polyhedron
      {{-0.3, 0.5, 0.6}, 3e-3},
  };
  for (const Mesh* m : {&sphere, &open}) {
    FastWindingNumberBVH tree;
    model_ops::BuildWindingTree(m->V, m->F, 2, tree);
    ASSERT_FALSE(tree.empty());
    Eigen::MatrixXd Q(std::size(cases), 3);
    for (std::size_t i = 0; i < std::size(cases); ++i) Q.row(i) = cases[i].q;
    Eigen::VectorXd W;
    model_ops::FastWindingNumber(tree, 2.0f, Q, W);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const double ref = BruteWinding(*m, cases[i].q);
      EXPECT_NEAR(W(i), ref, cases[i].tolerance) << "case " << i << " faces " << m->F.rows();
      const double q[3] = {Q(i, 0), Q(i, 1), Q(i, 2)};
      EXPECT_NEAR(model_ops::FastWindingNumber(tree, 2.0, q), W(i), 1e-12);
      EXPECT_NEAR(model_ops::FastWindingNumber(tree, 2.0f, float(Q(i, 0)), float(Q(i, 1)), float(Q(i, 2))), ref,
                  cases[i].tolerance + 1e-5);
    }
  }
  // A closed sphere: inside is 1 and outside is 0.
  FastWindingNumberBVH tree;
  model_ops::BuildWindingTree(sphere.V, sphere.F, 2, tree);
  const double centre[3] = {0.3, -0.2, 0.1}, far[3] = {9, 0, 0};
  EXPECT_NEAR(model_ops::FastWindingNumber(tree, 2.0, centre), 1.0, 3e-3);
  EXPECT_NEAR(model_ops::FastWindingNumber(tree, 2.0, far), 0.0, 3e-3);
  // A large accuracy scale leaves only exact triangle terms.
  EXPECT_NEAR(model_ops::FastWindingNumber(tree, 1000.0, centre), 1.0, 1e-12);
}

// An open mesh (no cell grid: every point goes through the tree) of 20,480
// faces with a cap cut away and two faces naming missing vertices, probed at
// a table of heights above and below its faces. Leaves are summed exactly, so
// a large accuracy scale gives the plain sum over the kept faces, and the
// expansion at scale 2 stays within its error bound at every height.
TEST(WindingTree, OpenMeshThroughTheTreeMatchesBruteForce) {
  const Mesh sphere = Sphere(1.0, 5, {0.1, 0.05, -0.02});
  Mesh open;
  open.V = sphere.V;
  std::vector<Eigen::RowVector3i> kept;
  for (int f = 0; f < sphere.F.rows(); ++f) {
    const Eigen::RowVector3d c = (sphere.V.row(sphere.F(f, 0)) + sphere.V.row(sphere.F(f, 1)) +
                                  sphere.V.row(sphere.F(f, 2))) / 3;
    if (c(2) < 0.9) kept.push_back(sphere.F.row(f));
  }
  open.F.resize(static_cast<Eigen::Index>(kept.size()), 3);
  for (std::size_t f = 0; f < kept.size(); ++f) open.F.row(static_cast<Eigen::Index>(f)) = kept[f];
  Mesh bad = open;
  bad.F(7, 0) = -1;
  bad.F(9000, 2) = static_cast<int>(bad.V.rows());
  FastWindingNumberBVH tree;
  model_ops::BuildWindingTree(bad.V, bad.F, 2, tree);
  ASSERT_TRUE(tree.grid.cells.empty());
  // The faces the tree keeps, on the single-precision corners it sums.
  Mesh valid = open;
  valid.V = open.V.cast<float>().cast<double>();
  valid.F.row(7) = valid.F.row(8);
  valid.F.row(9000) = valid.F.row(9001);
  valid.F.row(8) = valid.F.row(9001) = Eigen::RowVector3i(0, 0, 0);  // no area: adds nothing
  const double heights[] = {0.0, 1e-6, -1e-6, 1e-3, -1e-3, 0.02, -0.02, 0.2, -0.2, 2.0};
  double worst = 0;
  for (int f = 0; f < open.F.rows(); f += 401) {
    const Eigen::RowVector3d a = open.V.row(open.F(f, 0)), b = open.V.row(open.F(f, 1)), c = open.V.row(open.F(f, 2));
    const Eigen::RowVector3d n = (b - a).cross(c - a).normalized(), centroid = (a + b + c) / 3;
    for (const double h : heights) {
      const Eigen::RowVector3d p = centroid + h * n;
      const double q[3] = {p(0), p(1), p(2)};
      const double ref = BruteWinding(valid, p);
      if (h != 0.0) {
        EXPECT_NEAR(model_ops::FastWindingNumber(tree, 1e6, q), ref, 1e-9) << f << " " << h;
      }
      const double w = model_ops::FastWindingNumber(tree, 2.0, q);
      worst = std::max(worst, std::abs(w - ref));
    }
  }
  EXPECT_LT(worst, 3e-3);
}

// Two shells in one mesh: an inner sphere turned inward (a cavity, winding
// number 0 inside it) or kept outward (a doubly covered core, 2), and a third
// shell beside them. The cell grid must give each region its own integer and
// agree with the brute-force sum everywhere, near the shells too.
TEST(WindingTree, RegionsOfClosedShellsMatchBruteForce) {
  const Mesh outer = Sphere(1.0, 3), side = Sphere(0.3, 3, {2.0, 0, 0});
  Mesh inner = Sphere(0.5, 3);
  for (const bool cavity : {true, false}) {
    Mesh in = inner;
    if (cavity) in.F.col(1).swap(in.F.col(2));
    const Mesh m = Join(Join(outer, in), side);
    FastWindingNumberBVH tree;
    model_ops::BuildWindingTree(m.V, m.F, 2, tree);
    EXPECT_FALSE(tree.grid.cells.empty());
    const Eigen::RowVector3d points[] = {{0, 0, 0},     {0.1, 0.2, -0.1}, {0.75, 0, 0},   {0, 0.51, 0},
                                         {0, 0.49, 0},  {0, 0, 0.999},    {0, 0, 1.001},  {2.0, 0.1, 0},
                                         {1.5, 0, 0},   {5, 5, 5},        {-1.2, -1.2, 1}, {2.31, 0, 0}};
    Eigen::MatrixXd Q(std::size(points), 3);
    for (std::size_t i = 0; i < std::size(points); ++i) Q.row(i) = points[i];
    Eigen::VectorXd W;
    model_ops::FastWindingNumber(tree, 2.0f, Q, W);
    for (std::size_t i = 0; i < std::size(points); ++i) {
      EXPECT_NEAR(W(i), BruteWinding(m, points[i]), 3e-3) << "point " << i << " cavity " << cavity;
      const double q[3] = {Q(i, 0), Q(i, 1), Q(i, 2)};
      EXPECT_EQ(model_ops::FastWindingNumber(tree, 2.0, q), W(i));
    }
    EXPECT_EQ(W(0), cavity ? 0.0 : 2.0);  // deep in a region: read from the grid, exactly
  }
  // The same sphere with every face on its own copies of its corners (as a
  // Boolean's unwelded pieces are) is still closed.
  const Mesh sphere = Sphere(1.0, 3);
  Mesh loose;
  loose.V.resize(3 * sphere.F.rows(), 3);
  loose.F.resize(sphere.F.rows(), 3);
  for (int f = 0; f < sphere.F.rows(); ++f)
    for (int k = 0; k < 3; ++k) {
      loose.V.row(3 * f + k) = sphere.V.row(sphere.F(f, k));
      loose.F(f, k) = 3 * f + k;
    }
  FastWindingNumberBVH loose_tree;
  model_ops::BuildWindingTree(loose.V, loose.F, 2, loose_tree);
  const double centre[3] = {0.1, 0, 0};
  EXPECT_FALSE(loose_tree.grid.cells.empty());
  EXPECT_EQ(model_ops::FastWindingNumber(loose_tree, 2.0, centre), 1.0);
  // An open mesh has no integer regions: no grid.
  Mesh open = Sphere(1.0, 3);
  open.F.conservativeResize(open.F.rows() - 1, 3);
  FastWindingNumberBVH tree;
  model_ops::BuildWindingTree(open.V, open.F, 2, tree);
  EXPECT_TRUE(tree.grid.cells.empty());
}

// Points a hair off the surface of a mesh with several shells: an outer
// sphere, a cavity in it with an island inside, and a box beside it whose
// faces lie along the x lines. Off the surface the winding number is the
// exact integer of the brute-force sum, also where the line along +x runs
// through corners, along edges or in the plane of faces.
TEST(WindingTree, NearSurfaceMatchesBruteForceAcrossShells) {
  Mesh cavity = Sphere(0.6, 3);
  cavity.F.col(1).swap(cavity.F.col(2));
  const Mesh m = Join(Join(Join(Sphere(1.0, 3), cavity), Sphere(0.3, 2, {0.05, -0.02, 0.03})),
                      Box({1.5, -0.25, -0.25}, {2.0, 0.25, 0.25}));
  FastWindingNumberBVH tree;
  model_ops::BuildWindingTree(m.V, m.F, 2, tree);
  ASSERT_FALSE(tree.grid.cells.empty());
  std::vector<Eigen::RowVector3d> points;
  const int box_first = static_cast<int>(m.F.rows()) - 12;
  for (int f = 0; f < m.F.rows(); f += 3) {
    const Eigen::RowVector3d a = m.V.row(m.F(f, 0)), b = m.V.row(m.F(f, 1)), c = m.V.row(m.F(f, 2));
    const Eigen::RowVector3d n = (b - a).cross(c - a).normalized(), centroid = (a + b + c) / 3;
    for (const double h : {1e-3, 1e-8, -1e-8, -1e-3}) {
      points.push_back(centroid + h * n);
      // Beside an edge (the box's edge midpoints moved along one face's
      // normal would lie on the next face).
      if (f < box_first) points.push_back((a + b) / 2 + h * n);
    }
  }
  // Lines along x through corners and edges of the shells, and points on them.
  for (int v = 0; v < m.V.rows(); v += 2)
    for (const double dx : {-1e-6, 1e-6}) points.push_back(m.V.row(v) + Eigen::RowVector3d(dx, 0, 0));
  for (const Eigen::RowVector3d& p : {Eigen::RowVector3d(1.0, 0.25, 0.0), Eigen::RowVector3d(1.0, 0.25, 0.25),
                                      Eigen::RowVector3d(1.0, -0.25, -0.25), Eigen::RowVector3d(1.8, 0.25 - 1e-12, 0.1),
                                      Eigen::RowVector3d(1.8, 0.0, 0.0), Eigen::RowVector3d(0.0, 0.0, 0.0)})
    points.push_back(p);
  Eigen::MatrixXd Q(static_cast<Eigen::Index>(points.size()), 3);
  for (std::size_t i = 0; i < points.size(); ++i) Q.row(i) = points[i];
  Eigen::VectorXd W;
  model_ops::FastWindingNumber(tree, 2.0f, Q, W);
  int off_surface = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double ref = BruteWinding(m, points[i]);
    const double q[3] = {Q(i, 0), Q(i, 1), Q(i, 2)};
    EXPECT_EQ(model_ops::FastWindingNumber(tree, 2.0, q), W(i)) << "point " << i;
    // A point on the surface (a fractional sum) may read either side.
    if (std::abs(ref - std::round(ref)) > 1e-6) continue;
    ++off_surface;
    EXPECT_EQ(W(i), std::round(ref)) << "point " << i << " (" << points[i] << ") sum " << ref;
  }
  EXPECT_GT(off_surface, static_cast<int>(points.size()) * 3 / 4);
  // On a flat face the winding number is one half, also on faces along the
  // x lines (a Boolean finds coplanar contact by it). The box's coordinates
  // are exact in single precision, as the tree's own corners are.
  for (int f = box_first; f < m.F.rows(); ++f) {
    const Eigen::RowVector3d centroid =
        (m.V.row(m.F(f, 0)) + m.V.row(m.F(f, 1)) + m.V.row(m.F(f, 2))) / 3;
    const double q[3] = {centroid(0), centroid(1), centroid(2)};
    EXPECT_NEAR(model_ops::FastWindingNumber(tree, 2.0, q), 0.5, 3e-3) << "face " << f;
  }
}

TEST(WindingTree, RayHitsMatchBruteForce) {
  const Mesh m = Sphere(1.0, 3);
  FastWindingNumberBVH tree;
  model_ops::BuildWindingTree(m.V, m.F, 2, tree);
  const std::pair<Eigen::RowVector3d, Eigen::RowVector3d> rays[] = {
      {{-3, 0.1, 0.05}, {1, 0, 0}},      // through both sides
      {{0, 0, 0}, {0.2, 0.3, 2}},        // from inside, one hit, t in direction multiples
      {{3, 3, 3}, {1, 1, 1}},            // pointing away
      {{-3, 0.99, 0}, {1, 0, 0}},        // grazing the rim
  };
  for (const auto& [o, d] : rays) {
    std::vector<model_ops::WindingTreeHit> hits;
    const int n = model_ops::WindingTreeRayHits(tree, o, d, hits);
    std::vector<std::pair<float, int>> expected;
    for (int f = 0; f < m.F.rows(); ++f) {
      const Eigen::Vector3d a = m.V.row(m.F(f, 0)).cast<float>().cast<double>(),
                            b = m.V.row(m.F(f, 1)).cast<float>().cast<double>(),
                            c = m.V.row(m.F(f, 2)).cast<float>().cast<double>();
      const Eigen::Vector3d e1 = b - a, e2 = c - a, dv = d.transpose(), p = dv.cross(e2);
      const double det = e1.dot(p);
      if (std::abs(det) <= 1e-6) continue;
      const Eigen::Vector3d s = o.transpose() - a, qv = s.cross(e1);
      const double u = s.dot(p) / det, v = dv.dot(qv) / det, t = e2.dot(qv) / det;
      if (u >= 0 && v >= 0 && u + v <= 1 && t > 0) expected.push_back({float(t), f});
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(n, static_cast<int>(expected.size()));
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(hits[i].id, expected[i].second);
      EXPECT_FLOAT_EQ(hits[i].t, expected[i].first);
      EXPECT_EQ(hits[i].gid, -1);
    }
  }
}

TEST(WindingTree, TriangleHitsMatchBruteForceIncludingTouching) {
  using K = CGAL::Exact_predicates_inexact_constructions_kernel;
  const Mesh m = Cube(2.0);  // corners at +-1: exact in float and double
  FastWindingNumberBVH tree;
  model_ops::BuildWindingTree(m.V, m.F, 2, tree);
  const std::array<Eigen::RowVector3d, 3> queries[] = {
      {{{0, 0, 0}, {3, 0, 0}, {0, 3, 0}}},           // crosses the x = 1 and y = 1 sides
      {{{1, 1, 1}, {2, 2, 1}, {2, 1, 2}}},           // touches only at a corner
      {{{-0.5, -0.5, 1}, {0.5, -0.5, 1}, {0, 0.5, 1}}},  // coplanar with the top, inside it
      {{{5, 5, 5}, {6, 5, 5}, {5, 6, 5}}},           // far away
  };
  for (const auto& q : queries) {
    std::vector<int> hits;
    const int n = model_ops::WindingTreeTriangleHits(tree, q[0], q[1], q[2], hits, false);
    std::vector<int> expected;
    const K::Triangle_3 tq(K::Point_3(q[0](0), q[0](1), q[0](2)), K::Point_3(q[1](0), q[1](1), q[1](2)),
                           K::Point_3(q[2](0), q[2](1), q[2](2)));
    for (int f = 0; f < m.F.rows(); ++f) {
      auto p = [&](int k) { return K::Point_3(m.V(m.F(f, k), 0), m.V(m.F(f, k), 1), m.V(m.F(f, k), 2)); };
      if (CGAL::do_intersect(K::Triangle_3(p(0), p(1), p(2)), tq)) expected.push_back(f);
    }
    std::sort(hits.begin(), hits.end());
    EXPECT_EQ(n, static_cast<int>(expected.size()));
    EXPECT_EQ(hits, expected);
    std::vector<int> first;
    EXPECT_EQ(model_ops::WindingTreeTriangleHits(tree, q[0], q[1], q[2], first, true), expected.empty() ? 0 : 1);
    // The double-coordinate form agrees on this float-exact mesh.
    std::vector<int> hits_double;
    model_ops::WindingTreeTriangleHits(tree, m.V, m.F, q[0], q[1], q[2], hits_double, false);
    std::sort(hits_double.begin(), hits_double.end());
    EXPECT_EQ(hits_double, expected);
  }
}

TEST(WindingTree, NearestWithinBand) {
  const Mesh m = Cube(2.0);
  FastWindingNumberBVH tree;
  model_ops::BuildWindingTree(m.V, m.F, 2, tree);
  int face = -2;
  EXPECT_NEAR(model_ops::WindingTreeNearest(tree, Eigen::RowVector3d(0, 0, 1.5), 1.0, &face), 0.25, 1e-12);
  EXPECT_GE(face, 0);
  EXPECT_NEAR(model_ops::WindingTreeNearest(tree, Eigen::RowVector3d(0.2, 0.1, 0), 4.0), 0.64, 1e-12);
  // Nothing within the band: the band comes back and no face.
  EXPECT_EQ(model_ops::WindingTreeNearest(tree, Eigen::RowVector3d(0, 0, 5), 1.0, &face), 1.0);
  EXPECT_EQ(face, -1);
}

TEST(WindingTree, EmptyTreeAndBadFaces) {
  FastWindingNumberBVH tree;
  EXPECT_TRUE(tree.empty());
  Mesh m = Cube(2.0);
  m.F(3, 1) = 99;  // names a missing vertex: skipped, the rest still answers
  model_ops::BuildWindingTree(m.V, m.F, 2, tree);
  EXPECT_FALSE(tree.empty());
  const double centre[3] = {0, 0, 0};
  const double w = model_ops::FastWindingNumber(tree, 2.0, centre);
  EXPECT_GT(w, 0.5);
  EXPECT_LT(w, 1.0);
  tree.clear();
  EXPECT_TRUE(tree.empty());
}

TEST(WindingTree, SameTreeAtEveryThreadCount) {
  // Large enough that subtrees, grid marking and the face lists are all built
  // in parallel pieces; one case also skips a face, so that slots are mapped
  // back to rows.
  const Mesh closed = Join(Sphere(1.0, 5), Sphere(0.3, 4, {2.0, 0, 0}));
  Mesh skipped = closed;
  skipped.F(100, 2) = -1;
  for (const Mesh* m : {&closed, static_cast<const Mesh*>(&skipped)}) {
    auto build = [&](int threads) {
      FastWindingNumberBVH tree;
      tbb::task_arena(threads).execute([&] { model_ops::BuildWindingTree(m->V, m->F, 2, tree); });
      return tree;
    };
    const FastWindingNumberBVH one = build(1);
    ASSERT_GT(one.nodes.size(), 1000u);
    EXPECT_EQ(one.grid.cells.empty(), m == &skipped);
    for (int threads : {4, 16}) {
      const FastWindingNumberBVH many = build(threads);
      EXPECT_EQ(many.points, one.points);
      EXPECT_EQ(many.triangles, one.triangles);
      EXPECT_EQ(many.faces, one.faces);
      ASSERT_EQ(many.nodes.size(), one.nodes.size());
      for (std::size_t i = 0; i < one.nodes.size(); ++i) {
        ASSERT_EQ(many.nodes[i].child, one.nodes[i].child) << i;
        ASSERT_EQ(many.nodes[i].first, one.nodes[i].first) << i;
        ASSERT_EQ(many.nodes[i].count, one.nodes[i].count) << i;
        ASSERT_EQ(std::memcmp(&many.spheres[i], &one.spheres[i], sizeof(one.spheres[i])), 0) << i;
      }
      ASSERT_EQ(many.expansions.size(), one.expansions.size());
      for (std::size_t i = 0; i < one.expansions.size(); ++i)
        ASSERT_EQ(std::memcmp(&many.expansions[i], &one.expansions[i], sizeof(one.expansions[i])), 0) << i;
      EXPECT_EQ(many.grid.cells, one.grid.cells);
      EXPECT_EQ(many.grid.listed, one.grid.listed);
      EXPECT_EQ(many.grid.listed_before, one.grid.listed_before);
      EXPECT_EQ(many.grid.list_start, one.grid.list_start);
      EXPECT_TRUE(std::equal(many.grid.list.begin(), many.grid.list.end(), one.grid.list.begin(), one.grid.list.end()));
      EXPECT_TRUE(std::equal(many.grid.vertices.begin(), many.grid.vertices.end(), one.grid.vertices.begin(),
                             one.grid.vertices.end()));
    }
  }
}

TEST(WindingTree, WideNodeSpheresHoldTheirCornersTightly) {
  // Enough faces that the nodes near the root span many chunks of corners
  // and their boxes many chunks of centroids: every inner node's sphere must
  // still reach exactly its farthest corner (plus the float slack), and the
  // tree be the same on one thread as on many.
  const Mesh m = Join(Sphere(1.0, 7), Sphere(0.4, 6, {1.7, 0.2, -0.1}));
  ASSERT_GT(m.F.rows(), 300000);
  auto build = [&](int threads) {
    FastWindingNumberBVH tree;
    tbb::task_arena(threads).execute([&] { model_ops::BuildWindingTree(m.V, m.F, 2, tree, false); });
    return tree;
  };
  const FastWindingNumberBVH tree = build(16);
  const double slack = 4.0 * m.V.cwiseAbs().maxCoeff() * std::numeric_limits<float>::epsilon();
  // The faces below a node: its leaves' stretches, found by walking down.
  std::vector<std::pair<int, int>> span(tree.nodes.size());
  for (int node = static_cast<int>(tree.nodes.size()) - 1; node >= 0; --node) {
    const auto& nd = tree.nodes[node];
    if (nd.leaf()) {
      span[node] = {nd.first, nd.first + nd.count};
      continue;
    }
    span[node] = {span[nd.child[0]].first, span[nd.child[0]].second};
    for (int c : nd.child)
      if (c != -1) span[node] = {std::min(span[node].first, span[c].first), std::max(span[node].second, span[c].second)};
  }
  int wide = 0;
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (tree.nodes[node].leaf()) continue;
    const auto& sp = tree.spheres[node];
    double r2 = 0;
    for (int i = span[node].first; i < span[node].second; ++i)
      for (int k = 0; k < 3; ++k) {
        const Eigen::RowVector3d e = m.V.row(m.F(tree.faces[i], k)) - Eigen::RowVector3d(sp.centre[0], sp.centre[1], sp.centre[2]);
        r2 = std::max(r2, e.squaredNorm());
      }
    wide += span[node].second - span[node].first > (1 << 16) ? 1 : 0;
    ASSERT_GE(sp.radius2, r2) << node;
    ASSERT_LE(std::sqrt(sp.radius2), std::sqrt(r2) + slack + 1e-12) << node;
  }
  EXPECT_GE(wide, 5);
  const FastWindingNumberBVH one = build(1);
  EXPECT_EQ(one.faces, tree.faces);
  ASSERT_EQ(one.spheres.size(), tree.spheres.size());
  for (std::size_t i = 0; i < one.spheres.size(); ++i)
    ASSERT_EQ(std::memcmp(&one.spheres[i], &tree.spheres[i], sizeof(one.spheres[i])), 0) << i;
}

TEST(WindingTree, NearestWithSlabsIsTheSphereWalksAnswer) {
  // Fine curved shells (thin slabs at every level), a box (flat faces, whose
  // slabs have no thickness), a sliver of zero area (no direction) and a
  // cavity; query points just under and over the surfaces, at the depth of
  // a wall, on faces, and far off, with and without a band and a seed face.
  Mesh cavity = Sphere(0.5, 4);
  cavity.F.col(1).swap(cavity.F.col(2));
  Mesh m = Join(Join(Sphere(1.0, 6), cavity), Box({1.5, -0.25, -0.25}, {2.0, 0.25, 0.25}));
  const Eigen::Index sliver = m.V.rows();
  m.V.conservativeResize(sliver + 3, 3);
  m.V.row(sliver) << 3, 0, 0;
  m.V.row(sliver + 1) << 3.5, 0, 0;
  m.V.row(sliver + 2) << 4, 0, 0;
  m.F.conservativeResize(m.F.rows() + 1, 3);
  m.F.row(m.F.rows() - 1) << int(sliver), int(sliver + 1), int(sliver + 2);
  FastWindingNumberBVH tree;
  model_ops::BuildWindingTree(m.V, m.F, 2, tree, false);
  ASSERT_EQ(tree.slabs.size(), tree.nodes.size());
  FastWindingNumberBVH plain = tree;
  plain.slabs.clear();
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::vector<Eigen::RowVector3d> points;
  for (int f = 0; f < m.F.rows(); f += 7) {
    const Eigen::RowVector3d a = m.V.row(m.F(f, 0)), b = m.V.row(m.F(f, 1)), c = m.V.row(m.F(f, 2));
    const Eigen::RowVector3d centroid = (a + b + c) / 3;
    const Eigen::RowVector3d n = (b - a).cross(c - a).stableNormalized();
    for (const double h : {-0.2, -0.01, -1e-9, 0.0, 1e-9, 0.01, 0.3}) points.push_back(centroid + h * n);
  }
  for (int i = 0; i < 500; ++i) points.push_back(Eigen::RowVector3d(unit(rng), unit(rng), unit(rng)) * 2.5);
  points.push_back({3.5, 0, 0});
  points.push_back({3.5, 1e-3, 0});
  int compared = 0;
  for (const Eigen::RowVector3d& q : points)
    for (const double band : {std::numeric_limits<double>::infinity(), 0.04, 0.09}) {
      for (const int seed : {-1, 0, static_cast<int>(m.F.rows()) / 2}) {
        int face = -2, plain_face = -2;
        const double d2 = model_ops::WindingTreeNearest(tree, q, band, &face, seed);
        const double plain_d2 = model_ops::WindingTreeNearest(plain, q, band, &plain_face, seed);
        ASSERT_EQ(d2, plain_d2) << q;
        ASSERT_EQ(face, plain_face) << q;
        ++compared;
      }
    }
  EXPECT_GT(compared, 10000);
  // And against every face, for some of the points.
  for (std::size_t i = 0; i < points.size(); i += 37) {
    double brute = std::numeric_limits<double>::infinity();
    for (Eigen::Index f = 0; f < m.F.rows(); ++f) {
      const Eigen::Vector3d a = m.V.row(m.F(f, 0)).cast<float>().cast<double>(),
                            b = m.V.row(m.F(f, 1)).cast<float>().cast<double>(),
                            c = m.V.row(m.F(f, 2)).cast<float>().cast<double>();
      brute = std::min(brute, PointTriangleSquared(points[i].transpose(), a, b, c));
    }
    // The tree's own arithmetic on its corners, to a few single-precision
    // steps of the coordinates.
    EXPECT_NEAR(std::sqrt(model_ops::WindingTreeNearest(tree, points[i], std::numeric_limits<double>::infinity())),
                std::sqrt(brute), 1e-6)
        << points[i];
  }
}
