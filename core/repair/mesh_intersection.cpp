/*
 * Finds where the triangles of two meshes cross and writes the contacts as records into per-face
 * lists of both. IntersectMeshes narrows the faces of A to the overlap of the two boxes, gathers
 * candidates for the faces of B in parallel, then hands the pairs one at a time to TestPair.
 * TestPair sorts corners by their side of the other plane, cuts edges against triangles, appends
 * provisional records and then replaces, splits or drops them case by case. It finds its own
 * records by the list lengths noted on entry, since the lists may already hold records of other
 * pairs.
 */
#include "core/repair/mesh_intersection.h"

#include <algorithm>
#include <cmath>

#include "core/base/parallel.h"
#include "core/base/status.h"
#include "core/math/geometry_helpers.h"
#include "core/repair/box_overlap_index.h"

namespace core {
namespace {

using V3 = _Vector3<double>;

constexpr double kEps = 2.220446049250313e-16;
constexpr double kPointTol = 1.1920928955078125e-07;
constexpr double kLineTol = 0.9999999999999998;

struct Tri {
  V3 c[3];
};

V3 Unit(V3 v) {
  v.Normalize();
  return v;
}

// Edge s->w against triangle t: the crossing point on success.
bool CrossEdge(const V3& s, const V3& w, const Tri& t, V3& out) {
  // d has unit length, so tt below is a distance along the edge and is compared with L, not with
  // 1.
  V3 d = w - s;
  const double L = d.Length();
  if (L >= kEps) d /= L;
  const V3 e1 = t.c[1] - t.c[0];
  const V3 e2 = t.c[2] - t.c[0];
  const V3 P = d.Cross(e2);
  double det = e1.Dot(P);
  V3 T;
  // Flipping det and T together keeps the meaning of the signs of u and v, so one set of range
  // tests serves both crossing directions.
  if (det <= 0) {
    T = t.c[0] - s;
    det = -det;
  } else {
    T = s - t.c[0];
  }
  // Written as a negation so that a NaN fails too, along with an edge parallel to the plane.
  if (!(det >= kEps)) return false;
  const double u = T.Dot(P);
  // u and v are still scaled by det, so they are compared with det and the division waits until
  // the point is known to lie in the triangle.
  if (u < 0 || u > det) return false;
  const V3 Q = T.Cross(e1);
  const double v = d.Dot(Q);
  if (v < 0 || u + v > det) return false;
  const double tt = e2.Dot(Q) / det;
  if (!(tt < L)) return false;
  out = s + d * tt;
  return true;
}

// Tests against the whole line through edge e, not the segment. That is enough because the points
// passed in come from CrossEdge and already lie in t.
bool OnEdge(const V3& x, const Tri& t, int e) {
  const V3 dir = Unit(t.c[(e + 1) % 3] - t.c[e]);
  const V3 v = Unit(x - t.c[e]);
  return std::fabs(dir.Dot(v)) >= kLineTol;
}

// Near a corner two edges can match; the search order 2, 0, 1 decides which one wins.
int FirstEdgeOf(const V3& x, const Tri& t) {
  static const int order[3] = {2, 0, 1};
  for (int e : order)
    if (OnEdge(x, t, e)) return e;
  return core::kNotFound;
}

// Room for three edges times two points, since a point at a corner lies on two edge lines.
struct Hits {
  int count = 0;
  int point[6];
  int edge[6];
  int lastPoint = -1;
};

Hits CountHits(const V3& x0, const V3& x1, const Tri& t) {
  Hits h;
  static const int order[3] = {2, 0, 1};
  const V3* xs[2] = {&x0, &x1};
  for (int e : order)
    for (int k = 0; k < 2; ++k)
      if (OnEdge(*xs[k], t, e)) {
        h.point[h.count] = k;
        h.edge[h.count] = e;
        h.lastPoint = k;
        ++h.count;
      }
  return h;
}

double EdgeLinesDistance(const V3& x, const Tri& t) {
  const double d0 = PointLineDistance(x, t.c[2], Unit(t.c[0] - t.c[2]));
  const double d1 = PointLineDistance(x, t.c[0], Unit(t.c[1] - t.c[0]));
  const double d2 = PointLineDistance(x, t.c[1], Unit(t.c[2] - t.c[1]));
  return std::min(d0, std::min(d1, d2));
}

FaceIntersection Make(int other, uint8_t kind, const uint8_t* flags, int count, const V3& p0, const V3& p1,
                      int e0, int e1) {
  FaceIntersection r;
  r.otherFace = other;
  r.kind = kind;
  for (int k = 0; k < 3; ++k) r.vertexBelow[k] = flags[k];
  r.pointCount = count;
  r.points[0] = p0;
  r.points[1] = count > 1 ? p1 : V3();
  r.edges[0] = e0;
  r.edges[1] = count > 1 ? e1 : -1;
  return r;
}

std::vector<V3> FaceNormalsOf(const Mesh& m) {
  if (m.GetFaceNormals().size() == m.GetFaceCount()) return m.GetFaceNormals();
  std::vector<V3> n(m.GetFaceCount());
  for (std::size_t f = 0; f < n.size(); ++f)
    n[f] = Unit((m.GetCorner(f, 1) - m.GetCorner(f, 0)).Cross(m.GetCorner(f, 2) - m.GetCorner(f, 0)));
  return n;
}

// Settles one pair (i of A, j of B); appends to the two record lists.
void TestPair(int i, int j, const Tri& ta, const Tri& tb, const V3& nA, const V3& nB,
              std::vector<FaceIntersection>& LA, std::vector<FaceIntersection>& LB) {
  uint8_t fa[3] = {0, 0, 0}, fb[3] = {0, 0, 0};
  int below = 0;
  for (int k = 0; k < 3; ++k) {
    V3 v = ta.c[k] - tb.c[0];
    const double len = v.Length();
    // Dividing by the length makes this a test of the angle, independent of scale. A corner on B's
    // plane counts as above here, while the test of B's corners further down uses <= 0 and counts
    // it as below. A corner that coincides with the plane's reference corner gets 0 in both.
    fa[k] = (len >= kEps && (v / len).Dot(nB) < -kEps) ? 1 : 0;
    below += fa[k];
  }
  if (below == 0 || below == 3) return;
  static const int order[3] = {2, 0, 1};
  V3 p[2];
  int eA[2] = {-1, -1};
  int cA = 0;
  for (int e : order) {
    // An edge is tried where its end flags differ, which holds for two edges here. With fa = {1,
    // 0, 0} these are edges 2 and 0, in that order, so p[0] lies on edge 2 if both cut B.
    if (fa[e] == fa[(e + 1) % 3] || cA == 2) continue;
    if (CrossEdge(ta.c[e], ta.c[(e + 1) % 3], tb, p[cA])) eA[cA++] = e;
  }
  const std::size_t a0 = LA.size();
  const std::size_t b0 = LB.size();
  if (cA > 0) {
    LA.push_back(Make(j, 0, fa, cA, p[0], p[1], eA[0], eA[1]));
    // Seen from B, these are points where A's edges pierce it, hence kind 1 with A's edge numbers.
    // The flags of B are still zero and are filled in below.
    LB.push_back(Make(i, 1, fb, cA, p[0], p[1], eA[0], eA[1]));
  }
  for (int k = 0; k < 3; ++k) {
    V3 v = tb.c[k] - ta.c[0];
    const double len = v.Length();
    fb[k] = (len >= kEps && (v / len).Dot(nA) <= 0) ? 1 : 0;
  }
  if (cA > 0) {
    for (int k = 0; k < 3; ++k) LB[b0].vertexBelow[k] = fb[k];
  }
  V3 q[2];
  int eB[2] = {-1, -1};
  int cB = 0;
  for (int e : order) {
    if (fb[e] == fb[(e + 1) % 3] || cB == 2) continue;
    if (CrossEdge(tb.c[e], tb.c[(e + 1) % 3], ta, q[cB])) eB[cB++] = e;
  }
  auto dropPair = [&]() {
    LA.resize(a0);
    LB.resize(b0);
  };
  auto removeRB = [&]() { LB.erase(LB.begin() + static_cast<long>(b0)); };
  auto bothQ = [&]() { return Make(i, 0, fb, 2, q[0], q[1], eB[0], eB[1]); };

  if (cA == 0) {
    if (cB == 1) {
      // A lone crossing from B's side is kept like the mirrored case, so that
      // the cut curve has no gap here.
      if (EdgeLinesDistance(q[0], ta) < kPointTol) return;
      LB.push_back(Make(i, 0, fb, 1, q[0], V3(), eB[0], -1));
      LA.push_back(Make(j, 1, fa, 1, q[0], V3(), eB[0], -1));
      return;
    }
    if (cB != 2) return;
    if ((q[0] - q[1]).Length() < kEps) {
      LB.push_back(bothQ());
      return;
    }
    const Hits h = CountHits(q[0], q[1], ta);
    // Both ends lie on edges of A as well, so both lists get a kind 0 record.
    if (h.count == 2) {
      const int other = 1 - h.lastPoint;
      LA.push_back(Make(j, 0, fa, 2, q[other], q[h.lastPoint], h.edge[0], h.edge[1]));
      LB.push_back(bothQ());
    } else if (h.count == 1) {
      const int qh = h.point[0];
      const int qo = 1 - qh;
      // One end is on an edge of A, the other inside it. A needs two records, because the kind
      // applies to all points of a record.
      LA.push_back(Make(j, 0, fa, 1, q[qh], V3(), h.edge[0], -1));
      LA.push_back(Make(j, 1, fa, 1, q[qo], V3(), eB[qo], -1));
      LB.push_back(bothQ());
    } else {
      LB.push_back(bothQ());
      LA.push_back(Make(j, 1, fa, 2, q[0], q[1], eB[0], eB[1]));
    }
    return;
  }

  if (cA == 1) {
    if (cB == 0) {
      if (EdgeLinesDistance(p[0], tb) < kPointTol) dropPair();
      return;
    }
    if (cB == 1) {
      if ((p[0] - q[0]).Length() < kPointTol) {
        dropPair();
        return;
      }
      // p[0] and q[0] are the two ends of the shared segment. If p[0] also lies on an edge of B, B
      // can hold both ends in one kind 0 record; q[0] on an edge of A does the same for A.
      const int f = FirstEdgeOf(p[0], tb);
      const int g = FirstEdgeOf(q[0], ta);
      if (f < 0 && g < 0) {
        LB.push_back(Make(i, 0, fb, 1, q[0], V3(), eB[0], -1));
        LA.push_back(Make(j, 1, fa, 1, q[0], V3(), eB[0], -1));
      } else if (g >= 0 && f < 0) {
        LA[a0] = Make(j, 0, fa, 2, p[0], q[0], eA[0], g);
        LB.push_back(Make(i, 0, fb, 1, q[0], V3(), eB[0], -1));
      } else if (g >= 0 && f >= 0) {
        LA[a0] = Make(j, 0, fa, 2, p[0], q[0], eA[0], g);
        LB[b0] = Make(i, 0, fb, 2, q[0], p[0], eB[0], f);
      } else {
        // p[0] moves into B's two-point record, so its kind 1 record has to go or the point would
        // be listed twice.
        removeRB();
        LA.push_back(Make(j, 1, fa, 1, q[0], V3(), eB[0], -1));
        LB.push_back(Make(i, 0, fb, 2, q[0], p[0], eB[0], f));
      }
      return;
    }
    const Hits h = CountHits(q[0], q[1], ta);
    if (h.count == 2) {
      LB[b0] = bothQ();
      const int other = 1 - h.lastPoint;
      LA[a0] = Make(j, 0, fa, 2, q[other], q[h.lastPoint], h.edge[0], h.edge[1]);
    } else if (h.count == 1) {
      const int qh = h.point[0];
      const int qo = 1 - qh;
      // The end on A's edge has to be the crossing already found from A's side, within 2^-23;
      // otherwise the two views disagree and the pair is dropped.
      if ((q[qh] - p[0]).Length() > kPointTol) {
        dropPair();
        return;
      }
      LB[b0] = bothQ();
      LA.push_back(Make(j, 1, fa, 1, q[qo], V3(), eB[qo], -1));
    }
    return;
  }

  // cA == 2
  if ((p[0] - p[1]).Length() < kEps) {
    removeRB();
    return;
  }
  const Hits h = CountHits(p[0], p[1], tb);
  if (cB == 2) {
    FaceIntersection& rb = LB[b0];
    // The points stay, but they lie on edges of B too: the kind becomes 0, and A's edge numbers
    // have to be replaced by B's.
    rb.kind = 0;
    int found[2] = {-1, -1};
    for (int k = 0; k < h.count; ++k)
      if (found[h.point[k]] < 0) found[h.point[k]] = h.edge[k];
    for (int k = 0; k < 2; ++k) {
      if (found[k] < 0) {
        // Take the B crossing nearest to this point: its edge carries it.
        const int n = (rb.points[k] - q[0]).SquaredLength() <= (rb.points[k] - q[1]).SquaredLength() ? 0 : 1;
        found[k] = eB[n];
      }
      rb.edges[k] = found[k];
    }
    return;
  }
  if (h.count == 2) {
    FaceIntersection& rb = LB[b0];
    rb.kind = 0;
    int found[2] = {-1, -1};
    for (int k = 0; k < 2; ++k)
      if (found[h.point[k]] < 0) found[h.point[k]] = h.edge[k];
    for (int k = 0; k < 2; ++k) {
      if (found[k] < 0) found[k] = found[1 - k];
      rb.edges[k] = found[k];
    }
    return;
  }
  if (h.count == 1) {
    const int ph = h.point[0];
    // Takes the point on B's edge out of the two-point record, which stays as a one-point kind 1
    // record for the end inside B. The branches below then add the removed end as kind 0.
    auto loseHit = [&]() {
      FaceIntersection& rb = LB[b0];
      const int keep = 1 - ph;
      rb.points[0] = rb.points[keep];
      rb.edges[0] = rb.edges[keep];
      rb.points[1] = V3();
      rb.edges[1] = -1;
      rb.pointCount = 1;
    };
    if (cB == 0) {
      loseHit();
      LB.push_back(Make(i, 0, fb, 1, p[ph], V3(), h.edge[0], -1));
    } else if ((p[ph] - q[0]).Length() > kPointTol) {
      LA.erase(LA.begin() + static_cast<long>(a0));
    } else {
      loseHit();
      LB.push_back(Make(i, 0, fb, 1, q[0], V3(), eB[0], -1));
    }
  }
}

}  // namespace

bool IntersectMeshes(const Mesh& a, const Mesh& b, FaceIntersectionLists& recordsA, FaceIntersectionLists& recordsB) {
  const std::size_t nA = a.GetFaceCount();
  const std::size_t nB = b.GetFaceCount();
  const BoundingBox& ba = a.GetBoundingBox();
  const BoundingBox& bb = b.GetBoundingBox();
  BoundingBox common(std::max(ba.min.x, bb.min.x), std::max(ba.min.y, bb.min.y), std::max(ba.min.z, bb.min.z),
                     std::min(ba.max.x, bb.max.x), std::min(ba.max.y, bb.max.y), std::min(ba.max.z, bb.max.z));
  std::vector<BoundingBox> boxesA;
  std::vector<int> facesA;
  for (std::size_t f = 0; f < nA; ++f) {
    BoundingBox fb = FaceBoundingBox(a, f);
    if (BoxesOverlap(fb, common)) {
      boxesA.push_back(fb);
      facesA.push_back(static_cast<int>(f));
    }
  }
  if (facesA.empty()) return false;
  // resize keeps entries that already exist, so records are added to whatever lists the caller
  // passes in.
  recordsA.resize(nA);
  recordsB.resize(nB);
  const std::vector<V3> normalsA = FaceNormalsOf(a);
  const std::vector<V3> normalsB = FaceNormalsOf(b);
  const BoxOverlapIndex index(boxesA, 3);
  // Candidate search in parallel (each B face's list on its own, each chunk
  // with its own working lists), exact pair tests in B-face order on this
  // thread, the candidates in the index's answer order, so the records never
  // depend on thread timing.
  std::vector<std::vector<int>> candidates(nB);
  ParallelFor(nB, 256, [&](std::size_t begin, std::size_t end) {
    BoxOverlapIndex::Scratch scratch;
    for (std::size_t j = begin; j < end; ++j) {
      const BoundingBox fb = FaceBoundingBox(b, j);
      if (BoxesOverlap(fb, common) && !index.Query(fb, candidates[j], scratch)) candidates[j].clear();
    }
  }, 2048);
  bool answer = false;
  for (std::size_t j = 0; j < nB; ++j) {
    if (candidates[j].empty()) continue;
    Tri tb{{b.GetCorner(j, 0), b.GetCorner(j, 1), b.GetCorner(j, 2)}};
    for (int h : candidates[j]) {
      // The index answers with positions in boxesA; facesA turns them back into face numbers.
      const int i = facesA[static_cast<std::size_t>(h)];
      Tri ta{{a.GetCorner(i, 0), a.GetCorner(i, 1), a.GetCorner(i, 2)}};
      auto& LA = recordsA[static_cast<std::size_t>(i)];
      auto& LB = recordsB[j];
      const std::size_t sa = LA.size();
      const std::size_t sb = LB.size();
      TestPair(i, static_cast<int>(j), ta, tb, normalsA[i], normalsB[j], LA, LB);
      if (LA.size() != sa || LB.size() != sb) answer = true;
    }
  }
  return answer;
}

}  // namespace core
