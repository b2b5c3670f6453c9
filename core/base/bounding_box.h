// Axis-aligned bounding box: six doubles, the minimum corner then the maximum.
// The empty box has its minimum at +DBL_MAX and its maximum at -DBL_MAX, so that
// growing it by one point gives the degenerate box at that point.
#pragma once

#include <cfloat>

#include "core/base/vector.h"

namespace core {

struct BoundingBox {
  _Vector3<double> min{DBL_MAX, DBL_MAX, DBL_MAX};
  _Vector3<double> max{-DBL_MAX, -DBL_MAX, -DBL_MAX};

  BoundingBox() = default;
  BoundingBox(const _Vector3<double>& lo, const _Vector3<double>& hi) : min(lo), max(hi) {}
  BoundingBox(double minX, double minY, double minZ, double maxX, double maxY, double maxZ)
      : min(minX, minY, minZ), max(maxX, maxY, maxZ) {}

  static BoundingBox Empty() { return BoundingBox(); }

  void Reset() { *this = BoundingBox(); }

  // Valid unless the minimum exceeds the maximum on some axis; a single point is valid.
  bool IsValid() const { return !(min.x > max.x || min.y > max.y || min.z > max.z); }
  bool IsEmpty() const { return !IsValid(); }

  // Each coordinate is compared with both corners independently, which is what
  // makes the first point of an empty box set both corners.
  void Grow(const _Vector3<double>& p) {
    if (p.x < min.x) min.x = p.x;
    if (p.x > max.x) max.x = p.x;
    if (p.y < min.y) min.y = p.y;
    if (p.y > max.y) max.y = p.y;
    if (p.z < min.z) min.z = p.z;
    if (p.z > max.z) max.z = p.z;
  }
  void Grow(double x, double y, double z) { Grow(_Vector3<double>(x, y, z)); }

  void Union(const BoundingBox& o) {
    if (o.min.x < min.x) min.x = o.min.x;
    if (o.min.y < min.y) min.y = o.min.y;
    if (o.min.z < min.z) min.z = o.min.z;
    if (o.max.x > max.x) max.x = o.max.x;
    if (o.max.y > max.y) max.y = o.max.y;
    if (o.max.z > max.z) max.z = o.max.z;
  }

  // (0, 0, 0) for the empty box, whose corners cancel.
  _Vector3<double> Center() const {
    return {(min.x + max.x) / 2, (min.y + max.y) / 2, (min.z + max.z) / 2};
  }
  _Vector3<double> Size() const { return max - min; }

  bool Contains(const _Vector3<double>& p) const {
    return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z &&
           p.z <= max.z;
  }

  void Translate(const _Vector3<double>& d) {
    min += d;
    max += d;
  }

  // The six doubles in their stored order (min x, y, z, max x, y, z).
  double* Data() { return &min.x; }
  const double* Data() const { return &min.x; }
  double& operator[](int i) { return Data()[i]; }
  const double& operator[](int i) const { return Data()[i]; }

  bool operator==(const BoundingBox& o) const { return min == o.min && max == o.max; }
  bool operator!=(const BoundingBox& o) const { return !(*this == o); }
};

static_assert(sizeof(BoundingBox) == 6 * sizeof(double), "BoundingBox must be six packed doubles");

}  // namespace core
