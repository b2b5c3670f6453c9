// Meshes made from parts of a mesh: extracted faces and marker geometry.
#include <vector>

#include "core/mesh/mesh.h"
#include "core/mesh/polyline.h"
#include "core/mesh/primitive_shapes.h"

namespace core {

void Mesh::ExtractFaces(Mesh& target, const std::vector<int32_t>& faceList) const {
  if (&target == this) {
    // The target is cleared first, so extracting into the source works on a copy.
    const Mesh source(*this);
    source.ExtractFaces(target, faceList);
    return;
  }
  target.Clear();
  if (faceList.empty()) return;
  target.vertices = vertices;
  target.faceNormals = faceNormals;
  target.bbox = GetBoundingBox();
  GetFacesVertexIndices(faceList, target.faces);
  target.ComputeFaceNormals(true, false);
  target.RemoveUnreferencedVertices();
  target.ClearDerivedData();
}

void Mesh::AppendVertexSpheres(Mesh& target, const std::vector<int32_t>& vertexList, int32_t slices,
                               int32_t stacks, double radius) const {
  // Positions are copied first: the target may be this mesh.
  std::vector<Vector3> centres;
  centres.reserve(vertexList.size());
  for (int32_t v : vertexList) centres.push_back(vertices[v]);
  for (const Vector3& c : centres) {
    Mesh sphere;
    MakeSphereMesh(c, radius, sphere, slices, stacks);
    target.Append(sphere);
  }
}

void Mesh::AppendEdgeTubes(Mesh& target, const std::vector<int32_t>& edgeList, int32_t sides,
                           double radius) const {
  // End points are copied first: appending clears the adjacency of the target,
  // which may be this mesh.
  std::vector<Vector3> ends;
  ends.reserve(2 * edgeList.size());
  for (int32_t e : edgeList) {
    ends.push_back(vertices[edges[e].first]);
    ends.push_back(vertices[edges[e].second]);
  }
  for (std::size_t i = 0; i < ends.size(); i += 2) {
    Polyline line;
    line.AddPoint(ends[i]);
    line.AddPoint(ends[i + 1]);
    // One tube per edge: a closed chain would sweep the edge a second time.
    line.SetClosed(false);
    Mesh tube;
    line.ToTubeMesh(tube, sides, radius);
    target.Append(tube);
  }
}

}  // namespace core
