// Helpers shared by the support analysis sources (not part of the public API).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <ctime>
#include <string>
#include <vector>

#include "core/base/logger.h"
#include "core/base/parallel.h"
#include "core/base/vector.h"
#include "core/image/image.h"
#include "core/mesh/mesh.h"
#include "core/spatial/mesh_ray_tree.h"

namespace printing {
namespace detail {

// The analysis converts radians to degrees with this ten-digit value of pi.
constexpr double kPi10 = 3.141592654;
constexpr double kTiny = 2.220446049250313e-16;  // 2^-52

inline double ToDegrees(double radians) { return radians / kPi10 * 180.0; }

// Angle of a unit normal from straight down, in degrees (NaN when |n.z| > 1).
inline double DegreesFromDown(const core::_Vector3<double>& n) {
  const double d = (0.0 * n.x + 0.0 * n.y) - n.z;
  return ToDegrees(std::acos(d));
}

// Unit vector, or the vector unscaled when shorter than 2^-52.
inline core::_Vector3<double> UnitOrRaw(core::_Vector3<double> v) {
  v.Normalize();
  return v;
}

inline double FaceBottom(const core::Mesh& m, int f) {
  return std::min(m.GetCorner(f, 0).z, std::min(m.GetCorner(f, 1).z, m.GetCorner(f, 2).z));
}
inline double FaceTop(const core::Mesh& m, int f) {
  return std::max(m.GetCorner(f, 0).z, std::max(m.GetCorner(f, 1).z, m.GetCorner(f, 2).z));
}

inline bool FlagAt(const std::vector<bool>& bits, int i) {
  return i >= 0 && static_cast<std::size_t>(i) < bits.size() && bits[i];
}

// Truncation toward zero to a 32-bit integer; out-of-range and NaN give 0 so
// that a bad setting cannot size a loop.
inline int TruncInt(double v) {
  if (!(v > -2147483648.0 && v < 2147483648.0)) return 0;
  return static_cast<int>(v);
}

// Writes a debug PNG; writers are serialised (parallel region tasks use fixed
// names) and a file that cannot be written is skipped.
void WriteDebugImage(const std::string& path, const core::Image& image);

// Removes from `points` every point nearer than q (3-D distance) to some point
// of `others`, keeping the order of the rest; q <= 0 or NaN removes nothing.
void DropPointsNear(std::vector<core::_Vector3<double>>& points, const std::vector<core::_Vector3<double>>& others,
                    double q);

// Sorts face numbers in [0, faceCount) and removes repeats, as std::sort and
// std::unique would. A long list is ordered through one bit per face instead.
void SortUniqueFaces(std::vector<int>& faces, std::size_t faceCount);

// Per vertex, the distance along the negated vertex normal to the first hit
// of `tree` (tolerance 2^-23); 0 without a hit or without a usable normal.
// With `only`, vertices whose flag is clear are not cast and stay 0.
void VertexThickness(const core::Mesh& m, const core::MeshRayTree& tree, std::vector<double>& thickness,
                     const std::vector<bool>* only = nullptr);

// Processor-time stopwatch for the timed core log lines: "label<seconds> s"
// with six decimals (the label ends with a blank).
class StageClock {
 public:
  StageClock() : last_(std::clock()) {}
  void Restart() { last_ = std::clock(); }
  // Logs the time since the last reading and restarts from now.
  void Line(const std::string& label) {
    const std::clock_t now = std::clock();
    core::Logger::Write(label + std::to_string(double(now - last_) / CLOCKS_PER_SEC) + " s");
    last_ = now;
  }
  std::clock_t Last() const { return last_; }
  void SetLast(std::clock_t t) { last_ = t; }

 private:
  std::clock_t last_;
};

// The edge neighbours of chosen faces in one flat table, each row in the
// order of core::Mesh::GetFaceNeighbours; rows of faces not chosen are empty.
// Region walks over many faces read one row per face instead of chasing a
// face's edge list and each edge's face list.
class FaceNeighbourTable {
 public:
  // Rows for the faces f with chosen(f), built in parallel.
  template <typename Chosen>
  void Build(const core::Mesh& m, Chosen chosen);
  const int32_t* Begin(int f) const { return items_.data() + offsets_[static_cast<std::size_t>(f)]; }
  const int32_t* End(int f) const { return items_.data() + offsets_[static_cast<std::size_t>(f) + 1]; }

 private:
  std::vector<std::size_t> offsets_;
  std::vector<int32_t> items_;
};

template <typename Chosen>
void FaceNeighbourTable::Build(const core::Mesh& m, Chosen chosen) {
  const std::size_t n = m.GetFaceCount();
  const auto& faceEdges = m.GetFaceEdges();
  const auto& edgeFaces = m.GetEdgeFaces();
  const std::size_t rows = std::min(n, faceEdges.size());
  offsets_.assign(n + 1, 0);
  core::ParallelFor(rows, 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t f = begin; f < end; ++f) {
      if (!chosen(static_cast<int>(f))) continue;
      std::size_t count = 0;
      for (int32_t e : faceEdges[f])
        for (int32_t g : edgeFaces[static_cast<std::size_t>(e)]) count += g != static_cast<int32_t>(f);
      offsets_[f + 1] = count;
    }
  });
  for (std::size_t f = 0; f < n; ++f) offsets_[f + 1] += offsets_[f];
  items_.resize(offsets_[n]);
  core::ParallelFor(rows, 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t f = begin; f < end; ++f) {
      std::size_t at = offsets_[f];
      if (at == offsets_[f + 1]) continue;
      for (int32_t e : faceEdges[f])
        for (int32_t g : edgeFaces[static_cast<std::size_t>(e)])
          if (g != static_cast<int32_t>(f)) items_[at++] = g;
    }
  });
}

// Removes the entries whose flag is set, keeping the order of the others.
template <typename T, typename Flags>
void RemoveFlagged(std::vector<T>& list, const Flags& flags) {
  std::size_t w = 0;
  for (std::size_t r = 0; r < list.size(); ++r) {
    if (!flags[r]) {
      if (w != r) list[w] = std::move(list[r]);
      ++w;
    }
  }
  list.resize(w);
}

}  // namespace detail
}  // namespace printing

namespace printing {
namespace detail {

// Per-thread visited marks for face walks: a generation stamp per face, so a
// walk starts in O(1) instead of clearing a bit per face of the mesh. Walks on
// one thread must not nest.
class VisitMarks {
 public:
  static VisitMarks& Local(std::size_t n) {
    thread_local VisitMarks marks;
    marks.Begin(n);
    return marks;
  }
  bool Test(int i) const { return stamps_[static_cast<std::size_t>(i)] == gen_; }
  void Set(int i) { stamps_[static_cast<std::size_t>(i)] = gen_; }
  void Clear(int i) { stamps_[static_cast<std::size_t>(i)] = 0; }

 private:
  void Begin(std::size_t n) {
    if (stamps_.size() < n) stamps_.resize(n, 0);
    if (++gen_ == 0) {
      std::fill(stamps_.begin(), stamps_.end(), std::uint16_t{0});
      gen_ = 1;
    }
  }
  // Two bytes a face: every worker thread keeps its own array for the run,
  // and a refill every 65535 walks costs nothing next to twice the memory.
  std::vector<std::uint16_t> stamps_;
  std::uint16_t gen_ = 0;
};

}  // namespace detail
}  // namespace printing

namespace printing {
namespace detail {

// Queues the start faces, marks them visited and lists them in `result`;
// returns their lowest corner height (1e6 without faces).
template <typename List>
double SeedWalk(const core::Mesh& m, VisitMarks& visited, const List& starts,
                       std::deque<int>& queue, std::vector<int>& result) {
  double minZ = 1000000.0;
  for (int f : starts) {
    queue.push_back(f);
    visited.Set(f);
    result.push_back(f);
    minZ = std::min(minZ, FaceBottom(m, f));
  }
  return minZ;
}

// The layer-window walk: breadth first over the neighbours of the queued
// faces, never through a shared edge lying wholly above `upper`, keeping
// faces whose bottom is at most `upper`. False (result emptied) as soon as a
// reached face dips below both `lower` and `floorMin`. Faces whose bottom is
// at most `reach` join the result.
inline bool WalkLayerWindow(const core::Mesh& m, VisitMarks& visited, std::deque<int>& queue, double lower,
                            double upper, double floorMin, double reach, std::vector<int>& result) {
  std::vector<int32_t> neighbours;
  const auto& edges = m.GetEdges();
  while (!queue.empty()) {
    const int f = queue.front();
    queue.pop_front();
    m.GetFaceNeighbours(f, neighbours);
    for (int g : neighbours) {
      if (visited.Test(g)) continue;
      visited.Set(g);
      const int e = m.GetSharedEdge(f, g);
      if (e >= 0 && m.GetVertex(edges[e].first).z > upper && m.GetVertex(edges[e].second).z > upper) continue;
      const double b = FaceBottom(m, g);
      if (b < lower && b < floorMin) {
        result.clear();
        return false;
      }
      if (b > upper) continue;
      queue.push_back(g);
      if (b <= reach) result.push_back(g);
    }
  }
  return true;
}

}  // namespace detail
}  // namespace printing
