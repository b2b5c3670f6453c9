// printing::ConvexHull2D: the hull of integer grid points, with the queries
// and combinations of the support base. The point list is ordered about the
// start point as a Graham scan orders it; the hull itself is the tree's one 2D
// hull (core_io::ConvexHull2D) of what that order keeps.
//
// Points carry a caller identifier (`index`). The hull lists only corners:
// points inside, on an edge, duplicates (the one with the larger index stays)
// and points on one ray from the start point except the farthest are dropped.
// Hull order is counter-clockwise (x right, y up) from the start point, the
// lowest point (rightmost among the lowest).
//
// Orientation tests are exact for coordinate differences below 2^15 in the
// 32-bit sense the callers rely on; products are formed in 64 bits so that
// larger differences cannot overflow.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace printing {

class ConvexHull2D {
 public:
  struct tPointStructure {
    int32_t index = 0;
    int32_t x = 0;
    int32_t y = 0;
    bool discard = false;
  };
  struct HullRecord {
    int32_t x;
    int32_t y;
    int32_t index;
  };
  using Point = std::array<int32_t, 2>;

  ConvexHull2D() = default;
  ConvexHull2D(const ConvexHull2D& other) { Assign(other); }
  ConvexHull2D& operator=(const ConvexHull2D& other) {
    Assign(other);
    return *this;
  }
  ~ConvexHull2D() { Release(); }

  // A negative index becomes the number of points held before the call.
  void AddPoint(int32_t x, int32_t y, int32_t index);
  // Fewer than 3 points: the previous hull stays. Otherwise reorders and prunes
  // the point list and rebuilds the hull.
  void Compute();
  void GetHullIndices(std::vector<int32_t>& out) const;

  void GetHullPoints(std::vector<Point>& out) const;
  void GetHullRecords(std::vector<HullRecord>& out) const;
  bool HasHull() const { return !hull.empty(); }

  bool ContainsStrict(int32_t x, int32_t y) const;
  bool IsOutside(int32_t x, int32_t y) const;
  // True when strictly inside or some hull edge is within `distance` (distances
  // rounded up). `edgesOut` receives the edges in reach as (x1, y1, x2, y2).
  bool IsNear(int32_t x, int32_t y, int32_t distance, bool* insideOut,
              std::vector<std::array<int32_t, 4>>* edgesOut) const;
  static int32_t SegmentDistance(int32_t x, int32_t y, const Point& a, const Point& b);
  static int32_t Orientation(const Point& a, const Point& b, const Point& c);

  // Pushes the points onto the hull as they are, without a computation.
  void AddHullPoints(const std::vector<Point>& points);
  void AddPointAndUpdate(int32_t x, int32_t y, int32_t index, bool skipIfInside);
  void Merge(const ConvexHull2D& other, bool keepIndices);
  void Assign(const ConvexHull2D& other);
  std::unique_ptr<ConvexHull2D> Clone() const;
  int32_t Renumber();
  void RemoveDiscarded();
  bool SelfCheck();

  // Lifetime of the work record: ClearStack/Reset empty the hull and the point
  // list for reuse (storage kept); Release also frees the storage.
  void ClearStack() { Reset(); }
  void Reset();
  void Release();

  const std::vector<std::shared_ptr<tPointStructure>>& Points() const { return points; }

 private:
  // Room for n hull vertices, so that pushing them cannot allocate. When the
  // room cannot be had, "NEW: Out of Memory!" goes to standard output and the
  // bad_alloc goes on to the caller with the hull empty.
  void ReserveHull(std::size_t n);

  // Hull vertices from the start point (front) to the head (back); entries
  // point into `points` records without holding a share.
  std::vector<tPointStructure*> hull;
  std::vector<std::shared_ptr<tPointStructure>> points;
};

}  // namespace printing
