/*
 * Copies triangle meshes between the core mesh, the matrix pair, a CGAL surface mesh and the
 * codec's mesh, with no state kept between calls. Vertices go over before the faces that index
 * them. Only the surface mesh route checks face indices and reports failure; the others rely on
 * the caller for valid ones.
 */
#include "core/io/mesh_convert.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>

#include <vector>

#include "core/base/parallel.h"
#include "core/base/status.h"
#include "core/mesh/mesh.h"
#include "libs/meshcodec/triangle_soup_mesh_builder.h"

namespace ModelConvert {

void AppendVFToMesh(const VertexMatrix& V, const FaceMatrix& F, core::Mesh& mesh, double scale) {
  // Read before any vertex is added: with 4 vertices already present, face (0, 1, 2) becomes (4,
  // 5, 6).
  const int32_t offset = mesh.GetVertexCount();
  mesh.ReserveVertices(static_cast<std::size_t>(offset) + static_cast<std::size_t>(V.rows()));
  mesh.ReserveFaces(mesh.GetFaceCount() + static_cast<std::size_t>(F.rows()));
  for (Eigen::Index r = 0; r < V.rows(); ++r) mesh.AddVertex(V(r, 0) * scale, V(r, 1) * scale, V(r, 2) * scale);
  for (Eigen::Index r = 0; r < F.rows(); ++r) mesh.AddFace(F(r, 0) + offset, F(r, 1) + offset, F(r, 2) + offset);
}

void MeshToVF(const core::Mesh& mesh, VertexMatrix& V, FaceMatrix& F) {
  const auto& vertices = mesh.GetVertices();
  const auto& faces = mesh.GetFaces();
  V.resize(static_cast<Eigen::Index>(vertices.size()), 3);
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    V.row(static_cast<Eigen::Index>(i)) << vertices[i].x, vertices[i].y, vertices[i].z;
  }
  F.resize(static_cast<Eigen::Index>(faces.size() / 3), 3);
  for (std::size_t i = 0; i < faces.size(); ++i) {
    // The flat array holds whole triples, so entry 7 lands in row 2, column 1.
    F(static_cast<Eigen::Index>(i / 3), static_cast<Eigen::Index>(i % 3)) = faces[i];
  }
}

int AddVFToSurfaceMesh(const VertexMatrix& V, const FaceMatrix& F, SurfaceMesh& mesh, std::size_t& refused) {
  refused = 0;
  std::vector<SurfaceMesh::Vertex_index> vertex;
  vertex.reserve(static_cast<std::size_t>(V.rows()));
  // The returned handles are kept because the mesh may already hold vertices, so row r need not be
  // its vertex r.
  for (Eigen::Index r = 0; r < V.rows(); ++r) vertex.push_back(mesh.add_vertex(Point(V(r, 0), V(r, 1), V(r, 2))));
  const Eigen::Index n = V.rows();
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const int a = F(f, 0), b = F(f, 1), c = F(f, 2);
    // Must precede the handle look-ups below; on failure the vertices added above stay in the mesh
    // too.
    if (a < 0 || b < 0 || c < 0 || a >= n || b >= n || c >= n) return core::kBadModel;
    if (mesh.add_face(vertex[a], vertex[b], vertex[c]) == SurfaceMesh::null_face()) ++refused;
  }
  return 0;
}

DracoMeshPtr MeshToDracoMesh(const core::Mesh& mesh, double scale, const int32_t* corners, std::size_t faceCount) {
  const auto& vertices = mesh.GetVertices();
  // Float positions, as every file stores them.
  std::vector<float> xyz(3 * vertices.size());
  // Each vertex writes only its own three slots, so the ranges need no locking. Scaling happens in
  // double, before the narrowing to float.
  core::ParallelFor(vertices.size(), 8192, [&](std::size_t begin, std::size_t end) {
    for (std::size_t v = begin; v < end; ++v) {
      xyz[3 * v] = static_cast<float>(vertices[v].x * scale);
      xyz[3 * v + 1] = static_cast<float>(vertices[v].y * scale);
      xyz[3 * v + 2] = static_cast<float>(vertices[v].z * scale);
    }
  });
  draco_sl::TriangleSoupMeshBuilder builder;
  builder.Start(static_cast<int>(faceCount));
  const int att = builder.AddAttribute(draco_sl::GeometryAttribute::POSITION, 3, draco_sl::DT_FLOAT32);
  builder.SetAttributeValuesForAllFaces(att, xyz.data(), vertices.size(), corners);
  // Swapping with an empty vector releases the memory before Finalize, where clear() would keep
  // the capacity.
  std::vector<float>().swap(xyz);  // the builder holds its own copy
  return builder.Finalize();
}

}  // namespace ModelConvert
