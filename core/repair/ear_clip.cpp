/*
 * Clips closed outlines by removing, pass after pass, convex corners that nothing blocks. ClipEars
 * holds the loop; the other routines hand it a turn test, a blocking test and an emit step, which
 * adds a triangle in the mesh forms and does nothing in the outline-only ones. For 3D loops the
 * turn test uses the 3D points and the normal, while the blocking test uses points projected
 * through PlaneFrameOfNormal, so both sets must keep the same corners in step.
 */
#include "core/repair/ear_clip.h"

#include <cmath>

#include "core/math/geometry_helpers.h"

namespace core {
namespace {

using V2 = _Vector2<double>;
using V3 = _Vector3<double>;

constexpr double kUnitFloor = 2.220446049250313e-16;     // 2^-52
constexpr double kNudge = 1.1920928955078125e-07;        // 2^-23
// Compared with squared lengths, so points must lie within about 1.5e-154 of each other: in
// practice, equal coordinates.
constexpr double kCoincidence = 2.2250738585072014e-308;  // smallest normal double
constexpr double kHalfTurnSine = 9.338119874842788e-14;
constexpr uint32_t kLimitDivisor = 5;
// A nudge raises the turn value by 2^-23 |normal x d|^2; with a normal nearly
// parallel to the step that gain vanishes, so the repeats are capped.
constexpr int kMaxNudges = 64;

// Crossing-number test of (x, y) against the ear prev-cur-next; the sides are
// prev-next, cur-prev, next-cur and there is no tolerance.
bool InsideEar(const V2& q, const V2& p, const V2& c, const V2& n) {
  const V2* side[3][2] = {{&p, &n}, {&c, &p}, {&n, &c}};
  bool inside = false;
  for (auto& s : side) {
    const V2& a = *s[0];
    const V2& b = *s[1];
    // The first comparison passes only when the ends lie on different sides of q's height, so b.y
    // - a.y is never zero. An end level with q counts as not above it, so a crossing at a shared
    // corner is not counted twice.
    if ((q.y < a.y) != (q.y < b.y) && q.x < a.x + (q.y - a.y) * (b.x - a.x) / (b.y - a.y))
      inside = !inside;
  }
  return inside;
}

bool Meets(const V2& a, const V2& b, const V2& c, const V2& d) {
  V2 out;
  return SegmentIntersection2D(a, b, c, d, out);
}

// Edge test of one closed outline against the ear (boundary and obstacle
// rule): edges sharing a point with an ear corner are skipped.
bool OutlineBlocksEar(const std::vector<V2>& outline, const V2& p, const V2& c, const V2& n) {
  const std::size_t m = outline.size();
  if (m == 0) return false;
  auto onCorner = [&](const V2& q) {
    return (q - p).SquaredLength() <= kCoincidence || (q - c).SquaredLength() <= kCoincidence ||
           (q - n).SquaredLength() <= kCoincidence;
  };
  for (std::size_t k = 0; k < m; ++k) {
    const V2& e0 = outline[k == 0 ? m - 1 : k - 1];
    const V2& e1 = outline[k];
    // When e0 lies on a corner the edge is skipped whole; e1 is still tested as the start of the
    // next edge. The point tests catch an outline wholly inside the ear, which crosses none of its
    // sides.
    if (onCorner(e0)) continue;
    if (InsideEar(e0, p, c, n)) return true;
    if (onCorner(e1)) continue;
    if (InsideEar(e1, p, c, n)) return true;
    if (Meets(e0, e1, p, n) || Meets(e0, e1, c, n) || Meets(e0, e1, p, c)) return true;
  }
  return false;
}

// One ear-removal run over `list`. `turn(prev, cur, next)` returns whether the
// corner is convex enough (and may nudge), `empty(prev, cur, next, list)`
// whether nothing blocks the ear, `emit` receives accepted ears. True when the
// list fell below 3 entries; when stuck, `stuck` holds the last pass's list.
template <typename Turn, typename Empty, typename Emit>
bool ClipEars(std::vector<int> list, Turn&& turn, Empty&& empty, Emit&& emit, std::vector<int>& stuck) {
  std::vector<int> next;
  while (list.size() >= 3) {
    next.clear();
    // The last entry is the first prev and is copied over untested. This rotates the list by one,
    // so that entry gets its turn as cur in the next pass.
    int prev = list.back();
    next.push_back(prev);
    for (std::size_t p = 0; p + 1 < list.size(); ++p) {
      const int cur = list[p];
      const int nxt = list[p + 1];
      // After a cut prev stays, so the next corner is judged on the shortened outline. A square
      // 0,1,2,3 gives (3,0,1) and (3,1,2); corner 2 then has 3 on both sides, its turn value is 0,
      // and {3,2} ends the run. Corners cut in this pass can still block, as `list` is unchanged
      // until the swap.
      if (turn(prev, cur, nxt) && empty(prev, cur, nxt, list)) {
        emit(prev, cur, nxt);
      } else {
        next.push_back(cur);
        prev = cur;
      }
    }
    if (next.size() == list.size()) {
      stuck = next;
      return false;
    }
    list.swap(next);
  }
  return true;
}

// Turn value of the 3D corner against the normal.
double TurnValue(const V3& prev, const V3& cur, const V3& next, const V3& normal, V3* offsetDir) {
  V3 d = cur - prev;
  const double len = d.Length();
  if (len >= kUnitFloor) d /= len;
  const V3 side = normal.Cross(d);
  if (offsetDir) *offsetDir = side;
  // With a unit normal square to the step, this is the signed distance of next from the line
  // prev-cur, whatever the step's length: (0,0,0), (2,0,0), (2,1,0) with normal +z give side
  // (0,1,0) and value 1.
  return (next - prev).Dot(side);
}

std::vector<V2> Project(const _Matrix4<double>& frame, const std::vector<V3>& pts) {
  std::vector<V2> out;
  out.reserve(pts.size());
  for (const V3& p : pts) {
    V3 q = TransformPoint(frame, p);
    out.emplace_back(q.x, q.y);
  }
  return out;
}

// Shared body of the two outline-only routines, on projected points.
bool ClipOutlineOnly(const std::vector<V2>& pts, const std::vector<V2>* boundary, uint32_t limit,
                     std::vector<int>* remaining, const std::vector<std::vector<V2>>* obstacles,
                     const std::vector<V3>* pts3, const V3* normal) {
  const std::size_t n = pts.size();
  if (n < 3) return false;
  std::vector<int> list(n);
  for (std::size_t i = 0; i < n; ++i) list[i] = static_cast<int>(i);
  auto turn = [&](int a, int b, int c) {
    if (pts3) return TurnValue((*pts3)[a], (*pts3)[b], (*pts3)[c], *normal, nullptr) > 0;
    const V2& P = pts[a];
    const V2& C = pts[b];
    const V2& N = pts[c];
    return (C.x - P.x) * (N.y - P.y) - (C.y - P.y) * (N.x - P.x) > 0;
  };
  auto empty = [&](int a, int b, int c, const std::vector<int>& cur) {
    const V2& P = pts[a];
    const V2& C = pts[b];
    const V2& N = pts[c];
    // The new side prev-next is checked against the full outline, including edges whose corners
    // were cut earlier; only edges touching a or c are passed over. The point test below uses just
    // the corners still listed.
    for (std::size_t j = 0; j < n; ++j) {
      const int i0 = j == 0 ? static_cast<int>(n - 1) : static_cast<int>(j - 1);
      const int i1 = static_cast<int>(j);
      if (i0 == a || i0 == c || i1 == a || i1 == c) continue;
      if (Meets(P, N, pts[i0], pts[i1])) return false;
    }
    for (int e : cur) {
      if (e == a || e == b || e == c) continue;
      if (InsideEar(pts[e], P, C, N)) return false;
    }
    if (boundary && OutlineBlocksEar(*boundary, P, C, N)) return false;
    if (obstacles)
      for (const auto& o : *obstacles)
        if (OutlineBlocksEar(o, P, C, N)) return false;
    return true;
  };
  std::vector<int> stuck;
  if (ClipEars(list, turn, empty, [](int, int, int) {}, stuck)) return true;
  if (!remaining) return false;
  *remaining = stuck;
  // A stuck list has at least 3 entries, so a polygon below the limit needs 15 points or more to
  // pass: with limit 20, n = 15 allows 3 leftovers, while n = 14 allows 2 and fails.
  const uint32_t L = n >= limit ? limit : static_cast<uint32_t>(n / kLimitDivisor);
  return stuck.size() <= L;
}

}  // namespace

_Matrix4<double> PlaneFrameOfNormal(const V3& normal) {
  // Opposite vectors have no unique rotation axis between them, so a normal pointing straight down
  // gets a fixed matrix instead.
  if (normal.z <= -1.0) {
    _Matrix4<double> m;
    const double s = kHalfTurnSine;
    double cols[16] = {1, 0, 0, 0, 0, -1, s, 0, 0, -s, -1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) m.m[i] = cols[i];
    return m;
  }
  return RotationBetweenVectors(normal, V3(0, 0, 1));
}

bool TriangulatePolygon2D(const std::vector<V2>& polygon, const std::vector<V2>* boundary, uint32_t limit,
                          std::vector<int>* remaining, const std::vector<std::vector<V2>>* obstacles) {
  return ClipOutlineOnly(polygon, boundary, limit, remaining, obstacles, nullptr, nullptr);
}

bool TriangulateLoopOnPlane(const std::vector<V3>& loop, const V3& normal, const std::vector<V3>* boundary,
                            uint32_t limit, std::vector<int>* remaining,
                            const std::vector<std::vector<V3>>* obstacles) {
  if (loop.size() < 3) return false;
  const _Matrix4<double> frame = PlaneFrameOfNormal(normal);
  const std::vector<V2> pts = Project(frame, loop);
  std::vector<V2> b;
  if (boundary) b = Project(frame, *boundary);
  std::vector<std::vector<V2>> obs;
  if (obstacles)
    for (const auto& o : *obstacles) obs.push_back(Project(frame, o));
  return ClipOutlineOnly(pts, boundary ? &b : nullptr, limit, remaining, obstacles ? &obs : nullptr, &loop,
                         &normal);
}

bool TriangulateLoopIntoMesh(Mesh& mesh, const std::vector<V3>& loop, const V3& normal, uint32_t& vertexCounter) {
  const std::size_t n = loop.size();
  if (n < 3) return false;
  const _Matrix4<double> frame = PlaneFrameOfNormal(normal);
  // Loop position is vertex index minus c0. The indices also read the vertex array, so
  // vertexCounter must equal the mesh's vertex count on entry.
  const int c0 = static_cast<int>(vertexCounter);
  std::vector<int> list;
  list.reserve(n);
  std::vector<V2> proj;
  proj.reserve(n);
  for (const V3& p : loop) {
    mesh.AddVertex(p);
    list.push_back(static_cast<int>(vertexCounter++));
    V3 q = TransformPoint(frame, p);
    proj.emplace_back(q.x, q.y);
  }
  std::vector<V3>& verts = mesh.GetVertices();
  auto turn = [&](int a, int b, int c) {
    for (int k = 0;; ++k) {
      V3 side;
      const double w = TurnValue(verts[a], verts[b], verts[c], normal, &side);
      if (w > 0) return true;
      // Only a slightly concave corner is nudged; an exactly straight one (w = 0) is refused. With
      // a unit normal square to the step, one nudge adds 2^-23: -5e-8 becomes about +6.9e-8 and
      // the next round accepts. The vertex stays moved even if the ear is then blocked.
      if (!(w > -kNudge && w < 0) || k >= kMaxNudges) return false;
      const V3 offset = side * kNudge;
      verts[c] += offset;
      // Subtracting the image of the origin removes any translation of the frame. The projected
      // point must follow the moved vertex, or the blocking test would judge an outdated position.
      V3 po = TransformPoint(frame, offset) - TransformPoint(frame, V3());
      proj[c - c0] += V2(po.x, po.y);
    }
  };
  auto empty = [&](int a, int b, int c, const std::vector<int>& cur) {
    const V2& P = proj[a - c0];
    const V2& C = proj[b - c0];
    const V2& N = proj[c - c0];
    for (int e : cur) {
      if (e == a || e == b || e == c) continue;
      if (InsideEar(proj[e - c0], P, C, N)) return false;
    }
    return true;
  };
  auto emit = [&](int a, int b, int c) {
    mesh.AddFace(a, b, c);
    mesh.AddFaceNormal(normal);
  };
  std::vector<int> stuck;
  const bool ok = ClipEars(list, turn, empty, emit, stuck);
  mesh.InvalidateGeometry();
  return ok;
}

bool TriangulateIndexLoopIntoMesh(Mesh& mesh, const std::vector<int>& loop, const V3& normal) {
  const std::size_t n = loop.size();
  if (n < 3) return false;
  const _Matrix4<double> frame = PlaneFrameOfNormal(normal);
  const std::vector<V3>& verts = mesh.GetVertices();
  std::vector<V2> proj;
  proj.reserve(n);
  for (int v : loop) {
    V3 q = TransformPoint(frame, verts[v]);
    proj.emplace_back(q.x, q.y);
  }
  // The list holds loop positions, not vertex indices, so a vertex that the loop visits twice
  // remains two separate corners; emit translates back.
  std::vector<int> list(n);
  for (std::size_t i = 0; i < n; ++i) list[i] = static_cast<int>(i);
  auto turn = [&](int a, int b, int c) {
    return TurnValue(verts[loop[a]], verts[loop[b]], verts[loop[c]], normal, nullptr) > 0;
  };
  auto empty = [&](int a, int b, int c, const std::vector<int>& cur) {
    for (int e : cur) {
      if (e == a || e == b || e == c) continue;
      if (InsideEar(proj[e], proj[a], proj[b], proj[c])) return false;
    }
    return true;
  };
  auto emit = [&](int a, int b, int c) {
    mesh.AddFace(loop[a], loop[b], loop[c]);
    mesh.AddFaceNormal(normal);
  };
  std::vector<int> stuck;
  return ClipEars(list, turn, empty, emit, stuck);
}

}  // namespace core
