// Derived data of core::Mesh: normals, areas, the adjacency orders every user
// depends on, connected components.
#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "core/base/core_settings.h"
#include "core/mesh/mesh.h"
#include "core/mesh/primitive_shapes.h"
#include "test_meshes.h"

using core::Mesh;
using core::Vector3d;
using Lists = std::vector<std::vector<int>>;

namespace {

Mesh FromFaces(int vertexCount, std::initializer_list<int> faces) {
  Mesh m;
  for (int i = 0; i < vertexCount; ++i) m.AddVertex(std::cos(i * 1.3), std::sin(i * 1.3), 0.1 * i);
  test_meshes::AddFaces(m, faces);
  return m;
}

std::vector<std::pair<int, int>> EdgePairs(const Mesh& m) {
  std::vector<std::pair<int, int>> out;
  for (const Mesh::Edge& e : m.GetEdges()) out.emplace_back(e.first, e.second);
  return out;
}

Lists Nested(const core::FlatLists& lists) {
  Lists out;
  for (std::size_t i = 0; i < lists.size(); ++i) out.emplace_back(lists[i].begin(), lists[i].end());
  return out;
}

// The adjacency written plainly from the numbering rules: edges in order of
// first appearance over the faces and their corner edges, each edge's faces
// in face order, each vertex's edges in order of creation.
struct SerialAdjacency {
  std::vector<std::pair<int, int>> edges;
  Lists faceEdges, vertexEdges, edgeFaces;

  explicit SerialAdjacency(const Mesh& m)
      : faceEdges(m.GetFaceCount()), vertexEdges(static_cast<std::size_t>(m.GetVertexCount())) {
    std::map<std::pair<int, int>, int> ids;
    const auto& F = m.GetFaces();
    for (std::size_t f = 0; f < m.GetFaceCount(); ++f) {
      for (int k = 0; k < 3; ++k) {
        const int a = F[3 * f + k], b = F[3 * f + (k + 1) % 3];
        const std::pair<int, int> key(std::min(a, b), std::max(a, b));
        auto [it, added] = ids.emplace(key, static_cast<int>(edges.size()));
        if (added) {
          edges.push_back(key);
          edgeFaces.emplace_back();
          vertexEdges[a].push_back(it->second);
          vertexEdges[b].push_back(it->second);
        }
        faceEdges[f].push_back(it->second);
        edgeFaces[it->second].push_back(static_cast<int>(f));
      }
    }
  }

  void ExpectEqual(const Mesh& m) const {
    EXPECT_EQ(EdgePairs(m), edges);
    EXPECT_EQ(Nested(m.GetFaceEdges()), faceEdges);
    EXPECT_EQ(Nested(m.GetVertexEdges()), vertexEdges);
    EXPECT_EQ(Nested(m.GetEdgeFaces()), edgeFaces);
  }
};

}  // namespace

TEST(MeshAdjacency, OrdersOfTheWorkedExamples) {
  struct Case {
    const char* name;
    Mesh mesh;
    std::vector<std::pair<int, int>> edges;
    Lists faceEdges, vertexEdges, edgeFaces;
  };
  Case cases[] = {
      {"one triangle", FromFaces(3, {0, 1, 2}), {{0, 1}, {1, 2}, {0, 2}}, {{0, 1, 2}},
       {{0, 2}, {0, 1}, {1, 2}}, {{0}, {0}, {0}}},
      {"two triangles", FromFaces(4, {0, 1, 2, 2, 1, 3}), {{0, 1}, {1, 2}, {0, 2}, {1, 3}, {2, 3}},
       {{0, 1, 2}, {1, 3, 4}}, {{0, 2}, {0, 1, 3}, {1, 2, 4}, {3, 4}}, {{0}, {0, 1}, {0}, {1}, {1}}},
      {"degenerate face", FromFaces(2, {0, 0, 1}), {{0, 0}, {0, 1}}, {{0, 1, 1}}, {{0, 0, 1}, {1}},
       {{0}, {0, 0}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.mesh.BuildAdjacency(false, false);
    EXPECT_EQ(EdgePairs(c.mesh), c.edges);
    EXPECT_EQ(Nested(c.mesh.GetFaceEdges()), c.faceEdges);
    EXPECT_EQ(Nested(c.mesh.GetVertexEdges()), c.vertexEdges);
    EXPECT_EQ(Nested(c.mesh.GetEdgeFaces()), c.edgeFaces);
  }
}

TEST(MeshAdjacency, HighDegreeFanMatchesIncrementalBuild) {
  // A fan of 200 triangles around vertex 0 takes the sorted path of the build;
  // AddEdgeOfFace, the step-by-step form, must agree with it.
  Mesh fan;
  fan.AddVertex(0, 0, 0);
  const int n = 200;
  for (int i = 0; i < n; ++i) fan.AddVertex(std::cos(i * 0.0314), std::sin(i * 0.0314), 0);
  for (int i = 0; i < n; ++i) fan.AddFace(0, 1 + (i * 7) % n, 1 + (i * 7 + 1) % n);
  fan.BuildAdjacency(true, false);

  Mesh manual = fan;
  manual.ClearDerivedData();
  for (int f = 0; f < n; ++f) {
    const auto& F = fan.GetFaces();
    manual.AddEdgeOfFace(F[3 * f], F[3 * f + 1], f);
    manual.AddEdgeOfFace(F[3 * f + 1], F[3 * f + 2], f);
    manual.AddEdgeOfFace(F[3 * f + 2], F[3 * f], f);
  }
  EXPECT_EQ(EdgePairs(manual), EdgePairs(fan));
  EXPECT_EQ(Nested(manual.GetFaceEdges()), Nested(fan.GetFaceEdges()));
  EXPECT_EQ(Nested(manual.GetVertexEdges()), Nested(fan.GetVertexEdges()));
  EXPECT_TRUE(fan.IsClosed() == false);
}

// The parallel build against a plain serial one written from the numbering
// rules, on random meshes with repeated, degenerate and non-manifold faces, a
// hub vertex (the sorted path) and enough faces for several parallel blocks.
TEST(MeshAdjacency, ParallelBuildAgreesWithSerialRulesOnRandomMeshes) {
  std::mt19937 rng(20261217);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const int vertexCount = round < 3 ? 40 : 9000;
    const int faceCount = round % 3 == 0 ? 50 : 30000;
    Mesh m;
    for (int i = 0; i < vertexCount; ++i) m.AddVertex(i, 0.5 * i, 0);
    std::uniform_int_distribution<int> anyVertex(0, vertexCount - 1);
    std::uniform_int_distribution<int> nearby(-3, 3);
    for (int f = 0; f < faceCount; ++f) {
      int a = anyVertex(rng);
      if (f % 5 == 0) a = 0;  // the hub
      const int b = std::clamp(a + nearby(rng), 0, vertexCount - 1);
      const int c = f % 97 == 0 ? b : std::clamp(a + nearby(rng), 0, vertexCount - 1);
      m.AddFace(a, b, c);
    }
    m.BuildAdjacency(true, false);
    SerialAdjacency(m).ExpectEqual(m);
  }
}

// Shapes the lists must survive: an edge of three faces, a vertex no face
// uses between used ones, several shells, a pole of high degree, and enough
// faces for the parallel passes; the same lists at 1 and 16 threads, and a
// rebuild after an edit replaces them whole.
TEST(MeshAdjacency, FlatListsMatchSerialRulesOnAwkwardMeshes) {
  Mesh m;
  ASSERT_TRUE(core::MakeSphereMesh(Vector3d(0, 0, 0), 10, m, 96, 48));
  const std::size_t unused = static_cast<std::size_t>(m.GetVertexCount());
  m.AddVertex(50, 50, 50);  // used vertices on both sides
  m.Append(test_meshes::Box({20, 0, 0}, {21, 1, 1}));
  const int v = m.GetVertexCount();
  m.AddVertex(30, 0, 0);
  m.AddVertex(30, 1, 0);
  m.AddVertex(31, 0, 0);
  m.AddVertex(31, 0, 1);
  m.AddVertex(29, 0, 1);
  m.AddFace(v, v + 1, v + 2);  // three faces on the edge (v, v + 1)
  m.AddFace(v + 1, v, v + 3);
  m.AddFace(v, v + 1, v + 4);
  m.Append(test_meshes::Box({40, 0, 0}, {42, 2, 2}));
  ASSERT_GT(m.GetFaceCount(), 9000u);

  const SerialAdjacency expected(m);
  const int saved = core::GetMaxParallelism();
  for (int threads : {1, 16}) {
    SCOPED_TRACE(threads);
    core::SetMaxParallelism(threads);
    Mesh copy = m;
    copy.BuildAdjacency(true, false);
    expected.ExpectEqual(copy);
    EXPECT_EQ(copy.GetEdgeFaces()[static_cast<std::size_t>(copy.FindEdge(v, v + 1))].size(), 3u);
    EXPECT_TRUE(copy.GetVertexEdges()[unused].empty());
  }
  core::SetMaxParallelism(saved);

  Mesh edited = m;
  edited.BuildAdjacency(true, false);
  edited.RemoveFaces({0, 1, 2}, true);
  edited.BuildAdjacency(false, false);
  SerialAdjacency(edited).ExpectEqual(edited);
}

TEST(MeshAdjacency, ConnectedComponents) {
  struct Case {
    const char* name;
    Mesh mesh;
    Lists expected;
  } cases[] = {
      {"two triangles", FromFaces(4, {0, 1, 2, 2, 1, 3}), {{0, 1}}},
      // Faces 0 and 2 share an edge, face 1 is alone.
      {"out of order", FromFaces(7, {0, 1, 2, 4, 5, 6, 2, 1, 3}), {{0, 2}, {1}}},
      {"shared vertex only", FromFaces(5, {0, 1, 2, 2, 3, 4}), {{0}, {1}}},
      {"empty", Mesh(), {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lists components;
    c.mesh.GetConnectedComponents(components);
    EXPECT_EQ(components, c.expected);
  }
  Mesh cubes = test_meshes::TwoDisjointCubes();
  Lists components;
  cubes.GetConnectedComponents(components);
  ASSERT_EQ(components.size(), 2u);
  EXPECT_EQ(components[0].size(), 12u);
  EXPECT_EQ(components[1].front(), 12);
}

TEST(MeshAdjacency, FaceNeighboursAreNotDeduplicated) {
  Mesh m = FromFaces(4, {0, 1, 2, 2, 1, 3});
  m.BuildAdjacency(false, false);
  std::vector<int> out;
  m.GetFaceNeighbours(1, out);
  EXPECT_EQ(out, std::vector<int>{0});
  // Two faces on the same three vertices share three edges.
  Mesh twin = FromFaces(3, {0, 1, 2, 0, 2, 1});
  twin.BuildAdjacency(false, false);
  twin.GetFaceNeighbours(0, out);
  EXPECT_EQ(out, (std::vector<int>{1, 1, 1}));
}

TEST(MeshNormals, FaceNormalsAreasAndDegenerateFaces) {
  Mesh m;
  m.AddVertex(0, 0, 0);
  m.AddVertex(2, 0, 0);
  m.AddVertex(0, 2, 0);
  m.AddVertex(4, 0, 0);  // collinear with 0 and 1
  m.AddFace(0, 1, 2);
  m.AddFace(0, 1, 3);
  m.ComputeFaceNormals(false, true);
  EXPECT_EQ(m.GetFaceNormals()[0], Vector3d(0, 0, 1));
  EXPECT_EQ(m.GetFaceAreas()[0], 2.0);
  EXPECT_EQ(m.GetFaceNormals()[1], Vector3d(0, 0, 0));
  EXPECT_EQ(m.GetFaceAreas()[1], 0.0);

  m.ComputeFaceNormals(false, false);  // keeps the areas
  EXPECT_EQ(m.GetFaceAreas().size(), 2u);
  m.ComputeFaceNormals(true, false);  // forced without areas empties them
  EXPECT_TRUE(m.GetFaceAreas().empty());
  m.ComputeFaceNormals(false, true);  // areas missing: rebuilt
  EXPECT_EQ(m.GetFaceAreas().size(), 2u);
}

TEST(MeshNormals, VertexNormalsBothWeightings) {
  Mesh cube = test_meshes::UnitCube();
  cube.AddVertex(9, 9, 9);  // used by no face
  cube.ComputeVertexNormals(false, 1);
  const double s = 1 / std::sqrt(3.0);
  // Corner 6 = (1, 1, 1) sees three faces at right angles: the diagonal.
  EXPECT_NEAR(cube.GetVertexNormals()[6].x, s, 1e-12);
  EXPECT_NEAR(cube.GetVertexNormals()[6].z, s, 1e-12);
  EXPECT_EQ(cube.GetVertexNormals()[8], Vector3d(0, 0, 0));

  cube.ComputeVertexNormals(true, 0);
  EXPECT_EQ(cube.GetVertexNormals().size(), 9u);
  EXPECT_EQ(cube.GetVertexNormals()[8], Vector3d(0, 0, 0));
  const Vector3d n0 = cube.GetVertexNormals()[0];
  EXPECT_NEAR(n0.Length(), 1.0, 1e-12);
  EXPECT_LT(n0.x, 0);
  EXPECT_LT(n0.y, 0);
  EXPECT_LT(n0.z, 0);

  // Angle mode, a face whose edges at a corner point in opposite directions:
  // that corner contributes the angle 3.1415926535897 times the raw normal.
  Mesh flat;
  flat.AddVertex(0, 0, 0);
  flat.AddVertex(-1, 0, 0);
  flat.AddVertex(1, 0, 0);
  flat.AddFace(0, 1, 2);
  flat.ComputeVertexNormals(true, 1);
  EXPECT_EQ(flat.GetVertexNormals()[0], Vector3d(0, 0, 0));
}

TEST(MeshNormals, AreaWeightedVertexNormalsAreTheOnePassSumsAtAnyThreadCount) {
  // The vertex-block sums against the one-pass sum (the path a single thread
  // takes): several shells, a face with a repeated corner, a zero-area face,
  // an unused vertex, a face joining the first and the last vertex (one block
  // then runs through nearly every face), and the same mesh with its vertices
  // renumbered at random (too little locality: the one pass again). Equal to
  // the last bit, since each vertex adds its terms in face order either way.
  Mesh m;
  ASSERT_TRUE(core::MakeSphereMesh(Vector3d(0, 0, 0), 10, m, 200, 100));
  m.Append(test_meshes::Box({20, 0, 0}, {21, 1, 1}));
  m.AddVertex(50, 50, 50);
  const int v = m.GetVertexCount();
  m.AddVertex(30, 0, 0);
  m.AddVertex(30, 1, 0);
  m.AddVertex(32, 2, 0);
  m.AddFace(v, v + 1, v);
  m.AddFace(v, v + 1, v + 2);
  m.AddFace(v + 2, v + 2, v + 2);
  m.Append(test_meshes::Box({40, 0, 0}, {42, 2, 2}));
  m.AddFace(0, m.GetVertexCount() - 1, 1);
  ASSERT_GT(m.GetFaceCount(), 1u << 15);

  Mesh shuffled;
  {
    std::vector<int> order(static_cast<std::size_t>(m.GetVertexCount()));
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::mt19937 rng(3);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<Vector3d> moved(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) moved[static_cast<std::size_t>(order[i])] = m.GetVertices()[i];
    for (const Vector3d& p : moved) shuffled.AddVertex(p);
    const auto& f = m.GetFaces();
    for (std::size_t i = 0; i < m.GetFaceCount(); ++i)
      shuffled.AddFace(order[f[3 * i]], order[f[3 * i + 1]], order[f[3 * i + 2]]);
  }
  const int saved = core::GetMaxParallelism();
  for (const Mesh* mesh : {&m, &shuffled}) {
    core::SetMaxParallelism(1);
    Mesh one = *mesh;
    one.ComputeVertexNormals(true, 0);
    for (int threads : {4, 16}) {
      core::SetMaxParallelism(threads);
      Mesh many = *mesh;
      many.ComputeVertexNormals(true, 0);
      EXPECT_EQ(many.GetVertexNormals(), one.GetVertexNormals()) << (mesh == &m ? "in order" : "shuffled") << " at "
                                                                 << threads;
    }
  }
  core::SetMaxParallelism(saved);
}

TEST(MeshNormals, RepeatedRequestsAreSkippedWhenValid) {
  Mesh m = test_meshes::UnitCube();
  m.ComputeFaceNormals(false, false);
  // A deliberately wrong normal of the right count survives a non-forced request.
  m.GetFaceNormals()[0] = Vector3d(9, 9, 9);
  m.ComputeFaceNormals(false, false);
  EXPECT_EQ(m.GetFaceNormals()[0], Vector3d(9, 9, 9));
  m.ComputeFaceNormals(true, false);
  EXPECT_EQ(m.GetFaceNormals()[0], Vector3d(0, 0, -1));
}

TEST(Mesh, GetFacesVertexIndices) {
  Mesh m = test_meshes::UnitCube();
  std::vector<int> out{42};
  m.GetFacesVertexIndices({11, 0}, out);
  EXPECT_EQ(out, (std::vector<int>{7, 6, 5, 0, 1, 3}));
}
