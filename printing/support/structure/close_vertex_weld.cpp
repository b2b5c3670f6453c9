#include "printing/support/structure/close_vertex_weld.h"

#include <absl/container/flat_hash_map.h>

#include <cmath>
#include <tuple>
#include <vector>

namespace printing {

void WeldCloseVertices(core::Mesh& mesh, double tolerance, const std::vector<uint8_t>* only) {
  using V3 = core::_Vector3<double>;
  if (!(tolerance > 0) || mesh.GetVertexCount() == 0) return;
  const std::vector<V3>& vertices = mesh.GetVertices();
  using Key = std::tuple<int64_t, int64_t, int64_t>;
  // Cells of 16 tolerances: a neighbour cell can hold a match only on an
  // axis where the point lies within the tolerance of the cell's border, so
  // most points look into one cell.
  const double cell = 16 * tolerance;
  absl::flat_hash_map<Key, int32_t> head;  // cell -> last representative entered
  head.reserve(vertices.size());
  std::vector<int32_t> next;  // representative -> previous one in its cell, -1 at the end
  next.reserve(vertices.size());
  std::vector<int32_t> remap(vertices.size());
  std::vector<V3> kept;
  kept.reserve(vertices.size());
  const double tol2 = tolerance * tolerance;
  for (std::size_t v = 0; v < vertices.size(); ++v) {
    const V3& p = vertices[v];
    const bool skip = only && (v >= only->size() || !(*only)[v]);
    if (skip || !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) || std::fabs(p.x) > 1e15 ||
        std::fabs(p.y) > 1e15 || std::fabs(p.z) > 1e15) {
      remap[v] = static_cast<int32_t>(kept.size());
      kept.push_back(p);
      next.push_back(-1);
      continue;
    }
    int64_t c[3];
    int lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      const double t = p[a];
      c[a] = static_cast<int64_t>(std::floor(t / cell));
      lo[a] = t - static_cast<double>(c[a]) * cell < tolerance ? -1 : 0;
      hi[a] = static_cast<double>(c[a] + 1) * cell - t < tolerance ? 1 : 0;
    }
    int32_t found = -1;
    for (int dx = lo[0]; dx <= hi[0]; ++dx)
      for (int dy = lo[1]; dy <= hi[1]; ++dy)
        for (int dz = lo[2]; dz <= hi[2]; ++dz) {
          const auto it = head.find(Key{c[0] + dx, c[1] + dy, c[2] + dz});
          if (it == head.end()) continue;
          for (int32_t rep = it->second; rep >= 0; rep = next[static_cast<std::size_t>(rep)])
            if ((kept[static_cast<std::size_t>(rep)] - p).SquaredLength() < tol2 && (found < 0 || rep < found))
              found = rep;
        }
    if (found < 0) {
      found = static_cast<int32_t>(kept.size());
      kept.push_back(p);
      auto [it, inserted] = head.try_emplace(Key{c[0], c[1], c[2]}, found);
      next.push_back(inserted ? -1 : it->second);
      if (!inserted) it->second = found;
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
