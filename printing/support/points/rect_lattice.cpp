/*
 * Lays out points on a rectangle as a filled lattice, a border or nested rings. Each static placer
 * first checks the spacing and an estimate of the point count, then builds one Axis for x and one
 * for y and loops over their coordinates. The two sampling methods combine these placers: they
 * widen the spacings by twice the clearance, shrink the stored bounds by the inset and start the
 * interior one border step further in. Bounds travel as max before min, while the helpers for a
 * single axis take low before high.
 */
#include "printing/support/points/rect_lattice.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/base/logger.h"

namespace printing {

namespace {

bool UsableSpacing(double s) { return s > 0.0 && std::isfinite(s); }

// Lattice lines along one axis for bounds lo..hi at spacing s (a reversed
// range counts as none).
double LineCount(double lo, double hi, double s) { return std::max(0.0, std::floor((hi - lo) / s)) + 1.0; }

// False, with a log line, when `points` exceeds the cap; checked before any
// allocation, so that a tiny spacing neither loops nor exhausts memory.
bool WithinCap(double points, const char* what, double spacing) {
  if (points <= RectLattice::kMaxPoints) return true;
  core::Logger::Write(std::string("RectLattice ") + what + ": spacing " + std::to_string(spacing) +
                      " would place more than " + std::to_string(static_cast<long>(RectLattice::kMaxPoints)) +
                      " points; none placed");
  return false;
}

// Counts what FillLattice places: the lattice, the far row, the far column and the corner. A 10 by
// 10 square at spacing 1 gives 121 + 11 + 11 + 1 = 144. Doubles keep a huge product from
// overflowing.
double FilledCount(double maxX, double minX, double maxY, double minY, double s) {
  const double nx = LineCount(minX, maxX, s), ny = LineCount(minY, maxY, s);
  return nx * ny + nx + ny + 1.0;
}

// One more than BorderPoints places, since its left column leaves out the corner that the bottom
// row already holds.
double BorderCount(double maxX, double minX, double maxY, double minY, double s) {
  return 2.0 * (LineCount(minX, maxX, s) + LineCount(minY, maxY, s)) + 1.0;
}

// One lattice axis: coordinates start + k * step for k = 0..n, and the far
// shift applied to the last coordinate.
struct Axis {
  int n = -1;
  double start = 0.0, step = 0.0, shift = 0.0;
  Axis(double lo, double hi, double s, bool farEdges, double threshold) {
    const double r = (hi - lo) / s;
    // Casting a value outside these limits to int would be undefined, and the negated form sends
    // NaN the same way.
    if (!(r > -2147483648.0 && r < 2147483648.0)) {
      n = -1;  // a reversed or unbounded range places nothing
      return;
    }
    n = static_cast<int>(r);
    // f is the part of a step left beyond the last line. Bounds 0..10.9 at spacing 1 give n = 10
    // and f = 0.9, so with a threshold of 0.8 Far() is 10.9 instead of 10. At 0..10.5 the last
    // line stays put for 0.8 but moves for a threshold of 0.2.
    const double f = r - n;
    if (n != 0) {
      start = lo;
      step = s;
    } else {
      start = (hi + lo) * 0.5;
    }
    if (farEdges && f > threshold) shift = f * s;
  }
  double At(int k) const { return start + k * step; }
  double Far() const { return At(n) + shift; }
};

using Point = RectLattice::Point;

}  // namespace

// The extremes start reversed so that ordinary coordinates replace them at once. An empty list
// leaves them reversed, with min above max.
RectLattice::RectLattice(const PointList& points) : maxX(-1000000.0), minX(1000000.0), maxY(-1000000.0), minY(1000000.0) {
  for (const Point& p : points) {
    if (p.x > maxX) maxX = p.x;
    if (p.x < minX) minX = p.x;
    if (p.y > maxY) maxY = p.y;
    if (p.y < minY) minY = p.y;
  }
}

void RectLattice::FillLattice(PointList& out, double maxX, double minX, double maxY, double minY, double spacing) {
  if (!UsableSpacing(spacing)) return;
  if (!WithinCap(FilledCount(maxX, minX, maxY, minY, spacing), "FillLattice", spacing)) return;
  const Axis ax(minX, maxX, spacing, true, 0.8), ay(minY, maxY, spacing, true, 0.8);
  for (int j = 0; j <= ay.n; ++j)
    for (int i = 0; i <= ax.n; ++i) out.emplace_back(ax.At(i), ay.At(j), 0.0);
  // Without a shift Far() is the last lattice line, so these points repeat it: a 2 by 2 square at
  // spacing 1 yields 16 points, 9 of them distinct.
  for (int i = 0; i <= ax.n; ++i) out.emplace_back(ax.At(i), ay.Far(), 0.0);
  for (int j = 0; j <= ay.n; ++j) out.emplace_back(ax.Far(), ay.At(j), 0.0);
  out.emplace_back(ax.Far(), ay.Far(), 0.0);
}

void RectLattice::BorderPoints(PointList& out, bool farEdges, double maxX, double minX, double maxY, double minY,
                               double spacing) {
  out.clear();
  if (!UsableSpacing(spacing)) return;
  if (!WithinCap(BorderCount(maxX, minX, maxY, minY, spacing), "BorderPoints", spacing)) return;
  const Axis ax(minX, maxX, spacing, farEdges, 0.2), ay(minY, maxY, spacing, farEdges, 0.2);
  for (int i = 0; i <= ax.n; ++i) out.emplace_back(ax.At(i), ay.At(0), 0.0);
  // Starts at 1 because the bottom row has already placed the corner.
  for (int j = 1; j <= ay.n; ++j) out.emplace_back(ax.At(0), ay.At(j), 0.0);
  for (int i = 0; i <= ax.n; ++i) out.emplace_back(ax.At(i), ay.Far(), 0.0);
  for (int j = 0; j <= ay.n; ++j) out.emplace_back(ax.Far(), ay.At(j), 0.0);
  out.emplace_back(ax.Far(), ay.Far(), 0.0);
}

void RectLattice::BorderRows(RowList& rows, bool farEdges, double maxX, double minX, double maxY, double minY,
                             double spacing) {
  rows.clear();
  if (!UsableSpacing(spacing)) return;
  if (!WithinCap(BorderCount(maxX, minX, maxY, minY, spacing), "BorderRows", spacing)) return;
  const Axis ax(minX, maxX, spacing, farEdges, 0.2), ay(minY, maxY, spacing, farEdges, 0.2);
  auto wholeRow = [&](double y, PointList& row) {
    for (int i = 0; i <= ax.n; ++i) row.emplace_back(ax.At(i), y, 0.0);
  };
  // With less than one step in y there is no ring to walk, so one row through the middle stands
  // for it, and a far shift is ignored. The x case below likewise gives a single column, held as
  // one entry and not one per row.
  if (ay.n == 0) {
    PointList row;
    wholeRow(ay.At(0), row);
    rows.push_back(std::move(row));
    return;
  }
  if (ax.n == 0) {
    PointList col;
    for (int j = 0; j <= ay.n; ++j) col.emplace_back(ax.At(0), ay.At(j), 0.0);
    rows.push_back(std::move(col));
    return;
  }
  // A shifted line replaces the last lattice line as the border. For x in 0..4 at spacing 1 an
  // inner row holds 0 and 4; for 0..4.5 it holds 0 and 4.5, because the line at 4 is now interior.
  const bool sx = ax.shift != 0.0, sy = ay.shift != 0.0;
  for (int j = 0; j <= ay.n; ++j) {
    PointList row;
    const double y = ay.At(j);
    // The last lattice row is a border row only when no shifted row lies above it.
    const bool full = j == 0 || (!sy && j == ay.n);
    if (full) {
      wholeRow(y, row);
    } else {
      row.emplace_back(ax.At(0), y, 0.0);
      if (!sx) row.emplace_back(ax.At(ax.n), y, 0.0);
    }
    if (sx) row.emplace_back(ax.Far(), y, 0.0);
    rows.push_back(std::move(row));
  }
  if (sy) {
    PointList row;
    wholeRow(ay.Far(), row);
    if (sx) row.emplace_back(ax.Far(), ay.Far(), 0.0);
    rows.push_back(std::move(row));
  }
}

void RectLattice::SamplePoints(PointList& out, double borderSpacing, double interiorSpacing, double clearance,
                               double inset) const {
  const double A = borderSpacing + 2 * clearance, B = interiorSpacing + 2 * clearance;
  double d = inset;
  // If either side is too narrow, the inset is given up on both axes, which keeps the margins
  // equal.
  if (2 * inset + 2 * clearance > maxX - minX || 2 * inset + 2 * clearance > maxY - minY) d = 0.0;
  const double x1 = maxX - d, x0 = minX + d, y1 = maxY - d, y0 = minY + d;
  // Equal spacings need no separate border. This path adds to what out already holds, while the
  // other one clears it first.
  if (A == B) {
    FillLattice(out, x1, x0, y1, y0, A);
    return;
  }
  // The order matters: BorderPoints clears out and FillLattice appends, so swapping them would
  // lose the interior.
  BorderPoints(out, true, x1, x0, y1, y0, A);
  FillLattice(out, x1 - A, x0 + A, y1 - A, y0 + A, B);
}

void RectLattice::SampleRings(std::vector<RowList>& rings, double borderSpacing, double interiorSpacing,
                              double clearance, double inset) const {
  rings.clear();
  const double A = borderSpacing + 2 * clearance, B = interiorSpacing + 2 * clearance;
  if (!UsableSpacing(A) || !UsableSpacing(B)) return;
  double d = inset;
  if (2 * inset + 2 * clearance > maxX - minX || 2 * inset + 2 * clearance > maxY - minY) d = 0.0;
  double x1 = maxX - d, x0 = minX + d, y1 = maxY - d, y0 = minY + d;
  // The inner rings together hold about the points of a filled lattice.
  if (!WithinCap(BorderCount(x1, x0, y1, y0, A) + FilledCount(x1, x0, y1, y0, B), "SampleRings", std::min(A, B)))
    return;
  RowList rows;
  BorderRows(rows, true, x1, x0, y1, y0, A);
  rings.push_back(rows);
  x1 -= A;
  x0 += A;
  y1 -= A;
  y0 += A;
  int cx = 0, cy = 0;
  // Whole steps left on each axis after the latest shrink. A value that does not fit an int, or
  // NaN, becomes -1 and ends the loop.
  auto counts = [&]() {
    const double rx = (x1 - x0) / B, ry = (y1 - y0) / B;
    cx = (rx > -2147483648.0 && rx < 2147483648.0) ? static_cast<int>(rx) : -1;
    cy = (ry > -2147483648.0 && ry < 2147483648.0) ? static_cast<int>(ry) : -1;
  };
  // Runs at least once, so a ring is stored even if the border used up the room. A 10 by 10 square
  // with A = B = 2 gives inner rings over 2..8 and 4..6; the bounds then cross and both counts are
  // -1.
  do {
    BorderRows(rows, false, x1, x0, y1, y0, B);
    rings.push_back(rows);
    x1 -= B;
    x0 += B;
    y1 -= B;
    y0 += B;
    counts();
  } while (cx > 0 && cy > 0);
  // With cx = 0 and cy = 3 a strip remains and gets one column of four points. If both counts are
  // 0 the leftover is smaller than a step and gets nothing. If both are negative, BorderRows
  // returns no rows and an empty ring is stored, which readers of rings must accept.
  if (!(cx == 0 && cy == 0)) {
    BorderRows(rows, false, x1, x0, y1, y0, B);
    rings.push_back(rows);
  }
}

}  // namespace printing
