// The flat float copy of a core::Mesh that every CPU triangle pass reads.
//
// Two layouts: indexed (`vertices`/`normals` one entry per mesh vertex, triangles
// in `indices`) and triangle soup (nine floats per triangle in `vertices`, or in
// `listVertices` after SetTriangleList, and no `indices`). A triangle's number
// is its position in the order in which the triangles were taken.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/base/matrix4.h"
#include "core/base/uninitialised_allocator.h"
#include "core/mesh/mesh.h"

namespace core {

struct CpuRenderMeshOptions {
  const _Matrix4<double>* transform = nullptr;  // applied while loading; null = none
  const std::vector<int>* triangleList = nullptr;  // mesh face numbers; null = all faces
  bool withNormals = false;
  bool indexed = true;
};

class CpuRenderMesh {
 public:
  struct Float3 {
    float x, y, z;
  };
  // The soup arrays are written whole, in parallel, right after sizing.
  using Float3Vector = std::vector<Float3, UninitialisedAllocator<Float3>>;

  CpuRenderMesh() = default;

  // Sizes to 0, capacities kept.
  void Clear();
  // Vertex normals may be computed and stored on the mesh (withNormals).
  void Construct(Mesh& mesh, const CpuRenderMeshOptions& options);
  // Loads vertices (and normals) only; the triangles come from SetTriangleList.
  void ConstructVerticesOnly(Mesh& mesh, const CpuRenderMeshOptions& options);
  // `list` holds vertex indices, three per triangle. Unindexed: picks the soup
  // into listVertices/listNormals; otherwise it becomes `indices`.
  void SetTriangleList(const std::vector<int>& list, bool unindexed);

  const float* GetVertexData() const;
  const float* GetNormalData() const;
  const int* GetIndexData() const { return indices.data(); }
  bool HasVertices() const { return !vertices.empty(); }
  int GetTriangleCount() const;

  const Float3Vector& GetVertices() const { return vertices; }
  const Float3Vector& GetNormals() const { return normals; }
  const std::vector<int>& GetIndices() const { return indices; }

 private:
  void LoadVertices(Mesh& mesh, const CpuRenderMeshOptions& options);
  void BuildIndices(const Mesh& mesh, const std::vector<int>* faceList);
  // Replaces the indexed arrays by the triangle soup that `corners` (three
  // vertex indices per triangle, in triangle order) picks; clears `indices`
  // (which may be `corners` itself).
  void UnrollToSoup(const std::vector<int>& corners, bool withNormals);

  Float3Vector vertices;
  Float3Vector normals;
  Float3Vector listVertices;
  Float3Vector listNormals;
  std::vector<int> indices;
  bool listSelected = false;  // SetTriangleList chose listVertices (unindexed form)
};

static_assert(sizeof(CpuRenderMesh::Float3) == 3 * sizeof(float), "soup entries are packed floats");

}  // namespace core
