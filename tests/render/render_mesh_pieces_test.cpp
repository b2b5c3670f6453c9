// Render pieces no pass reaches: the CPU render mesh's index data, and on a
// headless GL context the curvature-tensor vertex layout, the point draw,
// the model matrix setter and uniform read-back.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log_capture.h"
#include "core/test_meshes.h"
#include "render/cpu_render_mesh.h"
#include "render/gl_scope.h"
#include "render/gpu_fixture.h"
#include "render/render_mesh.h"
#include "render/shader.h"

namespace {

using render_test::GpuTest;
using test_log::CaptureCoreLog;

// The three passes share one options object and the same box. GetFaces is a flat array with three
// vertex numbers per triangle, so the full indexed layout must repeat it entry for entry.
TEST(CpuRenderMeshIndices, IndexDataOfIndexedAndSoupLayouts) {
  core::Mesh box = test_meshes::UnitCube();
  core::CpuRenderMesh empty;
  EXPECT_FALSE(empty.HasVertices());

  core::CpuRenderMesh indexed;
  core::CpuRenderMeshOptions options;
  indexed.Construct(box, options);
  EXPECT_TRUE(indexed.HasVertices());
  // The size is asserted before the loop because GetIndexData hands back a bare pointer, and
  // reading past a shorter array would be undefined.
  ASSERT_EQ(indexed.GetIndices().size(), box.GetFaces().size());
  const int* data = indexed.GetIndexData();
  for (size_t i = 0; i < box.GetFaces().size(); ++i) EXPECT_EQ(data[i], box.GetFaces()[i]) << i;

  // The list holds triangle numbers, not index offsets. Triangle 3 starts at entry 9 of the flat
  // face array and triangle 10 at entry 30; they come out in list order as 6 indices. The options
  // keep only a pointer, so the vector has to outlive the Construct call.
  const std::vector<int> two = {3, 10};
  options.triangleList = &two;
  indexed.Construct(box, options);
  ASSERT_EQ(indexed.GetIndices().size(), 6u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(indexed.GetIndexData()[k], box.GetFaces()[3 * 3 + k]);
    EXPECT_EQ(indexed.GetIndexData()[3 + k], box.GetFaces()[3 * 10 + k]);
  }

  core::CpuRenderMesh soup;
  // The options are reused, so the list is taken out again; the soup is meant to hold all 12
  // triangles.
  options.triangleList = nullptr;
  options.indexed = false;
  soup.Construct(box, options);
  EXPECT_TRUE(soup.HasVertices());
  EXPECT_TRUE(soup.GetIndices().empty());
  // Without indices no corner is shared: 12 triangles give 12 * 3 = 36 vertices.
  EXPECT_EQ(soup.GetVertices().size(), 36u);
  soup.Clear();
  EXPECT_FALSE(soup.HasVertices());
}

using GpuRenderMeshPieces = GpuTest;

// Fourteen floats per vertex: position, normal, k1, k2, d1, d2; the faces
// as the element buffer. Short arrays are refused and logged.
TEST_F(GpuRenderMeshPieces, CurvatureTensorLayoutAndRefusals) {
  core::GlScope scope(*rasterizer);
  core::Mesh box = test_meshes::Box({0, 0, 0}, {1, 2, 3});
  const size_t n = box.GetVertices().size();
  std::vector<double> k1(n), k2(n);
  std::vector<core::_Vector3<double>> d1(n), d2(n);
  // The values grow with the vertex number so that a swapped or shifted attribute shows. Vertex 3
  // gets k1 = 1.5, k2 = -3, d1.z = 3 and d2.z = -3.
  for (size_t i = 0; i < n; ++i) {
    k1[i] = 0.5 * i;
    k2[i] = -1.0 * i;
    d1[i] = {1, 0, static_cast<double>(i)};
    d2[i] = {0, 1, -static_cast<double>(i)};
  }
  core::Matrix4d model;
  // One element off the diagonal is enough to tell a straight copy from a transposed one, which
  // would put the 4 at index 3.
  model.m[12] = 4;
  RenderMesh rm;
  rm.ConstructWithCurvatureTensor(box, k1, k2, d1, d2, model);
  ASSERT_TRUE(rm.HasData());
  EXPECT_EQ(rm.GetVertexCount(), static_cast<int>(n));
  EXPECT_EQ(rm.GetIndexCount(), static_cast<int>(box.GetFaces().size()));
  EXPECT_EQ(rm.GetModelMatrix()[12], 4.0f);

  glBindVertexArray(rm.GetVao());
  // Both buffer names are read back through the vertex array object: the buffer of attribute 0 and
  // the element buffer belong to its state, so it has to be bound first.
  GLint vbo = 0, ebo = 0;
  glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &vbo);
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &ebo);
  ASSERT_NE(vbo, 0);
  ASSERT_NE(ebo, 0);
  std::vector<float> floats(n * 14);
  // The GL_ARRAY_BUFFER binding is not part of the vertex array object and must be set for this
  // read. The element buffer read further down needs no such call.
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(vbo));
  glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(floats.size() * sizeof(float)), floats.data());
  for (size_t i = 0; i < n; ++i) {
    // Vertices are packed without gaps, so vertex 2 starts at float 28.
    const float* v = &floats[14 * i];
    const auto& p = box.GetVertices()[i];
    EXPECT_FLOAT_EQ(v[0], p.x);
    EXPECT_FLOAT_EQ(v[1], p.y);
    EXPECT_FLOAT_EQ(v[2], p.z);
    EXPECT_NEAR(v[3] * v[3] + v[4] * v[4] + v[5] * v[5], 1.0, 1e-5);  // a unit vertex normal
    EXPECT_FLOAT_EQ(v[6], k1[i]);
    EXPECT_FLOAT_EQ(v[7], k2[i]);
    // d1 fills floats 8 to 10 and d2 floats 11 to 13. Only their z differs between vertices, so z
    // is what gets compared.
    EXPECT_FLOAT_EQ(v[10], d1[i].z);
    EXPECT_FLOAT_EQ(v[13], d2[i].z);
  }
  std::vector<int> indices(box.GetFaces().size());
  glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(indices.size() * sizeof(int)),
                     indices.data());
  EXPECT_EQ(indices, box.GetFaces());
  glBindVertexArray(0);

  // Being one entry short must be enough for a refusal. Each case below shortens one array and
  // leaves the other three valid, so each length is tested on its own.
  const std::vector<double> shortK(n - 1);
  const std::vector<core::_Vector3<double>> shortD(n - 1);
  struct Case {
    const char* name;
    const std::vector<double>* k1;
    const std::vector<double>* k2;
    const std::vector<core::_Vector3<double>>* d1;
    const std::vector<core::_Vector3<double>>* d2;
  };
  const std::vector<Case> refused = {
      {"k1", &shortK, &k2, &d1, &d2}, {"k2", &k1, &shortK, &d1, &d2},
      {"d1", &k1, &k2, &shortD, &d2}, {"d2", &k1, &k2, &d1, &shortD}};
  for (const Case& c : refused) {
    const std::string log =
        CaptureCoreLog([&] { rm.ConstructWithCurvatureTensor(box, *c.k1, *c.k2, *c.d1, *c.d2, model); });
    // Before the first case the mesh still held the box, so this also shows that a refused call
    // drops the earlier data.
    EXPECT_FALSE(rm.HasData()) << c.name;
    EXPECT_NE(log.find("RenderMesh::ConstructWithCurvatureTensor"), std::string::npos) << c.name << log;
    EXPECT_NE(log.find("input is invalid"), std::string::npos) << c.name;
  }
  // Here all lengths agree at zero, yet the result must still be a mesh without data.
  core::Mesh empty;
  rm.ConstructWithCurvatureTensor(empty, {}, {}, {}, {}, model);
  EXPECT_FALSE(rm.HasData());
}

// One point per vertex, from the triangle set or the line set; nothing for
// an instanced set or an empty one. Counted by the primitives query.
TEST_F(GpuRenderMeshPieces, DrawPointsCountsAndModelMatrix) {
  core::GlScope scope(*rasterizer);
  Shader shader;
  // The vertex shader really uses scale; a linker may remove an unused uniform, and there would be
  // nothing to read back.
  ASSERT_EQ(shader.Construct("#version 330 core\nlayout (location = 0) in vec3 aPos;\nuniform float scale;\n"
                             "void main() { gl_Position = vec4(aPos * scale, 1.0); }\n",
                             "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n"),
            Shader::kOk);
  shader.Use();
  shader.SetFloat("scale", 0.25f);
  EXPECT_FLOAT_EQ(shader.GetFloat("scale"), 0.25f);
  // A second, different value shows that the read-back follows the latest write.
  shader.SetFloat("scale", -3.5f);
  EXPECT_FLOAT_EQ(shader.GetFloat("scale"), -3.5f);

  core::Mesh box = test_meshes::UnitCube();
  RenderMesh triangles, lines, instanced, none;
  triangles.Construct(box, core::Matrix4d(), false, nullptr, -1e300);
  lines.ConstructEdgeWithPoint({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 2}, {3, 3, 3}}, nullptr);
  instanced.ConstructInstancedBoxes({0, 0, 0, 1, 2, 0, 0, 1}, core::Matrix4d());
  // A small complete framebuffer to draw into.
  GLuint fbo = 0, colour = 0;
  glGenFramebuffers(1, &fbo);
  glGenRenderbuffers(1, &colour);
  glBindRenderbuffer(GL_RENDERBUFFER, colour);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 4, 4);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
  // Drawing into an incomplete framebuffer raises a GL error, which the error check in the loop
  // would blame on the mesh.
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  glViewport(0, 0, 4, 4);
  GLuint query = 0;
  glGenQueries(1, &query);
  struct Case {
    const char* name;
    const RenderMesh* mesh;
    GLuint points;
  };
  const std::vector<Case> cases = {{"triangles", &triangles, 8}, {"lines", &lines, 6}, {"instanced", &instanced, 0},
                                   {"empty", &none, 0}};
  for (const Case& c : cases) {
    // The query counts primitives before clipping, so points outside the view count too. With
    // scale at -3.5 the line point (3, 3, 3) lands at -10.5, far outside, and is still one of the
    // 6.
    glBeginQuery(GL_PRIMITIVES_GENERATED, query);
    c.mesh->DrawPoints();
    glEndQuery(GL_PRIMITIVES_GENERATED);
    // 99 matches no expected count, so a query that wrote nothing cannot pass as 0.
    GLuint generated = 99;
    // Asking for GL_QUERY_RESULT waits until the count is ready, so no polling is needed.
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &generated);
    EXPECT_EQ(generated, c.points) << c.name;
    // Reading the error clears it, so a failure is reported under the case that caused it.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.name;
  }
  glDeleteQueries(1, &query);
  glBindVertexArray(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteRenderbuffers(1, &colour);
  glDeleteFramebuffers(1, &fbo);

  float m[16];
  // The entries run from -2 to 5.5 in steps of 0.5. All differ and are exact in float, so plain
  // equality works and a reordered copy fails.
  for (int k = 0; k < 16; ++k) m[k] = k * 0.5f - 2;
  triangles.SetModelMatrix(m);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(triangles.GetModelMatrix()[k], m[k]) << k;
  // The GL objects are released here while the scope, declared first, is still alive.
  shader.Release();
  triangles.Release();
  lines.Release();
  instanced.Release();
}

}  // namespace
