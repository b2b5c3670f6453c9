// The 3D convex hull of a point set: the one hull builder of the tree (the
// model parameters' hull file, the geometry library's hull meshes).
//
// A randomized incremental construction with conflict lists, decided by exact
// orientation tests, over a fixed pseudo-random insertion order: the result
// depends only on the points (never on the thread count or on addresses).
//
// One rule decides every degenerate case: a new point replaces every face whose
// plane it lies on or beyond. So the hull's vertices are exactly the extreme
// points (a point inside a face or on an edge of the hull is never a vertex, a
// repeated point takes part once), every triangle spans an area, and the
// triangles form a closed, edge-manifold surface wound counter-clockwise seen
// from outside. Coplanar faces are triangulated without added points.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/parallel.h"

namespace core_io {

// A hull started before it is asked for, beside other work: the points are
// copied at Start and their hull is built as a job of its own. ConvexHull3D
// given it takes that result when asked about exactly the same points (same
// count, every coordinate bit for bit); for any other points it builds its
// own, so the result never depends on whether the guess held. The destructor
// waits for the job.
class HullAhead {
 public:
  HullAhead() = default;
  HullAhead(const HullAhead&) = delete;
  HullAhead& operator=(const HullAhead&) = delete;
  // A job still running is given up (it stops at its next point; the job's
  // group, destroyed first, waits for it).
  ~HullAhead() { stop_ = true; }

  void Start(std::vector<double> xyz);
  // True once a started job has finished (Take then does not wait).
  bool Ready() const { return done_.load(std::memory_order_acquire); }
  // ConvexHull3D's result for these points if they are the ones started on
  // (waiting for the job); nothing when not started or other points. Taken
  // once: a second call finds nothing.
  std::optional<bool> Take(const double* xyz, std::size_t count, std::vector<std::array<int32_t, 3>>& faces);
  // Gives the hull up: the job stops at its next point and its memory goes;
  // Take then finds nothing.
  void Cancel();

 private:
  std::vector<double> xyz_;
  std::vector<std::array<int32_t, 3>> faces_;
  bool built_ = false;
  bool started_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  core::TaskGroup job_;  // last: destroyed (waited for) first
};

// Hull of the `count` points at xyz[3 i], xyz[3 i + 1], xyz[3 i + 2]. Faces
// hold point indices, each face starting at its lowest, the faces sorted; of
// equal points the lowest index is used. False, with
// `faces` empty, when the points span no volume (fewer than four distinct
// points, or all on one plane or line). Large inputs are first filtered by
// the hulls of fixed blocks of points, built in parallel.
// `ahead`, when given, may hold the hull of these very points already.
bool ConvexHull3D(const double* xyz, std::size_t count, std::vector<std::array<int32_t, 3>>& faces,
                  HullAhead* ahead = nullptr);

// ConvexHull3D in two steps, for a caller that can skip other work when the
// hull has few vertices: VertexBound() is at least the number of distinct hull
// vertices and costs less than the hull of a large set, Build() gives exactly
// ConvexHull3D's result, reusing what the bound computed. The points (and
// `ahead`, if given) must outlive the object.
class PointHull {
 public:
  PointHull(const double* xyz, std::size_t count, HullAhead* ahead = nullptr)
      : xyz_(xyz), count_(count), ahead_(ahead) {}

  // Exact when the hull is at hand: an early hull of these points that has
  // finished, or below two blocks of points (the hull is built here, kept
  // for Build). Above, a part whose evenly spread sample looks round (more
  // than a quarter of it on the sample's hull) is given `count`; any other
  // takes an early hull of these points (waiting for it) or counts the
  // vertices of the hulls of the filter's blocks, every block hulled even
  // where the filter itself would stop at the first (Build then hulls all
  // points, as ConvexHull3D does). Points that span no volume give `count`.
  std::size_t VertexBound();
  bool Build(std::vector<std::array<int32_t, 3>>& faces);

 private:
  void TakeAhead();
  void BuildNow();

  const double* xyz_;
  std::size_t count_;
  HullAhead* ahead_;
  std::vector<std::array<int32_t, 3>> faces_;
  bool built_ = false;  // faces_ and spans_ hold ConvexHull3D's result
  bool spans_ = false;
  bool filtered_ = false;  // candidates_ holds the block filter's points (empty: it declined)
  std::vector<int32_t> candidates_;
  std::size_t blockBound_ = 0;  // how many vertices the blocks' hulls have, all blocks hulled
  std::optional<std::size_t> bound_;
};

}  // namespace core_io
