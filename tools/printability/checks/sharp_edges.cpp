/*
 * Finds the sharp edges of a part and returns their number with a JSON list of their end points.
 * The file entry loads and places the mesh, then hands it to the mesh entry. There one of two
 * tests marks edges in a temporary property, which is read back in edge order to number the
 * entries and is removed at the end.
 */
#include "tools/printability/checks/sharp_edges.h"

#include <CGAL/Polygon_mesh_processing/detect_features.h>
#include <CGAL/boost/graph/helpers.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "framework/tool_logger.h"
#include "tools/model_ops/status.h"
#include "tools/printability/checks/over_resolution.h"
#include "tools/printability/checks/placement.h"
#include "tools/model_ops/files/cgal_mesh_loader.h"

namespace printability {

using Mesh = ModelConvert::SurfaceMesh;

void MarkSharpEdgesUnsigned(const Mesh& mesh, double angle, Mesh::Property_map<Mesh::Edge_index, bool> sharp) {
  const double c = std::cos(angle * 3.141592653589793 / 180.0);
  const double c2 = c * c;
  for (Mesh::Edge_index e : mesh.edges()) {
    const auto h = mesh.halfedge(e);
    const auto o = mesh.opposite(h);
    if (mesh.is_border(h) || mesh.is_border(o) || angle == 0.0) {
      sharp[e] = true;
      continue;
    }
    // For 180 the squared cosine is 1 and the test below would hold for every pair of normals, so
    // the edge is skipped first.
    if (angle == 180.0) continue;  // a NaN angle goes on to the test
    const auto& s = mesh.point(mesh.source(h));
    const auto& t = mesh.point(mesh.target(h));
    const auto& a = mesh.point(mesh.target(mesh.next(h)));
    const auto& b = mesh.point(mesh.target(mesh.next(o)));
    const auto n1 = CGAL::cross_product(t - s, a - s);
    const auto n2 = CGAL::cross_product(t - s, s - b);
    const double dot = n1 * n2;
    // Comparing squares needs no root or division, and a zero-area face (0 >= 0) gets its edges
    // marked. At 30 degrees cos² is 0.75: unit normals at a right angle give 0.75 >= 0, marked; a
    // flat pair gives 0.75 >= 1, not marked.
    if (c2 * n1.squared_length() * n2.squared_length() >= dot * dot) sharp[e] = true;
  }
}

int DetectSharpEdges(Mesh& mesh, bool useUnsignedTest, int32_t& count, std::string& edgeList, double angle) {
  if (mesh.number_of_vertices() == 0 || !CGAL::is_triangle_mesh(mesh)) {
    vx_logger::LogError("Invalid input.");
    return 1;
  }
  auto sharp = mesh.add_property_map<Mesh::Edge_index, bool>("e:printability_sharp", false).first;
  if (useUnsignedTest) {
    MarkSharpEdgesUnsigned(mesh, angle, sharp);
  } else {
    CGAL::Polygon_mesh_processing::detect_sharp_edges(mesh, angle, sharp);
  }
  nlohmann::json list;  // null until the first entry
  int32_t k = 0;
  for (Mesh::Edge_index e : mesh.edges()) {
    if (!sharp[e]) continue;
    const auto h = mesh.halfedge(e);
    list["sharpedge_" + std::to_string(k++)] =
        FormatEdgeText(mesh.point(mesh.target(h)), mesh.point(mesh.source(h)), '_');
  }
  count = k;
  vx_logger::LogInfo("Found " + std::to_string(k) + " sharp edges");
  edgeList = list.dump();
  mesh.remove_property_map(sharp);
  return 0;
}

int DetectSharpEdgesFile(const std::string& path, const AffineMatrix12& matrix, bool useUnsignedTest,
                         int32_t& count, std::string& edgeList, double angle) {
  Mesh mesh;
  // The matrix is tested first, so a bad one costs no file read.
  if (!IsPlacementMatrix(matrix) || model_ops::LoadCgalMesh(path, mesh) < 0) return model_ops::kFailed;
  PlaceMesh(matrix, mesh);
  return DetectSharpEdges(mesh, useUnsignedTest, count, edgeList, angle);
}

}  // namespace printability
