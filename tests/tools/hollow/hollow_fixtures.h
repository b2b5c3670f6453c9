#pragma once
// Small closed meshes for the hollowing tests, outward oriented, and the
// independent checks the tests measure them with.

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "core/io/model_convert.h"

namespace hollow_fixtures {

using V3 = ModelConvert::VertexMatrix;
using F3 = ModelConvert::FaceMatrix;

// Axis-aligned box [lo, hi]^3 as 8 vertices and 12 outward triangles.
inline void Cube(double lo, double hi, V3& V, F3& F) {
  V.resize(8, 3);
  for (int i = 0; i < 8; ++i) V.row(i) << (i & 1 ? hi : lo), (i & 2 ? hi : lo), (i & 4 ? hi : lo);
  F.resize(12, 3);
  F << 0, 2, 1, 1, 2, 3,  // z = lo
      4, 5, 6, 5, 7, 6,   // z = hi
      0, 1, 4, 1, 5, 4,   // y = lo
      2, 6, 3, 3, 6, 7,   // y = hi
      0, 4, 2, 2, 4, 6,   // x = lo
      1, 3, 5, 3, 7, 5;   // x = hi
}

// UV sphere of radius r around c: two poles and (stacks - 1) rings.
inline void Sphere(double r, int slices, int stacks, V3& V, F3& F, double cx = 0, double cy = 0, double cz = 0) {
  const int rings = stacks - 1;
  V.resize(2 + rings * slices, 3);
  V.row(0) << cx, cy, cz + r;
  V.row(1) << cx, cy, cz - r;
  for (int i = 0; i < rings; ++i) {
    const double phi = M_PI * (i + 1) / stacks;
    for (int j = 0; j < slices; ++j) {
      const double th = 2 * M_PI * j / slices;
      V.row(2 + i * slices + j) << cx + r * std::sin(phi) * std::cos(th), cy + r * std::sin(phi) * std::sin(th),
          cz + r * std::cos(phi);
    }
  }
  F.resize(2 * slices * rings, 3);
  int f = 0;
  auto at = [&](int i, int j) { return 2 + i * slices + (j % slices); };
  for (int j = 0; j < slices; ++j) F.row(f++) << 0, at(0, j), at(0, j + 1);
  for (int i = 0; i + 1 < rings; ++i)
    for (int j = 0; j < slices; ++j) {
      F.row(f++) << at(i, j), at(i + 1, j), at(i + 1, j + 1);
      F.row(f++) << at(i, j), at(i + 1, j + 1), at(i, j + 1);
    }
  for (int j = 0; j < slices; ++j) F.row(f++) << 1, at(rings - 1, j + 1), at(rings - 1, j);
}

// A dental-arch-like bar, 60 wide, 50 deep and 12 tall: a rounded
// cross-section 10 wide swept along a parabola, 14 bumps along its top, flat
// ends; outward faces.
inline void Arch(V3& V, F3& F, int steps = 300, int around = 48) {
  V.resize(steps * around + 2, 3);
  for (int i = 0; i < steps; ++i) {
    const double t = static_cast<double>(i) / (steps - 1), x = -25 + 50 * t, y = 45 * (1 - (x / 25) * (x / 25));
    const double dx = 1, dy = -90 * x / 625, len = std::hypot(dx, dy), nx = -dy / len, ny = dx / len;
    const double bump = 1.5 * std::pow(std::max(0.0, std::sin(14 * M_PI * t)), 2);
    for (int j = 0; j < around; ++j) {
      const double a = 2 * M_PI * j / around, c = std::cos(a), s = std::sin(a);
      const double u = 5 * std::copysign(std::pow(std::fabs(c), 0.5), c);
      const double w = 5.25 * std::copysign(std::pow(std::fabs(s), 0.5), s) + (s > 0 ? bump * s : 0);
      V.row(i * around + j) << x + u * nx, y + u * ny, 5.25 + w;
    }
  }
  const int first = steps * around, last = first + 1;
  V.row(first) = V.topRows(around).colwise().mean();
  V.row(last) = V.middleRows((steps - 1) * around, around).colwise().mean();
  F.resize(2 * (steps - 1) * around + 2 * around, 3);
  int f = 0;
  auto at = [&](int i, int j) { return i * around + (j % around); };
  for (int i = 0; i + 1 < steps; ++i)
    for (int j = 0; j < around; ++j) {
      F.row(f++) << at(i, j), at(i + 1, j), at(i + 1, j + 1);
      F.row(f++) << at(i, j), at(i + 1, j + 1), at(i, j + 1);
    }
  for (int j = 0; j < around; ++j) {
    F.row(f++) << first, at(0, j), at(0, j + 1);
    F.row(f++) << last, at(steps - 1, j + 1), at(steps - 1, j);
  }
  double volume = 0;
  for (Eigen::Index r = 0; r < F.rows(); ++r) {
    const Eigen::Vector3d a = V.row(F(r, 0)), b = V.row(F(r, 1)), c = V.row(F(r, 2));
    volume += a.dot(b.cross(c));
  }
  if (volume < 0) F.col(1).swap(F.col(2));
}

inline double SignedVolume(const V3& V, const F3& F) {
  double sum = 0;
  for (Eigen::Index r = 0; r < F.rows(); ++r) {
    const Eigen::Vector3d a = V.row(F(r, 0)), b = V.row(F(r, 1)), c = V.row(F(r, 2));
    sum += a.dot(b.cross(c));
  }
  return sum / 6;
}

// Every directed edge once and its reverse once.
inline bool ClosedOriented(const F3& F) {
  std::map<std::pair<int, int>, int> directed;
  for (Eigen::Index r = 0; r < F.rows(); ++r)
    for (int k = 0; k < 3; ++k) ++directed[{F(r, k), F(r, (k + 1) % 3)}];
  for (const auto& [edge, count] : directed) {
    if (count != 1) return false;
    auto back = directed.find({edge.second, edge.first});
    if (back == directed.end() || back->second != 1) return false;
  }
  return F.rows() > 0;
}

}  // namespace hollow_fixtures
