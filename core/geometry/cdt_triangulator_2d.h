// core::CdtTriangulator2D: fills planar outlines with the system's own
// sweep-line constrained Delaunay triangulation (namespace p2t), without any
// outside library. Same input as core::QualityTriangulator2D; it never adds
// points and it replaces the output list.
//
// Without a mask the regions at even nesting depth of the outlines are kept;
// with a mask and its frame, every triangle whose centroid cell is set.
// Triangles are emitted clockwise seen from +z.
//
// Use: Create, Triangulate once, Delete; wrap Create and Triangulate in a
// handler for std::exception. Mask and frame are borrowed until Triangulate
// returns.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/base/vector.h"
#include "core/geometry/grid_frame.h"
#include "core/geometry/projection_grid.h"
#include "core/geometry/sweep_triangulation.h"
#include "core/image/image.h"

namespace core {

class CdtTriangulator2D {
 public:
  // Throws std::runtime_error when a segment index is out of range.
  static CdtTriangulator2D* Create(const std::vector<_Vector3<double>>& points, const IndexPairList& segments,
                                   const Image* mask, const GridFrame* frame);
  static void Delete(CdtTriangulator2D* triangulator);

  // Replaces `faces` with the triangles as caller point indices. Returns true;
  // throws std::runtime_error when there are fewer than three distinct points
  // or no segment, or when the sweep gives up.
  bool Triangulate(std::vector<int32_t>& faces);
  static bool Triangulate(CdtTriangulator2D* t, std::vector<int32_t>& faces) { return t->Triangulate(faces); }

  ~CdtTriangulator2D();

 private:
  CdtTriangulator2D() = default;

  std::unique_ptr<p2t::Triangulation> triangulation_;
  std::vector<p2t::Point> points_;
  absl::flat_hash_map<const p2t::Point*, int32_t> pointIndex_;
  size_t edgeCount_ = 0;
};

}  // namespace core
