// Closed test meshes for the simplifiers and the voxel offset: an icosphere
// and a tooth-like blob (a bumpy, slightly squashed icosphere with a crown of
// cusps), both closed 2-manifolds of genus 0.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/mesh/mesh.h"

namespace simplify_test {

// Icosahedron subdivided `levels` times, projected onto the sphere:
// 20 * 4^levels faces, outward normals.
inline core::Mesh Icosphere(int levels, double radius = 1.0,
                            const core::Vector3d& centre = core::Vector3d()) {
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<core::Vector3d> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0},
                                   {0, -1, t}, {0, 1, t}, {0, -1, -t}, {0, 1, -t},
                                   {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  for (auto& p : v) p.Normalize();
  std::vector<std::array<int32_t, 3>> f = {
      {0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
      {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
      {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
  for (int l = 0; l < levels; ++l) {
    std::map<std::pair<int32_t, int32_t>, int32_t> mid;
    auto midpoint = [&](int32_t a, int32_t b) {
      const auto key = std::make_pair(std::min(a, b), std::max(a, b));
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      core::Vector3d p = (v[a] + v[b]) * 0.5;
      p.Normalize();
      v.push_back(p);
      const int32_t i = static_cast<int32_t>(v.size() - 1);
      mid.emplace(key, i);
      return i;
    };
    std::vector<std::array<int32_t, 3>> next;
    next.reserve(f.size() * 4);
    for (const auto& tri : f) {
      const int32_t a = midpoint(tri[0], tri[1]), b = midpoint(tri[1], tri[2]),
                    c = midpoint(tri[2], tri[0]);
      next.push_back({tri[0], a, c});
      next.push_back({tri[1], b, a});
      next.push_back({tri[2], c, b});
      next.push_back({a, b, c});
    }
    f.swap(next);
  }
  core::Mesh m;
  m.ReserveVertices(v.size());
  for (const auto& p : v) m.AddVertex(centre + p * radius);
  m.ReserveFaces(f.size());
  for (const auto& tri : f) m.AddFace(tri[0], tri[1], tri[2]);
  m.ComputeFaceNormals(true, false);
  return m;
}

// A molar-sized blob (about 10 x 11 x 8 units): a squashed icosphere with a
// crown of four cusps on top and gentle ripples, so that flat, curved and
// sharply curved regions all occur.
inline core::Mesh ToothLike(int levels) {
  core::Mesh m = Icosphere(levels, 1.0);
  auto& verts = m.GetVertices();
  for (auto& p : verts) {
    const double theta = std::atan2(p.y, p.x);
    const double up = std::max(0.0, p.z);
    const double cusps = 0.18 * up * up * std::pow(std::fabs(std::cos(2.0 * theta)), 3.0);
    const double ripple = 0.02 * std::sin(9.0 * theta) * std::sin(7.0 * p.z);
    const double r = 1.0 + cusps + ripple;
    p = core::Vector3d(5.0 * r * p.x, 5.5 * r * p.y, 4.0 * r * p.z);
  }
  m.InvalidateGeometry();
  m.UpdateBoundingBox(true);
  m.ComputeFaceNormals(true, false);
  return m;
}

// True when every directed edge occurs once and its reverse once (closed,
// 2-manifold and consistently oriented), no face repeats a corner and
// V - E + F equals `euler`.
inline bool IsClosedManifold(core::Mesh& m, int euler = 2) {
  std::map<std::pair<int32_t, int32_t>, int> directed;
  const auto& f = m.GetFaces();
  for (std::size_t i = 0; i < f.size(); i += 3) {
    const int32_t a = f[i], b = f[i + 1], c = f[i + 2];
    if (a == b || b == c || c == a) return false;
    for (auto e : {std::make_pair(a, b), std::make_pair(b, c), std::make_pair(c, a)}) ++directed[e];
  }
  for (const auto& [e, n] : directed) {
    const auto it = directed.find({e.second, e.first});
    if (n != 1 || it == directed.end() || it->second != 1) return false;
  }
  const long long chi = static_cast<long long>(m.GetVertexCount()) -
                        static_cast<long long>(directed.size() / 2) +
                        static_cast<long long>(m.GetFaceCount());
  return chi == euler;
}

// Signed enclosed volume; positive when the faces point outward.
inline double SignedVolume(const core::Mesh& m) {
  double sum = 0;
  const auto& v = m.GetVertices();
  const auto& f = m.GetFaces();
  for (std::size_t i = 0; i + 2 < f.size(); i += 3)
    sum += v[f[i]].Dot(v[f[i + 1]].Cross(v[f[i + 2]]));
  return sum / 6.0;
}

}  // namespace simplify_test
