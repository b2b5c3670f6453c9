/*
 * Fits a circle to 2D points without iterating: x² + y² + Dx + Ey + F = 0 is linear in its
 * unknowns, so one pass of sums and a 2 x 2 system give the least-squares solution. The return
 * value is the largest radial deviation of a point; DBL_MAX means no fit, with centre and radius
 * untouched.
 */
#include "core/geometry/circle_fit_linear.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Fitter {

double FitCircleLinear2D(const std::vector<core::_Vector2<double>>& points, core::_Vector2<double>& centre,
                         double& radius) {
  if (points.size() < 3) return DBL_MAX;
  double Sx = 0, Sy = 0, Sxx = 0, Syy = 0, Sxy = 0, Sxxx = 0, Syyy = 0, Sxyy = 0, Sxxy = 0;
  for (const auto& p : points) {
    const double xx = p.x * p.x, yy = p.y * p.y;
    Sx += p.x;
    Sy += p.y;
    Sxx += xx;
    Syy += yy;
    Sxy += p.x * p.y;
    Sxxx += xx * p.x;
    Syyy += yy * p.y;
    Sxyy += p.x * yy;
    Sxxy += xx * p.y;
  }
  const double N = static_cast<double>(points.size());
  // With F eliminated, the system is eD + dE = -a and dD + bE = -c.
  const double a = N * Sxxx + N * Sxyy - (Sxx + Syy) * Sx;
  const double b = N * Syy - Sy * Sy;
  const double c = N * Sxxy + N * Syyy - (Sxx + Syy) * Sy;
  const double d = N * Sxy - Sx * Sy;
  const double e = N * Sxx - Sx * Sx;
  const double det = e * b - d * d;
  // Collinear points make the 2 x 2 system singular (up to rounding).
  if (!(std::fabs(det) > 1e-12 * std::max(std::fabs(e * b), std::fabs(d * d))) || !(b > 0) || !(e > 0))
    return DBL_MAX;
  const double D = (c * d - a * b) / det;
  const double E = (c * e - a * d) / (d * d - b * e);
  // This is the squared diameter: (1,0), (0,1), (-1,0) give D = E = 0 and 4 * 3 / 3 = 4, so radius
  // 1.
  const double r2 = 4 * (Sx * D + Sy * E + Sxx + Syy) / N + D * D + E * E;
  if (!std::isfinite(D) || !std::isfinite(E) || !(r2 >= 0)) return DBL_MAX;
  centre = {-D / 2, -E / 2};
  radius = 0.5 * std::sqrt(r2);
  double worst = 0.0;
  for (const auto& p : points) worst = std::max(worst, std::fabs((p - centre).Length() - radius));
  return worst;
}

}  // namespace Fitter
