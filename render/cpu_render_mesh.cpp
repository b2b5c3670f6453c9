/*
 * Copies a mesh's double-precision vertices, and on request its normals, into float arrays and
 * lays the triangles out as an index list or as unrolled corners. Loading comes first: it empties
 * the object, converts and optionally transforms the source, and leaves one entry per mesh vertex.
 * Construct then adds the triangles in one go, while ConstructVerticesOnly stops there and lets
 * SetTriangleList pick groups from the same vertices. The getters read the picked group once one
 * was selected in unindexed form, and the full arrays otherwise.
 */
#include "render/cpu_render_mesh.h"

#include <cfloat>
#include <cmath>

#include "core/base/parallel.h"

namespace core {

void CpuRenderMesh::Clear() {
  vertices.clear();
  normals.clear();
  listVertices.clear();
  listNormals.clear();
  indices.clear();
  // Left set, this flag would make the getters return the emptied list arrays after a reload.
  listSelected = false;
}

void CpuRenderMesh::LoadVertices(Mesh& mesh, const CpuRenderMeshOptions& options) {
  Clear();
  if (options.withNormals) mesh.ComputeVertexNormals(false, 0);
  const auto& source = mesh.GetVertices();
  const auto& sourceNormals = mesh.GetVertexNormals();
  vertices.reserve(source.size());
  if (options.withNormals) normals.reserve(sourceNormals.size());

  if (!options.transform) {
    // Every entry is written by exactly one index.
    vertices.resize(source.size());
    ParallelFor(source.size(), 1 << 15, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i)
        vertices[i] = {static_cast<float>(source[i].x), static_cast<float>(source[i].y),
                       static_cast<float>(source[i].z)};
    });
    if (options.withNormals) {
      for (const auto& n : sourceNormals)
        normals.push_back({static_cast<float>(n.x), static_cast<float>(n.y), static_cast<float>(n.z)});
    }
    return;
  }

  // Single precision throughout, as the renderers compute.
  float m[16];
  for (int k = 0; k < 16; ++k) m[k] = static_cast<float>(options.transform->m[k]);
  // The matrix is stored by columns, so these four entries are its bottom row. For an affine
  // transform that row is 0 0 0 1 and the division by w is skipped.
  const bool projective = std::fabs(m[3]) >= FLT_EPSILON || std::fabs(m[7]) >= FLT_EPSILON ||
                          std::fabs(m[11]) >= FLT_EPSILON || std::fabs(m[15] - 1.0f) >= FLT_EPSILON;
  for (const auto& v : source) {
    const float x = static_cast<float>(v.x), y = static_cast<float>(v.y), z = static_cast<float>(v.z);
    float tx = m[0] * x + m[4] * y + m[8] * z + m[12];
    float ty = m[1] * x + m[5] * y + m[9] * z + m[13];
    float tz = m[2] * x + m[6] * y + m[10] * z + m[14];
    if (projective) {
      const float s = 1.0f / (m[3] * x + m[7] * y + m[11] * z + m[15]);
      tx *= s;
      ty *= s;
      tz *= s;
    }
    vertices.push_back({tx, ty, tz});
  }
  if (options.withNormals) {
    // Normals go through the transposed inverse of the upper 3x3 block; they
    // are not renormalised here (the shaders normalise after interpolation).
    const _Matrix4<double> inv = _Matrix4<double>::Inverse(*options.transform);
    float i[16];
    for (int k = 0; k < 16; ++k) i[k] = static_cast<float>(inv.m[k]);
    for (const auto& n : sourceNormals) {
      const float x = static_cast<float>(n.x), y = static_cast<float>(n.y), z = static_cast<float>(n.z);
      // Reading the inverse along its columns applies its transpose. With x scaled by 2, i[0] is
      // 0.5 and the normal (1, 0, 0) becomes (0.5, 0, 0).
      normals.push_back({i[0] * x + i[1] * y + i[2] * z, i[4] * x + i[5] * y + i[6] * z,
                         i[8] * x + i[9] * y + i[10] * z});
    }
  }
}

void CpuRenderMesh::BuildIndices(const Mesh& mesh, const std::vector<int>* faceList) {
  const auto& faces = mesh.GetFaces();
  if (!faceList) {
    indices.assign(faces.begin(), faces.end());
    return;
  }
  // An upper bound, since skipped faces add nothing. They also take no triangle number: in a list
  // 5, -1, 7 face 7 becomes triangle 1.
  indices.reserve(faceList->size() * 3);
  const std::size_t faceCount = faces.size() / 3;
  for (int f : *faceList) {
    // A face number outside the mesh names no triangle; it is skipped rather
    // than read out of bounds.
    if (f < 0 || static_cast<std::size_t>(f) >= faceCount) continue;
    const std::size_t base = 3 * static_cast<std::size_t>(f);
    indices.push_back(faces[base]);
    indices.push_back(faces[base + 1]);
    indices.push_back(faces[base + 2]);
  }
}

void CpuRenderMesh::Construct(Mesh& mesh, const CpuRenderMeshOptions& options) {
  LoadVertices(mesh, options);
  // A mesh that yields no normals is treated as if none were asked for, so the unrolling never
  // indexes an empty array.
  const bool withNormals = options.withNormals && !normals.empty();
  if (!options.indexed && !options.triangleList) {
    // Triangle soup of every face, read straight from the face rows.
    UnrollToSoup(mesh.GetFaces(), withNormals);
    return;
  }
  BuildIndices(mesh, options.triangleList);
  if (options.indexed) return;
  UnrollToSoup(indices, withNormals);
}

void CpuRenderMesh::UnrollToSoup(const std::vector<int>& corners, bool withNormals) {
  // Fresh arrays are needed because a vertex shared by several triangles is read several times.
  // Corners 0 1 2 2 1 3 turn four vertices into six entries.
  Float3Vector soup(corners.size());
  Float3Vector soupNormals(withNormals ? corners.size() : 0);
  // Each entry is written by exactly one index, so the split cannot matter.
  ParallelFor(corners.size(), 1 << 16, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t k = static_cast<std::size_t>(corners[i]);
      soup[i] = vertices[k];
      if (withNormals) soupNormals[i] = normals[k];
    }
  });
  vertices.swap(soup);
  normals.swap(soupNormals);
  if (!withNormals) normals.clear();
  // Cleared last, because `corners` may be this very vector and the loop above reads it.
  indices.clear();
}

void CpuRenderMesh::ConstructVerticesOnly(Mesh& mesh, const CpuRenderMeshOptions& options) {
  LoadVertices(mesh, options);
}

void CpuRenderMesh::SetTriangleList(const std::vector<int>& list, bool unindexed) {
  if (!unindexed) {
    indices = list;
    return;
  }
  listVertices.clear();
  listNormals.clear();
  // An empty group selects no triangles (not the vertex array, which after a
  // vertices-only load is no triangle soup).
  listSelected = true;
  listVertices.reserve(list.size());
  // The vertex array itself is left untouched, so a later call can pick another group from it.
  // Every entry of `list` must be a valid vertex index; none is checked here.
  for (int k : list) listVertices.push_back(vertices[static_cast<std::size_t>(k)]);
  if (!normals.empty()) {
    listNormals.reserve(list.size());
    for (int k : list) listNormals.push_back(normals[static_cast<std::size_t>(k)]);
  }
}

const float* CpuRenderMesh::GetVertexData() const {
  const Float3Vector& v = listSelected ? listVertices : vertices;
  // front() must not be called on an empty vector, hence the null result.
  return v.empty() ? nullptr : &v.front().x;
}

const float* CpuRenderMesh::GetNormalData() const {
  const Float3Vector& n = listSelected ? listNormals : normals;
  return n.empty() ? nullptr : &n.front().x;
}

int CpuRenderMesh::GetTriangleCount() const {
  // Indices take precedence: 12 of them make 4 triangles. Without any, each three soup entries
  // count as one triangle.
  if (!indices.empty()) return static_cast<int>(indices.size() / 3);
  const std::size_t entries = listSelected ? listVertices.size() : vertices.size();
  return static_cast<int>(entries / 3);
}

}  // namespace core
