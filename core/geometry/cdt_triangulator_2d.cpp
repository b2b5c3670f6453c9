/*
 * Turns outline segments, given as index pairs into 3D points, into triangles over the same kind
 * of indices. Create snaps the segment ends to shared 2D points and loads them, the edges and the
 * mask into the sweep; Triangulate runs it and translates each corner back through pointIndex_.
 * That map is keyed by address, so points_ must not reallocate or be reordered once filled.
 */
#include "core/geometry/cdt_triangulator_2d.h"

#include <stdexcept>

#include "core/geometry/quality_triangulator_2d.h"

namespace core {

// Members are destroyed in reverse order of declaration, which would free points_ before
// triangulation_, hence the explicit reset.
CdtTriangulator2D::~CdtTriangulator2D() {
  // The triangulation's edges point into the points; release it first.
  triangulation_.reset();
}

// The caller owns the result and hands it to Delete. Points that no segment names never reach the
// sweep.
CdtTriangulator2D* CdtTriangulator2D::Create(const std::vector<_Vector3<double>>& points,
                                             const IndexPairList& segments, const Image* mask,
                                             const GridFrame* frame) {
  // Until the release at the end, this owner frees the half-built object if a bad index throws.
  std::unique_ptr<CdtTriangulator2D> t(new CdtTriangulator2D());
  t->triangulation_ = std::make_unique<p2t::Triangulation>();
  // Reserved once so that the point addresses handed to the sweep stay valid.
  t->points_.reserve(2 * segments.size());
  SnapRegistry registry;
  // One sweep point per snapped index, so segments that meet share it: (0,1), (1,2), (2,0) look up
  // six ends but add three points if each index snaps to itself.
  absl::flat_hash_map<int32_t, p2t::Point*> snappedToPoint;
  std::vector<std::pair<p2t::Point*, p2t::Point*>> pairs;
  const int32_t n = static_cast<int32_t>(points.size());
  for (const auto& s : segments) {
    if (s.first < 0 || s.second < 0 || s.first >= n || s.second >= n)
      throw std::runtime_error("CdtTriangulator2D: segment index out of range");
    int32_t ends[2] = {s.first, s.second};
    int32_t snapped[2];
    p2t::Point* pts[2];
    for (int k = 0; k < 2; ++k) {
      _Vector2<double> p;
      snapped[k] = SnapPointIndex(points, ends[k], registry, p, nullptr);
      auto it = snappedToPoint.find(snapped[k]);
      if (it == snappedToPoint.end()) {
        t->points_.emplace_back(p.x, p.y);
        p2t::Point* added = &t->points_.back();
        snappedToPoint.emplace(snapped[k], added);
        t->pointIndex_.emplace(added, snapped[k]);
        pts[k] = added;
      } else {
        pts[k] = it->second;
      }
    }
    // A segment whose ends snap together has no length and is dropped, though its point stays.
    if (snapped[0] != snapped[1]) pairs.emplace_back(pts[0], pts[1]);
  }
  p2t::SweepState& state = t->triangulation_->GetState();
  state.AddPoints(t->points_);
  for (const auto& pr : pairs) state.AddEdge(new p2t::Edge(*pr.first, *pr.second));
  t->edgeCount_ = pairs.size();
  state.SetMask(mask, frame);
  return t.release();
}

void CdtTriangulator2D::Delete(CdtTriangulator2D* triangulator) { delete triangulator; }

// The list is cleared before the checks, so it is empty when they throw.
bool CdtTriangulator2D::Triangulate(std::vector<int32_t>& faces) {
  faces.clear();
  if (points_.size() < 3 || edgeCount_ == 0)
    throw std::runtime_error("CdtTriangulator2D: fewer than three distinct points or no segment");
  triangulation_->Triangulate();
  const auto& out = triangulation_->GetTriangles();
  faces.reserve(3 * out.size());
  for (const p2t::SweepTriangle* tri : out) {
    // Corners are emitted in the order 2, 1, 0, which reverses the winding of the sweep's own
    // triangles.
    faces.push_back(pointIndex_.at(tri->GetPoint(2)));
    faces.push_back(pointIndex_.at(tri->GetPoint(1)));
    faces.push_back(pointIndex_.at(tri->GetPoint(0)));
  }
  return true;
}

}  // namespace core
