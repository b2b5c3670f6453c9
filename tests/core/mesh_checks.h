// Checks on whole meshes shared by the tests: enclosed volume, closedness,
// orientation and genus.
#pragma once

#include <map>
#include <utility>

#include "core/mesh/mesh.h"

namespace mesh_checks {

// Signed enclosed volume; positive when the faces point outward.
inline double SignedVolume(const core::Mesh& m) {
  const auto& v = m.GetVertices();
  const auto& f = m.GetFaces();
  double sum = 0;
  for (std::size_t i = 0; i + 2 < f.size(); i += 3) {
    const auto &a = v[f[i]], &b = v[f[i + 1]], &c = v[f[i + 2]];
    sum += a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x);
  }
  return sum / 6.0;
}

// Edges not shared by exactly two faces (open or over-shared).
inline int OpenEdges(core::Mesh m) {
  m.BuildAdjacency(true, false);
  int open = 0;
  const auto& edgeFaces = m.GetEdgeFaces();
  for (std::size_t e = 0; e < edgeFaces.size(); ++e) open += edgeFaces[e].size() != 2;
  return open;
}

// Every directed edge has exactly one reversed partner: closed and
// consistently oriented. A mesh without faces passes.
inline bool IsClosedManifold(const core::Mesh& m) {
  std::map<std::pair<int, int>, int> directed;
  const auto& f = m.GetFaces();
  for (std::size_t i = 0; i + 2 < f.size(); i += 3)
    for (int k = 0; k < 3; ++k) ++directed[{f[i + k], f[i + (k + 1) % 3]}];
  for (const auto& [e, n] : directed) {
    const auto it = directed.find({e.second, e.first});
    if (n != 1 || it == directed.end() || it->second != 1) return false;
  }
  return true;
}

// The same for a mesh that has faces.
inline bool ClosedAndOriented(const core::Mesh& m) { return m.GetFaceCount() > 0 && IsClosedManifold(m); }

// V - E + F.
inline long long EulerCharacteristic(core::Mesh m) {
  m.BuildAdjacency(true, false);
  return static_cast<long long>(m.GetVertexCount()) - static_cast<long long>(m.GetEdgeCount()) +
         static_cast<long long>(m.GetFaceCount());
}

}  // namespace mesh_checks
