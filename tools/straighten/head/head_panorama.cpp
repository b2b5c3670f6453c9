/*
 * Projects triangles as seen from the origin into a 16-bit image with azimuth across and polar
 * angle down. RasterizeHeadPanorama passes each face's corners through ToPanorama, decides whether
 * the face can be drawn whole or must be cut at column 0, and hands the pieces to
 * RasterizePanoramaTriangle. The image is the only shared state and should start at zero, because
 * filling only raises values. Since the largest depth wins, the order of the faces does not change
 * a completed drawing.
 */
#include "tools/straighten/head/head_panorama.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace straighten_head {
namespace {

constexpr double kHalfPi = M_PI / 2;
constexpr double kColumnsPerTurn = 2 * M_PI / kPanoramaStep;
constexpr double kColumnSlack = 1e-6;  // columns

double WrapColumn(double u) {
  if (u < 0) return u + kColumnsPerTurn;
  if (u >= kColumnsPerTurn) return u - kColumnsPerTurn;
  return u;
}

// Subtracting from a quarter turn puts +y at column 0 and +x at 157.08; -x gives -157.08, which
// wraps to 471.24.
double ColumnOf(double x, double y) { return WrapColumn((kHalfPi - std::atan2(y, x)) / kPanoramaStep); }

// Truncation toward zero for coordinates known to be finite; far values are
// clamped first so that the conversion stays defined.
int TruncateCoordinate(double v) { return static_cast<int>(std::clamp(v, -1.0e6, 1.0e6)); }

uint16_t DepthValue(double mean) {
  if (!(mean >= 1)) return 1;
  if (mean >= 65535) return 65535;
  return static_cast<uint16_t>(mean);
}

}  // namespace

// Height moves the row but not the depth: (0, 2, 0) gives row 157.08 and (0, 2, 2) row 78.54, both
// with depth 2000.
PanoramaCorner ToPanorama(double x, double y, double z) {
  const double rho = std::sqrt(x * x + y * y);
  return PanoramaCorner{ColumnOf(x, y), (kHalfPi - std::atan2(z, rho)) / kPanoramaStep, rho * 1000};
}

cv::Mat MakePanoramaImage() { return cv::Mat::zeros(kPanoramaRows, kPanoramaColumns, CV_16UC1); }

void RasterizePanoramaTriangle(cv::Mat& depth, const PanoramaCorner& a, const PanoramaCorner& b,
                               const PanoramaCorner& c) {
  // This has to come before the truncation: clamping lets NaN through, and converting NaN to int
  // is undefined.
  for (const PanoramaCorner* p : {&a, &b, &c})
    if (!std::isfinite(p->u) || !std::isfinite(p->v) || !std::isfinite(p->r)) return;
  const int cols = depth.cols, rows = depth.rows;
  const int ua = TruncateCoordinate(a.u), ub = TruncateCoordinate(b.u), uc = TruncateCoordinate(c.u);
  const int va = TruncateCoordinate(a.v), vb = TruncateCoordinate(b.v), vc = TruncateCoordinate(c.v);
  int minU = std::min({ua, ub, uc}), maxU = std::max({ua, ub, uc});
  int minV = std::min({va, vb, vc}), maxV = std::max({va, vb, vc});
  if (minU == maxU || minV == maxV) return;
  if (minV >= rows || maxV <= 0 || minU >= cols || maxU <= 0) return;
  minU = std::max(minU, 0);
  maxU = std::min(maxU, cols - 1);
  minV = std::max(minV, 0);
  maxV = std::min(maxV, rows - 1);
  const uint16_t d = DepthValue((a.r + b.r + c.r) / 3);

  // Edge functions in single precision; their common sign is the orientation.
  const float ax = static_cast<float>(a.u), ay = static_cast<float>(a.v);
  const float bx = static_cast<float>(b.u), by = static_cast<float>(b.v);
  const float cx = static_cast<float>(c.u), cy = static_cast<float>(c.v);
  const float area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
  const bool positive = area > 0;
  auto inside = [&](float px, float py) {
    const float e0 = (bx - ax) * (py - ay) - (by - ay) * (px - ax);
    const float e1 = (cx - bx) * (py - by) - (cy - by) * (px - bx);
    const float e2 = (ax - cx) * (py - cy) - (ay - cy) * (px - cx);
    return positive ? (e0 >= 0 && e1 >= 0 && e2 >= 0) : (e0 <= 0 && e1 <= 0 && e2 <= 0);
  };
  for (int u = minU; u <= maxU; ++u) {
    bool met = false;
    for (int v = minV; v <= maxV; ++v) {
      if (inside(static_cast<float>(u), static_cast<float>(v))) {
        met = true;
        uint16_t& stored = depth.at<uint16_t>(v, u);
        if (stored < d) stored = d;
      } else if (met) {
        // A triangle is convex, so its pixels in one column form a single run and nothing after
        // the run's end can be inside.
        break;
      }
    }
  }
}

bool RasterizeHeadPanorama(const HeadVertices& V, const HeadFaces& F, cv::Mat& depth) {
  const int cols = depth.cols;
  const double half = (cols - 1) / 2;  // 314: columns above it belong to the right of the seam
  for (const auto& f : F) {
    const std::array<double, 3>* p[3] = {&V[static_cast<size_t>(f[0])], &V[static_cast<size_t>(f[1])],
                                         &V[static_cast<size_t>(f[2])]};
    PanoramaCorner corner[3];
    for (int k = 0; k < 3; ++k) corner[k] = ToPanorama((*p[k])[0], (*p[k])[1], (*p[k])[2]);
    bool straight = true;
    for (int k = 0; k < 3 && straight; ++k) {
      const int l = (k + 1) % 3;
      // The column of an edge's midpoint lies between those of its ends unless the edge passes the
      // seam. Ends at columns 10 and 620 with equal radius have their midpoint near column 0.84,
      // outside 10 to 620, so the face is cut.
      const double mid = ColumnOf(((*p[k])[0] + (*p[l])[0]) / 2, ((*p[k])[1] + (*p[l])[1]) / 2);
      // Rounding moves the midpoint of an edge along one meridian off its ends'
      // column by an ulp or so; a seam crossing moves it by half a turn.
      straight = mid >= std::min(corner[k].u, corner[l].u) - kColumnSlack &&
                 mid <= std::max(corner[k].u, corner[l].u) + kColumnSlack;
    }
    if (straight) {
      RasterizePanoramaTriangle(depth, corner[0], corner[1], corner[2]);
      continue;
    }
    // The face crosses the seam: unwrap the right group to negative columns so
    // that the seam is column 0, and draw each side on its own.
    int right[3], left[3], nr = 0, nl = 0;
    for (int k = 0; k < 3; ++k) {
      if (corner[k].u > half)
        right[nr++] = k;
      else
        left[nl++] = k;
    }
    if (nr == 0 || nl == 0) return true;
    // With both groups filled, one holds a single corner: k is that corner, j and i are the pair
    // on the other side.
    const bool singleRight = nr == 1;
    const int k = singleRight ? right[0] : left[0];
    const int j = singleRight ? left[0] : right[0];
    const int i = singleRight ? left[1] : right[1];
    auto unwrapped = [&](int idx) { return corner[idx].u > half ? corner[idx].u - cols : corner[idx].u; };
    const double uK = unwrapped(k), uJ = unwrapped(j), uI = unwrapped(i);
    const double vK = corner[k].v, vJ = corner[j].v, vI = corner[i].v;
    // Rows where the edges k-j and k-i meet column 0. The unwrapped columns of k and the pair lie
    // on opposite sides of the seam, so the divisors are not zero. From (-9, 100) to (10, 119) the
    // crossing is row 109.
    double sJ = vK + (0 - uK) * (vJ - vK) / (uJ - uK);
    double sI = vK + (0 - uK) * (vI - vK) / (uI - uK);
    const bool jAbove = sJ > sI || (sJ == sI && vJ >= vI);
    // The two crossings are rounded apart, so the cut spans at least one row even when both fall
    // within the same one: 109.2 and 109.7 become 109 and 110.
    if (jAbove) {
      sJ = std::ceil(sJ);
      sI = std::floor(sI);
    } else {
      sJ = std::floor(sJ);
      sI = std::ceil(sI);
    }
    const double rightDepth = corner[right[0]].r;
    const double leftDepth = corner[left[0]].r;

    double uKs = uK;
    // A corner left in column 0 would share its truncated column with the seam, and the triangle
    // would draw nothing.
    if (uKs >= 0 && uKs < 1) uKs = 1;
    if (uKs < 0) uKs += cols;
    const double s = uK < 0 ? cols - 1 : 0;
    RasterizePanoramaTriangle(depth, {uKs, vK, rightDepth}, {s, sI, rightDepth}, {s, sJ, rightDepth});

    double uJs = uJ, uIs = uI;
    if (uJs >= 0 && uJs < 1) uJs = 1;
    if (uIs >= 0 && uIs < 1) uIs = 3;
    // The sign tells which image edge the pair borders, so it must be read before the columns are
    // wrapped back below. Corners j and i are on the same side, so testing i is enough.
    const double s2 = uIs < 0 ? cols - 1 : 0;
    if (uJs < 0) uJs += cols;
    if (uIs < 0) uIs += cols;
    // The remaining four-sided piece is drawn as two triangles sharing the diagonal from j's
    // crossing to corner i.
    RasterizePanoramaTriangle(depth, {s2, sJ, leftDepth}, {s2, sI, leftDepth}, {uIs, vI, leftDepth});
    RasterizePanoramaTriangle(depth, {s2, sJ, leftDepth}, {uIs, vI, leftDepth}, {uJs, vJ, leftDepth});
  }
  return false;
}

}  // namespace straighten_head
