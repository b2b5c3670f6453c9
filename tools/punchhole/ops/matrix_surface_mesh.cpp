/*
 * Turns vertex and face matrices into a CGAL surface mesh by way of a polygon soup. The matrices
 * are checked before their indices are used, then copied into point and polygon lists that are
 * repaired, oriented and built into the mesh, in that order.
 */
#include "tools/punchhole/ops/matrix_surface_mesh.h"

#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/io/orient_polygon_soup.h"
#include "tools/model_ops/status.h"

namespace punch {

namespace PMP = CGAL::Polygon_mesh_processing;

model_ops::Status MatricesToSurfaceMesh(const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F,
                                        ModelConvert::SurfaceMesh& mesh) {
  mesh.clear();
  if ((V.rows() > 0 && V.cols() != 3) || (F.rows() > 0 && F.cols() != 3) || !V.allFinite()) return model_ops::kFailed;
  // The bounds must hold before the indices become unsigned below, where -1 would turn into a huge
  // index. The row test comes first because Eigen has no minimum of an empty matrix.
  if (F.rows() > 0 && (F.minCoeff() < 0 || F.maxCoeff() >= V.rows())) return model_ops::kFailed;

  std::vector<ModelConvert::Point> points;
  points.reserve(static_cast<std::size_t>(V.rows()));
  for (Eigen::Index i = 0; i < V.rows(); ++i) points.emplace_back(V(i, 0), V(i, 1), V(i, 2));
  std::vector<std::vector<std::size_t>> polygons;
  polygons.reserve(static_cast<std::size_t>(F.rows()));
  for (Eigen::Index i = 0; i < F.rows(); ++i) {
    const std::size_t a = F(i, 0), b = F(i, 1), c = F(i, 2);
    if (a == b || b == c || a == c) {
      polygons.push_back({a});
    } else {
      polygons.push_back({a, b, c});
    }
  }
  PMP::repair_polygon_soup(points, polygons);
  // Merging equal points can collapse a triangle whose indices differed: with points 0 and 1 at
  // one place, face (0, 1, 2) has only two corners left.
  polygons.erase(std::remove_if(polygons.begin(), polygons.end(),
                                [](const std::vector<std::size_t>& p) { return p.size() < 3; }),
                 polygons.end());
  // The soup-to-mesh step needs a consistently oriented soup without
  // singular vertices; without this, a flipped face or a pinched vertex would
  // make it fail or build an invalid mesh.
  core_io::OrientPolygonSoup(points, polygons);
  core_io::SoupToMesh(points, polygons, mesh);
  return model_ops::kOk;
}

}  // namespace punch
