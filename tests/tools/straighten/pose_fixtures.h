#pragma once
// Small meshes for the straighten tests and the independent measures they are
// checked with (computed here from the faces, not through the pose search).

#include <Eigen/Core>
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "core/io/model_convert.h"

namespace pose_fixtures {

using V3 = ModelConvert::VertexMatrix;
using F3 = ModelConvert::FaceMatrix;
using Matrix16 = std::array<double, 16>;  // column by column

struct Model {
  V3 V;
  F3 F;
};

// Axis-aligned box [lo, hi] as 8 vertices and 12 outward triangles.
inline Model Box(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi) {
  Model m;
  m.V.resize(8, 3);
  for (int i = 0; i < 8; ++i) m.V.row(i) << (i & 1 ? hi.x() : lo.x()), (i & 2 ? hi.y() : lo.y()), (i & 4 ? hi.z() : lo.z());
  m.F.resize(12, 3);
  m.F << 0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5;
  return m;
}

// Both shells in one mesh.
inline Model Join(const Model& a, const Model& b) {
  Model m;
  m.V.resize(a.V.rows() + b.V.rows(), 3);
  m.V << a.V, b.V;
  m.F.resize(a.F.rows() + b.F.rows(), 3);
  m.F << a.F, (b.F.array() + static_cast<int>(a.V.rows())).matrix();
  return m;
}

// A "T": a 10 x 10 x 30 stem under a 40 x 10 x 10 cap (two touching shells).
inline Model TShape() {
  return Join(Box({15, 0, 0}, {25, 10, 30}), Box({0, 0, 30}, {40, 10, 40}));
}

inline Eigen::Vector3d Apply(const Matrix16& m, const Eigen::Vector3d& p) {
  return {m[0] * p.x() + m[4] * p.y() + m[8] * p.z() + m[12], m[1] * p.x() + m[5] * p.y() + m[9] * p.z() + m[13],
          m[2] * p.x() + m[6] * p.y() + m[10] * p.z() + m[14]};
}

inline V3 Transformed(const V3& V, const Matrix16& m) {
  V3 out(V.rows(), 3);
  for (Eigen::Index r = 0; r < V.rows(); ++r) out.row(r) = Apply(m, V.row(r).transpose()).transpose();
  return out;
}

// Downward-projected area of the faces whose normal lies within
// `overhangDegrees` of straight down.
inline double SupportArea(const V3& V, const F3& F, double overhangDegrees) {
  const double threshold = std::cos(overhangDegrees * M_PI / 180.0);
  double area = 0;
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const Eigen::Vector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
    const Eigen::Vector3d n = (b - a).cross(c - a);
    if (n.norm() == 0) continue;
    const double down = -n.z() / n.norm();
    if (down >= threshold) area += 0.5 * n.norm() * down;
  }
  return area;
}

// Column c (0 to 2) of the upper 3x3 block.
inline Eigen::Vector3d Column(const Matrix16& m, int c) { return {m[4 * c], m[4 * c + 1], m[4 * c + 2]}; }

// Area and perimeter of the convex hull of the points' x, y (monotone chain).
inline std::pair<double, double> HullAreaPerimeter(std::vector<Eigen::Vector2d> p) {
  std::sort(p.begin(), p.end(), [](const auto& a, const auto& b) { return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y()); });
  const auto cross = [](const Eigen::Vector2d& o, const Eigen::Vector2d& a, const Eigen::Vector2d& b) {
    return (a - o).x() * (b - o).y() - (a - o).y() * (b - o).x();
  };
  std::vector<Eigen::Vector2d> h(2 * p.size());
  std::size_t k = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
    h[k++] = p[i];
  }
  for (std::size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
    h[k++] = p[i - 1];
  }
  h.resize(k - 1);
  double area = 0, perimeter = 0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    const auto& a = h[i];
    const auto& b = h[(i + 1) % h.size()];
    area += a.x() * b.y() - b.x() * a.y();
    perimeter += (b - a).norm();
  }
  return {area / 2, perimeter};
}

}  // namespace pose_fixtures
