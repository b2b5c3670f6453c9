// Bezier curves of any degree, evaluated by De Casteljau's algorithm.
#pragma once

#include <vector>

#include "core/base/vector.h"

namespace core {

// The curve point at t (single precision, widened for the arithmetic). An
// empty control list leaves `point` unchanged.
void EvaluateBezier(_Vector3<double>& point, const std::vector<_Vector3<double>>& controls, float t);

// Appends segmentCount + 1 samples at t = k / segmentCount, the last at t = 1
// exactly; a count of 0 appends the first control point once. False, nothing
// appended, for an empty control list or a negative count.
bool SampleBezierCurve(const std::vector<_Vector3<double>>& controls, std::vector<_Vector3<double>>& out,
                       int segmentCount);

}  // namespace core
