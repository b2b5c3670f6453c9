// core::QualityTriangulator2D: fills planar outlines (constraint segments over
// a 3D point list, in a plane of constant height) with triangles by a
// constrained Delaunay triangulation. CGAL's 2D constrained Delaunay
// triangulation does the work; segments that cross are split at new points.
//
// Outline mode (no mask): regions are kept by even-odd nesting of the outlines
// (outer regions and islands in holes). Mask mode (mask and frame both given):
// every triangle of the convex hull whose centroid cell is set in the mask.
//
// Emitted triangles index the caller's point list and run clockwise seen from
// +z of the triangulation plane. Points the triangulation adds (where
// segments cross) are appended to the caller's list at the mean height of the
// used points. Failures throw std::runtime_error (see triangle_hooks.h).
//
// Use: Create, Triangulate, Delete; wrap Create and Triangulate in a handler
// for std::exception. Mask and frame are borrowed until Triangulate returns.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/base/matrix4.h"
#include "core/base/vector.h"
#include "core/geometry/grid_frame.h"
#include "core/geometry/projection_grid.h"
#include "core/image/image.h"

namespace core {

// Snapped x/y key to the caller indices that share it: the first index per key
// and, per caller index, the next index with the same key (-1 ends a list).
struct SnapRegistry {
  absl::flat_hash_map<uint64_t, int32_t> first;
  std::vector<int32_t> next;
};

// The representative index of point `index`: x and y (after the transform,
// when one is given) are raised to the next multiple of 1e-10 and the first
// index seen with the same snapped x and y wins. `out` receives the snapped
// 2D point.
int32_t SnapPointIndex(const std::vector<_Vector3<double>>& points, int32_t index,
                       SnapRegistry& registry, _Vector2<double>& out,
                       const _Matrix4<double>* transform);

// Even-odd flood over faces: `neighbours` and `barriers` hold three entries per
// face (the other face across edge k or -1; whether edge k is a barrier).
// Seeds are taken from the back. Faces reached across an even number of
// barriers are appended to `result` in visiting order.
void FloodByParity(const std::vector<int32_t>& neighbours, const std::vector<uint8_t>& barriers,
                   const std::vector<int32_t>& seeds, std::vector<int32_t>& result);

// True when every segment is an edge of exactly one of the triangles (three
// point indices each): a cap or seam over those segments leaves no gap and
// no overlap along them.
bool TrianglesCloseSegments(const std::vector<int32_t>& triangles, const IndexPairList& segments);

class QualityTriangulator2D {
 public:
  static QualityTriangulator2D* Create(const std::vector<_Vector3<double>>& points,
                                       const IndexPairList& segments, const Image* mask,
                                       const GridFrame* frame, const _Matrix4<double>* transform);
  static void Delete(QualityTriangulator2D* triangulator);

  // Appends triangles to `faces` and added points to `points` (the list given
  // to Create). Returns true; throws std::runtime_error on failure, before
  // anything is appended.
  bool Triangulate(std::vector<int32_t>& faces, std::vector<_Vector3<double>>& points);
  static bool Triangulate(QualityTriangulator2D* t, std::vector<int32_t>& faces,
                          std::vector<_Vector3<double>>& points) {
    return t->Triangulate(faces, points);
  }

  ~QualityTriangulator2D();

  struct Output;  // the triangulation of the last run

 private:
  QualityTriangulator2D() = default;
  void BuildInput(const std::vector<_Vector3<double>>& points, const IndexPairList& segments,
                  const _Matrix4<double>* transform);
  void FreeOutput();
  void RunLibrary();
  void CollectPoints(std::vector<_Vector3<double>>& points);
  void CollectMaskedTriangles(std::vector<int32_t>& faces);
  void CollectTriangles(std::vector<int32_t>& faces);
  void BuildTopology(std::vector<int32_t>& neighbours);
  void CollectBarrierEdges(std::vector<uint8_t>& barriers);
  void CollectSeedFaces(const std::vector<int32_t>& neighbours, std::vector<int32_t>& seeds);

  std::unique_ptr<Output> output_;
  std::vector<_Vector2<double>> inputPoints_;
  std::vector<std::pair<int32_t, int32_t>> inputSegments_;
  // Library point index to caller point index (inputs, then added points).
  std::vector<int32_t> libraryToCaller_;
  const Image* mask_ = nullptr;
  const GridFrame* frame_ = nullptr;
  int32_t callerPointCount_ = 0;
  double meanZ_ = 0.0;
};

}  // namespace core
