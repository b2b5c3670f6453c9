/*
 * Spreads 2D points by minimising a sum of pairwise Gaussian energies with L-BFGS steps and no
 * line search. Each pass moves the positions along the current direction, rebuilds the neighbour
 * lists and evaluates energy and gradient. It then either rolls the step back or derives the next
 * direction from the stored steps and gradient differences. Positions, gradient and the three
 * history queues have to be advanced or rolled back together.
 */
#include "core/numerics/point_relaxation.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "core/base/logger.h"
#include "core/base/parallel.h"
#include "core/spatial/annoy.h"

namespace core {
namespace {

using Vec2 = _Vector2<double>;

constexpr double kKernelFactor = 0.31;
constexpr int32_t kFallbackSearchK = 6;
constexpr double kGradientFloor = 1e-7;
constexpr double kFirstStep = 0.02;
constexpr double kRejectGrowth = 1.1;
constexpr double kShrink = 0.8;
constexpr double kShrinkTrigger = 0.001;
constexpr double kEnergyRatio = 7.0;
constexpr int kPassLimit = 200;
constexpr double kStepFloor = 1e-6;
constexpr std::size_t kHistory = 200;
constexpr int kRetries = 10;

// Energy and gradient at one set of positions, with point i at 2i and 2i + 1. gmax is the largest
// absolute component and starts at the floor, so it is never below 1e-7.
struct Field {
  double energy = 0;
  std::vector<double> gradient;  // 2n
  double gmax = kGradientFloor;
};

// Neighbour lists of the current positions: the points within sqrt(bound) (the
// index compares squared distances), or the 6-nearest when that finds fewer
// than six.
void Neighbours(const std::vector<Vec2>& x, double bound, std::vector<std::vector<int32_t>>& lists) {
  AnnoyPointIndex2D index;
  index.Build(x);
  lists.resize(x.size());
  ParallelFor(x.size(), 256, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const int32_t id = static_cast<int32_t>(i);
      if (!index.RadiusSearchAt(id, bound, lists[i], nullptr) || lists[i].size() < 6)
        index.KnnSearchAt(id, kFallbackSearchK, lists[i], nullptr);
    }
  }, 2048);
  index.Release();
}

Field Evaluate(const std::vector<Vec2>& x, double s2, double bound) {
  std::vector<std::vector<int32_t>> lists;
  Neighbours(x, bound, lists);
  const std::size_t n = x.size();
  Field f;
  f.gradient.assign(2 * n, 0.0);
  std::vector<double> energy(n, 0.0);
  const double invS2 = 1.0 / s2;
  // Workers write only the slots of their own i; the total is summed serially afterwards, so it
  // does not depend on how the range was split.
  ParallelFor(n, 256, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      double ei = 0, gx = 0, gy = 0;
      for (int32_t j : lists[i]) {
        if (static_cast<std::size_t>(j) == i) continue;
        const Vec2 d = x[i] - x[j];
        // The kernel is exp(-d^2 / (4 s2)), and its derivative by x[i] is k * (-0.5 / s2) * d.
        // Coincident points add 1 to the energy but no gradient, so they do not push each other
        // apart.
        const double k = std::exp(d.SquaredLength() * invS2 * -0.25);
        ei += k;
        gx += k * (-0.5 / s2) * d.x;
        gy += k * (-0.5 / s2) * d.y;
      }
      energy[i] = ei;
      f.gradient[2 * i] = gx;
      f.gradient[2 * i + 1] = gy;
    }
  }, 2048);
  for (std::size_t i = 0; i < n; ++i) f.energy += energy[i];
  for (double g : f.gradient) f.gmax = std::max(f.gmax, std::fabs(g));
  return f;
}

double Dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

}  // namespace

void RelaxPoints2D(std::vector<Vec2>& points) {
  const std::size_t n = points.size();
  if (n < 2) return;
  double minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
  for (const Vec2& p : points) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  // For 100 points in a 10 by 10 rectangle the mean area is 1, so s2 = 0.31^2 = 0.0961 and bound =
  // 3.1, a search radius of about 1.76.
  const double s2 =
      ((maxX - minX) * (maxY - minY) / static_cast<double>(n)) * kKernelFactor * kKernelFactor;
  // The negated test also catches NaN. Points on one horizontal or vertical line give zero area,
  // for which 1 / s2 in Evaluate would be infinite.
  if (!(s2 > 0) || !std::isfinite(s2)) return;
  const double bound = std::sqrt(s2) * 5 * 2;
  Logger& log = Singleton<Logger>::Instance();

  std::vector<Vec2> x = points, xPrev = points;
  Field field = Evaluate(x, s2, bound);
  const double e0 = field.energy;
  // Once the rejection budget is spent every pass is accepted, even uphill;
  // the result is the lowest-energy configuration reached, never one worse
  // than the input.
  std::vector<Vec2> best = points;
  double bestEnergy = e0;
  double ePrev = e0, gmaxPrev = field.gmax, alpha = kFirstStep;
  int accepted = 0, retries = kRetries;
  std::vector<double> d(2 * n);
  for (std::size_t i = 0; i < 2 * n; ++i) d[i] = -field.gradient[i];
  std::deque<std::vector<double>> S, Y;
  std::deque<double> rho;

  for (;;) {
    std::vector<double> s(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
      s[2 * i] = alpha * d[2 * i];
      s[2 * i + 1] = alpha * d[2 * i + 1];
      x[i].x = std::min(maxX, std::max(minX, x[i].x + s[2 * i]));
      x[i].y = std::min(maxY, std::max(minY, x[i].y + s[2 * i + 1]));
    }
    // The three queues drop their oldest entry in the same pass, so index k names the same step in
    // each.
    if (S.size() == kHistory) S.pop_front();
    S.push_back(s);

    Field next = Evaluate(x, s2, bound);
    std::vector<double> y(2 * n);
    for (std::size_t i = 0; i < 2 * n; ++i) y[i] = next.gradient[i] - field.gradient[i];
    if (Y.size() == kHistory) Y.pop_front();
    if (rho.size() == kHistory) rho.pop_front();
    // Only pairs of positive curvature (s . y > 0) keep the inverse-Hessian
    // estimate positive definite; others (the neighbour lists change between
    // passes, and clamping shortens steps) would turn the direction uphill and
    // drive the points onto each other at the rectangle's corners. They stay
    // in the history with no weight.
    const double sy = Dot(s, y);
    double r = sy > 0 ? 1.0 / sy : 0.0;
    if (!std::isfinite(r)) r = 0.0;
    Y.push_back(y);
    rho.push_back(r);
    field.gradient = std::move(next.gradient);
    const double eNew = next.energy, gmaxNew = next.gmax;

    log.Logf("%f %f %f", eNew, gmaxNew, alpha);
    if (eNew < bestEnergy) {
      bestEnergy = eNew;
      best = x;
    }
    // Tested after best is updated, so the positions of the closing pass still count.
    if (e0 >= kEnergyRatio * eNew || accepted >= kPassLimit || alpha < kStepFloor) break;
    alpha = std::fabs(alpha);

    // A rejected pass repeats the same direction from xPrev with a step 1.1 times as long, such as
    // 0.022 after 0.02. The ten retries are for the whole run, not for each pass.
    if (eNew > ePrev && retries > 0) {
      --retries;
      x = xPrev;
      const std::vector<double>& yLast = Y.back();
      // field already holds the new gradient; subtracting y = new - old brings the old one back.
      // yLast refers into Y, so this has to come before the pop.
      for (std::size_t i = 0; i < 2 * n; ++i) field.gradient[i] -= yLast[i];
      S.pop_back();
      Y.pop_back();
      rho.pop_back();
      alpha *= kRejectGrowth;
      continue;
    }

    // Two-loop recursion with the identity as the initial inverse Hessian.
    std::vector<double> q = field.gradient;
    std::vector<double> a(S.size());
    // Runs from the newest pair to the oldest, the loop below the other way round with the saved
    // a[k]. A pair with rho 0 gives a[k] = beta = 0 and changes nothing.
    for (std::size_t k = S.size(); k-- > 0;) {
      a[k] = rho[k] * Dot(S[k], q);
      for (std::size_t i = 0; i < q.size(); ++i) q[i] -= a[k] * Y[k][i];
    }
    for (std::size_t k = 0; k < S.size(); ++k) {
      const double beta = rho[k] * Dot(Y[k], q);
      for (std::size_t i = 0; i < q.size(); ++i) q[i] += (a[k] - beta) * S[k][i];
    }
    for (std::size_t i = 0; i < 2 * n; ++i) d[i] = -q[i];
    xPrev = x;
    // A nearly constant largest gradient component shortens the step; 45 such passes in a row take
    // 0.02 below 1e-6 and end the loop.
    if (std::fabs(gmaxPrev - gmaxNew) < kShrinkTrigger) alpha *= kShrink;
    ++accepted;
    ePrev = eNew;
    gmaxPrev = gmaxNew;
  }
  points = std::move(best);
}

}  // namespace core
