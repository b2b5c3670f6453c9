#include "printing/support/structure/close_vertex_weld.h"

#include <absl/container/flat_hash_map.h>

#include <cmath>
#include <tuple>
#include <vector>

namespace printing {

void WeldCloseVertices(core::Mesh& mesh, double tolerance) {
  using V3 = core::_Vector3<double>;
  if (!(tolerance > 0) || mesh.GetVertexCount() == 0) return;
  const std::vector<V3>& vertices = mesh.GetVertices();
  using Key = std::tuple<int64_t, int64_t, int64_t>;
  auto cellOf = [&](double t) { return static_cast<int64_t>(std::floor(t / tolerance)); };
  absl::flat_hash_map<Key, std::vector<int32_t>> cells;
  cells.reserve(vertices.size());
  std::vector<int32_t> remap(vertices.size());
  std::vector<V3> kept;
  kept.reserve(vertices.size());
  const double tol2 = tolerance * tolerance;
  for (std::size_t v = 0; v < vertices.size(); ++v) {
    const V3& p = vertices[v];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
      remap[v] = static_cast<int32_t>(kept.size());
      kept.push_back(p);
      continue;
    }
    const int64_t cx = cellOf(p.x), cy = cellOf(p.y), cz = cellOf(p.z);
    int32_t found = -1;
    for (int64_t dx = -1; dx <= 1; ++dx)
      for (int64_t dy = -1; dy <= 1; ++dy)
        for (int64_t dz = -1; dz <= 1; ++dz) {
          const auto it = cells.find(Key{cx + dx, cy + dy, cz + dz});
          if (it == cells.end()) continue;
          for (int32_t rep : it->second)
            if ((kept[static_cast<std::size_t>(rep)] - p).SquaredLength() < tol2 && (found < 0 || rep < found))
              found = rep;
        }
    if (found < 0) {
      found = static_cast<int32_t>(kept.size());
      kept.push_back(p);
      cells[Key{cx, cy, cz}].push_back(found);
    }
    remap[v] = found;
  }
  const std::vector<int32_t>& faces = mesh.GetFaces();
  const std::vector<V3>& normals = mesh.GetFaceNormals();
  const bool haveNormals = normals.size() * 3 == faces.size();
  std::vector<int32_t> newFaces;
  std::vector<V3> newNormals;
  newFaces.reserve(faces.size());
  for (std::size_t f = 0; f + 2 < faces.size(); f += 3) {
    const int32_t a = remap[static_cast<std::size_t>(faces[f])], b = remap[static_cast<std::size_t>(faces[f + 1])],
                  c = remap[static_cast<std::size_t>(faces[f + 2])];
    if (a == b || b == c || a == c) continue;
    newFaces.push_back(a);
    newFaces.push_back(b);
    newFaces.push_back(c);
    if (haveNormals) newNormals.push_back(normals[f / 3]);
  }
  core::Mesh welded;
  welded.ReserveVertices(kept.size());
  for (const V3& p : kept) welded.AddVertex(p);
  welded.ReserveFaces(newFaces.size() / 3);
  for (std::size_t f = 0; f < newFaces.size(); f += 3) welded.AddFace(newFaces[f], newFaces[f + 1], newFaces[f + 2]);
  if (haveNormals)
    for (const V3& n : newNormals) welded.AddFaceNormal(n);
  else
    welded.ComputeFaceNormals(true, false);
  mesh = std::move(welded);
}

}  // namespace printing
