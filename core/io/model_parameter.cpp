#include "core/io/model_parameter.h"

#include <fmt/format.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "core/base/parallel.h"
#include "core/io/matrix_mesh_ops.h"
#include "core/io/model_convert.h"
#include "core/io/convex_hull_3d.h"
#include "core/io/positions_as_written.h"
#include "core/io/tool_log.h"

namespace mp2 {

namespace {

using ModelConvert::FaceMatrix;
using ModelConvert::VertexMatrix;
using core_io::ToolLogError;
using core_io::ToolLogInfo;

long long ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

void compute_bbox_dims(const VertexMatrix& W, result& out) {
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  if (W.rows() > 0) {
    for (int c = 0; c < 3; ++c) {
      lo[c] = W.col(c).minCoeff();
      hi[c] = W.col(c).maxCoeff();
    }
  }
  out.length = hi[0] - lo[0];
  out.width = hi[1] - lo[1];
  out.height = hi[2] - lo[2];
  for (int c = 0; c < 3; ++c) {
    out.min[c] = lo[c];
    out.max[c] = hi[c];
  }
  ToolLogInfo(fmt::format("length: {}, width: {}, height: {}", out.length, out.width, out.height));
  ToolLogInfo(fmt::format("min: {}, {}, {}, max: {}, {}, {}", lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]));
}

// Sum of the signed tetrahedra spanned by the origin and each face, each term
// divided by 6 before it is added; the absolute value does not depend on a
// consistent inward or outward winding.
double calculate_mesh_volume(const VertexMatrix& W, const FaceMatrix& F) {
  ToolLogInfo("calculate_mesh_volume: algorithm begins");
  double sum = 0.0;
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const Eigen::Vector3d p0 = W.row(F(f, 0)).transpose();
    const Eigen::Vector3d p1 = W.row(F(f, 1)).transpose();
    const Eigen::Vector3d p2 = W.row(F(f, 2)).transpose();
    sum += p0.dot(p1.cross(p2)) / 6.0;
  }
  ToolLogInfo("calculate_mesh_volume: algorithm ends");
  return std::abs(sum);
}

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;

Kernel::Point_3 PointOf(const VertexMatrix& W, Eigen::Index row) { return {W(row, 0), W(row, 1), W(row, 2)}; }

// Rows of W that are not exact repeats of an earlier row, in row order (at
// most `limit` of them: only small counts are asked about).
std::vector<Eigen::Index> DistinctRows(const VertexMatrix& W, size_t limit) {
  std::vector<Eigen::Index> rows;
  for (Eigen::Index i = 0; i < W.rows() && rows.size() < limit; ++i) {
    bool repeat = false;
    for (Eigen::Index r : rows) repeat |= W.row(r) == W.row(i);
    if (!repeat) rows.push_back(i);
  }
  return rows;
}

// How many dimensions the rows of W span, decided exactly: 0 (at most one
// distinct point), 1 (collinear), 2 (coplanar) or 3. For 2, `plane` receives
// three rows that span the plane. A solid's rows give 3 after a few rows.
int SpannedDimension(const VertexMatrix& W, std::array<Eigen::Index, 3>& plane) {
  const Eigen::Index n = W.rows();
  Eigen::Index a = 0, b = -1, c = -1;
  if (n == 0) return 0;
  const Kernel::Point_3 pa = PointOf(W, a);
  for (Eigen::Index i = 1; i < n && b < 0; ++i)
    if (PointOf(W, i) != pa) b = i;
  if (b < 0) return 0;
  const Kernel::Point_3 pb = PointOf(W, b);
  for (Eigen::Index i = b + 1; i < n && c < 0; ++i)
    if (!CGAL::collinear(pa, pb, PointOf(W, i))) c = i;
  if (c < 0) return 1;
  const Kernel::Point_3 pc = PointOf(W, c);
  for (Eigen::Index i = c + 1; i < n; ++i)
    if (CGAL::orientation(pa, pb, pc, PointOf(W, i)) != CGAL::COPLANAR) return 3;
  plane = {a, b, c};
  return 2;
}

// The hull of coplanar rows: their 2D hull (exact predicates on the two
// coordinates across the plane's dominant normal axis, which keep every
// orientation sign of the plane), collinear boundary points dropped, as a fan
// of triangles from its lowest corner wound counter-clockwise about the
// plane's normal. One side only, as a flat polygon has no inside.
void FlatHull(const VertexMatrix& W, const std::array<Eigen::Index, 3>& plane, VertexMatrix& HV, FaceMatrix& HF) {
  const Eigen::Vector3d a = W.row(plane[0]).transpose(), b = W.row(plane[1]).transpose(),
                        c = W.row(plane[2]).transpose();
  const Eigen::Vector3d normal = (b - a).cross(c - a);
  int drop = 0;
  for (int k = 1; k < 3; ++k)
    if (std::abs(normal[k]) > std::abs(normal[drop])) drop = k;
  const int u = (drop + 1) % 3, v = (drop + 2) % 3;
  // (u, v, drop) is a cyclic order of the axes, so counter-clockwise in (u, v)
  // is counter-clockwise about +drop; the normal's sign there says how that
  // relates to the plane's own orientation.
  const bool flip = normal[drop] < 0;
  using P2 = Kernel::Point_2;
  std::vector<std::pair<P2, Eigen::Index>> points;
  points.reserve(static_cast<size_t>(W.rows()));
  for (Eigen::Index i = 0; i < W.rows(); ++i) points.push_back({P2(W(i, u), W(i, v)), i});
  // Lowest row first among equal points, so that the result does not depend
  // on which copy of a repeated point comes first.
  std::sort(points.begin(), points.end(), [](const auto& p, const auto& q) {
    return p.first < q.first || (p.first == q.first && p.second < q.second);
  });
  points.erase(std::unique(points.begin(), points.end(), [](const auto& p, const auto& q) { return p.first == q.first; }),
               points.end());
  // Andrew's monotone chain, counter-clockwise, collinear points dropped.
  std::vector<size_t> hull(2 * points.size());
  size_t k = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    while (k >= 2 && CGAL::orientation(points[hull[k - 2]].first, points[hull[k - 1]].first, points[i].first) !=
                         CGAL::LEFT_TURN)
      --k;
    hull[k++] = i;
  }
  for (size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && CGAL::orientation(points[hull[k - 2]].first, points[hull[k - 1]].first, points[i].first) !=
                             CGAL::LEFT_TURN)
      --k;
    hull[k++] = i;
  }
  hull.resize(k - 1);  // the last repeats the first
  if (hull.size() < 3) return;
  if (flip) std::reverse(hull.begin() + 1, hull.end());
  HV.resize(static_cast<Eigen::Index>(hull.size()), 3);
  for (size_t i = 0; i < hull.size(); ++i) HV.row(static_cast<Eigen::Index>(i)) = W.row(points[hull[i]].second);
  HF.resize(static_cast<Eigen::Index>(hull.size() - 2), 3);
  for (size_t i = 1; i + 1 < hull.size(); ++i)
    HF.row(static_cast<Eigen::Index>(i - 1)) << 0, static_cast<int>(i), static_cast<int>(i + 1);
}

// True when the mesh (W, F) is its own convex hull, decided in linear time:
// every row is a corner of some face; every face spans a triangle; every
// directed edge appears once and its opposite once (closed, consistently
// wound, edge-manifold); the faces around each vertex form one fan whose
// angles add up to less than a full turn; every edge is convex or flat for
// outward winding (exact orientation tests); every vertex is a corner of the
// hull (three or more strictly convex edges, or two that do not run on one
// line); and the Euler characteristic is 2. Local convexity with positive
// curvature at every vertex of one closed sphere makes the surface the
// boundary of a convex body, so its faces are a triangulation of the hull and
// its rows are exactly the hull's vertices.
bool IsOwnConvexHull(const VertexMatrix& W, const FaceMatrix& F) {
  const Eigen::Index n = W.rows(), m = F.rows();
  if (n < 4 || m < 4 || F.cols() != 3 || m % 2 != 0) return false;
  if (n - m * 3 / 2 + m != 2) return false;  // V - E + F for a closed triangle mesh
  // Out-edges of each vertex (the corner's face) in face order.
  std::vector<int32_t> start(static_cast<size_t>(n) + 1, 0);
  for (Eigen::Index f = 0; f < m; ++f)
    for (int c = 0; c < 3; ++c) {
      const int v = F(f, c);
      if (v < 0 || v >= n) return false;
      ++start[static_cast<size_t>(v) + 1];
    }
  for (Eigen::Index v = 0; v < n; ++v) {
    if (start[static_cast<size_t>(v) + 1] < 3) return false;  // unused, or not a corner of a solid
    start[static_cast<size_t>(v) + 1] += start[static_cast<size_t>(v)];
  }
  std::vector<int32_t> edgeFace(static_cast<size_t>(3 * m));
  {
    std::vector<int32_t> fill(start.begin(), start.end() - 1);
    for (Eigen::Index f = 0; f < m; ++f)
      for (int c = 0; c < 3; ++c) edgeFace[static_cast<size_t>(fill[static_cast<size_t>(F(f, c))]++)] = static_cast<int32_t>(f);
  }
  // The face holding the directed edge a -> b; negative when there is none
  // (core::kNotFound) or more than one (kSeveralFaces).
  constexpr int kSeveralFaces = -2;
  auto faceOf = [&](int a, int b) {
    int found = core::kNotFound;
    for (int32_t k = start[static_cast<size_t>(a)]; k < start[static_cast<size_t>(a) + 1]; ++k) {
      const int32_t f = edgeFace[static_cast<size_t>(k)];
      const int c = F(f, 0) == a ? 0 : F(f, 1) == a ? 1 : 2;
      if (F(f, (c + 1) % 3) != b) continue;
      if (found >= 0) return kSeveralFaces;
      found = f;
    }
    return found;
  };
  std::atomic<bool> ok{true};
  core::ParallelFor(static_cast<size_t>(n), 4096, [&](size_t begin, size_t end) {
    for (size_t vi = begin; vi < end && ok.load(std::memory_order_relaxed); ++vi) {
      const int v = static_cast<int>(vi);
      const int degree = start[vi + 1] - start[vi];
      const Kernel::Point_3 pv = PointOf(W, v);
      // Walk the fan: the face (v, b, c) is followed by the face holding v -> c.
      int32_t f = edgeFace[static_cast<size_t>(start[vi])];
      int strict = 0;
      int strictEnds[2] = {-1, -1};
      double angle = 0.0;
      int steps = 0;
      do {
        const int c0 = F(f, 0) == v ? 0 : F(f, 1) == v ? 1 : 2;
        const int b = F(f, (c0 + 1) % 3), c = F(f, (c0 + 2) % 3);
        if (b == v || c == v || b == c) {
          ok = false;
          return;
        }
        const Kernel::Point_3 pb = PointOf(W, b), pc = PointOf(W, c);
        if (CGAL::collinear(pv, pb, pc)) {
          ok = false;
          return;
        }
        const int32_t g = faceOf(v, c);
        if (g < 0 || faceOf(c, v) != f) {
          ok = false;
          return;
        }
        // The edge v -> c between f = (v, b, c) and g = (v, c, d).
        const int cg = F(g, 0) == v ? 0 : F(g, 1) == v ? 1 : 2;
        const Kernel::Point_3 pd = PointOf(W, F(g, (cg + 2) % 3));
        const CGAL::Orientation side = CGAL::orientation(pv, pb, pc, pd);
        if (side == CGAL::POSITIVE) {
          ok = false;  // concave
          return;
        }
        if (side == CGAL::COPLANAR) {
          // Flat: g must continue f across the edge, not fold back over it.
          if (CGAL::coplanar_orientation(pc, pv, pb, pd) != CGAL::NEGATIVE) {
            ok = false;
            return;
          }
        } else {
          if (strict < 2) strictEnds[strict] = c;
          ++strict;
        }
        const Eigen::Vector3d eb = (W.row(b) - W.row(v)).transpose(), ec = (W.row(c) - W.row(v)).transpose();
        angle += std::atan2(eb.cross(ec).norm(), eb.dot(ec));
        f = g;
        ++steps;
      } while (f != edgeFace[static_cast<size_t>(start[vi])] && steps <= degree);
      bool corner = strict >= 3;
      if (strict == 2) {
        const Kernel::Point_3 p0 = PointOf(W, strictEnds[0]), p1 = PointOf(W, strictEnds[1]);
        corner = !(CGAL::collinear(p0, pv, p1) && CGAL::collinear_are_strictly_ordered_along_line(p0, pv, p1));
      }
      if (steps != degree || !corner || !(angle < 2.0 * M_PI)) ok = false;
    }
  }, 8192);
  return ok.load();
}

// Turns the diagonal of every pair of faces that meet at a concave edge
// (exact test) into the other diagonal, which is then convex, until no
// concave edge is left or one cannot be turned (the other diagonal is an edge
// already, or a new face would be degenerate). The faces of a tessellated
// round part read back from a quantized file come as near-flat quads whose
// diagonal rounding bends either way: turning the concave ones leaves a
// triangulation of the hull when the rows are in convex position. Edges are
// visited in face order, so the result depends only on (W, F). False when a
// concave edge is left (F is then partly turned and must not be used as a
// hull) or the mesh is not a closed consistently wound one. A part that is
// not convex (a pin standing out of a ball) turns its concave edges round and
// round without end: from the third round on, a round that leaves more
// concave edges it cannot turn than it turns gives up (false) instead of
// running on to the last round.
bool TurnConcaveDiagonals(const VertexMatrix& W, FaceMatrix& F) {
  const Eigen::Index m = F.rows();
  const Eigen::Index n = W.rows();
  // Corners and edges are numbered in 32 bits.
  if (F.cols() != 3 || m < 4 || m > std::numeric_limits<int32_t>::max() / 3) return false;
  // Corner h = 3 f + c is the directed edge F(f, c) -> F(f, c + 1).
  auto from = [&](int64_t h) { return F(h / 3, static_cast<int>(h % 3)); };
  auto to = [&](int64_t h) { return F(h / 3, static_cast<int>((h + 1) % 3)); };
  auto next = [](int64_t h) { return h - h % 3 + (h + 1) % 3; };
  auto prev = [](int64_t h) { return h - h % 3 + (h + 2) % 3; };
  // Out-edges of each vertex, then each edge's opposite among its target's.
  std::vector<int32_t> start(static_cast<size_t>(n) + 1, 0);
  for (int64_t h = 0; h < 3 * m; ++h) {
    const int a = from(h);
    if (a < 0 || a >= n) return false;
    ++start[static_cast<size_t>(a) + 1];
  }
  for (Eigen::Index v = 0; v < n; ++v) start[static_cast<size_t>(v) + 1] += start[static_cast<size_t>(v)];
  std::vector<int32_t> out(static_cast<size_t>(3 * m));
  {
    std::vector<int32_t> fill(start.begin(), start.end() - 1);
    for (int64_t h = 0; h < 3 * m; ++h) out[static_cast<size_t>(fill[static_cast<size_t>(from(h))]++)] = static_cast<int32_t>(h);
  }
  std::vector<int32_t> twin(static_cast<size_t>(3 * m), -1);
  std::atomic<bool> sound{true};
  core::ParallelFor(static_cast<size_t>(3 * m), 8192, [&](size_t begin, size_t end) {
    for (size_t h = begin; h < end; ++h) {
      const int a = from(static_cast<int64_t>(h)), b = to(static_cast<int64_t>(h));
      int found = 0;
      for (int64_t k = start[static_cast<size_t>(b)]; k < start[static_cast<size_t>(b) + 1]; ++k) {
        const int64_t t = out[static_cast<size_t>(k)];
        if (to(t) != a) continue;
        twin[h] = static_cast<int32_t>(t);
        ++found;
      }
      if (found != 1) sound = false;
    }
  }, 8192);
  if (!sound.load()) return false;
  auto third = [&](int64_t h) { return F(h / 3, static_cast<int>((h + 2) % 3)); };
  auto concave = [&](int64_t h) {
    return CGAL::orientation(PointOf(W, from(h)), PointOf(W, to(h)), PointOf(W, third(h)),
                             PointOf(W, third(twin[static_cast<size_t>(h)]))) == CGAL::POSITIVE;
  };
  // True when x -> y is an edge: a walk around x's fan from its out-edge hx.
  auto hasEdge = [&](int64_t hx, int y) {
    int64_t h = hx;
    for (int64_t steps = 0; steps < 3 * m; ++steps) {
      if (to(h) == y) return true;
      h = next(twin[static_cast<size_t>(h)]);
      if (h == hx) return false;
    }
    return true;
  };
  // A round flags the concave edges among its candidates and turns them in
  // edge order. Only an edge of a face turned in a round, or one left
  // unturned, can be concave in the next, so after the first round (every
  // edge) the candidates are those: the same rounds as testing every edge,
  // which a round with many candidates does (in parallel) instead.
  std::vector<char> flagged(static_cast<size_t>(3 * m));
  std::vector<int32_t> candidates, nextCandidates;
  for (int round = 0; round < 64; ++round) {
    if (round == 0 || candidates.size() > static_cast<size_t>(m)) {
      core::ParallelFor(static_cast<size_t>(3 * m), 8192, [&](size_t begin, size_t end) {
        for (size_t h = begin; h < end; ++h)
          flagged[h] = from(static_cast<int64_t>(h)) < to(static_cast<int64_t>(h)) && concave(static_cast<int64_t>(h));
      }, 8192);
      candidates.clear();
      for (int64_t h = 0; h < 3 * m; ++h)
        if (flagged[static_cast<size_t>(h)]) candidates.push_back(static_cast<int32_t>(h));
    } else {
      std::sort(candidates.begin(), candidates.end());
      candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
      for (const int64_t h : candidates) flagged[static_cast<size_t>(h)] = from(h) < to(h) && concave(h);
    }
    nextCandidates.clear();
    size_t turned = 0, left = 0;
    for (const int64_t h : candidates) {
      if (!flagged[static_cast<size_t>(h)]) continue;
      flagged[static_cast<size_t>(h)] = 0;
      if (!concave(h)) continue;
      // f = (a, b, x) holds h = a -> b, g = (b, a, y) its opposite; the quad
      // is a -> y -> b -> x.
      const int64_t t = twin[static_cast<size_t>(h)];
      const int64_t f = h / 3, g = t / 3;
      const int a = from(h), b = to(h), x = third(h), y = third(t);
      if (x == y || hasEdge(prev(h), y) || CGAL::collinear(PointOf(W, a), PointOf(W, y), PointOf(W, x)) ||
          CGAL::collinear(PointOf(W, b), PointOf(W, x), PointOf(W, y))) {
        ++left;
        nextCandidates.push_back(static_cast<int32_t>(h));
        continue;
      }
      const int64_t tbx = twin[static_cast<size_t>(next(h))], txa = twin[static_cast<size_t>(prev(h))];
      const int64_t tay = twin[static_cast<size_t>(next(t))], tyb = twin[static_cast<size_t>(prev(t))];
      F.row(f) << a, y, x;  // a -> y, y -> x, x -> a
      F.row(g) << b, x, y;  // b -> x, x -> y, y -> b
      auto link = [&](int64_t p, int64_t q) {
        twin[static_cast<size_t>(p)] = static_cast<int32_t>(q);
        twin[static_cast<size_t>(q)] = static_cast<int32_t>(p);
      };
      link(3 * f, tay);
      link(3 * f + 1, 3 * g + 1);
      link(3 * f + 2, txa);
      link(3 * g, tbx);
      link(3 * g + 2, tyb);
      for (const int64_t k : {3 * f, 3 * f + 1, 3 * f + 2, 3 * g, 3 * g + 1, 3 * g + 2}) {
        flagged[static_cast<size_t>(k)] = 0;
        nextCandidates.push_back(static_cast<int32_t>(k));
        nextCandidates.push_back(twin[static_cast<size_t>(k)]);
      }
      ++turned;
    }
    candidates.swap(nextCandidates);
    if (turned == 0) return left == 0;
    if (round >= 2 && left > turned) return false;
  }
  return false;
}

// mp2::ConvexHull; `F` (may be null) the faces of a mesh on W, which lets a
// mesh that is its own hull skip the hull construction.
void compute_convex_hull(const VertexMatrix& W, const FaceMatrix* F, VertexMatrix& HV, FaceMatrix& HF,
                         core_io::HullAhead* ahead = nullptr) {
  HV.resize(0, 3);
  HF.resize(0, 3);
  if (W.cols() != 3) return;
  const std::vector<Eigen::Index> distinct = DistinctRows(W, 4);
  if (distinct.size() < 3) return;
  if (distinct.size() == 3) {
    const Eigen::Vector3d a = W.row(distinct[0]).transpose(), b = W.row(distinct[1]).transpose(),
                          c = W.row(distinct[2]).transpose();
    if ((b - a).cross(c - a).squaredNorm() == 0.0) return;
    HV.resize(3, 3);
    for (int k = 0; k < 3; ++k) HV.row(k) = W.row(distinct[static_cast<size_t>(k)]);
    HF.resize(2, 3);
    HF << 0, 1, 2, 0, 2, 1;
    return;
  }
  std::array<Eigen::Index, 3> plane{};
  switch (SpannedDimension(W, plane)) {
    case 0:
    case 1:
      return;
    case 2:
      FlatHull(W, plane, HV, HF);
      return;
    default:
      break;
  }
  if (F != nullptr) {
    FaceMatrix turned = *F;
    if (TurnConcaveDiagonals(W, turned) && IsOwnConvexHull(W, turned)) {
      // A hull started ahead is not needed: its job stops and its memory goes.
      if (ahead != nullptr) ahead->Cancel();
      HV = W;
      HF.swap(turned);
      return;
    }
  }
  std::vector<double> xyz(3 * static_cast<size_t>(W.rows()));
  for (Eigen::Index i = 0; i < W.rows(); ++i)
    for (int c = 0; c < 3; ++c) xyz[3 * static_cast<size_t>(i) + static_cast<size_t>(c)] = W(i, c);
  std::vector<std::array<int32_t, 3>> faces;
  if (!core_io::ConvexHull3D(xyz.data(), static_cast<size_t>(W.rows()), faces, ahead)) {
    ToolLogError("output_convex_hull_model: the convex hull could not be built");
    return;
  }
  // The hull's vertices in row order.
  std::vector<int32_t> local(static_cast<size_t>(W.rows()), -1);
  for (const auto& f : faces)
    for (const int32_t v : f) local[static_cast<size_t>(v)] = 0;
  int32_t kept = 0;
  for (int32_t& l : local)
    if (l == 0) l = kept++;
  HV.resize(kept, 3);
  for (Eigen::Index i = 0; i < W.rows(); ++i)
    if (local[static_cast<size_t>(i)] >= 0) HV.row(local[static_cast<size_t>(i)]) = W.row(i);
  HF.resize(static_cast<Eigen::Index>(faces.size()), 3);
  for (size_t f = 0; f < faces.size(); ++f)
    for (int c = 0; c < 3; ++c) HF(static_cast<Eigen::Index>(f), c) = local[static_cast<size_t>(faces[f][static_cast<size_t>(c)])];
}

// True when every face of the closed hull mesh (W, F) spans a triangle that
// faces away from the centroid o of its rows (exact orientation tests) and
// the faces around each vertex, seen from o, go round it once. The central
// projection onto a sphere round o is then one-to-one: the faces neither
// cross nor overlap, whether or not every edge is still convex. The angles
// are summed in floating point, but a fan that goes round once sums to a
// full turn and one that goes round twice to two, far from the bound of one
// and a half.
bool SeenOnceFromInside(const VertexMatrix& W, const FaceMatrix& F) {
  const Eigen::Index n = W.rows(), m = F.rows();
  if (n < 4 || m < 4 || F.cols() != 3 || m > std::numeric_limits<int32_t>::max() / 3) return false;
  const Eigen::RowVector3d centre = W.colwise().mean();
  const Kernel::Point_3 o(centre(0), centre(1), centre(2));
  std::atomic<bool> ok{true};
  core::ParallelFor(static_cast<size_t>(m), 8192, [&](size_t begin, size_t end) {
    for (size_t f = begin; f < end && ok.load(std::memory_order_relaxed); ++f) {
      const Eigen::Index r = static_cast<Eigen::Index>(f);
      if (CGAL::orientation(PointOf(W, F(r, 0)), PointOf(W, F(r, 1)), PointOf(W, F(r, 2)), o) != CGAL::NEGATIVE)
        ok = false;
    }
  }, 8192);
  if (!ok.load()) return false;
  // Each face's corner angles in the plane across the ray from o, per vertex,
  // summed in face order: the corners of each vertex are listed in face order
  // first, so every vertex's sum adds the same terms in the same order at any
  // thread count.
  std::vector<int32_t> start(static_cast<size_t>(n) + 1, 0);
  for (Eigen::Index f = 0; f < m; ++f)
    for (int c = 0; c < 3; ++c) {
      const int v = F(f, c);
      if (v < 0 || v >= n) return false;
      ++start[static_cast<size_t>(v) + 1];
    }
  for (Eigen::Index v = 0; v < n; ++v) start[static_cast<size_t>(v) + 1] += start[static_cast<size_t>(v)];
  std::vector<int32_t> corners(static_cast<size_t>(3 * m));
  {
    std::vector<int32_t> fill(start.begin(), start.end() - 1);
    for (Eigen::Index f = 0; f < m; ++f)
      for (int c = 0; c < 3; ++c)
        corners[static_cast<size_t>(fill[static_cast<size_t>(F(f, c))]++)] = static_cast<int32_t>(3 * f + c);
  }
  core::ParallelFor(static_cast<size_t>(n), 8192, [&](size_t begin, size_t end) {
    for (size_t vi = begin; vi < end && ok.load(std::memory_order_relaxed); ++vi) {
      double turn = 0.0;
      for (int64_t k = start[vi]; k < start[vi + 1]; ++k) {
        const Eigen::Index f = corners[static_cast<size_t>(k)] / 3;
        const int c = static_cast<int>(corners[static_cast<size_t>(k)] % 3);
        const Eigen::RowVector3d v = W.row(F(f, c)), b = W.row(F(f, (c + 1) % 3)), e = W.row(F(f, (c + 2) % 3));
        const Eigen::RowVector3d u = (v - centre).normalized();
        const Eigen::RowVector3d tb = (b - v) - (b - v).dot(u) * u, te = (e - v) - (e - v).dot(u) * u;
        turn += std::atan2(tb.cross(te).norm(), tb.dot(te));
      }
      if (!(turn < 3.0 * M_PI)) ok = false;
    }
  }, 8192);
  return ok.load();
}


// The bits of the hull file's positions.
constexpr int kHullPositionBits = 22;

// The file rounds the hull's corners to a grid of its box: corners of a
// part's cut that almost meet can come to one point (collapsed faces) or
// fold a thin face through its neighbours. A hull whose faces still span
// triangles that go round its centre once at the rounded positions is
// written as it is; otherwise the rounded positions are hulled again (exact,
// so convex and clean by construction) until the rounding of that hull
// passes, a few rounds at most (its corners are grid points already). A flat
// hull has no such check and is kept. True when the hull is kept as it was
// given.
bool KeepHullAsWritten(VertexMatrix& HV, FaceMatrix& HF) {
  if (!SeenOnceFromInside(HV, HF)) return true;
  for (int round = 0; round < 4; ++round) {
    const VertexMatrix Q = core_io::PositionsAsWritten(HV, HF, kHullPositionBits);
    if (SeenOnceFromInside(Q, HF)) return round == 0;
    const FaceMatrix given = HF;
    compute_convex_hull(Q, &given, HV, HF);
    if (!SeenOnceFromInside(HV, HF)) return false;  // the rounded corners span no volume
  }
  return false;
}

// `release`, when given, is called once the hull is built and before its
// file is written; W and F are not used after it.
int output_convex_hull_model(const std::string& path, const VertexMatrix& W, const FaceMatrix* F,
                             core_io::HullAhead* ahead, const std::function<void()>& release) {
  ToolLogInfo("output_convex_hull_model: algorithm begins");
  VertexMatrix HV;
  FaceMatrix HF;
  const auto start = std::chrono::steady_clock::now();
  compute_convex_hull(W, F, HV, HF, ahead);
  if (release) release();
  core_io::ToolLogInfo("Time elapsed: " + std::to_string(ElapsedMs(start)) + " ms", "hull time");
  int code = 0;
  bool kept = false;
  // The hull is encoded as it is beside the check of its rounding, which
  // seldom changes it; when it does, the hull it gives is written instead.
  if (HF.rows() != 0) {
    code = ModelConvert::WriteModelIf(path, HV, HF, std::string(), true, 6, kHullPositionBits, true,
                                      [&] { return KeepHullAsWritten(HV, HF); }, kept);
  }
  if (HF.rows() == 0) {
    // Fewer than three distinct points, or all on a line: the hull has no
    // face, and the mesh containers cannot hold an empty mesh.
    ToolLogInfo("output_convex_hull_model: the hull has no face, no hull file is written");
    return 0;
  }
  if (!kept) code = ModelConvert::WriteModel(path, HV, HF, std::string(), true, 6, kHullPositionBits, true);
  if (code != 0) {
    ToolLogError("output_convex_hull_model: failed to save convex hull model");
  } else {
    ToolLogInfo("output_convex_hull_model: algorithm ends");
  }
  return code;
}

bool AnyOutput(const param_config& config) {
  return config.enable_volume || config.enable_convex_hull || config.enable_bbox_dims;
}

}  // namespace

void ConvexHull(const Eigen::MatrixXd& W, Eigen::MatrixXd& HV, Eigen::MatrixXi& HF) {
  compute_convex_hull(W, nullptr, HV, HF);
}

void ConvexHull(const Eigen::MatrixXd& W, const Eigen::MatrixXi& F, Eigen::MatrixXd& HV, Eigen::MatrixXi& HF) {
  compute_convex_hull(W, core_io::FaceIndicesValid(W, F) ? &F : nullptr, HV, HF);
}

namespace {

// model_parameter_2 on rows the caller may hand over (`owned`): they are let
// go as soon as the hull is built, before its file is written.
int Measure(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const param_config& config, result& out,
            std::pair<Eigen::MatrixXd*, Eigen::MatrixXi*> owned) {
  if (!AnyOutput(config)) {
    ToolLogError("model_parameter_2: no output is enabled");
    return core::kError;
  }
  ToolLogInfo(fmt::format(
      "model_parameter_2: enable_volume: {}, enable_convex_hull: {}, enable_bbox_dims: {},center_mesh: {},"
      "enable_v_and_f: {}",
      config.enable_volume, config.enable_convex_hull, config.enable_bbox_dims, config.center_mesh,
      config.enable_v_and_f));
  if ((V.rows() > 0 && V.cols() != 3) || (config.enable_volume && !core_io::FaceIndicesValid(V, F))) {
    ToolLogError("model_parameter_2: bad model, a face refers to a missing vertex");
    return core::kBadModel;
  }
  // A copy of the rows only when they are moved; the hull keeps its own.
  VertexMatrix centred;
  if (config.center_mesh) {
    ToolLogInfo("mp2: centering mesh");
    centred = V;
    core_io::CenterColumns(centred);
  }
  const VertexMatrix& W = config.center_mesh ? centred : V;
  if (config.enable_bbox_dims) {
    const auto start = std::chrono::steady_clock::now();
    result box = out;
    compute_bbox_dims(W, box);
    core_io::ToolLogInfo("Time elapsed: " + std::to_string(ElapsedMs(start)) + " ms", "bb time");
    out.length = box.length;
    out.width = box.width;
    out.height = box.height;
    for (int c = 0; c < 3; ++c) {
      out.min[c] = box.min[c];
      out.max[c] = box.max[c];
    }
  }
  if (config.enable_volume) out.volume = calculate_mesh_volume(W, F);
  if (config.enable_v_and_f) {
    out.num_vertices = static_cast<int>(W.rows());
    out.num_faces = static_cast<int>(F.rows());
    ToolLogInfo(fmt::format("v: {}, f: {}", out.num_vertices, out.num_faces));
  }
  if (!config.enable_convex_hull) {
    ToolLogInfo("mp2: algorithm ends, no convex hull.");
    return 0;
  }
  if (config.convex_hull_path.empty()) {
    ToolLogError("mp2: no convex hull output file is specified");
    return core::kError;
  }
  std::function<void()> release;
  if (owned.first != nullptr) {
    release = [&] {
      *owned.first = VertexMatrix();
      *owned.second = FaceMatrix();
      centred = VertexMatrix();
    };
  }
  if (const int code = output_convex_hull_model(config.convex_hull_path, W,
                                                core_io::FaceIndicesValid(W, F) ? &F : nullptr, config.hull_ahead,
                                                release))
    return code;
  ToolLogInfo("mp2: algorithm ends");
  return 0;
}

}  // namespace

int model_parameter_2(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, const param_config& config,
                      result& out) {
  return Measure(V, F, config, out, {nullptr, nullptr});
}

int model_parameter_2(Eigen::MatrixXd&& V, Eigen::MatrixXi&& F, const param_config& config, result& out) {
  return Measure(V, F, config, out, {&V, &F});
}

int model_parameter_2(const std::string& path, const param_config& config, result& out) {
  if (!AnyOutput(config)) {
    ToolLogError("model_parameter_2: no output is enabled");
    return core::kError;
  }
  ToolLogInfo("model_parameter_2: algorithm begins");
  VertexMatrix V;
  FaceMatrix F;
  std::string extras;
  const auto start = std::chrono::steady_clock::now();
  const int code = ModelConvert::ReadModel(path, V, F, extras, true, false, true);
  core_io::ToolLogInfo("Time elapsed: " + std::to_string(ElapsedMs(start)) + " ms", "IO time");
  if (code != 0) return code;
  ToolLogInfo("mp2: read file done");
  return model_parameter_2(V, F, config, out);
}

}  // namespace mp2
