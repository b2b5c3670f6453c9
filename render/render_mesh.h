// The GPU copy of one drawable object: a vertex array with its vertex and
// element buffers, a second vertex array for line geometry, two counts, a
// model matrix and two flags. Every call issues OpenGL and must run with the
// rasterizer's context current. Nothing is freed automatically: copies are
// plain member copies and exactly one of them is later released.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/base/matrix4.h"
#include "core/base/vector.h"
#include "core/mesh/mesh.h"

class RenderMesh {
 public:
  RenderMesh();
  ~RenderMesh() = default;

  void Release();

  // Triangle set of a mesh: positions (and vertex normals with withNormals),
  // the faces of `faces` (null = all) that have a vertex at or above minZ in
  // mesh coordinates. Face numbers outside the mesh are refused ("faceset is
  // invalid") rather than read past the face array.
  void Construct(core::Mesh& mesh, const core::_Matrix4<double>& model, bool withNormals,
                 const std::vector<int>* faces, double minZ);
  // The same vertex upload with an element buffer the caller fills through
  // SetIndices while this vertex array is still bound.
  void Construct(core::Mesh& mesh, const core::_Matrix4<double>& model, bool withNormals);
  // Indices outside the uploaded vertices are refused (nothing uploaded).
  bool SetIndices(const std::vector<int>& indices);
  // instances: (x, y, z, height) per column.
  void ConstructInstancedBoxes(const std::vector<float>& instances, const core::_Matrix4<double>& model);
  void ConstructWithCurvatureTensor(core::Mesh& mesh, const std::vector<double>& k1, const std::vector<double>& k2,
                                    const std::vector<core::_Vector3<double>>& d1,
                                    const std::vector<core::_Vector3<double>>& d2,
                                    const core::_Matrix4<double>& model);
  void ConstructWithVertexData(core::Mesh& mesh, const std::vector<double>& data, bool dynamicBuffer,
                               const core::_Matrix4<double>& model);
  // Refuses (false, nothing written) an array shorter than the vertex count.
  bool UpdateVertexData(const std::vector<double>& data);
  // The line set of a curve skeleton, in the skeleton-free form the render
  // library can hold: one line vertex per node (position and normal of mesh
  // vertex nodeVertices[i]) and one line per edge (node a, node b, link) whose
  // link is negative. The geometry library's skeleton type maps onto it.
  // Nodes or edges outside their arrays are refused ("input is invalid").
  void ConstructEdgeLines(core::Mesh& mesh, const std::vector<int>& nodeVertices,
                          const std::vector<std::array<int, 3>>& edges, const core::_Matrix4<double>& model);
  void ConstructEdgeWithPoint(const std::vector<core::_Vector3<double>>& points,
                              const std::vector<core::_Vector3<double>>* normals);

  void Draw() const;
  void DrawPoints() const;

  bool HasData() const { return vao != 0 || edgeVao != 0; }
  bool IsInstanced() const { return instanced; }
  void SetModelMatrix(const float* m);
  const float* GetModelMatrix() const { return model; }
  int GetIndexCount() const { return indexCount; }
  int GetVertexCount() const { return vertexCount; }
  std::uint32_t GetVao() const { return vao; }
  std::uint32_t GetEdgeVao() const { return edgeVao; }

 private:
  void SetModel(const core::_Matrix4<double>& m);
  // Uploads interleaved floats (stride floats per vertex) into a new vao/vbo.
  void UploadVertices(const std::vector<float>& data, bool dynamicBuffer);
  // Positions (and vertex normals, computed when missing) into a new vao/vbo.
  void UploadMeshVertices(core::Mesh& mesh, bool withNormals);
  // A new ebo holding `indices`; sets indexCount.
  void UploadFaceIndices(const std::vector<int32_t>& indices);
  // Interleaved floats into a new edgeVao/edgeVbo.
  void UploadEdgeVertices(const std::vector<float>& data);

  std::uint32_t vao = 0;
  std::uint32_t vbo = 0;
  std::uint32_t ebo = 0;
  std::uint32_t edgeVao = 0;
  std::uint32_t edgeVbo = 0;
  std::uint32_t edgeEbo = 0;
  std::int32_t indexCount = 0;
  std::int32_t vertexCount = 0;
  float model[16];
  bool dynamic = false;
  bool instanced = false;
};
