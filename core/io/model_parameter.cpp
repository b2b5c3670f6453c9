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
#include "core/io/convex_hull_2d.h"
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
  std::vector<double> uv(2 * static_cast<size_t>(W.rows()));
  for (Eigen::Index i = 0; i < W.rows(); ++i) {
    uv[2 * static_cast<size_t>(i)] = W(i, u);
    uv[2 * static_cast<size_t>(i) + 1] = W(i, v);
  }
  std::vector<int32_t> hull = core_io::ConvexHull2D(uv.data(), static_cast<size_t>(W.rows()));
  if (hull.size() < 3) return;
  if (flip) std::reverse(hull.begin() + 1, hull.end());
  HV.resize(static_cast<Eigen::Index>(hull.size()), 3);
  for (size_t i = 0; i < hull.size(); ++i) HV.row(static_cast<Eigen::Index>(i)) = W.row(hull[i]);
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
//
// Rows read back from a quantized file are not all in convex position: on a
// finely tessellated round part the rounding moves some corners (most near
// the poles of a sphere, where rings are short) inside the hull of their
// neighbours, and rings whose rows came to one plane leave corners on the
// hull's edges. Turning leaves such a corner with faces that fold in and
// diagonals that cannot be turned, or met by fewer than three strictly
// convex edges. A corner of at most eight faces that a fan of its
// neighbours can replace, the corner on or inside every new face, is taken
// out, and the turning goes on. A diagonal is turned only where the new one
// crosses the old seen from the rows' centroid, so that the surface never
// folds over itself. What was taken out is listed in `removed`; the caller
// must then show that the surface left is convex and that every row taken
// out lies within it.
struct Removed {
  std::vector<int32_t> rows;       // rows taken out, in the order they were
  std::vector<int32_t> nearFace;   // per row taken out, the face slot that replaced its faces
  std::vector<char> deadFace;      // per face slot of F: gone with a row taken out
  std::vector<int32_t> twin;       // per corner of F, the opposite corner (alive faces)
};

// The longest ring of neighbours SunkRowsExceed looks at; a row with more is
// not counted.
constexpr int kMaxRing = 16;

// True when more than `limit` rows are shown to be no corner of the hull of
// the rows: a row that lies in a closed tetrahedron of four other rows, at
// none of their places, is a mix of them, so no corner. The tetrahedra join a
// fan of the row's ring (from its first neighbour) to an anchor row, the one
// of the two ends of the part along x farther from the row: a sunk or flat
// row lies in one of them, a corner of a convex part in none. `ring(v, out)`
// gives v's neighbours in fan order and their count (0: not looked at). A
// sample of every 16th row decides first whether the count is worth
// finishing (when the sample holds fewer than a third sunk rows, false at
// once): the answer is then false more often than it could be, never true
// without the count.
template <typename Ring>
bool SunkRowsExceed(const VertexMatrix& W, size_t limit, Ring ring) {
  const Eigen::Index n = W.rows();
  Eigen::Index low = 0, high = 0;
  W.col(0).minCoeff(&low);
  W.col(0).maxCoeff(&high);
  auto sunk = [&](int v) {
    std::array<int, kMaxRing> nb{};
    const int k = ring(v, nb);
    if (k < 3) return false;
    const Kernel::Point_3 p = PointOf(W, v);
    const Eigen::Index anchor =
        (W.row(v) - W.row(low)).squaredNorm() > (W.row(v) - W.row(high)).squaredNorm() ? low : high;
    const Kernel::Point_3 q = PointOf(W, anchor);
    if (q == p) return false;
    for (int i = 0; i < k; ++i)
      if (PointOf(W, nb[static_cast<size_t>(i)]) == p) return false;
    const Kernel::Point_3 a = PointOf(W, nb[0]);
    for (int i = 1; i + 1 < k; ++i) {
      const Kernel::Point_3 b = PointOf(W, nb[static_cast<size_t>(i)]), c = PointOf(W, nb[static_cast<size_t>(i + 1)]);
      const CGAL::Orientation whole = CGAL::orientation(q, a, b, c);
      if (whole == CGAL::COPLANAR) continue;
      auto within = [&](CGAL::Orientation s) { return s == whole || s == CGAL::COPLANAR; };
      if (within(CGAL::orientation(p, a, b, c)) && within(CGAL::orientation(q, p, b, c)) &&
          within(CGAL::orientation(q, a, p, c)) && within(CGAL::orientation(q, a, b, p)))
        return true;
    }
    return false;
  };
  constexpr size_t kStride = 16;
  const size_t rows = static_cast<size_t>(n);
  const size_t samples = (rows + kStride - 1) / kStride;
  std::atomic<size_t> count{0};
  core::ParallelFor(samples, 1024, [&](size_t begin, size_t end) {
    size_t c = 0;
    for (size_t i = begin; i < end; ++i) c += sunk(static_cast<int>(i * kStride)) ? 1 : 0;
    count += c;
  });
  if (3 * count.load() < samples) return false;
  // The other rows, until the count passes the limit.
  core::ParallelFor(rows, 8192, [&](size_t begin, size_t end) {
    size_t c = 0;
    for (size_t v = begin; v < end && count.load(std::memory_order_relaxed) <= limit; ++v)
      if (v % kStride != 0 && sunk(static_cast<int>(v))) ++c;
    count += c;
  }, 8192);
  return count.load() > limit;
}

bool TurnConcaveDiagonals(const VertexMatrix& W, FaceMatrix& F, Removed& removed) {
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
  auto third = [&](int64_t h) { return F(h / 3, static_cast<int>((h + 2) % 3)); };
  // At most this many rows are taken out (see takeOut); compute_convex_hull
  // skips the turning when the hull has fewer than three quarters of the
  // rows as vertices: keep the two bounds together.
  const size_t maxRemoved = static_cast<size_t>(n / 4);
  // Every row the turning keeps is a hull corner, so a part with more than
  // maxRemoved rows that are none cannot pass: that is shown first where it
  // is cheap to show, which on a part that is not convex (a crown with a flat
  // base and grooves) costs a fraction of the rounds, and comes before the
  // pairing of the edges, which such a part then never needs (the rings
  // read the out-edges alone). A ring goes from the face of an out-edge
  // v -> b, (v, b, x), to the face of v -> x.
  if (SunkRowsExceed(W, maxRemoved, [&](int v, std::array<int, kMaxRing>& ring) {
        const int32_t first = start[static_cast<size_t>(v)], last = start[static_cast<size_t>(v) + 1];
        if (first == last) return 0;
        const int64_t h0 = out[static_cast<size_t>(first)];
        int k = 0;
        int64_t h = h0;
        do {
          if (k == kMaxRing) return 0;
          ring[static_cast<size_t>(k++)] = to(h);
          const int x = third(h);
          int64_t found = -1;
          for (int32_t e = first; e < last; ++e)
            if (to(out[static_cast<size_t>(e)]) == x) {
              if (found >= 0) return 0;
              found = out[static_cast<size_t>(e)];
            }
          if (found < 0) return 0;
          h = found;
        } while (h != h0);
        return k;
      }))
    return false;
  std::vector<int32_t> twin(static_cast<size_t>(3 * m), -1);
  std::atomic<bool> sound{true};
  core::ParallelFor(static_cast<size_t>(3 * m), 8192, [&](size_t begin, size_t end) {
    for (size_t h = begin; h < end && sound.load(std::memory_order_relaxed); ++h) {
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
  // Seen from the centroid of the rows, the faces of a round part cover the
  // sphere of directions once. A turn or a corner taken out keeps it so: a
  // turned diagonal crosses the old one seen from there, and every new face
  // faces away from it. Without that a turn could fold the surface over.
  const Eigen::RowVector3d centre = W.colwise().mean();
  const Kernel::Point_3 o(centre(0), centre(1), centre(2));
  auto apart = [&](int p, int q, int r, int s) {  // r and s on either side of the plane (o, p, q)
    const CGAL::Orientation sr = CGAL::orientation(o, PointOf(W, p), PointOf(W, q), PointOf(W, r));
    const CGAL::Orientation ss = CGAL::orientation(o, PointOf(W, p), PointOf(W, q), PointOf(W, s));
    return sr != CGAL::COPLANAR && ss != CGAL::COPLANAR && sr != ss;
  };
  std::vector<char> flagged(static_cast<size_t>(3 * m));
  std::vector<char>& dead = removed.deadFace;
  dead.assign(static_cast<size_t>(m), 0);
  auto alive = [&](int64_t h) { return dead[static_cast<size_t>(h / 3)] == 0; };
  Eigen::Index aliveFaces = m;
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
  // How many out-edges the fan of from(hx) has, counted up to cap + 1.
  auto degree = [&](int64_t hx, int cap) {
    int64_t h = hx;
    int d = 0;
    do {
      if (++d > cap) return d;
      h = next(twin[static_cast<size_t>(h)]);
    } while (h != hx);
    return d;
  };
  auto link = [&](int64_t p, int64_t q) {
    twin[static_cast<size_t>(p)] = static_cast<int32_t>(q);
    twin[static_cast<size_t>(q)] = static_cast<int32_t>(p);
  };
  std::vector<int32_t> candidates, nextCandidates;
  // Takes out v = from(e0), a corner of at most kMaxFan faces, when a fan of
  // its neighbours n0, n1, ... (met in that order turning from e0 = v -> n0,
  // which is clockwise seen from outside) can replace its faces: each new
  // face spans a triangle, faces away from the centroid and has v on or
  // inside its plane, no new diagonal is an edge already, and every
  // neighbour keeps three faces or more. The new faces take the first slots
  // of v's faces.
  constexpr int kMaxFan = 8;
  auto takeOut = [&](int64_t e0) {
    if (removed.rows.size() >= maxRemoved || aliveFaces <= 2 * kMaxFan) return false;
    const int v = from(e0);
    const int k = degree(e0, kMaxFan);
    if (k > kMaxFan) return false;
    std::array<int64_t, kMaxFan> e{};
    std::array<int, kMaxFan> nb{};
    e[0] = e0;
    for (int i = 1; i < k; ++i) e[static_cast<size_t>(i)] = next(twin[static_cast<size_t>(e[static_cast<size_t>(i - 1)])]);
    for (int i = 0; i < k; ++i) nb[static_cast<size_t>(i)] = to(e[static_cast<size_t>(i)]);
    for (int i = 0; i < k; ++i)
      for (int j = i + 1; j < k; ++j)
        if (nb[static_cast<size_t>(i)] == nb[static_cast<size_t>(j)]) return false;
    auto at = [&](int i) { return nb[static_cast<size_t>(((i % k) + k) % k)]; };
    // Whether the neighbour at position i keeps three faces once it loses v.
    auto keeps = [&](int i) {
      return degree(twin[static_cast<size_t>(e[static_cast<size_t>(((i % k) + k) % k)])], 3) > 3;
    };
    const Kernel::Point_3 pv = PointOf(W, v);
    // The fan from position `apex`: faces (apex, apex - 1 - j, apex - 2 - j),
    // counter-clockwise; the apex's two sides lose an edge (for three
    // neighbours, all three do).
    int apex = -1;
    for (int i = 0; i < k && apex < 0; ++i) {
      if (!keeps(i - 1) || !keeps(i + 1) || (k == 3 && !keeps(i))) continue;
      bool fits = true;
      for (int j = 0; j + 2 < k && fits; ++j) {
        const Kernel::Point_3 a = PointOf(W, at(i)), b = PointOf(W, at(i - 1 - j)), c = PointOf(W, at(i - 2 - j));
        fits = !CGAL::collinear(a, b, c) && CGAL::orientation(a, b, c, pv) != CGAL::POSITIVE &&
               CGAL::orientation(a, b, c, o) == CGAL::NEGATIVE &&
               (j + 3 == k || !hasEdge(twin[static_cast<size_t>(e[static_cast<size_t>(i)])], at(i - 2 - j)));
      }
      if (fits) apex = i;
      if (k == 3) break;  // one face, the same from every apex
    }
    if (apex < 0) return false;
    // Outside each face of v lies the edge n_i -> n_(i-1); its opposites.
    std::array<int64_t, kMaxFan> outer{};
    for (int i = 0; i < k; ++i) outer[static_cast<size_t>(i)] = twin[static_cast<size_t>(next(e[static_cast<size_t>(i)]))];
    // Diagonals: the corner apex -> q of one face meets q -> apex of the next.
    int64_t open = -1;
    for (int j = 0; j + 2 < k; ++j) {
      const int64_t f = e[static_cast<size_t>(j)] / 3;
      const std::array<int, 3> tri{apex, apex - 1 - j, apex - 2 - j};
      F.row(f) << at(tri[0]), at(tri[1]), at(tri[2]);
      for (int c = 0; c < 3; ++c) {
        const int p = ((tri[static_cast<size_t>(c)] % k) + k) % k, q = ((tri[static_cast<size_t>((c + 1) % 3)] % k) + k) % k;
        if (q == (p + k - 1) % k) {
          link(3 * f + c, outer[static_cast<size_t>(p)]);
        } else if (c == 0) {
          link(3 * f, open);  // apex -> apex - 1 - j closes the previous face's diagonal
        } else {
          open = 3 * f + c;  // the diagonal apex - 2 - j -> apex, met by the next face
        }
      }
    }
    for (int i = k - 2; i < k; ++i) dead[static_cast<size_t>(e[static_cast<size_t>(i)] / 3)] = 1;
    aliveFaces -= 2;
    removed.rows.push_back(v);
    removed.nearFace.push_back(static_cast<int32_t>(e0 / 3));
    for (int j = 0; j + 2 < k; ++j)
      for (int c = 0; c < 3; ++c) {
        const int64_t corner = 3 * (e[static_cast<size_t>(j)] / 3) + c;
        flagged[static_cast<size_t>(corner)] = 0;
        nextCandidates.push_back(static_cast<int32_t>(corner));
        nextCandidates.push_back(twin[static_cast<size_t>(corner)]);
      }
    return true;
  };
  // A round flags the concave edges among its candidates and turns them in
  // edge order. Only an edge of a face turned in a round, or one left
  // unturned, can be concave in the next, so after the first round (every
  // edge) the candidates are those: the same rounds as testing every edge,
  // which a round with many candidates does (in parallel) instead.
  for (int round = 0; round < 64; ++round) {
    if (round == 0 || candidates.size() > static_cast<size_t>(m)) {
      core::ParallelFor(static_cast<size_t>(3 * m), 8192, [&](size_t begin, size_t end) {
        for (size_t h = begin; h < end; ++h)
          flagged[h] = alive(static_cast<int64_t>(h)) && from(static_cast<int64_t>(h)) < to(static_cast<int64_t>(h)) &&
                       concave(static_cast<int64_t>(h));
      }, 8192);
      candidates.clear();
      for (int64_t h = 0; h < 3 * m; ++h)
        if (flagged[static_cast<size_t>(h)]) candidates.push_back(static_cast<int32_t>(h));
    } else {
      std::sort(candidates.begin(), candidates.end());
      candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
      for (const int64_t h : candidates) flagged[static_cast<size_t>(h)] = alive(h) && from(h) < to(h) && concave(h);
    }
    nextCandidates.clear();
    size_t turned = 0, left = 0;
    for (const int64_t h : candidates) {
      if (!flagged[static_cast<size_t>(h)]) continue;
      flagged[static_cast<size_t>(h)] = 0;
      if (!alive(h) || !concave(h)) continue;
      // f = (a, b, x) holds h = a -> b, g = (b, a, y) its opposite; the quad
      // is a -> y -> b -> x.
      const int64_t t = twin[static_cast<size_t>(h)];
      const int64_t f = h / 3, g = t / 3;
      const int a = from(h), b = to(h), x = third(h), y = third(t);
      if (x == y || hasEdge(prev(h), y) || CGAL::collinear(PointOf(W, a), PointOf(W, y), PointOf(W, x)) ||
          CGAL::collinear(PointOf(W, b), PointOf(W, x), PointOf(W, y)) || !apart(a, b, x, y) || !apart(x, y, a, b)) {
        // The fold is a corner sunk among its neighbours: take it out.
        if (x != y && (takeOut(h) || takeOut(t))) {
          ++turned;
          continue;
        }
        ++left;
        nextCandidates.push_back(static_cast<int32_t>(h));
        continue;
      }
      const int64_t tbx = twin[static_cast<size_t>(next(h))], txa = twin[static_cast<size_t>(prev(h))];
      const int64_t tay = twin[static_cast<size_t>(next(t))], tyb = twin[static_cast<size_t>(prev(t))];
      F.row(f) << a, y, x;  // a -> y, y -> x, x -> a
      F.row(g) << b, x, y;  // b -> x, x -> y, y -> b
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
    if (turned == 0 && left == 0) {
      // Every edge convex or flat: a row still met by fewer than three
      // strictly convex edges lies on an edge or in a flat piece of the hull,
      // no corner of it (rounding leaves such rows on rings that came to one
      // plane). They are found in parallel and taken out in row order.
      std::vector<int32_t> firstOut(static_cast<size_t>(n), -1);
      for (int64_t h = 3 * m - 1; h >= 0; --h)
        if (alive(h)) firstOut[static_cast<size_t>(from(h))] = static_cast<int32_t>(h);
      std::vector<char> flat(static_cast<size_t>(n), 0);
      core::ParallelFor(static_cast<size_t>(n), 8192, [&](size_t begin, size_t end) {
        for (size_t v = begin; v < end; ++v) {
          const int64_t h = firstOut[v];
          if (h < 0 || degree(h, kMaxFan) > kMaxFan) continue;
          int strict = 0;
          int64_t e = h;
          do {
            if (CGAL::orientation(PointOf(W, from(e)), PointOf(W, to(e)), PointOf(W, third(e)),
                                  PointOf(W, third(twin[static_cast<size_t>(e)]))) != CGAL::COPLANAR)
              ++strict;
            e = next(twin[static_cast<size_t>(e)]);
          } while (e != h);
          flat[v] = strict < 3 ? 1 : 0;
        }
      }, 8192);
      // A row taken out changes its neighbours' fans: each is taken out from
      // its fan as it is then.
      for (size_t v = 0; v < flat.size(); ++v) {
        if (flat[v] == 0) continue;
        const int64_t h = firstOut[v];
        if (h >= 0 && alive(h) && from(h) == static_cast<int>(v) && takeOut(h)) ++turned;
      }
    }
    candidates.swap(nextCandidates);
    if (turned == 0) {
      removed.twin.swap(twin);
      return left == 0;
    }
    if (round >= 2 && left > turned) return false;
  }
  return false;
}

// True when every row taken out by TurnConcaveDiagonals lies inside or on
// the convex closed surface left (the alive faces of F, shown convex by the
// caller) and is not one of its corners. The surface is seen from the
// centroid o of its corners, which every face must face away from; a row p
// is then inside when it is on the inner side of the face its ray from o
// passes through, found by walking from the face that replaced its own
// faces across the edge whose side plane p is beyond (exact tests). A walk
// that has not arrived after many steps looks at every face.
bool RemovedRowsInside(const VertexMatrix& W, const FaceMatrix& F, const Removed& removed,
                       const std::vector<char>& kept) {
  const Eigen::Index m = F.rows();
  Eigen::RowVector3d sum = Eigen::RowVector3d::Zero();
  Eigen::Index corners = 0;
  for (Eigen::Index v = 0; v < W.rows(); ++v)
    if (kept[static_cast<size_t>(v)] != 0) {
      sum += W.row(v);
      ++corners;
    }
  if (corners < 4) return false;
  const Eigen::RowVector3d centre = sum / static_cast<double>(corners);
  const Kernel::Point_3 o(centre(0), centre(1), centre(2));
  auto alive = [&](Eigen::Index f) { return removed.deadFace[static_cast<size_t>(f)] == 0; };
  std::atomic<bool> ok{true};
  core::ParallelFor(static_cast<size_t>(m), 8192, [&](size_t begin, size_t end) {
    for (size_t f = begin; f < end && ok.load(std::memory_order_relaxed); ++f) {
      const Eigen::Index r = static_cast<Eigen::Index>(f);
      if (alive(r) &&
          CGAL::orientation(PointOf(W, F(r, 0)), PointOf(W, F(r, 1)), PointOf(W, F(r, 2)), o) != CGAL::NEGATIVE)
        ok = false;
    }
  }, 8192);
  if (!ok.load()) return false;
  // Whether the ray from o through p passes through face f (its edges
  // included); when not, `exit` is an edge whose side plane p lies beyond.
  auto inCone = [&](Eigen::Index f, const Kernel::Point_3& p, int& exit) {
    for (int k = 0; k < 3; ++k)
      if (CGAL::orientation(o, PointOf(W, F(f, k)), PointOf(W, F(f, (k + 1) % 3)), p) == CGAL::NEGATIVE) {
        exit = k;
        return false;
      }
    return true;
  };
  auto insideFace = [&](Eigen::Index f, const Kernel::Point_3& p) {
    for (int k = 0; k < 3; ++k)
      if (PointOf(W, F(f, k)) == p) return false;
    return CGAL::orientation(PointOf(W, F(f, 0)), PointOf(W, F(f, 1)), PointOf(W, F(f, 2)), p) != CGAL::POSITIVE;
  };
  const Eigen::Index maxSteps = 4096;
  core::ParallelFor(removed.rows.size(), 64, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end && ok.load(std::memory_order_relaxed); ++i) {
      const Kernel::Point_3 p = PointOf(W, removed.rows[i]);
      Eigen::Index f = removed.nearFace[i];
      if (!alive(f)) {
        f = 0;
        while (!alive(f)) ++f;
      }
      bool located = false;
      for (Eigen::Index step = 0; step < maxSteps; ++step) {
        int exit = 0;
        if (inCone(f, p, exit)) {
          located = true;
          break;
        }
        const int32_t across = removed.twin[static_cast<size_t>(3 * f + exit)];
        if (across < 0 || !alive(across / 3)) break;  // the faces left are looked at instead
        f = across / 3;
      }
      if (!located) {
        f = -1;
        for (Eigen::Index g = 0; g < m && f < 0; ++g) {
          int exit = 0;
          if (alive(g) && inCone(g, p, exit)) f = g;
        }
      }
      if (f < 0 || !insideFace(f, p)) ok = false;
    }
  }, 64);
  return ok.load();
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
  std::vector<double> xyz(3 * static_cast<size_t>(W.rows()));
  for (Eigen::Index i = 0; i < W.rows(); ++i)
    for (int c = 0; c < 3; ++c) xyz[3 * static_cast<size_t>(i) + static_cast<size_t>(c)] = W(i, c);
  core_io::PointHull hull(xyz.data(), static_cast<size_t>(W.rows()), ahead);
  // A mesh found to be its own hull keeps every row but at most a quarter
  // (the corners TurnConcaveDiagonals may take out), all of them hull
  // vertices: a hull with fewer vertices rules it out before the turning,
  // which on a part that is not convex (most parts) costs more than the hull.
  if (F != nullptr && 4 * hull.VertexBound() >= 3 * static_cast<size_t>(W.rows())) {
    FaceMatrix turned = *F;
    Removed removed;
    if (TurnConcaveDiagonals(W, turned, removed)) {
      if (removed.rows.empty()) {
        if (IsOwnConvexHull(W, turned)) {
          // A hull started ahead is not needed: its job stops and its memory goes.
          if (ahead != nullptr) ahead->Cancel();
          HV = W;
          HF.swap(turned);
          return;
        }
      } else {
        // The rows left, in row order, and the faces left, in slot order.
        std::vector<char> kept(static_cast<size_t>(W.rows()), 1);
        for (const int32_t v : removed.rows) kept[static_cast<size_t>(v)] = 0;
        std::vector<int32_t> local(static_cast<size_t>(W.rows()), -1);
        int32_t rows = 0;
        for (size_t v = 0; v < local.size(); ++v)
          if (kept[v] != 0) local[v] = rows++;
        VertexMatrix KV(rows, 3);
        for (Eigen::Index v = 0; v < W.rows(); ++v)
          if (kept[static_cast<size_t>(v)] != 0) KV.row(local[static_cast<size_t>(v)]) = W.row(v);
        FaceMatrix KF(turned.rows() - 2 * static_cast<Eigen::Index>(removed.rows.size()), 3);
        Eigen::Index k = 0;
        for (Eigen::Index f = 0; f < turned.rows(); ++f)
          if (removed.deadFace[static_cast<size_t>(f)] == 0 && k < KF.rows()) {
            for (int c = 0; c < 3; ++c) KF(k, c) = local[static_cast<size_t>(turned(f, c))];
            ++k;
          }
        if (k == KF.rows() && IsOwnConvexHull(KV, KF) && RemovedRowsInside(W, turned, removed, kept)) {
          if (ahead != nullptr) ahead->Cancel();
          HV.swap(KV);
          HF.swap(KF);
          return;
        }
      }
    }
  }
  std::vector<std::array<int32_t, 3>> faces;
  if (!hull.Build(faces)) {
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
