// The weld step of the mesh file readers (STLFileHandler::WeldVertices).

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/io/stl_file_handler.h"
#include "core/kd_tree.h"
#include "core/mesh.h"
#include "core/vertex_hash.h"

namespace core {

namespace {

constexpr double kMinimumTolerance = 1.1920928955078125e-6;  // 2^-23
constexpr double kDegenerateSquaredEdge = 2.220446049250313e-16;  // 2^-52

double WeldTolerance(const Mesh& mesh) {
  const auto& v = mesh.GetVertices();
  const auto& f = mesh.GetFaces();
  const int32_t n = mesh.GetVertexCount();
  double shortest = DBL_MAX;
  for (size_t i = 0; i + 2 < f.size(); i += 3) {
    const int32_t c[3] = {f[i], f[i + 1], f[i + 2]};
    for (int e = 0; e < 3; ++e) {
      const int32_t a = c[e], b = c[(e + 1) % 3];
      if (a < 0 || b < 0 || a >= n || b >= n) continue;
      const double d2 = (v[a] - v[b]).SquaredLength();
      if (d2 > kDegenerateSquaredEdge && d2 < shortest) shortest = d2;
    }
  }
  // Without any usable edge there is nothing to scale the tolerance by: only
  // vertices closer than the floor value are merged.
  if (shortest == DBL_MAX) return kMinimumTolerance;
  return std::max(kMinimumTolerance, 0.1 * std::sqrt(shortest));
}

// Radius merge: for j = 0, 1, ... not yet merged, every later unmerged vertex
// strictly closer than tol joins j. Merging is not transitive: a vertex near a
// merged vertex but not near its representative stays.
std::vector<int64_t> RadiusRepresentatives(const Mesh& mesh, double tol) {
  const size_t n = mesh.GetVertices().size();
  std::vector<int64_t> rep(n, -1);
  KDTree tree(3);
  if (!tree.Construct(mesh.GetVertices())) return rep;
  std::vector<int32_t> near;
  for (size_t j = 0; j < n; ++j) {
    if (rep[j] != -1) continue;
    tree.RadiusSearchAt(static_cast<int32_t>(j), near, tol);
    for (int32_t k : near) {
      if (static_cast<size_t>(k) > j && rep[static_cast<size_t>(k)] == -1) rep[static_cast<size_t>(k)] = static_cast<int64_t>(j);
    }
  }
  return rep;
}

}  // namespace

void STLFileHandler::WeldVertices(Mesh& mesh, bool weldByHash) {
  const double tol = WeldTolerance(mesh);
  auto& vertices = mesh.GetVertices();
  std::vector<int64_t> rep;
  if (weldByHash) {
    HashTable table(tol);
    if (!table.Construct(vertices)) return;
    rep = table.GetIndexMap();
  } else {
    rep = RadiusRepresentatives(mesh, tol);
  }
  const size_t n = vertices.size();
  if (rep.size() != n) return;

  // Compaction: kept vertices move to the front in their order.
  std::vector<int32_t> newIndex(n, -1);
  int32_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (rep[i] != -1) continue;
    newIndex[i] = kept;
    if (static_cast<size_t>(kept) != i) vertices[static_cast<size_t>(kept)] = vertices[i];
    ++kept;
  }
  vertices.resize(static_cast<size_t>(kept));

  auto& faces = mesh.GetFaces();
  auto& normals = mesh.GetFaceNormals();
  const size_t faceCount = faces.size() / 3;
  std::vector<char> drop(faceCount, 0);
  bool anyDrop = false;
  for (size_t f = 0; f < faceCount; ++f) {
    for (int c = 0; c < 3; ++c) {
      int32_t& idx = faces[3 * f + c];
      if (idx < 0 || static_cast<size_t>(idx) >= n) continue;
      const int64_t r = rep[static_cast<size_t>(idx)];
      idx = newIndex[static_cast<size_t>(r == -1 ? idx : r)];
    }
    const int32_t a = faces[3 * f], b = faces[3 * f + 1], c = faces[3 * f + 2];
    if (a == b || b == c || a == c) drop[f] = 1, anyDrop = true;
  }
  if (anyDrop) {
    // Keep faces and face normals aligned: a normal goes with its face.
    const bool alignedNormals = normals.size() == faceCount;
    size_t out = 0;
    for (size_t f = 0; f < faceCount; ++f) {
      if (drop[f]) continue;
      if (out != f) {
        faces[3 * out] = faces[3 * f];
        faces[3 * out + 1] = faces[3 * f + 1];
        faces[3 * out + 2] = faces[3 * f + 2];
        if (alignedNormals) normals[out] = normals[f];
      }
      ++out;
    }
    faces.resize(3 * out);
    if (alignedNormals) {
      normals.resize(out);
    } else {
      // A short normal array: drop the entries of removed faces that it has.
      size_t keptNormals = 0;
      for (size_t f = 0; f < normals.size(); ++f)
        if (!drop[f]) normals[keptNormals++] = normals[f];
      normals.resize(keptNormals);
    }
  }
  mesh.InvalidateTopology();
}

}  // namespace core
