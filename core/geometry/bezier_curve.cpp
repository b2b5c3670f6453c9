#include "core/geometry/bezier_curve.h"

#include <cstdint>

namespace core {

void EvaluateBezier(_Vector3<double>& point, const std::vector<_Vector3<double>>& controls, float t) {
  if (controls.empty()) return;
  std::vector<_Vector3<double>> q(controls);
  const double td = static_cast<double>(t);
  for (size_t m = q.size(); m > 1; --m)
    for (size_t i = 0; i + 1 < m; ++i) q[i] = q[i] + (q[i + 1] - q[i]) * td;
  point = q[0];
}

bool SampleBezierCurve(const std::vector<_Vector3<double>>& controls, std::vector<_Vector3<double>>& out,
                       int segmentCount) {
  if (controls.empty() || segmentCount < 0) return false;
  _Vector3<double> p;
  if (segmentCount == 0) {
    EvaluateBezier(p, controls, 0.0f);
    out.push_back(p);
    return true;
  }
  // t from the sample index rather than by summing a rounded step, so that the
  // curve's end point is always the last sample.
  out.reserve(out.size() + static_cast<size_t>(segmentCount) + 1);
  for (int64_t k = 0; k <= segmentCount; ++k) {
    const double t = k == segmentCount ? 1.0 : static_cast<double>(k) / segmentCount;
    EvaluateBezier(p, controls, static_cast<float>(t));
    out.push_back(p);
  }
  return true;
}

}  // namespace core
