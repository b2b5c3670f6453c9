/*
 * Applies a 3x4 affine matrix to mesh vertices; the finiteness test is separate and has to run
 * first, because the placing functions do not check the numbers.
 */
#include "tools/printability/checks/placement.h"

#include <cmath>

namespace printability {

bool IsPlacementMatrix(const AffineMatrix12& matrix) {
  for (double v : matrix) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

ModelConvert::Point PlacePoint(const AffineMatrix12& m, const ModelConvert::Point& p) {
  const double x = p.x(), y = p.y(), z = p.z();
  return ModelConvert::Point(m[0] * x + m[1] * y + m[2] * z + m[3], m[4] * x + m[5] * y + m[6] * z + m[7],
                             m[8] * x + m[9] * y + m[10] * z + m[11]);
}

void PlaceMesh(const AffineMatrix12& matrix, ModelConvert::SurfaceMesh& mesh) {
  // Overwrites the points in place, so a second call applies the matrix again.
  for (auto v : mesh.vertices()) mesh.point(v) = PlacePoint(matrix, mesh.point(v));
}

}  // namespace printability
