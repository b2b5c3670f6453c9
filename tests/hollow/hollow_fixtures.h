#pragma once
// Small closed meshes for the hollowing tests, outward oriented, and the
// independent checks the tests measure them with.

#include <Eigen/Core>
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
