// printing::RectLattice: candidate support points over an axis-aligned
// rectangle of the xy plane (z = 0): a filled square lattice, its border ring,
// the ring grouped by rows, a ring plus interior lattice, concentric rings.
//
// Per axis with bounds lo..hi and spacing s: n = trunc((hi - lo) / s) gives
// n + 1 lattice coordinates lo + k s; n = 0 puts the single coordinate in the
// middle. When the leftover fraction exceeds a threshold the far row/column
// moves out to hi. A spacing that is not positive (or not finite) places no
// point, since the lattice would be endless; nor does one so small for its
// rectangle that the call would place more than kMaxPoints points (a line in
// the core log says so).
#pragma once

#include <vector>

#include "core/base/vector.h"

namespace printing {

class RectLattice {
 public:
  using Point = core::_Vector3<double>;
  using PointList = std::vector<Point>;
  using RowList = std::vector<PointList>;

  // Most points one call may place: a 200 mm square at a 0.1 mm spacing.
  static constexpr double kMaxPoints = 4.0e6;

  RectLattice() = default;
  RectLattice(double maxX, double minX, double maxY, double minY) : maxX(maxX), minX(minX), maxY(maxY), minY(minY) {}
  explicit RectLattice(const PointList& points);

  void SetBounds(double maxX_, double minX_, double maxY_, double minY_) {
    maxX = maxX_;
    minX = minX_;
    maxY = maxY_;
    minY = minY_;
  }
  std::vector<double> GetBounds() const { return {maxX, minX, maxY, minY}; }

  // Appends the lattice, the far row, the far column and the far corner
  // (threshold 0.8); coincident points are not dropped.
  static void FillLattice(PointList& out, double maxX, double minX, double maxY, double minY, double spacing);
  // Clears `out`, then bottom row, left column, top row, right column, corner.
  static void BorderPoints(PointList& out, bool farEdges, double maxX, double minX, double maxY, double minY,
                           double spacing);
  // Clears `rows`: the border ring as one entry per lattice row.
  static void BorderRows(RowList& rows, bool farEdges, double maxX, double minX, double maxY, double minY,
                         double spacing);
  // Border ring at borderSpacing and interior lattice at interiorSpacing over
  // the bounds shrunk by `inset` (0 when the rectangle is too narrow for it).
  void SamplePoints(PointList& out, double borderSpacing, double interiorSpacing, double clearance,
                    double inset) const;
  // Clears `rings`; concentric rings, outermost first.
  void SampleRings(std::vector<RowList>& rings, double borderSpacing, double interiorSpacing, double clearance,
                   double inset) const;

  double maxX = 0.0, minX = 0.0, maxY = 0.0, minY = 0.0;
};

}  // namespace printing
