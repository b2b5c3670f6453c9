#include "tools/model_ops/mesh/face_crossings.h"

#include <CGAL/intersections.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

#include "core/base/parallel.h"
#include "core/base/parallel_buckets.h"
#include "core/io/mesh_weld.h"
#include "tools/model_ops/mesh/box_grid.h"

namespace model_ops {
namespace {

using Mesh = ModelConvert::SurfaceMesh;
using Face = Mesh::Face_index;
using Halfedge = Mesh::Halfedge_index;
using Vertex = Mesh::Vertex_index;
using Point = ModelConvert::Point;
using Kernel = CGAL::Kernel_traits<Point>::Kernel;

constexpr std::size_t kGrain = 4096;
// Cells per block of the pair scan: the unit of work, and in a first-only
// search the unit of order.
constexpr std::size_t kCellsPerBlock = 512;
// A cell with at least this many faces of its own is searched row by row in
// parallel.
constexpr std::size_t kCrowdedCell = 256;
// A cell reached by at least this many faces of finer levels has them sorted
// along each axis, so that each own face tests only a slab of them.
constexpr std::size_t kSweptVisitors = 64;
// Each level's cells are this many times wider (per axis) than the level below.
constexpr double kLevelRatio = 4.0;

// Single precision, rounded outward: the box holds the triangle's exact box,
// so no pair whose triangles meet is filtered out (the exact test decides),
// at half the memory of a double box.
struct Box {
  float lo[3], hi[3];
};

bool Overlap(const Box& a, const Box& b) {
  for (int c = 0; c < 3; ++c) {
    if (a.lo[c] > b.hi[c] || b.lo[c] > a.hi[c]) return false;
  }
  return true;
}

// What the exact test needs of a face, gathered once: its corners in walk
// order (the target of its halfedge, the next target, the halfedge's source)
// and, for the walk's three halfedges, the face across each and that face's
// corner off the edge.
struct FaceRecord {
  uint32_t face;
  uint32_t corner[3];
  uint32_t across[3];  // uint32_t(-1): a border edge
  uint32_t far[3];
};

FaceRecord Corners(const Mesh& mesh, Face f) {
  FaceRecord r;
  r.face = static_cast<uint32_t>(f.idx());
  const Halfedge h = mesh.halfedge(f);
  r.corner[0] = static_cast<uint32_t>(mesh.target(h).idx());
  r.corner[1] = static_cast<uint32_t>(mesh.target(mesh.next(h)).idx());
  r.corner[2] = static_cast<uint32_t>(mesh.source(h).idx());
  return r;
}

FaceRecord Record(const Mesh& mesh, Face f) {
  FaceRecord r = Corners(mesh, f);
  Halfedge h = mesh.halfedge(f);
  for (int i = 0; i < 3; ++i, h = mesh.next(h)) {
    const Halfedge o = mesh.opposite(h);
    const Face g = mesh.face(o);
    r.across[i] = g == Mesh::null_face() ? uint32_t(-1) : static_cast<uint32_t>(g.idx());
    r.far[i] = static_cast<uint32_t>(mesh.target(mesh.next(o)).idx());
  }
  return r;
}

// The orientation of s against the plane through p, q, r. Four points with
// one coordinate in common are coplanar without the general predicate, whose
// fast filter cannot certify a zero and so pays for its slow path on every
// flat, axis-aligned region (the flat base of a part, a cut).
CGAL::Orientation Orient(const Point& p, const Point& q, const Point& r, const Point& s) {
  for (int c = 0; c < 3; ++c) {
    if (p[c] == q[c] && q[c] == r[c] && r[c] == s[c]) return CGAL::COPLANAR;
  }
  return CGAL::orientation(p, q, r, s);
}

// A plane seen along a coordinate axis: each point's two other coordinates.
// Along an axis in which a triangle of the plane does not collapse, the view
// maps the plane one to one onto the axis plane, so every orientation of
// points of the plane is the view's orientation, all turned the same way.
using Point2 = Kernel::Point_2;

struct PlaneView {
  int u, v;
  Point2 operator()(const Point& p) const { return Point2(p[u], p[v]); }
};

// The view of the plane of the non-degenerate triangle abc: the first axis,
// nearest its normal first, along which the triangle's view is exactly not
// collinear (one of the three is, as the exact normal is not zero).
PlaneView ViewOf(const Point& a, const Point& b, const Point& c) {
  // A triangle in an axis plane is seen along that axis as it is.
  for (int k = 0; k < 3; ++k) {
    if (a[k] == b[k] && b[k] == c[k]) return PlaneView{(k + 1) % 3, (k + 2) % 3};
  }
  const double e[2][3] = {{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, {c[0] - a[0], c[1] - a[1], c[2] - a[2]}};
  const double n[3] = {std::abs(e[0][1] * e[1][2] - e[0][2] * e[1][1]), std::abs(e[0][2] * e[1][0] - e[0][0] * e[1][2]),
                       std::abs(e[0][0] * e[1][1] - e[0][1] * e[1][0])};
  int axes[3] = {0, 1, 2};
  std::sort(axes, axes + 3, [&](int i, int j) { return n[i] > n[j]; });
  for (const int k : axes) {
    const PlaneView view{(k + 1) % 3, (k + 2) % 3};
    if (CGAL::orientation(view(a), view(b), view(c)) != CGAL::COLLINEAR) return view;
  }
  return PlaneView{0, 1};  // not reached: abc is not collinear
}

// Whether every point of `q` (n of them) lies strictly outside the line from
// a to b of a triangle turned `turn`.
bool AllOutside(const Point2& a, const Point2& b, CGAL::Orientation turn, const Point2* q, int n) {
  for (int i = 0; i < n; ++i) {
    if (CGAL::orientation(a, b, q[i]) != -turn) return false;
  }
  return true;
}

// Whether the closed triangle t (not a segment) and the closed convex set of
// the n points q (a triangle or a segment, n = 3 or 2) meet, in one plane.
// Two compact convex polygons are apart exactly when the line of some edge of
// one has all of the other strictly outside: an edge of their Minkowski
// difference that keeps the origin out is an edge of one of them (for a
// segment, its own line, with the triangle on either side).
bool ConvexMeetsTriangle2(const Point2 (&t)[3], const Point2* q, int n) {
  const CGAL::Orientation turn = CGAL::orientation(t[0], t[1], t[2]);
  for (int i = 0; i < 3; ++i) {
    if (AllOutside(t[i], t[(i + 1) % 3], turn, q, n)) return false;
  }
  if (n == 3) {
    const CGAL::Orientation qTurn = CGAL::orientation(q[0], q[1], q[2]);
    for (int i = 0; i < 3; ++i) {
      if (AllOutside(q[i], q[(i + 1) % 3], qTurn, t, 3)) return false;
    }
    return true;
  }
  const CGAL::Orientation side = CGAL::orientation(q[0], q[1], t[0]);
  return side == CGAL::COLLINEAR || CGAL::orientation(q[0], q[1], t[1]) != side ||
         CGAL::orientation(q[0], q[1], t[2]) != side;
}

// Whether the segment ab meets the triangle t in the plane seen by `view`.
bool SegmentMeetsTriangleInPlane(const PlaneView& view, const Point (&t)[3], const Point& a, const Point& b) {
  const Point2 t2[3] = {view(t[0]), view(t[1]), view(t[2])};
  const Point2 s2[2] = {view(a), view(b)};
  return ConvexMeetsTriangle2(t2, s2, 2);
}

// Whether segment ab meets triangle t (non-degenerate), the segment's ends
// `oa` and `ob` against t's plane. Coplanar segments are decided in the
// plane; the rest by the general test.
bool SegmentMeetsTriangle(const Point (&t)[3], const Point& a, const Point& b, CGAL::Orientation oa,
                          CGAL::Orientation ob) {
  if (oa != CGAL::COPLANAR && oa == ob) return false;
  if (oa == CGAL::COPLANAR && ob == CGAL::COPLANAR) {
    return SegmentMeetsTriangleInPlane(ViewOf(t[0], t[1], t[2]), t, a, b);
  }
  return CGAL::do_intersect(Kernel::Triangle_3(t[0], t[1], t[2]), Kernel::Segment_3(a, b));
}

// The exact test of two faces whose boxes meet; at(v) is vertex v's point.
template <typename At>
bool FacesCross(const At& at, const FaceRecord& f, const FaceRecord& g) {
  const uint32_t* hv = f.corner;
  const uint32_t* gv = g.corner;
  // Across a shared edge: crossing only when folded flat onto each other,
  // the far corner w coplanar and strictly on the face's side of the edge.
  // Halfedge i of the walk runs from hv[(i + 2) % 3] to hv[i].
  for (int i = 0; i < 3; ++i) {
    if (f.across[i] != g.face) continue;
    const Point& w = at(f.far[i]);
    const Point &a = at(hv[i]), &b = at(hv[(i + 1) % 3]), &c = at(hv[(i + 2) % 3]);
    if (Orient(a, b, c, w) != CGAL::COPLANAR) return false;
    const PlaneView view = ViewOf(a, b, c);
    const CGAL::Orientation side = CGAL::orientation(view(c), view(a), view(w));
    return side != CGAL::COLLINEAR && side == CGAL::orientation(view(c), view(a), view(b));
  }
  const Point h[3] = {at(hv[0]), at(hv[1]), at(hv[2])};
  const Point g3[3] = {at(gv[0]), at(gv[1]), at(gv[2])};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (hv[i] != gv[j]) continue;
      // Around a shared corner: the edge facing it in one face meets the other.
      // An edge with both ends strictly on one side of the other face's
      // plane meets nothing of it (the common case on a smooth surface).
      const Point &a1 = h[(i + 1) % 3], &b1 = h[(i + 2) % 3];
      const Point &a2 = g3[(j + 1) % 3], &b2 = g3[(j + 2) % 3];
      const CGAL::Orientation oa2 = Orient(h[0], h[1], h[2], a2), ob2 = Orient(h[0], h[1], h[2], b2);
      if (oa2 == CGAL::COPLANAR && ob2 == CGAL::COPLANAR) {
        // Both faces in one plane: both tests in its view.
        const PlaneView view = ViewOf(h[0], h[1], h[2]);
        return SegmentMeetsTriangleInPlane(view, h, a2, b2) || SegmentMeetsTriangleInPlane(view, g3, a1, b1);
      }
      if (SegmentMeetsTriangle(h, a2, b2, oa2, ob2)) return true;
      return SegmentMeetsTriangle(g3, a1, b1, Orient(g3[0], g3[1], g3[2], a1), Orient(g3[0], g3[1], g3[2], b1));
    }
  }
  // No corner shared: apart when g lies strictly on one side of f's plane,
  // decided in the plane when g lies in it.
  const CGAL::Orientation o0 = Orient(h[0], h[1], h[2], g3[0]);
  const CGAL::Orientation o1 = Orient(h[0], h[1], h[2], g3[1]);
  const CGAL::Orientation o2 = Orient(h[0], h[1], h[2], g3[2]);
  if (o0 != CGAL::COPLANAR && o0 == o1 && o1 == o2) return false;
  if (o0 == CGAL::COPLANAR && o1 == CGAL::COPLANAR && o2 == CGAL::COPLANAR) {
    const PlaneView view = ViewOf(h[0], h[1], h[2]);
    const Point2 h2[3] = {view(h[0]), view(h[1]), view(h[2])};
    const Point2 q2[3] = {view(g3[0]), view(g3[1]), view(g3[2])};
    return ConvexMeetsTriangle2(h2, q2, 3);
  }
  return CGAL::do_intersect(Kernel::Triangle_3(h[0], h[1], h[2]), Kernel::Triangle_3(g3[0], g3[1], g3[2]));
}

// A cell's visitors sorted along each axis by the low side of their boxes,
// with the widest box along it. A visitor whose box meets a given box along
// an axis has its low side in [box.lo - widest, box.hi] there, so that one
// axis's slab holds every visitor that can meet the box; the bounds are
// widened outward, never narrowed, by the rounding.
struct VisitorAxes {
  std::vector<uint32_t> order[3];
  std::vector<float> low[3];
  double widest[3] = {0, 0, 0};

  struct Slab {
    int axis;
    std::size_t begin, end;
  };
  // The narrowest of the three slabs of b, as positions into order[axis].
  Slab Reaching(const Box& b) const {
    Slab best{0, 0, order[0].size()};
    for (int c = 0; c < 3; ++c) {
      const double from = std::nextafter(static_cast<double>(b.lo[c]) - widest[c], -std::numeric_limits<double>::infinity());
      const auto first = std::lower_bound(low[c].begin(), low[c].end(), from,
                                          [](float x, double t) { return static_cast<double>(x) < t; });
      const auto last = std::upper_bound(first, low[c].end(), b.hi[c]);
      const Slab slab{c, static_cast<std::size_t>(first - low[c].begin()), static_cast<std::size_t>(last - low[c].begin())};
      if (slab.end - slab.begin < best.end - best.begin) best = slab;
    }
    return best;
  }
};

VisitorAxes SortVisitors(const std::vector<Box>& box, const uint32_t* visitors, std::size_t count) {
  VisitorAxes axes;
  std::vector<std::pair<float, uint32_t>> sorted(count);
  for (int c = 0; c < 3; ++c) {
    double widest = 0;
    for (std::size_t j = 0; j < count; ++j) {
      const Box& b = box[visitors[j]];
      // A box with a NaN side meets nothing: it sorts last, where no slab
      // reaches.
      sorted[j] = {std::isnan(b.lo[c]) ? std::numeric_limits<float>::infinity() : b.lo[c], visitors[j]};
      const double side = static_cast<double>(b.hi[c]) - static_cast<double>(b.lo[c]);
      if (side > widest) widest = side;
    }
    std::sort(sorted.begin(), sorted.end());
    axes.order[c].resize(count);
    axes.low[c].resize(count);
    for (std::size_t j = 0; j < count; ++j) {
      axes.low[c][j] = sorted[j].first;
      axes.order[c][j] = sorted[j].second;
    }
    axes.widest[c] = std::nextafter(widest, std::numeric_limits<double>::infinity());
  }
  return axes;
}

// Face ids as the search names them: the mesh's face indices or the rows.
using IdPair = std::pair<uint32_t, uint32_t>;

// The search over n faces: at(v) is vertex v's point, recordOf(i) face i's
// record, cornersOf(i) its id and corners only (the rest left unset).
// `keepRecords`: the records are gathered into an array once (for sources
// where they are slow to take); otherwise each test takes them anew, which
// spares the array (40 bytes a face).
template <typename At, typename CornersOf, typename RecordOf>
std::vector<IdPair> Search(std::size_t n, const At& at, const CornersOf& cornersOf, const RecordOf& recordOf,
                           bool firstOnly, bool keepRecords, const std::vector<uint8_t>* wanted = nullptr) {
  if (wanted != nullptr && std::none_of(wanted->begin(), wanted->end(), [](uint8_t w) { return w != 0; })) return {};
  std::vector<Box> boxes(n);
  std::vector<char> degenerate(n, 0);
  // The grid is laid out from the exact coordinates (each face's largest box
  // side, the bounds of all of them), so that its cells and the order of the
  // scan are those of the exact boxes; min and max are exact in any order.
  std::vector<double> extentOf(n, 0.0);
  using Bounds = std::array<double, 6>;  // lo[3], hi[3]
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const Bounds bounds = core::ParallelReduce(
      n, kGrain, Bounds{kInf, kInf, kInf, -kInf, -kInf, -kInf},
      [&](std::size_t begin, std::size_t end, Bounds b) {
        for (std::size_t i = begin; i < end; ++i) {
          const FaceRecord face = cornersOf(i);
          const Point &p = at(face.corner[0]), &q = at(face.corner[1]), &r = at(face.corner[2]);
          if (CGAL::collinear(p, q, r)) {
            degenerate[i] = 1;
            continue;
          }
          double extent = 0;
          for (int c = 0; c < 3; ++c) {
            const double l = std::min({p[c], q[c], r[c]}), u = std::max({p[c], q[c], r[c]});
            boxes[i].lo[c] = Below(l);
            boxes[i].hi[c] = Above(u);
            b[c] = std::min(b[c], l);
            b[c + 3] = std::max(b[c + 3], u);
            extent = std::max(extent, u - l);
          }
          extentOf[i] = extent;
        }
        return b;
      },
      [](Bounds a, const Bounds& b) {
        for (int c = 0; c < 3; ++c) {
          a[c] = std::min(a[c], b[c]);
          a[c + 3] = std::max(a[c + 3], b[c + 3]);
        }
        return a;
      });
  std::vector<IdPair> out;
  std::vector<uint32_t> live;  // positions in `faces` of the faces with a box
  live.reserve(n);
  const double lo[3] = {bounds[0], bounds[1], bounds[2]}, hi[3] = {bounds[3], bounds[4], bounds[5]};
  double extentSum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (degenerate[i]) {
      const uint32_t id = cornersOf(i).face;
      if (wanted == nullptr || (*wanted)[id]) out.emplace_back(id, id);
      continue;
    }
    live.push_back(static_cast<uint32_t>(i));
    extentSum += extentOf[i];
  }
  std::sort(out.begin(), out.end());
  // A few wanted faces make pairs only with the faces whose boxes meet
  // theirs: the search keeps those and drops the rest, which changes where
  // the grid's cells fall but no pair (every pair of meeting boxes is tested
  // once, wherever the cells are).
  if (wanted != nullptr && !firstOnly) {
    std::vector<uint32_t> own;
    for (const uint32_t i : live)
      if ((*wanted)[cornersOf(i).face]) own.push_back(i);
    if (4 * own.size() < live.size()) {
      const VisitorAxes axes = SortVisitors(boxes, own.data(), own.size());
      std::vector<uint8_t> near(live.size(), 0);
      core::ParallelFor(live.size(), kGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
          const Box& b = boxes[live[k]];
          if ((*wanted)[cornersOf(live[k]).face]) {
            near[k] = 1;
            continue;
          }
          const auto [c, from, to] = axes.Reaching(b);
          for (std::size_t j = from; j < to && !near[k]; ++j) near[k] = Overlap(b, boxes[axes.order[c][j]]) ? 1 : 0;
        }
      });
      std::size_t kept = 0;
      extentSum = 0;
      for (std::size_t k = 0; k < live.size(); ++k) {
        if (!near[k]) continue;
        const uint32_t i = live[k];
        live[kept++] = i;
        extentSum += extentOf[i];
      }
      live.resize(kept);
    }
  }
  if (live.size() < 2) return out;
  const std::size_t m = live.size();
  // The faces with a box, in their order in `faces`: box k and record k.
  // Without a degenerate face the boxes are in that order already and are
  // taken over rather than copied (a second box per face at the peak).
  const bool gather = m != n;
  std::vector<Box> box;
  if (gather) {
    box.resize(m);
  } else {
    box.swap(boxes);
  }
  std::vector<FaceRecord> record(keepRecords ? m : 0);
  std::vector<uint8_t> wantedAt(wanted != nullptr ? m : 0);
  core::ParallelFor(m, kGrain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      if (gather) box[k] = boxes[live[k]];
      if (keepRecords) record[k] = recordOf(live[k]);
      if (wanted != nullptr) wantedAt[k] = (*wanted)[cornersOf(live[k]).face];
    }
  });
  std::vector<Box>().swap(boxes);
  double span = 0;
  for (int c = 0; c < 3; ++c) span = std::max(span, hi[c] - lo[c]);
  if (!std::isfinite(span) || !(span > 0)) return out;

  // The finest cells are as wide as the mean face, coarser where that would
  // make more than about four cells per face. Every face belongs to the
  // finest level whose cells are at least as wide as its box (so that it
  // meets at most two cells per axis there); the coarsest level is one cell.
  const double side =
      SideForCells(lo, hi, std::max(extentSum / static_cast<double>(m), span * 1e-9), 4.0 * static_cast<double>(m) + 64.0);
  std::vector<double> sides{side};
  while (sides.back() < span) sides.push_back(sides.back() * kLevelRatio);
  std::vector<uint8_t> levelOf(m, 0);
  std::vector<std::size_t> owners(sides.size(), 0);
  for (std::size_t k = 0; k < m; ++k) {
    const double extent = extentOf[live[k]];
    uint8_t level = 0;
    while (level + 1u < sides.size() && extent > sides[level]) ++level;
    levelOf[k] = level;
    ++owners[level];
  }
  std::vector<double>().swap(extentOf);
  if (keepRecords || !gather) std::vector<uint32_t>().swap(live);
  auto recordAt = [&](uint32_t k) {
    return keepRecords ? record[k] : recordOf(gather ? live[k] : static_cast<std::size_t>(k));
  };

  // A pair of meeting boxes is tested once: at the level of the larger face,
  // in the cell holding the low corner of the boxes' common part (a cell both
  // boxes meet). Each cell pairs its own faces with each other and with the
  // faces of finer levels that reach it.
  std::mutex outMutex;
  std::vector<IdPair> found;
  for (std::size_t l = 0; l < sides.size(); ++l) {
    if (owners[l] == 0) continue;
    const BoxGrid level = MakeBoxGrid(lo, hi, sides[l]);
    const std::size_t keys = level.Keys();
    std::vector<uint32_t> ownStart, own, visitStart, visit;
    core::BucketInParallel(m, keys, kGrain, [&](std::size_t k, auto&& emit) {
      if (levelOf[k] != l) return;
      level.ForEachCell(box[k], [&](std::size_t key) { emit(key, static_cast<uint32_t>(k)); });
    }, ownStart, own);
    if (l > 0) {
      core::BucketInParallel(m, keys, kGrain, [&](std::size_t k, auto&& emit) {
        if (levelOf[k] >= l) return;
        level.ForEachCell(box[k], [&](std::size_t key) {
          if (ownStart[key + 1] > ownStart[key]) emit(key, static_cast<uint32_t>(k));
        });
      }, visitStart, visit);
    }
    const std::size_t blocks = (keys + kCellsPerBlock - 1) / kCellsPerBlock;
    // The pairs of cell `key` whose first face is own face i of it, for i in
    // [from, to), into `pairs`.
    auto testRows = [&](std::size_t key, std::size_t from, std::size_t to, std::vector<IdPair>& pairs,
                        const VisitorAxes* sortedVisitors = nullptr) {
      const uint32_t* o = own.data() + ownStart[key];
      const std::size_t no = ownStart[key + 1] - ownStart[key];
      const uint32_t* v = l > 0 ? visit.data() + visitStart[key] : nullptr;
      const std::size_t nv = l > 0 ? visitStart[key + 1] - visitStart[key] : 0;
      const std::size_t cz = key % level.dims[2], cy = (key / level.dims[2]) % level.dims[1],
                        cx = key / (level.dims[2] * level.dims[1]);
      // The pair (a, b) of boxes that meet: tested here when this cell is
      // the one that owns it.
      auto test = [&](uint32_t a, uint32_t b) {
        const Box &ba = box[a], &bb = box[b];
        if (level.Cell(0, std::max(ba.lo[0], bb.lo[0])) != cx || level.Cell(1, std::max(ba.lo[1], bb.lo[1])) != cy ||
            level.Cell(2, std::max(ba.lo[2], bb.lo[2])) != cz) {
          return;
        }
        const FaceRecord ra = recordAt(a), rb = recordAt(b);
        if (!FacesCross(at, ra, rb)) return;
        const uint32_t fa = ra.face, fb = rb.face;
        pairs.emplace_back(std::min(fa, fb), std::max(fa, fb));
      };
      // Most candidates of a cell are turned away by their boxes alone: that
      // test stays in the loop, with the own face's box and flag held once.
      auto testAgainst = [&](uint32_t a, const uint32_t* others, std::size_t count) {
        const Box ba = box[a];
        const bool any = wanted == nullptr || wantedAt[a];
        for (std::size_t j = 0; j < count; ++j) {
          const uint32_t b = others[j];
          if (!any && !wantedAt[b]) continue;
          if (!Overlap(ba, box[b])) continue;
          test(a, b);
        }
      };
      if (nv < kSweptVisitors) {
        for (std::size_t i = from; i < to; ++i) {
          testAgainst(o[i], o + i + 1, no - i - 1);
          testAgainst(o[i], v, nv);
        }
        return;
      }
      // Many finer faces reach the cell (a coarse face of a part beside a
      // fine scan): each own face takes only the visitors whose boxes can
      // meet its own along one axis, the axis that leaves the fewest.
      VisitorAxes local;
      if (sortedVisitors == nullptr) local = SortVisitors(box, v, nv);
      const VisitorAxes& axes = sortedVisitors != nullptr ? *sortedVisitors : local;
      for (std::size_t i = from; i < to; ++i) {
        testAgainst(o[i], o + i + 1, no - i - 1);
        const auto [c, begin, end] = axes.Reaching(box[o[i]]);
        testAgainst(o[i], axes.order[c].data() + begin, end - begin);
      }
    };
    // A cell of very many faces (the fan of needles at a pole) would keep
    // one thread on its pairs long after the others are done: outside the
    // first-only search such cells are left out of the blocks and their rows
    // shared out after them (every pair is sorted at the end).
    std::vector<std::size_t> crowded;
    auto isCrowded = [&](std::size_t key) { return !firstOnly && ownStart[key + 1] - ownStart[key] >= kCrowdedCell; };
    // First-only: the lowest block with a crossing so far; later blocks skip.
    std::atomic<std::size_t> firstBlock{std::numeric_limits<std::size_t>::max()};
    std::vector<IdPair> firstPair;
    core::ParallelFor(blocks, 1, [&](std::size_t blockBegin, std::size_t blockEnd) {
      for (std::size_t block = blockBegin; block < blockEnd; ++block) {
        if (firstOnly && block > firstBlock.load(std::memory_order_relaxed)) continue;
        std::vector<IdPair> pairs;
        const std::size_t keyEnd = std::min(keys, (block + 1) * kCellsPerBlock);
        for (std::size_t key = block * kCellsPerBlock; key < keyEnd; ++key) {
          const std::size_t no = ownStart[key + 1] - ownStart[key];
          if (no == 0) continue;
          if (isCrowded(key)) {
            std::lock_guard<std::mutex> lock(outMutex);
            crowded.push_back(key);
            continue;
          }
          testRows(key, 0, no, pairs);
        }
        if (pairs.empty()) continue;
        std::lock_guard<std::mutex> lock(outMutex);
        if (!firstOnly) {
          found.insert(found.end(), pairs.begin(), pairs.end());
        } else if (block < firstBlock.load(std::memory_order_relaxed)) {
          firstBlock.store(block, std::memory_order_relaxed);
          firstPair.assign(1, *std::min_element(pairs.begin(), pairs.end()));
        }
      }
    }, 2);
    for (const std::size_t key : crowded) {
      // The cell's visitors are sorted once for all its rows.
      const std::size_t nv = l > 0 ? visitStart[key + 1] - visitStart[key] : 0;
      const VisitorAxes axes = nv >= kSweptVisitors ? SortVisitors(box, visit.data() + visitStart[key], nv) : VisitorAxes();
      core::ParallelFor(ownStart[key + 1] - ownStart[key], 8, [&](std::size_t from, std::size_t to) {
        std::vector<IdPair> pairs;
        testRows(key, from, to, pairs, nv >= kSweptVisitors ? &axes : nullptr);
        if (pairs.empty()) return;
        std::lock_guard<std::mutex> lock(outMutex);
        found.insert(found.end(), pairs.begin(), pairs.end());
      }, 0);
    }
    if (firstOnly && !firstPair.empty()) {
      found = firstPair;
      break;
    }
  }
  out.insert(out.end(), found.begin(), found.end());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::vector<FacePair> CrossingFaces(const Mesh& mesh, const std::vector<Face>& faces, bool firstOnly) {
  const std::vector<IdPair> ids = Search(
      faces.size(), [&](uint32_t v) -> const Point& { return mesh.point(Vertex(v)); },
      [&](std::size_t i) { return Corners(mesh, faces[i]); }, [&](std::size_t i) { return Record(mesh, faces[i]); },
      firstOnly, true);
  std::vector<FacePair> out;
  out.reserve(ids.size());
  for (const auto& [f, g] : ids) out.emplace_back(Face(f), Face(g));
  return out;
}

std::vector<FacePair> CrossingFaces(const Mesh& mesh) {
  std::vector<Face> faces(mesh.faces().begin(), mesh.faces().end());
  return CrossingFaces(mesh, faces);
}

std::vector<std::pair<int, int>> CrossingFacesOfRows(const Eigen::MatrixXd& P, const Eigen::MatrixXi& G, bool& manifold,
                                                     const std::vector<uint8_t>* wanted) {
  manifold = false;
  const auto m = static_cast<std::size_t>(G.rows());
  const auto nv = static_cast<std::size_t>(P.rows());
  if (m == 0 || G.cols() != 3 || P.cols() != 3 || 3 * m >= std::size_t{UINT32_MAX}) return {};
  for (Eigen::Index i = 0; i < G.size(); ++i)
    if (G.data()[i] < 0 || static_cast<std::size_t>(G.data()[i]) >= nv) return {};
  auto corner = [&](std::size_t f, int k) { return static_cast<uint32_t>(G(static_cast<Eigen::Index>(f), k)); };
  // The edges leaving each vertex: corner 3f + k is the edge from corner k to
  // corner k + 1 of row f, filed under its start (a counting sort).
  std::vector<uint32_t> start(nv + 1, 0);
  for (std::size_t f = 0; f < m; ++f)
    for (int k = 0; k < 3; ++k) ++start[corner(f, k) + 1];
  for (std::size_t v = 0; v < nv; ++v) start[v + 1] += start[v];
  std::vector<uint32_t> leaving(3 * m);
  {
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t f = 0; f < m; ++f)
      for (int k = 0; k < 3; ++k) leaving[fill[corner(f, k)]++] = static_cast<uint32_t>(3 * f + static_cast<std::size_t>(k));
  }
  auto to = [&](uint32_t e) { return corner(e / 3, static_cast<int>((e % 3 + 1) % 3)); };
  // across[e]: the edge running back along e. A closed, oriented 2-manifold
  // has exactly one for every edge, no edge twice and no face with a repeated
  // corner; each vertex's faces then form one fan when the walk round it
  // (from an edge leaving it to the one leaving it after the face before)
  // meets all of its edges.
  std::vector<uint32_t> across(3 * m, UINT32_MAX);
  std::atomic<bool> sound{true};
  core::ParallelFor(m, kGrain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t f = begin; f < end && sound.load(std::memory_order_relaxed); ++f) {
      const uint32_t a = corner(f, 0), b = corner(f, 1), c = corner(f, 2);
      if (a == b || b == c || a == c) sound.store(false, std::memory_order_relaxed);
      for (int k = 0; k < 3; ++k) {
        const auto e = static_cast<uint32_t>(3 * f + static_cast<std::size_t>(k));
        const uint32_t from = corner(f, k), head = to(e);
        uint32_t back = UINT32_MAX, same = 0;
        for (uint32_t i = start[from]; i < start[from + 1]; ++i) same += to(leaving[i]) == head ? 1 : 0;
        for (uint32_t i = start[head]; i < start[head + 1]; ++i) {
          if (to(leaving[i]) != from) continue;
          if (back != UINT32_MAX) sound.store(false, std::memory_order_relaxed);
          back = leaving[i];
        }
        if (same != 1 || back == UINT32_MAX) sound.store(false, std::memory_order_relaxed);
        across[e] = back;
      }
    }
  });
  if (!sound.load()) return {};
  core::ParallelFor(nv, kGrain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t v = begin; v < end && sound.load(std::memory_order_relaxed); ++v) {
      const uint32_t count = start[v + 1] - start[v];
      if (count == 0) continue;
      const uint32_t e0 = leaving[start[v]];
      uint32_t walked = 0, e = e0;
      do {
        ++walked;
        // The edge into v in e's face is the one before e; across it runs
        // the next edge leaving v.
        const uint32_t into = 3 * (e / 3) + (e % 3 + 2) % 3;
        e = across[into];
      } while (e != e0 && walked <= count);
      if (walked != count) sound.store(false, std::memory_order_relaxed);
    }
  });
  if (!sound.load()) return {};
  std::vector<uint32_t>().swap(leaving);
  std::vector<uint32_t>().swap(start);
  manifold = true;
  // The walk of row f is (corner 0, corner 1, corner 2); its edge i runs
  // from corner i + 2 to corner i, the reverse of edge i + 2 of the row.
  auto cornersOf = [&](std::size_t f) {
    FaceRecord r;
    r.face = static_cast<uint32_t>(f);
    for (int k = 0; k < 3; ++k) r.corner[k] = corner(f, k);
    return r;
  };
  auto recordOf = [&](std::size_t f) {
    FaceRecord r = cornersOf(f);
    for (int i = 0; i < 3; ++i) {
      const uint32_t back = across[3 * f + static_cast<std::size_t>((i + 2) % 3)];
      r.across[i] = back / 3;
      r.far[i] = corner(back / 3, static_cast<int>((back % 3 + 2) % 3));
    }
    return r;
  };
  // The points in one array (the matrix keeps each coordinate in a column
  // of its own: three cache lines a point).
  std::vector<Point> points(nv);
  core::ParallelFor(nv, kGrain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t v = begin; v < end; ++v) {
      const auto r = static_cast<Eigen::Index>(v);
      points[v] = Point(P(r, 0), P(r, 1), P(r, 2));
    }
  });
  const std::vector<IdPair> ids =
      Search(m, [&](uint32_t v) -> const Point& { return points[v]; }, cornersOf, recordOf, false, false,
             wanted != nullptr && wanted->size() == m ? wanted : nullptr);
  std::vector<std::pair<int, int>> out;
  out.reserve(ids.size());
  for (const auto& [f, g] : ids) out.emplace_back(static_cast<int>(f), static_cast<int>(g));
  return out;
}

std::vector<int> TwinFaces(const Eigen::MatrixXd& R, const Eigen::MatrixXi& H, const Eigen::MatrixXd& Q,
                           const Eigen::MatrixXi& G) {
  const auto before = static_cast<std::size_t>(H.rows()), m = static_cast<std::size_t>(G.rows());
  const auto rowsBefore = static_cast<std::size_t>(R.rows()), rows = static_cast<std::size_t>(Q.rows());
  std::vector<int> twin(m, -1);
  if (R.cols() != 3 || Q.cols() != 3 || (before > 0 && H.cols() != 3) || (m > 0 && G.cols() != 3)) return twin;
  // Each row of Q matched to the first row of R at its point (-0 meeting +0).
  std::vector<core::_Vector3<double>> points(rowsBefore + rows);
  core::ParallelFor(points.size(), kGrain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const Eigen::MatrixXd& P = i < rowsBefore ? R : Q;
      const auto r = static_cast<Eigen::Index>(i < rowsBefore ? i : i - rowsBefore);
      points[i] = core::_Vector3<double>(P(r, 0), P(r, 1), P(r, 2));
    }
  });
  const std::vector<int64_t> rep =
      core::WeldRepresentatives(points, core::WeldOptions(core::WeldMode::kExactPosition, 0.0));
  if (rep.size() != points.size()) return twin;
  std::vector<core::_Vector3<double>>().swap(points);
  auto inR = [&](int v) -> int64_t {
    if (v < 0 || static_cast<std::size_t>(v) >= rows) return -1;
    const std::size_t i = rowsBefore + static_cast<std::size_t>(v);
    const int64_t r = rep[i] < 0 ? static_cast<int64_t>(i) : rep[i];
    return r < static_cast<int64_t>(rowsBefore) ? r : -1;
  };
  // The rows of H filed under their first corner (a counting sort).
  std::vector<uint32_t> start(rowsBefore + 1, 0), filed(before);
  for (std::size_t h = 0; h < before; ++h) {
    const int v = H(static_cast<Eigen::Index>(h), 0);
    if (v < 0 || static_cast<std::size_t>(v) >= rowsBefore) return twin;
    ++start[static_cast<std::size_t>(v) + 1];
  }
  for (std::size_t v = 0; v < rowsBefore; ++v) start[v + 1] += start[v];
  {
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t h = 0; h < before; ++h)
      filed[fill[static_cast<std::size_t>(H(static_cast<Eigen::Index>(h), 0))]++] = static_cast<uint32_t>(h);
  }
  std::vector<uint8_t> met(before, 0);  // by how many rows of G, two standing for more
  core::ParallelFor(m, kGrain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t f = begin; f < end; ++f) {
      int64_t corner[3];
      for (int k = 0; k < 3; ++k) corner[k] = inR(G(static_cast<Eigen::Index>(f), k));
      if (corner[0] < 0 || corner[1] < 0 || corner[2] < 0) continue;
      int found = -1, count = 0;
      for (uint32_t i = start[static_cast<std::size_t>(corner[0])]; i < start[static_cast<std::size_t>(corner[0]) + 1]; ++i) {
        const auto h = static_cast<Eigen::Index>(filed[i]);
        if (H(h, 1) == corner[1] && H(h, 2) == corner[2]) {
          found = static_cast<int>(h);
          ++count;
        }
      }
      if (count == 1) twin[f] = found;
    }
  });
  for (std::size_t f = 0; f < m; ++f)
    if (twin[f] >= 0) met[static_cast<std::size_t>(twin[f])] = static_cast<uint8_t>(std::min(met[static_cast<std::size_t>(twin[f])] + 1, 2));
  for (std::size_t f = 0; f < m; ++f)
    if (twin[f] >= 0 && met[static_cast<std::size_t>(twin[f])] != 1) twin[f] = -1;
  return twin;
}

// Why the pairs between twins are known. The rows that faces use are
// distinct points in both meshes, and both are searched on their rows, which
// happens only for a closed, oriented 2-manifold. In such a mesh two faces
// share a corner exactly where they have a corner at one point, and they are
// the two faces across an edge exactly where they have two: the only faces
// that hold both ends of an edge are the two beside it. Whether two faces
// cross is then decided by exact predicates on the points of their six
// corners alone (FacesCross): across an edge, whether the far corner of one
// lies in the plane of the other on its side of the edge; around one corner,
// whether either facing edge meets the other triangle; otherwise whether the
// closed triangles meet. Each is a test of the pair either way round (the
// fold is of four coplanar points, the corner test looks at both facing
// edges). A face is degenerate by its own three points, and every pair whose
// closed boxes meet is tested, so no pair that meets is missed, wherever the
// grid's cells fall. Two faces of (Q, G) whose corners stand, in order, where
// those of two faces of (R, H) stood therefore cross exactly when those did,
// and a face is degenerate exactly when its twin was. The pairs with a face
// without a twin are tested; the rest are the earlier pairs between twins,
// renumbered and sorted in with them: the whole search's pairs, in its order.
std::optional<std::vector<std::pair<int, int>>> CrossingFacesOfRowsBeside(const Eigen::MatrixXd& R,
                                                                          const Eigen::MatrixXi& H,
                                                                          const KnownRowPairs& knownPairs,
                                                                          const Eigen::MatrixXd& Q,
                                                                          const Eigen::MatrixXi& G) {
  const std::vector<int> twin = TwinFaces(R, H, Q, G);
  const auto m = static_cast<std::size_t>(G.rows());
  std::vector<uint8_t> wanted(m);
  std::vector<int> twinOf(static_cast<std::size_t>(H.rows()), -1);
  bool anyTwin = false;
  for (std::size_t f = 0; f < m; ++f) {
    wanted[f] = twin[f] < 0 ? 1 : 0;
    if (twin[f] >= 0) {
      twinOf[static_cast<std::size_t>(twin[f])] = static_cast<int>(f);
      anyTwin = true;
    }
  }
  bool manifold = false;
  std::vector<std::pair<int, int>> pairs = CrossingFacesOfRows(Q, G, manifold, anyTwin ? &wanted : nullptr);
  if (!manifold) return std::nullopt;
  if (!anyTwin) return pairs;
  const std::optional<std::vector<std::pair<int, int>>> known = knownPairs();
  if (!known) return std::nullopt;
  for (const auto& [a, b] : *known) {
    if (a < 0 || b < 0 || static_cast<std::size_t>(a) >= twinOf.size() || static_cast<std::size_t>(b) >= twinOf.size())
      return std::nullopt;
    const int f = twinOf[static_cast<std::size_t>(a)], g = twinOf[static_cast<std::size_t>(b)];
    if (f >= 0 && g >= 0) pairs.emplace_back(std::min(f, g), std::max(f, g));
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

}  // namespace model_ops
