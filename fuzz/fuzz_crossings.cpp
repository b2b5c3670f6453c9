// The crossing-face search against CGAL's self-intersection test on small
// meshes of lattice points, where faces lie in one plane, corners fall on
// other faces' edges and edges run along each other: the configurations the
// exact tests decide by their special cases. The lattice is an axis plane, a
// tilted plane or space; faces are added as the half-edge mesh accepts them.
// The pairs must be CGAL's. Anything else aborts.
//
// Input layout (missing bytes read as zero):
//   byte 0: lattice (mod 3: the plane z = 0, the plane x + 2y + 3z = 0, space)
//   byte 1: lattice points 4 + (b mod 60)
//   then 3 bytes a point (lattice steps, mod 8), then for each face a byte
//   (0 ends the faces) and its 3 point numbers (mod the count), at most 200
#include <CGAL/Polygon_mesh_processing/self_intersections.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "fuzz/fuzz_shapes.h"

namespace {

using namespace fuzz_shapes;
using SurfaceMesh = ModelConvert::SurfaceMesh;
using Point = ModelConvert::Point;

std::vector<model_ops::FacePair> Oracle(const SurfaceMesh& mesh) {
  std::vector<model_ops::FacePair> pairs;
  CGAL::Polygon_mesh_processing::self_intersections<CGAL::Sequential_tag>(mesh, std::back_inserter(pairs));
  for (auto& p : pairs)
    if (p.second < p.first) std::swap(p.first, p.second);
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  const unsigned lattice = in.Next() % 3;
  const unsigned count = 4 + in.Next() % 60;
  SurfaceMesh mesh;
  std::vector<SurfaceMesh::Vertex_index> vertex;
  for (unsigned k = 0; k < count; ++k) {
    const double i = in.Next() % 8, j = in.Next() % 8, h = in.Next() % 8;
    Point p = lattice == 0   ? Point(i, j, 0)
              : lattice == 1 ? Point(i + 2 * j, i - j, -i)  // i (1, 1, -1) + j (2, -1, 0)
                             : Point(i, j, h);
    vertex.push_back(mesh.add_vertex(p));
  }
  for (int f = 0; f < 200 && in.Next() != 0; ++f) {
    const unsigned a = in.Next() % count, b = in.Next() % count, c = in.Next() % count;
    if (a == b || b == c || a == c) continue;
    mesh.add_face(vertex[a], vertex[b], vertex[c]);  // refused when it would pinch an edge
  }
  if (mesh.number_of_faces() < 2) return 0;
  const std::vector<model_ops::FacePair> expected = Oracle(mesh);
  if (model_ops::CrossingFaces(mesh) != expected) Finding("the crossing pairs differ from CGAL's");
  return 0;
}
