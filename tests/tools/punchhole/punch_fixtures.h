#pragma once
// Meshes for the punch tests, generated: the unit hole template (a
// cylinder of radius 0.5 and height 1 with cap centre vertices) and the
// independent measures the tests apply (signed volume, welded solid check,
// Euler characteristic, pose builders).

#include <Eigen/Core>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/io/model_convert.h"
#include "core/mesh/mesh.h"
#include "core/mesh/solid_check.h"
#include "tests/tools/model_ops/fixtures.h"

namespace punch_fixtures {

using model_ops_test::Box;
using model_ops_test::Join;
using model_ops_test::Mesh;
using model_ops_test::SignedVolume;

// Cylinder of radius 0.5 from z = -0.5 to 0.5 around the z axis: vertex 0 the
// top centre, 1 the bottom centre, then the top rim and the bottom rim.
inline Mesh UnitCylinder(int segments) {
  Mesh m;
  const int n = segments;
  m.V.resize(2 + 2 * n, 3);
  m.V.row(0) << 0, 0, 0.5;
  m.V.row(1) << 0, 0, -0.5;
  for (int j = 0; j < n; ++j) {
    const double a = 2 * M_PI * j / n;
    m.V.row(2 + j) << 0.5 * std::cos(a), 0.5 * std::sin(a), 0.5;
    m.V.row(2 + n + j) << 0.5 * std::cos(a), 0.5 * std::sin(a), -0.5;
  }
  m.F.resize(4 * n, 3);
  for (int j = 0; j < n; ++j) {
    const int t0 = 2 + j, t1 = 2 + (j + 1) % n, b0 = 2 + n + j, b1 = 2 + n + (j + 1) % n;
    m.F.row(4 * j) << 0, t0, t1;
    m.F.row(4 * j + 1) << 1, b1, b0;
    m.F.row(4 * j + 2) << t0, b0, b1;
    m.F.row(4 * j + 3) << t0, b1, t1;
  }
  return m;
}

// Area of the cylinder's cross-section polygon at radius r.
inline double PolygonArea(double r, int segments) { return 0.5 * segments * r * r * std::sin(2 * M_PI / segments); }

inline bool WriteMesh(const std::string& path, const Mesh& m) {
  return ModelConvert::WriteModel(path, m.V, m.F, "", true, 6, 22, true) == 0;
}

// Pose of the unit template: scaled by (sx, sy, sz), centred at c, axis +z.
inline std::vector<double> UprightPose(double sx, double sy, double sz, const Eigen::Vector3d& c) {
  return {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, c.x(), c.y(), c.z(), 1};
}

inline const std::vector<double>& Identity() {
  static const std::vector<double> m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  return m;
}

// Vertex ids after welding equal points (grid 0) or points that round to
// the same multiple of `grid` (files quantize their positions).
inline std::vector<int> WeldIds(const Eigen::MatrixXd& V, double grid, int* count) {
  std::map<std::array<double, 3>, int> ids;
  std::vector<int> id(static_cast<size_t>(V.rows()));
  for (Eigen::Index i = 0; i < V.rows(); ++i) {
    std::array<double, 3> key{V(i, 0), V(i, 1), V(i, 2)};
    if (grid > 0)
      for (double& k : key) k = std::round(k / grid);
    id[static_cast<size_t>(i)] = ids.emplace(key, static_cast<int>(ids.size())).first->second;
  }
  *count = static_cast<int>(ids.size());
  return id;
}

// The welded faces; with a grid, faces that collapse to an edge or a point
// (slivers thinner than the grid) are dropped.
inline Eigen::MatrixXi WeldedFaces(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, double grid,
                                   std::vector<Eigen::Vector3d>& points) {
  int count = 0;
  const std::vector<int> id = WeldIds(V, grid, &count);
  points.assign(static_cast<size_t>(count), Eigen::Vector3d::Zero());
  for (Eigen::Index i = 0; i < V.rows(); ++i) points[static_cast<size_t>(id[static_cast<size_t>(i)])] = V.row(i);
  std::vector<Eigen::Vector3i> faces;
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const Eigen::Vector3i t(id[static_cast<size_t>(F(f, 0))], id[static_cast<size_t>(F(f, 1))],
                            id[static_cast<size_t>(F(f, 2))]);
    if (grid > 0 && (t(0) == t(1) || t(1) == t(2) || t(0) == t(2))) continue;
    faces.push_back(t);
  }
  Eigen::MatrixXi W(static_cast<Eigen::Index>(faces.size()), 3);
  for (size_t f = 0; f < faces.size(); ++f) W.row(static_cast<Eigen::Index>(f)) = faces[f].transpose();
  return W;
}

// The shared solid check on the welded mesh.
inline core::SolidCheck WeldedSolid(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, double grid = 0) {
  std::vector<Eigen::Vector3d> points;
  const Eigen::MatrixXi W = WeldedFaces(V, F, grid, points);
  core::Mesh mesh;
  for (const auto& p : points) mesh.AddVertex(p.x(), p.y(), p.z());
  for (Eigen::Index f = 0; f < W.rows(); ++f) mesh.AddFace(W(f, 0), W(f, 1), W(f, 2));
  return core::CheckSolid(mesh);
}

// V - E + F of the welded mesh (0 for a solid with one through hole).
inline int EulerCharacteristic(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, double grid = 0) {
  std::vector<Eigen::Vector3d> points;
  const Eigen::MatrixXi W = WeldedFaces(V, F, grid, points);
  std::set<std::pair<int, int>> edges;
  std::set<int> used;
  for (Eigen::Index f = 0; f < W.rows(); ++f)
    for (int k = 0; k < 3; ++k) {
      const int a = W(f, k), b = W(f, (k + 1) % 3);
      edges.insert({std::min(a, b), std::max(a, b)});
      used.insert(a);
    }
  return static_cast<int>(used.size()) - static_cast<int>(edges.size()) + static_cast<int>(W.rows());
}

}  // namespace punch_fixtures
