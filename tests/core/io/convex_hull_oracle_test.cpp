// The hull the model parameters write, against CGAL's convex_hull_3 on the same
// points: the same vertex set and volume on a table of inputs (random clouds
// large enough for the block filter, closed convex meshes that are their own
// hull, flat, collinear and repeated points, a part that is not convex and a
// convex one turned inside out), and the same hull at every thread count.

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polyhedron_3.h>
#include <CGAL/convex_hull_3.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/base/core_settings.h"
#include "core/io/model_convert.h"
#include "core/io/model_parameter.h"
#include "io_test_util.h"

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Key = std::array<double, 3>;
using ModelConvert::FaceMatrix;
using ModelConvert::VertexMatrix;

struct Part {
  std::string name;
  VertexMatrix V;
  FaceMatrix F;  // no rows: points only
  bool ownHull = false;  // the mesh is its own hull (up to turned diagonals)
};

struct Hull {
  std::set<Key> vertices;
  double volume = 0;
  size_t faces = 0;
};

Hull CgalHull(const VertexMatrix& V) {
  std::vector<Kernel::Point_3> points;
  for (Eigen::Index i = 0; i < V.rows(); ++i) points.emplace_back(V(i, 0), V(i, 1), V(i, 2));
  CGAL::Polyhedron_3<Kernel> poly;
  CGAL::convex_hull_3(points.begin(), points.end(), poly);
  Hull h;
  for (auto v = poly.vertices_begin(); v != poly.vertices_end(); ++v)
    h.vertices.insert({v->point().x(), v->point().y(), v->point().z()});
  h.faces = poly.size_of_facets();
  for (auto f = poly.facets_begin(); f != poly.facets_end(); ++f) {
    auto e = f->facet_begin();
    const Kernel::Point_3 a = e->vertex()->point();
    ++e;
    for (auto b = e, c = std::next(e); c != f->facet_begin(); b = c, ++c)
      h.volume += CGAL::to_double(CGAL::volume(Kernel::Point_3(0, 0, 0), a, b->vertex()->point(), c->vertex()->point()));
  }
  return h;
}

Hull OursHull(const VertexMatrix& HV, const FaceMatrix& HF) {
  Hull h;
  std::set<Eigen::Index> used;
  for (Eigen::Index f = 0; f < HF.rows(); ++f) {
    const Eigen::Vector3d a = HV.row(HF(f, 0)), b = HV.row(HF(f, 1)), c = HV.row(HF(f, 2));
    h.volume += a.dot(b.cross(c)) / 6.0;
    for (int k = 0; k < 3; ++k) used.insert(HF(f, k));
  }
  for (Eigen::Index r : used) h.vertices.insert({HV(r, 0), HV(r, 1), HV(r, 2)});
  h.faces = static_cast<size_t>(HF.rows());
  return h;
}

VertexMatrix Rows(const std::vector<Key>& points) {
  VertexMatrix V(static_cast<Eigen::Index>(points.size()), 3);
  for (size_t i = 0; i < points.size(); ++i) V.row(static_cast<Eigen::Index>(i)) << points[i][0], points[i][1], points[i][2];
  return V;
}

// An icosahedron subdivided `level` times onto the sphere of radius r: every
// edge strictly convex.
Part Icosphere(int level, double r) {
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<Key> p = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                        {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  std::vector<std::array<int, 3>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                       {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                       {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                       {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  for (int l = 0; l < level; ++l) {
    std::map<std::pair<int, int>, int> mid;
    auto middle = [&](int a, int b) {
      const auto key = std::minmax(a, b);
      if (auto it = mid.find(key); it != mid.end()) return it->second;
      p.push_back({(p[a][0] + p[b][0]) / 2, (p[a][1] + p[b][1]) / 2, (p[a][2] + p[b][2]) / 2});
      return mid[key] = static_cast<int>(p.size()) - 1;
    };
    std::vector<std::array<int, 3>> next;
    for (const auto& tri : f) {
      const int ab = middle(tri[0], tri[1]), bc = middle(tri[1], tri[2]), ca = middle(tri[2], tri[0]);
      next.insert(next.end(), {{tri[0], ab, ca}, {tri[1], bc, ab}, {tri[2], ca, bc}, {ab, bc, ca}});
    }
    f.swap(next);
  }
  for (Key& q : p) {
    const double s = r / std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    for (double& x : q) x *= s;
  }
  Part part{"icosphere", Rows(p), FaceMatrix(static_cast<Eigen::Index>(f.size()), 3), true};
  for (size_t i = 0; i < f.size(); ++i) part.F.row(static_cast<Eigen::Index>(i)) << f[i][0], f[i][1], f[i][2];
  return part;
}

// A latitude-longitude sphere with single poles (its quads exactly flat).
Part UvSphere(int stacks, int slices, double r) {
  Part part{"uv sphere", VertexMatrix(), FaceMatrix(), true};
  io_test::LatLongSphere(stacks, slices, r, part.V, part.F);
  return part;
}

Part Cube() {
  Part part{"cube", Rows({{0, 0, 0}, {2, 0, 0}, {2, 4, 0}, {0, 4, 0}, {0, 0, 6}, {2, 0, 6}, {2, 4, 6}, {0, 4, 6}}),
            FaceMatrix(12, 3), true};
  part.F << 0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7;
  return part;
}

std::vector<Part> Parts() {
  std::vector<Part> parts;
  std::mt19937 rng(75);
  std::uniform_real_distribution<double> unit(-1, 1);
  {
    std::vector<Key> cloud;
    for (int i = 0; i < 3000; ++i) cloud.push_back({unit(rng), unit(rng), unit(rng)});
    parts.push_back({"random cloud", Rows(cloud), FaceMatrix(0, 3)});
  }
  {
    // Enough rows for the block filter; a ball, so most rows are inside.
    std::vector<Key> ball;
    while (ball.size() < 300000) {
      const Key q = {unit(rng), unit(rng), unit(rng)};
      if (q[0] * q[0] + q[1] * q[1] + q[2] * q[2] < 1) ball.push_back(q);
    }
    parts.push_back({"ball of 300k points", Rows(ball), FaceMatrix(0, 3)});
  }
  parts.push_back(Icosphere(4, 5));
  parts.push_back(UvSphere(40, 64, 3));
  parts.push_back(Cube());
  {
    // A convex part turned inside out is not its own hull; its hull is the same.
    Part inside = Icosphere(2, 1);
    inside.name = "icosphere inside out";
    inside.F.col(1).swap(inside.F.col(2));
    inside.ownHull = false;
    parts.push_back(inside);
  }
  {
    // Nearly convex: one corner of a fine icosphere pushed in just below the
    // plane of its neighbours (1.2% of the radius), so its edges are slightly
    // concave and no diagonal turn mends them. It must not pass as its own
    // hull: the corner is no hull vertex.
    Part dented = Icosphere(3, 5);
    dented.name = "icosphere with one corner pushed in";
    dented.ownHull = false;
    dented.V.row(100) *= 4.94 / 5.0;
    parts.push_back(dented);
  }
  {
    // A cube face split at its centre: the centre is no hull vertex.
    Part split = Cube();
    split.name = "cube with a split face";
    split.ownHull = false;
    split.V.conservativeResize(9, 3);
    split.V.row(8) << 1, 2, 6;
    FaceMatrix F(13, 3);
    F.topRows(2) = split.F.topRows(2);
    F.row(2) << 4, 5, 8;
    F.row(3) << 5, 6, 8;
    F.row(4) << 6, 7, 8;
    F.row(5) << 7, 4, 8;
    F.bottomRows(8) = split.F.bottomRows(8);
    split.F = F;
    parts.push_back(split);
  }
  {
    // A rounded part that is not convex: a torus.
    std::vector<Key> torus;
    for (int i = 0; i < 60; ++i)
      for (int j = 0; j < 24; ++j) {
        const double u = 2 * M_PI * i / 60, v = 2 * M_PI * j / 24;
        torus.push_back({(4 + std::cos(v)) * std::cos(u), (4 + std::cos(v)) * std::sin(u), std::sin(v)});
      }
    parts.push_back({"torus", Rows(torus), FaceMatrix(0, 3)});
  }
  {
    // Repeats of the cube corners and points inside it.
    std::vector<Key> repeated;
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 8; ++i) repeated.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
    for (int i = 0; i < 50; ++i) repeated.push_back({0.5 + 0.4 * unit(rng), 0.5 + 0.4 * unit(rng), 0.5 + 0.4 * unit(rng)});
    parts.push_back({"repeated corners", Rows(repeated), FaceMatrix(0, 3)});
  }
  return parts;
}

}  // namespace

TEST(ConvexHullOracle, SameVerticesAndVolumeAsCgal) {
  for (const Part& part : Parts()) {
    SCOPED_TRACE(part.name);
    VertexMatrix HV;
    FaceMatrix HF;
    if (part.F.rows() > 0) {
      mp2::ConvexHull(part.V, part.F, HV, HF);
    } else {
      mp2::ConvexHull(part.V, HV, HF);
    }
    const Hull ours = OursHull(HV, HF), cgal = CgalHull(part.V);
    EXPECT_EQ(ours.vertices, cgal.vertices);
    EXPECT_NEAR(ours.volume, cgal.volume, 1e-9 * std::abs(cgal.volume));
    EXPECT_GT(ours.volume, 0.0);  // outward
    // A mesh that is its own hull keeps its rows; a near-flat quad whose
    // diagonal rounding bent inward comes back with the other diagonal.
    if (part.ownHull) {
      EXPECT_TRUE(HV == part.V);
      EXPECT_EQ(HF.rows(), part.F.rows());
    }
  }
}

// Flat and collinear inputs: a flat part gives its polygon once (CGAL's two
// triangles for a square, not a joggled solid around it); a line gives nothing.
TEST(ConvexHullOracle, FlatAndCollinearPoints) {
  struct Case {
    const char* name;
    std::vector<Key> points;
  };
  std::vector<Key> grid;
  for (int i = 0; i <= 8; ++i)
    for (int j = 0; j <= 8; ++j) grid.push_back({i * 0.25, j * 0.25, 0.5 * i * 0.25 - 0.25 * j * 0.25});  // exactly on one plane
  const Case cases[] = {
      {"square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
      {"square with centre, edge points and repeats",
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0}, {0.5, 0, 0}, {1, 0, 0}, {0, 0.5, 0}}},
      {"tilted grid", grid},
      {"collinear", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {0.5, 0.5, 0.5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VertexMatrix V = Rows(c.points);
    VertexMatrix HV;
    FaceMatrix HF;
    mp2::ConvexHull(V, HV, HF);
    const Hull cgal = CgalHull(V);
    EXPECT_EQ(static_cast<size_t>(HF.rows()), cgal.faces);
    // CGAL's hull of a line is a segment without faces; ours is empty.
    if (cgal.faces > 0) {
      EXPECT_EQ(OursHull(HV, HF).vertices, cgal.vertices);
    }
    // One side: the triangles' normals all point the same way.
    for (Eigen::Index f = 1; f < HF.rows(); ++f) {
      auto normal = [&](Eigen::Index g) {
        const Eigen::Vector3d a = HV.row(HF(g, 0)), b = HV.row(HF(g, 1)), d = HV.row(HF(g, 2));
        return Eigen::Vector3d((b - a).cross(d - a));
      };
      EXPECT_GT(normal(0).dot(normal(f)), 0.0);
    }
  }
}

// The block filter's blocks follow the row count only: one thread and four
// give the same matrices.
// A cloud whose blocks filter it, and a round part that keeps nearly every
// point (built beside the first block's test when there are threads for it).
TEST(ConvexHullOracle, SameHullAtEveryThreadCount) {
  std::mt19937 rng(76);
  std::normal_distribution<double> normal(0, 1);
  std::vector<std::vector<Key>> inputs(2);
  for (int i = 0; i < 400000; ++i) inputs[0].push_back({normal(rng), normal(rng), 0.5 * normal(rng)});
  // Points of a sphere r 10 rounded to a 2^-14 grid: many near-flat and
  // coplanar quads, and some points just inside.
  for (int i = 1; i < 400; ++i)
    for (int j = 0; j < 400; ++j) {
      const double phi = M_PI * i / 400, theta = 2 * M_PI * j / 400;
      auto grid = [](double x) { return std::round(x * 16384) / 16384; };
      inputs[1].push_back({grid(10 * std::sin(phi) * std::cos(theta)), grid(10 * std::sin(phi) * std::sin(theta)),
                           grid(10 * std::cos(phi))});
    }
  for (size_t k = 0; k < inputs.size(); ++k) {
    SCOPED_TRACE("input " + std::to_string(k));
    const VertexMatrix V = Rows(inputs[k]);
    const int saved = core::GetMaxParallelism();
    VertexMatrix HV1, HV4;
    FaceMatrix HF1, HF4;
    core::SetMaxParallelism(1);
    mp2::ConvexHull(V, HV1, HF1);
    core::SetMaxParallelism(4);
    mp2::ConvexHull(V, HV4, HF4);
    core::SetMaxParallelism(saved);
    EXPECT_GT(HF1.rows(), 100);
    EXPECT_TRUE(HV1 == HV4);
    EXPECT_TRUE(HF1 == HF4);
    EXPECT_EQ(OursHull(HV1, HF1).vertices, CgalHull(V).vertices);
  }
}
