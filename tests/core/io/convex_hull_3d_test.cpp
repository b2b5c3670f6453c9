// The 3D hull builder against CGAL's convex_hull_3 on a table of ordinary and
// degenerate point sets (lattices with points on faces and edges, cospherical
// and quantised spheres, repeats, a near-flat slab, large clouds that take the
// block filter): the same vertex set and volume, every triangle spanning an
// area, closed and edge-manifold by directed edges, sphere-like (Euler 2),
// every edge convex for outward winding, and the lowest index of repeated
// points. Inputs spanning no volume give no faces.

#include "core/io/convex_hull_3d.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polyhedron_3.h>
#include <CGAL/convex_hull_3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Key = std::array<double, 3>;
using Face = std::array<int32_t, 3>;

Kernel::Point_3 P(const Key& k) { return {k[0], k[1], k[2]}; }

struct Reference {
  std::set<Key> vertices;
  double volume = 0;
};

Reference CgalHull(const std::vector<Key>& points) {
  std::vector<Kernel::Point_3> pts;
  for (const Key& k : points) pts.push_back(P(k));
  CGAL::Polyhedron_3<Kernel> poly;
  CGAL::convex_hull_3(pts.begin(), pts.end(), poly);
  Reference r;
  for (auto v = poly.vertices_begin(); v != poly.vertices_end(); ++v)
    r.vertices.insert({v->point().x(), v->point().y(), v->point().z()});
  for (auto f = poly.facets_begin(); f != poly.facets_end(); ++f) {
    auto e = f->facet_begin();
    const Kernel::Point_3 a = e->vertex()->point();
    ++e;
    for (auto b = e, c = std::next(e); c != f->facet_begin(); b = c, ++c)
      r.volume += CGAL::to_double(CGAL::volume(Kernel::Point_3(0, 0, 0), a, b->vertex()->point(), c->vertex()->point()));
  }
  return r;
}

std::vector<double> Flat(const std::vector<Key>& points) {
  std::vector<double> xyz;
  for (const Key& k : points) xyz.insert(xyz.end(), k.begin(), k.end());
  return xyz;
}

// Every check of a sound hull of `points`; `what` names the case in failures.
void ExpectSoundHull(const std::vector<Key>& points, const std::vector<Face>& faces) {
  ASSERT_FALSE(faces.empty());
  // Directed edges: each once, each with its opposite.
  std::map<std::pair<int32_t, int32_t>, int32_t> edge;  // a -> b: the face's third corner
  std::set<int32_t> used;
  double volume = 0;
  for (const Face& f : faces) {
    EXPECT_FALSE(CGAL::collinear(P(points[f[0]]), P(points[f[1]]), P(points[f[2]])));
    for (int c = 0; c < 3; ++c) {
      EXPECT_TRUE(edge.emplace(std::make_pair(f[c], f[(c + 1) % 3]), f[(c + 2) % 3]).second);
      used.insert(f[c]);
    }
    const Kernel::Point_3 a = P(points[f[0]]), b = P(points[f[1]]), c = P(points[f[2]]);
    volume += CGAL::to_double(CGAL::volume(Kernel::Point_3(0, 0, 0), a, b, c));
  }
  size_t convex = 0;
  for (const auto& [ab, third] : edge) {
    const auto opposite = edge.find({ab.second, ab.first});
    ASSERT_NE(opposite, edge.end());
    // The neighbour's far corner is never above this face's plane.
    convex += CGAL::orientation(P(points[ab.first]), P(points[ab.second]), P(points[third]),
                                P(points[opposite->second])) != CGAL::POSITIVE;
  }
  EXPECT_EQ(convex, edge.size());
  EXPECT_EQ(static_cast<long>(used.size()) - static_cast<long>(edge.size() / 2) + static_cast<long>(faces.size()), 2);
  std::set<Key> vertices;
  std::map<Key, int32_t> lowest;
  for (size_t i = points.size(); i-- > 0;) lowest[points[i]] = static_cast<int32_t>(i);
  for (const int32_t v : used) {
    vertices.insert(points[static_cast<size_t>(v)]);
    EXPECT_EQ(v, lowest[points[static_cast<size_t>(v)]]);
  }
  const Reference cgal = CgalHull(points);
  EXPECT_EQ(vertices, cgal.vertices);
  EXPECT_GT(volume, 0.0);
  EXPECT_NEAR(volume, cgal.volume, 1e-9 * cgal.volume);
}

std::vector<Key> Lattice(int n, double step) {
  std::vector<Key> p;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) p.push_back({i * step, j * step, k * step});
  return p;
}

std::vector<Key> SpherePoints(int stacks, int slices, double r) {
  std::vector<Key> p = {{0, 0, r}, {0, 0, -r}};
  for (int i = 1; i < stacks; ++i)
    for (int j = 0; j < slices; ++j) {
      const double phi = M_PI * i / stacks, theta = 2 * M_PI * j / slices;
      p.push_back({r * std::sin(phi) * std::cos(theta), r * std::sin(phi) * std::sin(theta), r * std::cos(phi)});
    }
  return p;
}

TEST(ConvexHull3D, MatchesCgalOnOrdinaryAndDegenerateInputs) {
  std::mt19937 rng(75);
  std::uniform_real_distribution<double> unit(-1, 1);
  struct Case {
    std::string name;
    std::vector<Key> points;
  };
  std::vector<Case> cases;
  cases.push_back({"tetrahedron", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
  // Points inside faces and on edges of the hull, collinear and coplanar runs.
  cases.push_back({"lattice 6^3", Lattice(6, 0.5)});
  {
    // A cube's corners, face centres, edge points and inner points, each
    // repeated, the repeats first in shuffled order.
    std::vector<Key> p = Lattice(3, 1.0);
    for (int i = 0; i < 40; ++i) p.push_back({1 + 0.9 * unit(rng), 1 + 0.9 * unit(rng), 1 + 0.9 * unit(rng)});
    std::vector<Key> twice = p;
    twice.insert(twice.end(), p.begin(), p.end());
    std::shuffle(twice.begin(), twice.end(), rng);
    cases.push_back({"repeated cube points", twice});
  }
  {
    // An octahedron with points along its edges and a grid on one face's plane.
    std::vector<Key> p = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int k = 1; k < 8; ++k) {
      const double t = k / 8.0;
      p.push_back({1 - t, t, 0});
      p.push_back({0, 1 - t, -t});
      for (int l = 1; k + l < 8; ++l) p.push_back({t, l / 8.0, 1 - t - l / 8.0});
    }
    cases.push_back({"octahedron with edge and face points", p});
  }
  {
    // A cylinder: two coplanar circles of 200 points and their centres.
    std::vector<Key> p = {{0, 0, 0}, {0, 0, 3}};
    for (int i = 0; i < 200; ++i) {
      const double a = 2 * M_PI * i / 200;
      p.push_back({2 * std::cos(a), 2 * std::sin(a), 0});
      p.push_back({2 * std::cos(a), 2 * std::sin(a), 3});
      p.push_back({1.5 * std::cos(a), 1.5 * std::sin(a), 3});
    }
    cases.push_back({"cylinder with cap points", p});
  }
  {
    std::vector<Key> p;
    for (int i = 0; i < 20000; ++i) p.push_back({unit(rng), unit(rng), unit(rng)});
    cases.push_back({"random cube of 20k points", p});
  }
  cases.push_back({"cospherical uv sphere", SpherePoints(60, 120, 5)});
  {
    // Sphere points snapped to a grid of 1/64 mm: rows dented inward by less
    // than a step, many of them no hull vertex.
    std::vector<Key> p = SpherePoints(200, 400, 10);
    for (Key& k : p)
      for (double& x : k) x = std::round(x * 64) / 64;
    cases.push_back({"quantised sphere", p});
  }
  {
    // A slab of 1e-9 mm: every face nearly flat, the decision exact.
    std::vector<Key> p;
    for (int i = 0; i < 2000; ++i) p.push_back({unit(rng), unit(rng), (i % 2) * 1e-9});
    cases.push_back({"near-flat slab", p});
  }
  {
    // Large enough for the block filter: a ball, most points inside.
    std::vector<Key> p;
    while (p.size() < 300000) {
      const Key q = {unit(rng), unit(rng), unit(rng)};
      if (q[0] * q[0] + q[1] * q[1] + q[2] * q[2] < 1) p.push_back(q);
    }
    cases.push_back({"ball of 300k points", p});
  }
  // Every point on the hull: the block filter declines.
  cases.push_back({"sphere of 180k points", SpherePoints(300, 600, 10)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> xyz = Flat(c.points);
    std::vector<Face> faces;
    EXPECT_TRUE(core_io::ConvexHull3D(xyz.data(), c.points.size(), faces));
    ExpectSoundHull(c.points, faces);
  }
}

TEST(ConvexHull3D, NoFacesWithoutVolume) {
  std::vector<Key> plane;
  for (int i = 0; i < 30; ++i)
    for (int j = 0; j < 30; ++j) plane.push_back({i * 0.25, j * 0.25, 0.5 * i * 0.25 - 0.25 * j * 0.25});  // exactly on one plane
  const std::vector<std::pair<std::string, std::vector<Key>>> cases = {
      {"no points", {}},
      {"three points", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
      {"one point repeated", std::vector<Key>(10, Key{1, 2, 3})},
      {"three distinct points repeated", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}}},
      {"collinear", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {0.5, 0.5, 0.5}}},
      {"one plane", plane},
  };
  for (const auto& [name, points] : cases) {
    SCOPED_TRACE(name);
    const std::vector<double> xyz = Flat(points);
    std::vector<Face> faces{{0, 1, 2}};
    EXPECT_FALSE(core_io::ConvexHull3D(xyz.data(), points.size(), faces));
    EXPECT_TRUE(faces.empty());
  }
}

// A hull started ahead is taken only for the very points it was started on:
// the same faces as a hull built on the spot (in point order), nothing for
// other points or once given up, and only once.
TEST(ConvexHull3D, HullAheadTakenOnlyForTheSamePoints) {
  const std::vector<Key> sphere = SpherePoints(40, 80, 5);
  const std::vector<double> xyz = Flat(sphere);
  std::vector<Face> expected;
  ASSERT_TRUE(core_io::ConvexHull3D(xyz.data(), sphere.size(), expected));
  for (const Face& f : expected) EXPECT_TRUE(f[0] < f[1] && f[0] < f[2]);
  EXPECT_TRUE(std::is_sorted(expected.begin(), expected.end()));

  {
    core_io::HullAhead ahead;
    ahead.Start(xyz);
    std::vector<Face> faces;
    EXPECT_TRUE(core_io::ConvexHull3D(xyz.data(), sphere.size(), faces, &ahead));
    EXPECT_EQ(faces, expected);
    EXPECT_FALSE(ahead.Take(xyz.data(), sphere.size(), faces).has_value());  // taken once
  }
  // Other points: the top pole moved to the centre, or the last point left
  // out. Each has a hull of its own, which is what comes back.
  std::vector<double> moved = xyz;
  moved[0] = moved[1] = moved[2] = 0;
  const std::vector<std::pair<std::string, std::vector<double>>> others = {
      {"one point moved", moved},
      {"one point fewer", std::vector<double>(xyz.begin(), xyz.end() - 3)},
  };
  for (const auto& [name, points] : others) {
    SCOPED_TRACE(name);
    core_io::HullAhead ahead;
    ahead.Start(xyz);
    std::vector<Face> faces, fresh;
    ASSERT_TRUE(core_io::ConvexHull3D(points.data(), points.size() / 3, faces, &ahead));
    ASSERT_TRUE(core_io::ConvexHull3D(points.data(), points.size() / 3, fresh));
    EXPECT_EQ(faces, fresh);
    EXPECT_NE(fresh, expected);
  }
  {
    // Given up: nothing is taken, the hull is built on the spot.
    core_io::HullAhead ahead;
    ahead.Cancel();  // not started: nothing happens
    ahead.Start(xyz);
    ahead.Cancel();
    std::vector<Face> faces;
    EXPECT_FALSE(ahead.Take(xyz.data(), sphere.size(), faces).has_value());
    ASSERT_TRUE(core_io::ConvexHull3D(xyz.data(), sphere.size(), faces, &ahead));
    EXPECT_EQ(faces, expected);
  }
  // Started on points that span no volume: taken as no hull.
  const std::vector<double> flat = Flat({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
  core_io::HullAhead ahead;
  ahead.Start(flat);
  std::vector<Face> none{{0, 1, 2}};
  EXPECT_FALSE(core_io::ConvexHull3D(flat.data(), 4, none, &ahead));
  EXPECT_TRUE(none.empty());
}

// The bound on the vertex count is never below the hull's (CGAL's) and exact
// where the hull is at hand (below two blocks of points, or an early hull
// that has finished); Build() after it gives the very faces of a hull built
// without it. The large lattice and the dome on a dense flat base show a
// Build() from other points than the hull's own filter: their flat faces are
// triangulated in insertion order, which changes with the points inserted.
TEST(ConvexHull3D, PointHullBoundsTheVerticesAndBuildsTheSameHull) {
  std::mt19937 rng(104);
  std::uniform_real_distribution<double> unit(-1, 1);
  auto ball = [&](size_t count) {
    std::vector<Key> p;
    while (p.size() < count) {
      const Key q = {unit(rng), unit(rng), unit(rng)};
      if (q[0] * q[0] + q[1] * q[1] + q[2] * q[2] < 1) p.push_back(q);
    }
    return p;
  };
  std::vector<Key> dome;
  for (const Key& k : SpherePoints(100, 200, 10))
    if (k[2] > 1e-9) dome.push_back(k);
  for (int i = -300; i <= 300; ++i)
    for (int j = -300; j <= 300; ++j)
      if (i * i + j * j < 300 * 300) dome.push_back({i / 31.0, j / 31.0, 0});
  std::shuffle(dome.begin(), dome.end(), rng);
  // A sphere's rows first, then a ball inside it: the filter's first block
  // keeps all its points, so the filter declines, but the sample is not round.
  std::vector<Key> sphereThenBall = SpherePoints(128, 508, 1);
  for (const Key& k : ball(300000)) sphereThenBall.push_back({0.9 * k[0], 0.9 * k[1], 0.9 * k[2]});
  struct Case {
    std::string name;
    std::vector<Key> points;
    bool exact;   // the bound is exact without an early hull
    bool below;   // the bound is below three quarters of the points
  };
  const std::vector<Case> cases = {
      {"ball of 50k points", ball(50000), true, true},
      {"ball of 400k points (block filter)", ball(400000), false, true},
      {"lattice 20^3", Lattice(20, 0.5), true, true},
      {"lattice 52^3 (block filter)", Lattice(52, 0.5), false, true},
      {"sphere of 180k points (round sample)", SpherePoints(300, 600, 10), false, false},
      {"dome on a flat base of 290k points", dome, false, true},
      {"sphere rows, then a ball (the filter declines)", sphereThenBall, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> xyz = Flat(c.points);
    const size_t n = c.points.size();
    std::vector<Face> plain;
    ASSERT_TRUE(core_io::ConvexHull3D(xyz.data(), n, plain));
    const size_t vertices = CgalHull(c.points).vertices.size();
    for (const bool ahead : {false, true}) {
      SCOPED_TRACE(ahead ? "early hull finished" : "no early hull");
      core_io::HullAhead early;
      if (ahead) {
        early.Start(xyz);
        while (!early.Ready()) std::this_thread::yield();
      }
      core_io::PointHull hull(xyz.data(), n, ahead ? &early : nullptr);
      const size_t bound = hull.VertexBound();
      EXPECT_GE(bound, vertices);
      if (c.exact || ahead) EXPECT_EQ(bound, vertices);
      EXPECT_EQ(4 * bound < 3 * n, c.below);
      EXPECT_EQ(hull.VertexBound(), bound);
      std::vector<Face> faces;
      ASSERT_TRUE(hull.Build(faces));
      EXPECT_EQ(faces, plain);
    }
  }
  // No volume: the bound is the count, and no faces.
  const std::vector<double> flat = Flat({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
  core_io::PointHull hull(flat.data(), 4);
  EXPECT_EQ(hull.VertexBound(), 4u);
  std::vector<Face> none{{0, 1, 2}};
  EXPECT_FALSE(hull.Build(none));
  EXPECT_TRUE(none.empty());
}

}  // namespace
