// Placing a part mesh by the 3x4 affine matrix that the checks' file entries
// take: twelve numbers row by row, the linear part in the first three columns
// of each row and the translation in the fourth.
#pragma once

#include "core/io/surface_mesh.h"
#include "tools/printability/checks/entry_checks.h"

namespace printability {

// True when every number of `matrix` is finite.
bool IsPlacementMatrix(const AffineMatrix12& matrix);

// x' = m00·x + m01·y + m02·z + m03, and likewise for y' and z'. Every caller
// that must match placed positions exactly (the thickness check maps its faces
// back to the soup's polygons by position) places through this one function,
// so equal input points give bit-identical placed points. Requires
// IsPlacementMatrix(matrix).
ModelConvert::Point PlacePoint(const AffineMatrix12& matrix, const ModelConvert::Point& p);

// Places every vertex of `mesh` with PlacePoint. Requires IsPlacementMatrix(matrix).
void PlaceMesh(const AffineMatrix12& matrix, ModelConvert::SurfaceMesh& mesh);

}  // namespace printability
