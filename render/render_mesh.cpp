/*
 * Turns mesh, box, point and edge data into OpenGL vertex arrays and buffers, then draws them.
 * Each construct method starts with Release, lays its floats out on the CPU, uploads them and
 * describes the layout through Attribute. Triangles and boxes live under vao and lines under
 * edgeVao, and Draw chooses its call from which one is set. The two counts depend on the form: for
 * boxes indexCount holds the number of instances. Attribute and element-buffer calls act on
 * whatever is bound, so the upload helpers leave their objects bound and the order of the calls
 * matters.
 */
#include "render/render_mesh.h"

#include <epoxy/gl.h>

#include <cstddef>
#include <string>

#include "core/base/logger.h"

namespace {

core::Logger& Log() { return core::Singleton<core::Logger>::Instance(); }

// The unit box of the voxel-column form: 36 vertices, position then the
// face's outward normal.
const float kUnitBox[36 * 6] = {
    0, 0, 0, 0, 0, -1, 1, 0, 0, 0, 0, -1, 1, 1, 0, 0, 0, -1,
    1, 1, 0, 0, 0, -1, 0, 1, 0, 0, 0, -1, 0, 0, 0, 0, 0, -1,
    0, 0, 1, 0, 0, 1,  1, 1, 1, 0, 0, 1,  1, 0, 1, 0, 0, 1,
    1, 1, 1, 0, 0, 1,  0, 0, 1, 0, 0, 1,  0, 1, 1, 0, 0, 1,
    0, 1, 1, -1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 1, 0, -1, 0, 0,
    0, 0, 0, -1, 0, 0, 0, 1, 1, -1, 0, 0, 0, 0, 1, -1, 0, 0,
    1, 1, 1, 1, 0, 0,  1, 1, 0, 1, 0, 0,  1, 0, 0, 1, 0, 0,
    1, 0, 0, 1, 0, 0,  1, 0, 1, 1, 0, 0,  1, 1, 1, 1, 0, 0,
    0, 0, 0, 0, -1, 0, 1, 0, 1, 0, -1, 0, 1, 0, 0, 0, -1, 0,
    1, 0, 1, 0, -1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 1, 0, -1, 0,
    0, 1, 0, 0, 1, 0,  1, 1, 0, 0, 1, 0,  1, 1, 1, 0, 1, 0,
    1, 1, 1, 0, 1, 0,  0, 1, 1, 0, 1, 0,  0, 1, 0, 0, 1, 0,
};

// OpenGL records the pointer, together with the buffer bound to GL_ARRAY_BUFFER at this moment, in
// the bound vertex array, so both must be bound first. stride and offset are in bytes. The
// normalized flag has no effect on GL_FLOAT data.
void Attribute(GLuint location, GLint size, GLboolean normalized, GLsizei stride, std::size_t offset) {
  glVertexAttribPointer(location, size, GL_FLOAT, normalized, stride, reinterpret_cast<const void*>(offset));
  glEnableVertexAttribArray(location);
}

void PushVector(std::vector<float>& out, const core::_Vector3<double>& v) {
  out.push_back(static_cast<float>(v.x));
  out.push_back(static_cast<float>(v.y));
  out.push_back(static_cast<float>(v.z));
}

// Only the counts are compared: normals that already match the vertex count are used as they
// stand, even if the positions have changed since they were computed.
void EnsureVertexNormals(core::Mesh& mesh) {
  if (mesh.GetVertexNormals().size() != mesh.GetVertices().size()) mesh.ComputeVertexNormals(false, 0);
}

// Position (location 0) and, when present, normal (location 1) of the
// interleaved xyz[nxnynz] layout bound to the current vao.
void PositionNormalAttributes(bool withNormals) {
  if (withNormals) {
    // Six floats make 24 bytes per vertex: the position at byte 0, the normal at byte 12.
    Attribute(0, 3, GL_FALSE, 24, 0);
    Attribute(1, 3, GL_TRUE, 24, 12);
  } else {
    // Stride 0 tells OpenGL the positions are tightly packed, 12 bytes apart.
    Attribute(0, 3, GL_FALSE, 0, 0);
  }
}

// xyz per vertex, followed by the vertex normal when withNormals.
std::vector<float> PositionNormalData(const std::vector<core::_Vector3<double>>& points,
                                      const std::vector<core::_Vector3<double>>* normals) {
  std::vector<float> data;
  data.reserve(points.size() * (normals ? 6 : 3));
  for (std::size_t i = 0; i < points.size(); ++i) {
    PushVector(data, points[i]);
    // normals must hold at least one entry per point; the callers ensure this before passing a
    // non-null pointer.
    if (normals) PushVector(data, (*normals)[i]);
  }
  return data;
}

// True when every index names a vertex and the list splits into whole triangles. An empty list
// passes, so callers that need faces must test for that themselves.
bool FacesInRange(const core::Mesh& mesh) {
  const auto& f = mesh.GetFaces();
  const auto n = static_cast<std::int64_t>(mesh.GetVertices().size());
  for (int32_t i : f)
    if (i < 0 || i >= n) return false;
  return f.size() % 3 == 0;
}

}  // namespace

RenderMesh::RenderMesh() {
  // Elements 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, so this sets the identity.
  for (int k = 0; k < 16; ++k) model[k] = (k % 5 == 0) ? 1.0f : 0.0f;
}

// Zeroing the names makes a second call harmless and turns HasData false. Other copies of this
// object keep the old names, which no longer refer to live buffers. The model matrix is left as it
// was.
void RenderMesh::Release() {
  if (vao) {
    glDeleteVertexArrays(1, &vao);
    glDeleteBuffers(1, &vbo);
    glDeleteBuffers(1, &ebo);
    vao = vbo = ebo = 0;
  }
  if (edgeVao) {
    glDeleteVertexArrays(1, &edgeVao);
    glDeleteBuffers(1, &edgeVbo);
    // Point-based line geometry has no element buffer, so edgeEbo may be 0 here.
    if (edgeEbo) glDeleteBuffers(1, &edgeEbo);
    edgeVao = edgeVbo = edgeEbo = 0;
  }
  indexCount = vertexCount = 0;
  dynamic = instanced = false;
}

// Narrows to float and keeps the element order of the source matrix.
void RenderMesh::SetModel(const core::_Matrix4<double>& m) {
  for (int k = 0; k < 16; ++k) model[k] = static_cast<float>(m.m[k]);
}

void RenderMesh::SetModelMatrix(const float* m) {
  for (int k = 0; k < 16; ++k) model[k] = m[k];
}

// Leaves the new vao and vbo bound, which the Attribute calls and UploadFaceIndices that follow
// rely on. Old names are overwritten, so Release must have run before.
void RenderMesh::UploadVertices(const std::vector<float>& data, bool dynamicBuffer) {
  glGenVertexArrays(1, &vao);
  glGenBuffers(1, &vbo);
  glBindVertexArray(vao);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data(),
               dynamicBuffer ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
}

void RenderMesh::UploadMeshVertices(core::Mesh& mesh, bool withNormals) {
  // Must come before the data is built, since PositionNormalData reads one normal for each vertex.
  if (withNormals) EnsureVertexNormals(mesh);
  UploadVertices(PositionNormalData(mesh.GetVertices(), withNormals ? &mesh.GetVertexNormals() : nullptr), false);
  PositionNormalAttributes(withNormals);
}

void RenderMesh::UploadFaceIndices(const std::vector<int32_t>& indices) {
  glGenBuffers(1, &ebo);
  // The element-buffer binding is part of the vertex array's state, so the vao must still be bound
  // here for Draw to find these indices later.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(int32_t)), indices.data(),
               GL_STATIC_DRAW);
  indexCount = static_cast<int>(indices.size());
}

void RenderMesh::UploadEdgeVertices(const std::vector<float>& data) {
  glGenVertexArrays(1, &edgeVao);
  glGenBuffers(1, &edgeVbo);
  glBindVertexArray(edgeVao);
  glBindBuffer(GL_ARRAY_BUFFER, edgeVbo);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
}

void RenderMesh::Construct(core::Mesh& mesh, const core::_Matrix4<double>& m, bool withNormals,
                           const std::vector<int>* faces, double minZ) {
  // Releasing before the checks means that refused input leaves an empty object, not the previous
  // geometry.
  Release();
  const auto& vertices = mesh.GetVertices();
  if (vertices.empty()) {
    Log().Log("RenderMesh::Construct", std::wstring(L"input mesh is empty"));
    return;
  }
  const auto& meshFaces = mesh.GetFaces();
  const std::size_t faceCount = meshFaces.size() / 3;
  if (!FacesInRange(mesh)) {
    Log().Log("RenderMesh::Construct", "faceset is invalid");
    return;
  }
  // The whole selection is checked before anything is uploaded, so one bad face number refuses all
  // of it.
  if (faces) {
    for (int f : *faces)
      if (f < 0 || static_cast<std::size_t>(f) >= faceCount) {
        Log().Log("RenderMesh::Construct", "faceset is invalid");
        return;
      }
  }
  UploadMeshVertices(mesh, withNormals);
  // When the lowest point of the mesh is already at or above minZ, every triangle would pass the
  // height test, so the face array is uploaded unfiltered.
  if (!faces && mesh.GetBoundingBox().min.z >= minZ) {
    UploadFaceIndices(meshFaces);
  } else {
    glGenBuffers(1, &ebo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo);
    std::vector<int32_t> kept;
    // One vertex at or above minZ keeps the whole triangle; nothing is clipped. With minZ 0,
    // heights -1, -1, 2 are kept and -1, -1, -3 are dropped. Face 2 reads indices 6 to 8. A face
    // listed twice in the selection is added twice.
    auto keep = [&](std::size_t f) {
      const int32_t* t = &meshFaces[3 * f];
      if (vertices[t[0]].z >= minZ || vertices[t[1]].z >= minZ || vertices[t[2]].z >= minZ)
        kept.insert(kept.end(), t, t + 3);
    };
    if (faces) {
      for (int f : *faces) keep(static_cast<std::size_t>(f));
    } else {
      for (std::size_t f = 0; f < faceCount; ++f) keep(f);
    }
    if (!kept.empty()) {
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(kept.size() * sizeof(int32_t)), kept.data(),
                   GL_STATIC_DRAW);
      indexCount = static_cast<int>(kept.size());
    }
  }
  // Reached by a mesh without faces, an empty selection or a height limit that drops every
  // triangle. The vertices are already uploaded by then, so they are freed again and HasData
  // reports false.
  if (indexCount == 0) {
    Log().Log("RenderMesh::Construct", "faceset is empty");
    glBindVertexArray(0);
    Release();
    return;
  }
  vertexCount = static_cast<int>(vertices.size());
  SetModel(m);
}

void RenderMesh::Construct(core::Mesh& mesh, const core::_Matrix4<double>& m, bool withNormals) {
  Release();
  const auto& vertices = mesh.GetVertices();
  if (vertices.empty()) {
    Log().Log("RenderMesh::Construct", std::wstring(L"input mesh is empty"));
    return;
  }
  UploadMeshVertices(mesh, withNormals);
  // Only the name is created here. indexCount stays 0, so Draw renders nothing until SetIndices
  // fills the buffer.
  glGenBuffers(1, &ebo);
  vertexCount = static_cast<int>(vertices.size());
  SetModel(m);
}

// Relies on vertexCount from an earlier construct; on an empty object it is 0 and every index is
// refused. A refusal leaves the previous indices and count in place.
bool RenderMesh::SetIndices(const std::vector<int>& indices) {
  for (int i : indices)
    if (i < 0 || i >= vertexCount) {
      Log().Log("RenderMesh::SetIndices", "index out of range");
      return false;
    }
  // This attaches ebo to whichever vertex array is bound at the time, so binding another one
  // between Construct and this call would give that one the indices.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(int)), indices.data(),
               GL_STATIC_DRAW);
  indexCount = static_cast<int>(indices.size());
  return true;
}

void RenderMesh::ConstructInstancedBoxes(const std::vector<float>& instances, const core::_Matrix4<double>& m) {
  Release();
  glGenVertexArrays(1, &vao);
  glGenBuffers(1, &vbo);
  glBindVertexArray(vao);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof(kUnitBox), kUnitBox, GL_STATIC_DRAW);
  Attribute(0, 3, GL_FALSE, 24, 0);
  Attribute(1, 3, GL_FALSE, 24, 12);
  glGenBuffers(1, &ebo);
  // In this form ebo holds the per-instance records and is bound as an array buffer, not as an
  // element buffer. It has to be bound before location 2 is described, and Release frees it like
  // the others.
  glBindBuffer(GL_ARRAY_BUFFER, ebo);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(instances.size() * sizeof(float)), instances.data(),
               GL_STATIC_DRAW);
  Attribute(2, 4, GL_FALSE, 16, 0);
  // Divisor 1 advances location 2 once per box instead of once per vertex, so all 36 vertices of a
  // box see the same record.
  glVertexAttribDivisor(2, 1);
  glBindVertexArray(0);
  instanced = true;
  vertexCount = 36;
  // Four floats make one instance: 12 floats give 3 boxes, and an incomplete record at the end is
  // not counted.
  indexCount = static_cast<int>(instances.size() / 4);
  SetModel(m);
}

void RenderMesh::ConstructWithCurvatureTensor(core::Mesh& mesh, const std::vector<double>& k1,
                                              const std::vector<double>& k2,
                                              const std::vector<core::_Vector3<double>>& d1,
                                              const std::vector<core::_Vector3<double>>& d2,
                                              const core::_Matrix4<double>& m) {
  Release();
  const std::size_t n = mesh.GetVertices().size();
  // Longer arrays are accepted and their extra entries ignored; shorter ones would be read past
  // their end in the loop below.
  if (n == 0 || k1.size() < n || k2.size() < n || d1.size() < n || d2.size() < n || !FacesInRange(mesh)) {
    Log().Log("RenderMesh::ConstructWithCurvatureTensor", "input is invalid");
    return;
  }
  EnsureVertexNormals(mesh);
  std::vector<float> data;
  data.reserve(n * 14);
  for (std::size_t i = 0; i < n; ++i) {
    PushVector(data, mesh.GetVertices()[i]);
    PushVector(data, mesh.GetVertexNormals()[i]);
    data.push_back(static_cast<float>(k1[i]));
    data.push_back(static_cast<float>(k2[i]));
    PushVector(data, d1[i]);
    PushVector(data, d2[i]);
  }
  UploadVertices(data, false);
  // Each vertex is 14 floats, 56 bytes: position at 0, normal at 12, k1 at 24, k2 at 28, d1 at 32
  // and d2 at 44. These offsets must follow the push order above.
  Attribute(0, 3, GL_FALSE, 56, 0);
  Attribute(1, 3, GL_TRUE, 56, 12);
  Attribute(2, 1, GL_FALSE, 56, 24);
  Attribute(3, 1, GL_FALSE, 56, 28);
  Attribute(4, 3, GL_FALSE, 56, 32);
  Attribute(5, 3, GL_FALSE, 56, 44);
  UploadFaceIndices(mesh.GetFaces());
  vertexCount = static_cast<int>(n);
  SetModel(m);
}

void RenderMesh::ConstructWithVertexData(core::Mesh& mesh, const std::vector<double>& values, bool dynamicBuffer,
                                         const core::_Matrix4<double>& m) {
  Release();
  const std::size_t n = mesh.GetVertices().size();
  if (n == 0 || values.size() < n || !FacesInRange(mesh)) {
    Log().Log("RenderMesh::ConstructWithVertexData", "input is invalid");
    return;
  }
  EnsureVertexNormals(mesh);
  std::vector<float> data;
  data.reserve(n * 7);
  for (std::size_t i = 0; i < n; ++i) {
    PushVector(data, mesh.GetVertices()[i]);
    PushVector(data, mesh.GetVertexNormals()[i]);
    data.push_back(static_cast<float>(values[i]));
  }
  UploadVertices(data, dynamicBuffer);
  // Seven floats make 28 bytes per vertex, with the scalar at byte 24, which is float 6.
  // UpdateVertexData writes to that same slot, so the two layouts must change together.
  Attribute(0, 3, GL_FALSE, 28, 0);
  Attribute(1, 3, GL_TRUE, 28, 12);
  Attribute(2, 1, GL_FALSE, 28, 24);
  UploadFaceIndices(mesh.GetFaces());
  vertexCount = static_cast<int>(n);
  dynamic = dynamicBuffer;
  SetModel(m);
}

// Expects the layout of ConstructWithVertexData: the scalar of vertex 2 goes to float 7 * 2 + 6 =
// 20. Objects that hold only line geometry have no vbo and give false.
bool RenderMesh::UpdateVertexData(const std::vector<double>& values) {
  if (vbo == 0) return false;
  if (values.size() < static_cast<std::size_t>(vertexCount)) {
    Log().Log("RenderMesh::UpdateVertexData", "input is invalid");
    return false;
  }
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  auto* mapped = static_cast<float*>(glMapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY));
  if (!mapped) return false;
  // Only the scalar slot of each 7-float vertex changes; a plain mapping
  // keeps the positions and normals.
  for (int i = 0; i < vertexCount; ++i) mapped[7 * i + 6] = static_cast<float>(values[static_cast<std::size_t>(i)]);
  glUnmapBuffer(GL_ARRAY_BUFFER);
  return true;
}

void RenderMesh::ConstructEdgeLines(core::Mesh& mesh, const std::vector<int>& nodeVertices,
                                    const std::vector<std::array<int, 3>>& edges, const core::_Matrix4<double>& m) {
  static const char* kTag = "RenderMesh::ConstructEdgeCurveSkeleton";
  Release();
  const std::size_t n = mesh.GetVertices().size();
  bool valid = n > 0 && !edges.empty();
  // Nodes must name mesh vertices, while edge ends must name entries of nodeVertices, so the two
  // are checked against different sizes.
  for (int v : nodeVertices) valid = valid && v >= 0 && static_cast<std::size_t>(v) < n;
  for (const auto& e : edges)
    valid = valid && e[0] >= 0 && e[1] >= 0 && static_cast<std::size_t>(e[0]) < nodeVertices.size() &&
            static_cast<std::size_t>(e[1]) < nodeVertices.size();
  if (!valid) {
    Log().Log(kTag, "input is invalid");
    return;
  }
  EnsureVertexNormals(mesh);
  std::vector<float> data;
  data.reserve(nodeVertices.size() * 6);
  for (int v : nodeVertices) {
    PushVector(data, mesh.GetVertices()[static_cast<std::size_t>(v)]);
    PushVector(data, mesh.GetVertexNormals()[static_cast<std::size_t>(v)]);
  }
  std::vector<int32_t> pairs;
  // An edge with a link of 0 or more is left out. With nodeVertices {10, 42}, edge {0, 1, -1}
  // joins mesh vertices 10 and 42, and {0, 1, 3} draws nothing.
  for (const auto& e : edges)
    if (e[2] < 0) {
      pairs.push_back(e[0]);
      pairs.push_back(e[1]);
    }
  UploadEdgeVertices(data);
  PositionNormalAttributes(true);
  glGenBuffers(1, &edgeEbo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, edgeEbo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(pairs.size() * sizeof(int32_t)), pairs.data(),
               GL_STATIC_DRAW);
  indexCount = static_cast<int>(pairs.size());
  vertexCount = static_cast<int>(nodeVertices.size());
  SetModel(m);
}

void RenderMesh::ConstructEdgeWithPoint(const std::vector<core::_Vector3<double>>& points,
                                        const std::vector<core::_Vector3<double>>* normals) {
  Release();
  if (points.empty()) {
    Log().Log("RenderMesh::ConstructEdgeWithPoint", "input is invalid");
    return;
  }
  // Normals of a different count are ignored, and the points are then uploaded with positions
  // only.
  const bool withNormals = normals && normals->size() == points.size();
  UploadEdgeVertices(PositionNormalData(points, withNormals ? normals : nullptr));
  PositionNormalAttributes(withNormals);
  // No element buffer is made, so Draw joins the points in pairs: 0 to 1, 2 to 3. An odd last
  // point draws no line.
  indexCount = vertexCount = static_cast<int>(points.size());
  for (int k = 0; k < 16; ++k) model[k] = (k % 5 == 0) ? 1.0f : 0.0f;
}

// Draws with whatever program is current, and leaves the vertex array bound.
void RenderMesh::Draw() const {
  if (instanced && vao) {
    glBindVertexArray(vao);
    // Here vertexCount is the vertices of one box and indexCount the number of boxes.
    glDrawArraysInstanced(GL_TRIANGLES, 0, vertexCount, indexCount);
  } else if (!instanced && vao) {
    glBindVertexArray(vao);
    // The null pointer is byte offset 0 in the element buffer recorded in the vertex array.
    glDrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_INT, nullptr);
  } else if (edgeVao) {
    glBindVertexArray(edgeVao);
    if (edgeEbo)
      glDrawElements(GL_LINES, indexCount, GL_UNSIGNED_INT, nullptr);
    else
      glDrawArrays(GL_LINES, 0, vertexCount);
  }
}

// Ignores the index buffers, so it shows every uploaded vertex, including those whose triangles
// were dropped in Construct.
void RenderMesh::DrawPoints() const {
  if (instanced) return;
  const GLuint array = vao ? vao : edgeVao;
  if (!array) return;
  glBindVertexArray(array);
  glDrawArrays(GL_POINTS, 0, vertexCount);
}

