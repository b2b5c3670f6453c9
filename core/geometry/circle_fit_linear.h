// Linear least-squares circle fit in the plane.
#pragma once

#include <vector>

#include "core/base/vector.h"

namespace Fitter {

// Fits x^2 + y^2 + D x + E y + F = 0 by linear least squares. Returns the
// largest absolute radial residual, or the largest finite double (outputs
// untouched) for fewer than three points or points on one line.
double FitCircleLinear2D(const std::vector<core::_Vector2<double>>& points, core::_Vector2<double>& centre,
                         double& radius);

}  // namespace Fitter
