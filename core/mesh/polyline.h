// core::Polyline: an ordered chain of 3D points, open or closed (a new polyline
// is closed). Besides the container it offers 2D queries on the XY projection
// (orientation, area, point in polygon), a point-count simplification and a
// tube mesh. The box is a cache refreshed only by UpdateBoundingBox.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "core/base/bounding_box.h"
#include "core/base/entity.h"
#include "core/base/vector.h"

namespace core {

class Mesh;
class TCBSpline;

class Polyline : public Entity {
 public:
  using Vector3 = _Vector3<double>;

  Polyline() = default;
  // Copies everything but the name: a copy starts unnamed.
  Polyline(const Polyline& other);
  Polyline& operator=(const Polyline& other);
  ~Polyline() override = default;

  int32_t GetType() const override { return kEntityPolyline; }
  Polyline* Clone() const override { return new Polyline(*this); }
  // Every point through TransformPoint; the box is left as it is.
  void Transform(const _Matrix4<double>& m) override;

  // ---- Container ----
  std::vector<Vector3>& GetPoints() { return points; }
  const std::vector<Vector3>& GetPoints() const { return points; }
  uint32_t GetPointCount() const { return static_cast<uint32_t>(points.size()); }
  void GetPoint(int index, Vector3& out) const { out = points[index]; }
  void AddPoint(const Vector3& p) { points.push_back(p); }
  void PushBack(const Vector3& p) { points.push_back(p); }
  void PushFront(const Vector3& p) { points.insert(points.begin(), p); }
  void AppendPoints(const std::vector<Vector3>& more) { points.insert(points.end(), more.begin(), more.end()); }
  // Empties the points and resets the flags and identifiers; box and name stay.
  void Clear();
  // Reverses the points; swaps the end identifiers unless endId is -1.
  void Reverse();
  bool IsClosed() const { return closed; }
  void SetClosed(bool c) { closed = c; }
  bool GetUserFlag() const { return userFlag; }
  void SetUserFlag(bool f) { userFlag = f; }
  int32_t GetGroup() const { return group; }
  void SetGroup(int32_t g) { group = g; }
  int32_t GetStartId() const { return startId; }
  void SetStartId(int32_t id) { startId = id; }
  int32_t GetEndId() const { return endId; }
  void SetEndId(int32_t id) { endId = id; }
  BoundingBox& GetBoundingBox() { return bbox; }
  const BoundingBox& GetBoundingBox() const { return bbox; }
  // Recomputes the box when forced or when it is not valid.
  void UpdateBoundingBox(bool force);
  // Distance from the first to the last point; the chain must not be empty.
  float ClosingGap() const;

  // ---- 2D queries on the XY projection (float arithmetic, as the slicer expects) ----
  // 1 counter-clockwise, -1 otherwise (also for fewer than 3 points).
  int Orientation2D() const;
  float SignedArea2D() const;
  // Points on the boundary count as inside; the closing edge always counts.
  bool PointInPolygon2D(const Vector3& q) const;
  static bool IsPointOnSegment2D(const Vector3& a, const Vector3& b, const Vector3& q);
  static float TriangleArea2D(const Vector3& a, const Vector3& b, const Vector3& c);
  static int Sign(double x);

  // ---- Builders ----
  // Removes the points of least error (distance from the segment joining their
  // neighbours) until `targetCount` remain or the least error reaches maxError.
  // End points of an open chain and locked indices are never removed. `kept`
  // receives the surviving indices of the original chain.
  void Simplify(std::size_t targetCount, std::vector<int>* kept = nullptr,
                const std::set<int>* locked = nullptr, double maxError = 1e300);
  // Simplifies in place, then fits `spline` to the result with the tangents
  // taken from the dense original.
  void FitSpline(TCBSpline& spline, std::size_t targetCount, double maxError);
  // One open tube (no caps) per segment, the closing segment included when closed.
  bool ToTubeMesh(Mesh& mesh, int segments, double radius) const;

 private:
  std::vector<Vector3> points;
  bool closed = true;
  bool userFlag = false;
  int32_t startId = -1;
  int32_t endId = -1;
  int32_t group = 0;
  BoundingBox bbox;
  bool bboxFlag = true;
};

// Appends one open tube from a to b to `mesh`: `sides` vertex pairs starting at
// index `base`, 2 * sides faces. Shared by the polyline tube and the primitives.
void AppendTube(Mesh& mesh, const _Vector3<double>& a, const _Vector3<double>& b, int sides, double radius,
                int32_t base);

}  // namespace core
