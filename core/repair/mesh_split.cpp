/*
 * Cuts the faces of one mesh along its contact records with another and keeps the side chosen by
 * mode. SplitMeshAlongCurves takes the faces with records one by one: BoundaryStage links records
 * into chains from edge to edge and walks the kept pieces around them, and InteriorStage turns
 * remaining records into closed loops and bridges holes into their outlines. The pieces are
 * triangulated into a separate mesh. Corners of faces cut across their edges then vote in
 * RemoveDiscardedRegions on which uncut regions go. The result is a copy of the input without cut
 * and discarded faces, with the new triangles appended.
 */
#include "core/repair/mesh_split.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <set>

#include "core/base/status.h"
#include "core/repair/ear_clip.h"
#include "core/spatial/solid_point_query.h"

namespace core {
namespace {

using V2 = _Vector2<double>;
using V3 = _Vector3<double>;
using Loop = std::vector<V3>;

// Squared distance under which two record points are one curve point.
constexpr double kJoin = 2.220446049250313e-16;
constexpr double kUnitFloor = 2.220446049250313e-16;

// A path of the cut curve across a face. records holds the kind 0 record it starts from and, when
// a different record ends it, that one too; a two-point record is a whole path by itself. interior
// lists the points in between, in order from front to back.
struct Chain {
  std::vector<int> records;
  std::vector<V3> interior;
};

V3 Unit(V3 v) {
  v.Normalize();
  return v;
}

// Crossings that meet at one point (a curve touching an edge and turning
// back) put that point into a piece twice in a row; ear clipping cannot use a
// zero-length step, so the repeats go.
void DropRepeatedPoints(Loop& piece) {
  // The closing step counts as well: A, B, B, A first becomes A, B, A and then A, B.
  Loop out;
  out.reserve(piece.size());
  for (const V3& p : piece)
    if (out.empty() || (p - out.back()).SquaredLength() > kJoin) out.push_back(p);
  while (out.size() > 1 && (out.front() - out.back()).SquaredLength() <= kJoin) out.pop_back();
  piece.swap(out);
}

// Points are compared in stored order, so the same segment with its ends swapped counts as
// different.
bool SameRecord(const FaceIntersection& a, const FaceIntersection& b) {
  if (a.otherFace != b.otherFace || a.kind != b.kind || a.pointCount != b.pointCount) return false;
  for (int k = 0; k < 3; ++k)
    if (a.vertexBelow[k] != b.vertexBelow[k]) return false;
  for (int k = 0; k < a.pointCount; ++k)
    if ((a.points[k] - b.points[k]).SquaredLength() > kJoin) return false;
  return true;
}

// Nearest unused record (kind != 0, not `cur`) to any point of `cur`.
// `skipUsedValue` is the flag value that marks a record as used.
bool NearestRecord(const std::vector<FaceIntersection>& R, const std::vector<char>& used, int cur,
                   int& bestRec, int& bestPt, int& bestCurPt) {
  double best = DBL_MAX;
  bestRec = -1;
  for (std::size_t r = 0; r < R.size(); ++r) {
    if (used[r] || R[r].kind == 0 || static_cast<int>(r) == cur) continue;
    for (int p = 0; p < R[r].pointCount; ++p)
      for (int c = 0; c < R[cur].pointCount; ++c) {
        const double d = (R[r].points[p] - R[cur].points[c]).SquaredLength();
        if (d < best) {
          best = d;
          bestRec = static_cast<int>(r);
          bestPt = p;
          bestCurPt = c;
        }
      }
  }
  // kJoin is a squared distance, so the nearest candidate has to lie within 2^-26, about 1.5e-8.
  // On false the out values must be ignored: they may name a candidate too far away or be partly
  // unset.
  return bestRec >= 0 && best <= kJoin;
}

// Cut chains and boundary walk of a face whose curves reach its edges.
// `used` is 1 for records a chain consumed; `passedOrFree` mirrors the
// one-bit record state of the walk. Returns false when a walk could not close.
bool BoundaryStage(const std::vector<FaceIntersection>& R, const V3 c[3], int mode, std::vector<char>& used,
                   std::vector<Loop>& pieces, int side[3]) {
  const std::size_t nr = R.size();
  // Where a cut curve touches an edge and turns back, two crossings share one
  // point: they are ordered as if pushed apart along their cuts, the cut
  // turning back towards the edge's start corner first (smaller cosine with
  // the edge direction).
  auto cutDirectionCosine = [&](int r, int p, int k) {
    V3 towards;
    // A two-point record runs to its other point. A one-point record continues inside the face, so
    // the first kind 1 record with the same other face gives the direction.
    if (R[r].pointCount == 2) {
      towards = R[r].points[1 - p];
    } else {
      towards = R[r].points[p];
      for (std::size_t x = 0; x < nr; ++x)
        if (R[x].kind != 0 && R[x].otherFace == R[r].otherFace) {
          towards = R[x].points[0];
          break;
        }
    }
    return Unit(towards - R[r].points[p]).Dot(Unit(c[(k + 1) % 3] - c[k]));
  };
  // L[k] lists the crossings on edge k, sorted from corner k to the next corner. A record with
  // points on two edges appears in both lists, so an entry names a crossing only together with its
  // edge.
  std::vector<int> L[3];
  for (int k = 0; k < 3; ++k) {
    std::vector<std::pair<double, double>> keys;
    for (std::size_t r = 0; r < nr; ++r) {
      if (R[r].kind != 0) continue;
      for (int p = 0; p < R[r].pointCount; ++p)
        if (R[r].edges[p] == k) {
          L[k].push_back(static_cast<int>(r));
          keys.emplace_back((R[r].points[p] - c[k]).Length(), cutDirectionCosine(static_cast<int>(r), p, k));
        }
    }
    // On an edge of length 1, crossings within 2e-12 of each other count as one point and are
    // ordered by the cosine.
    const double scale = 1e-12 * (1.0 + (c[(k + 1) % 3] - c[k]).Length());
    for (std::size_t i = 0; i < L[k].size(); ++i)
      for (std::size_t j = i + 1; j < L[k].size(); ++j) {
        const bool same = std::fabs(keys[i].first - keys[j].first) <= scale;
        if ((!same && keys[i].first > keys[j].first) || (same && keys[i].second > keys[j].second)) {
          std::swap(keys[i], keys[j]);
          std::swap(L[k][i], L[k][j]);
        }
      }
  }
  // A corner takes its flag from a crossing next to it on the outline. If neither edge at corner 0
  // has one, the flag of corner 2 serves, because nothing separates the two corners along edge 2.
  // Corners 1 and 2 are settled in the same way.
  if (!L[0].empty()) side[0] = R[L[0].front()].vertexBelow[0];
  else if (!L[2].empty()) side[0] = R[L[2].back()].vertexBelow[0];
  else if (!L[1].empty()) side[0] = R[L[1].back()].vertexBelow[2];
  else side[0] = 0;
  if (!L[1].empty()) side[1] = R[L[1].front()].vertexBelow[1];
  else if (!L[0].empty()) side[1] = R[L[0].back()].vertexBelow[1];
  else side[1] = side[0];
  side[2] = !L[1].empty() ? R[L[1].back()].vertexBelow[2] : side[1];

  // free[r] == 1: not consumed by a chain (or passed by the walk).
  std::vector<char> free(nr, 1);
  auto firstFree = [&](int otherFace, bool kindZero) {
    for (std::size_t r = 0; r < nr; ++r)
      if (free[r] && (R[r].kind == 0) == kindZero && R[r].otherFace == otherFace) return static_cast<int>(r);
    return core::kNotFound;
  };
  std::vector<Chain> chains;
  for (int k = 0; k < 3; ++k)
    for (int e : L[k]) {
      // The record marked as taken is the first free kind 0 record with e's other face, not
      // necessarily e. A two-point record comes up on both of its edges; if it is the face's one
      // such record, the second visit finds none free and adds no second chain.
      const int r = firstFree(R[e].otherFace, true);
      if (r < 0) continue;
      free[r] = 0;
      if (R[e].pointCount == 2) {
        chains.push_back({{e}, {}});
        continue;
      }
      // The segment's other end lies inside the face, in a kind 1 record of the same other face.
      // It supplies the first interior point and the place to search on from.
      const int x = firstFree(R[e].otherFace, false);
      if (x < 0) continue;
      free[x] = 0;
      Chain ch{{e}, {R[x].points[0]}};
      int cur = x;
      for (std::size_t guard = 0; guard <= nr; ++guard) {
        // NearestRecord expects 1 for used, the opposite of free, and free changes as the chain
        // grows, so the flags are rebuilt here.
        std::vector<char> usedNow(nr);
        for (std::size_t q = 0; q < nr; ++q) usedNow[q] = !free[q];
        int found, pt, cpt;
        if (!NearestRecord(R, usedNow, cur, found, pt, cpt)) break;
        free[found] = 0;
        if (SameRecord(R[found], R[cur])) break;
        cur = found;
        if (R[cur].pointCount == 2) {
          // The joining point is already in the chain, so the far end of the segment is added.
          ch.interior.push_back(R[cur].points[1 - pt]);
          continue;
        }
        // A one-point record is the inside end of a segment. If the edge end is still free, it is
        // a kind 0 record with the same other face, and it completes the chain.
        const int end = firstFree(R[cur].otherFace, true);
        if (end >= 0) {
          free[end] = 0;
          ch.records.push_back(end);
          break;
        }
      }
      chains.push_back(std::move(ch));
    }
  // Copied before the walk, which sets free back to 1 for the crossings it passes. Taken
  // afterwards, used would hand records of finished pieces to InteriorStage again.
  for (std::size_t r = 0; r < nr; ++r) used[r] = free[r] ? 0 : 1;

  bool ok = true;
  const std::size_t bound = 2 * nr + 8;
  for (int k = 0; k < 3; ++k) {
    if (L[k].empty()) continue;
    // Kept and discarded stretches alternate along an edge, and a walk starts where a kept one
    // ends. With three crossings these are 0 and 2 if corner k is on the kept side, otherwise just
    // 1.
    for (std::size_t j = side[k] == mode ? 0 : 1; j < L[k].size(); j += 2) {
      const int start = L[k][j];
      // Free here means that no chain took the crossing or that an earlier walk has passed it.
      if (free[start]) continue;
      bool flagged[3] = {false, false, false};
      int stop = -1;
      // stop is the crossing where this kept stretch begins, found by going backwards round the
      // outline. Corners met on the way belong to the piece and are flagged for the closing step.
      if (j > 0) {
        stop = L[k][j - 1];
      } else {
        flagged[k] = true;
        int g = k;
        for (int step = 0; step < 2 && stop < 0; ++step) {
          g = (g + 2) % 3;
          if (L[g].empty()) flagged[g] = true;
          else stop = L[g].back();
        }
        // The other two edges have no crossing, so the stretch comes all the way round from the
        // last crossing on this edge, with three corners flagged.
        if (stop < 0) stop = L[k].back();
      }
      // Example: one two-point record cuts edges 2 and 0, and corner 0 is on the kept side. The
      // walk starts on edge 0 with stop on edge 2, adds the point on edge 0, then the one on edge
      // 2, and closes with corner 0, in the face's own orientation. With corner 0 on the discarded
      // side it starts on edge 2 instead and gives both points followed by corners 1 and 2.
      Loop piece;
      int cur = start;
      int edge = k;
      bool closed = false;
      for (std::size_t it = 0; it < bound && !closed; ++it) {
        const Chain* ch = nullptr;
        for (const Chain& cand : chains)
          if (cand.records.front() == cur || cand.records.back() == cur) {
            ch = &cand;
            break;
          }
        if (!ch) break;
        int far, farEdge;
        const FaceIntersection& first = R[ch->records.front()];
        if (ch->records.front() == cur && first.pointCount == 2) {
          // The record can be entered from either end; the edge the walk stands on tells which
          // point comes first.
          const int p = first.edges[0] == edge ? 0 : 1;
          piece.push_back(first.points[p]);
          piece.push_back(first.points[1 - p]);
          far = cur;
          farEdge = first.edges[1 - p];
        } else if (ch->records.front() == cur) {
          const FaceIntersection& last = R[ch->records.back()];
          piece.push_back(first.points[0]);
          piece.insert(piece.end(), ch->interior.begin(), ch->interior.end());
          piece.push_back(last.points[0]);
          far = ch->records.back();
          farEdge = last.edges[0];
        } else {
          // The chain is entered at its last record, so its points are added in reverse.
          const FaceIntersection& last = R[ch->records.back()];
          piece.push_back(last.points[0]);
          piece.insert(piece.end(), ch->interior.rbegin(), ch->interior.rend());
          piece.push_back(first.points[0]);
          far = ch->records.front();
          farEdge = first.edges[0];
        }
        free[cur] = 1;
        if (farEdge < 0 || farEdge > 2) break;
        if (far == stop) {
          free[far] = 1;
          // Adds the flagged corners in outline order, from the end of farEdge round to the start
          // of the walk.
          for (int s = 1; s <= 3; ++s) {
            const int corner = (farEdge + s) % 3;
            if (flagged[corner]) piece.push_back(c[corner]);
          }
          closed = true;
          break;
        }
        const auto& Le = L[farEdge];
        auto pos = std::find(Le.begin(), Le.end(), far);
        if (pos == Le.end()) break;
        // From the far end the piece follows the outline to the next crossing, on this edge if
        // there is one, otherwise past corners to the first crossing of a later edge.
        if (pos + 1 != Le.end()) {
          cur = *(pos + 1);
          edge = farEdge;
          continue;
        }
        int g = farEdge;
        bool moved = false;
        for (int step = 0; step < 3 && !moved; ++step) {
          g = (g + 1) % 3;
          piece.push_back(c[g]);
          if (!L[g].empty()) {
            cur = L[g].front();
            edge = g;
            moved = true;
          }
        }
        if (!moved) break;
      }
      if (closed) pieces.push_back(std::move(piece));
      else ok = false;
    }
  }
  return ok;
}

bool InsidePolygon(const V2& q, const std::vector<V2>& poly) {
  bool inside = false;
  const std::size_t n = poly.size();
  for (std::size_t k = 0; k < n; ++k) {
    const V2& a = poly[k == 0 ? n - 1 : k - 1];
    const V2& b = poly[k];
    // Even-odd count of the edges to the right of q. Using < for both ends counts a corner level
    // with q once and skips horizontal edges, so the division is never by zero.
    if ((q.y < a.y) != (q.y < b.y) && q.x < a.x + (q.y - a.y) * (b.x - a.x) / (b.y - a.y)) inside = !inside;
  }
  return inside;
}

void MergeHoleImpl(Loop& outer, Loop& hole, const V3& normal, const Loop* boundary,
                   const std::vector<Loop>* obstacles) {
  const std::size_t n = outer.size();
  const std::size_t m = hole.size();
  if (m == 0 || n == 0) return;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < m; ++j) {
      const std::size_t ip = i == 0 ? n - 1 : i - 1;
      const std::size_t jp = j == 0 ? m - 1 : j - 1;
      Loop quad{outer[ip], outer[i], hole[jp], hole[j]};
      if (!TriangulateLoopOnPlane(quad, normal, boundary, 0, nullptr, obstacles)) continue;
      // The merged loop runs round the outer loop from i, then round the hole from j, linking
      // outer[ip] to hole[j] and hole[jp] to outer[i]. The quad covers the strip between the two
      // edges. A triangle with a hole of four points thus becomes a loop of seven points plus a
      // quad. The hole has to run opposite to the outer loop.
      Loop merged;
      merged.reserve(n + m);
      for (std::size_t k = 0; k < n; ++k) merged.push_back(outer[(i + k) % n]);
      for (std::size_t k = 0; k < m; ++k) merged.push_back(hole[(j + k) % m]);
      outer.swap(merged);
      // The hole argument returns the quad, which the caller has to emit as a piece of its own or
      // the strip stays open.
      hole.swap(quad);
      return;
    }
}

// Closed loops of the records not marked in `used`, classified against B and
// emitted as pieces. With `faceIsOuter` the face triangle is the outer
// outline; otherwise the pieces already in `pieces` (from the boundary walk)
// are the outer outlines that receive the top-level holes. Returns the number
// of loops traced.
std::size_t InteriorStage(const std::vector<FaceIntersection>& R, std::vector<char> used, const V3 c[3], const V3& nf,
                   const Mesh& B, int mode, bool faceIsOuter, std::vector<Loop>& pieces) {
  const std::size_t nr = R.size();
  std::vector<Loop> loops;
  std::vector<std::vector<int>> loopRecs;
  std::vector<double> lengths;
  for (std::size_t s = 0; s < nr; ++s) {
    if (used[s]) continue;
    used[s] = 1;
    int cur = static_cast<int>(s);
    Loop pts;
    std::vector<int> recs;
    double len = 0;
    for (std::size_t guard = 0; guard <= nr; ++guard) {
      int found, pt, cpt;
      if (!NearestRecord(R, used, cur, found, pt, cpt)) break;
      used[found] = 1;
      // The seed gives its point away from the first join, later records the point where they
      // join. Segments AB, BC and CA give A, B, C; the step back to A is implied.
      if (pts.empty()) {
        const FaceIntersection& st = R[s];
        pts.push_back(st.pointCount == 2 ? st.points[1 - cpt] : st.points[0]);
        recs.push_back(static_cast<int>(s));
        len += (st.points[1] - st.points[0]).Length();
      }
      pts.push_back(R[found].points[pt]);
      recs.push_back(found);
      len += (R[found].points[1] - R[found].points[0]).Length();
      cur = found;
    }
    if (pts.empty()) continue;
    loops.push_back(std::move(pts));
    loopRecs.push_back(std::move(recs));
    lengths.push_back(len);
  }
  const std::size_t nl = loops.size();
  if (nl == 0) return 0;
  // Shortest first, because the containment search below stops at the first loop that holds the
  // point. This order makes that the shortest one, which is taken as the direct parent.
  for (std::size_t i = 0; i < nl; ++i)
    for (std::size_t j = i + 1; j < nl; ++j)
      if (lengths[i] > lengths[j]) {
        std::swap(lengths[i], lengths[j]);
        std::swap(loops[i], loops[j]);
        std::swap(loopRecs[i], loopRecs[j]);
      }
  V3 u = loops[0].size() > 1 ? loops[0][1] - loops[0][0] : V3(1, 0, 0);
  if (u.Length() >= kUnitFloor) u.Normalize();
  V3 v = nf.Cross(u);
  if (v.Length() >= kUnitFloor) v.Normalize();
  auto toPlane = [&](const Loop& l) {
    std::vector<V2> out;
    out.reserve(l.size());
    for (const V3& p : l) out.emplace_back(p.Dot(u), p.Dot(v));
    return out;
  };
  std::vector<std::vector<V2>> plane(nl);
  std::vector<int> inside(nl, 0);
  for (std::size_t i = 0; i < nl; ++i) {
    plane[i] = toPlane(loops[i]);
    // A ray from corner 0 towards the mean of the loop's points decides the loop's side. It is
    // tested against the B faces named by the loop's own records, and the smallest t wins; without
    // a hit, the first record's face stands in.
    V3 m;
    for (const V3& p : loops[i]) m += p;
    m /= static_cast<double>(loops[i].size());
    const V3 d = Unit(m - c[0]);
    double bestT = DBL_MAX;
    int hit = R[loopRecs[i][0]].otherFace;
    const int faceCountB = static_cast<int>(B.GetFaces().size() / 3);
    for (int r : loopRecs[i]) {
      const int bf = R[r].otherFace;
      if (bf < 0 || bf >= faceCountB) continue;
      const V3& V0 = B.GetVertices()[B.GetFaces()[3 * bf]];
      const V3& V1 = B.GetVertices()[B.GetFaces()[3 * bf + 1]];
      const V3& V2v = B.GetVertices()[B.GetFaces()[3 * bf + 2]];
      const V3 e1 = V1 - V0, e2 = V2v - V0;
      const V3 p = d.Cross(e2);
      double det = e1.Dot(p);
      V3 T;
      if (det > 0) T = c[0] - V0;
      else {
        T = V0 - c[0];
        det = -det;
      }
      if (det < kUnitFloor) continue;
      const double uu = T.Dot(p);
      if (uu < 0 || uu > det) continue;
      const V3 q = T.Cross(e1);
      const double vv = d.Dot(q);
      if (vv < 0 || uu + vv > det) continue;
      const double t = e2.Dot(q) / det;
      if (t < bestT) {
        bestT = t;
        hit = bf;
      }
    }
    // Running against the face normal means that the ray enters B there, given outward normals, so
    // the loop encloses a part inside B.
    inside[i] = hit >= 0 && hit < faceCountB && d.Dot(B.GetFaceNormals()[hit]) < 0 ? 1 : 0;
    const bool ccw = TriangulateLoopOnPlane(loops[i], nf, nullptr, 0, nullptr, nullptr);
    // Loops whose inside equals mode enclose kept area and end up with ccw true; the others act as
    // holes and end up with it false. With ccw 1, mode 1 and inside 0, the result 1 ^ 1 ^ 0 is 0
    // and the loop is reversed.
    if (((ccw ? 1 : 0) ^ mode ^ inside[i]) == 0) std::reverse(loops[i].begin(), loops[i].end());
  }
  std::vector<int> outerOf(nl, -1);
  // The first point stands for the whole loop, which holds as long as loops do not cross.
  for (std::size_t i = 0; i < nl; ++i)
    for (std::size_t j = 0; j < nl; ++j)
      if (j != i && InsidePolygon(plane[i][0], plane[j])) {
        outerOf[i] = static_cast<int>(j);
        break;
      }
  // Collects the points of sibling loops from index `from` on. Earlier siblings have been through
  // the merge, after which their slots hold bridging quads instead of outlines.
  auto gather = [&](std::size_t from, int outer) {
    Loop pts;
    for (std::size_t h = from; h < nl; ++h)
      if (outerOf[h] == outer) pts.insert(pts.end(), loops[h].begin(), loops[h].end());
    return pts;
  };
  for (std::size_t i = 0; i < nl; ++i) {
    if (inside[i] != mode) continue;
    for (std::size_t h = 0; h < nl; ++h) {
      if (outerOf[h] != static_cast<int>(i)) continue;
      const Loop boundary = gather(h, static_cast<int>(i));
      MergeHoleImpl(loops[i], loops[h], nf, &boundary, nullptr);
      pieces.push_back(loops[h]);
    }
    pieces.push_back(loops[i]);
  }
  if (faceIsOuter) {
    Loop F{c[0], c[1], c[2]};
    for (std::size_t h = 0; h < nl; ++h) {
      if (outerOf[h] != -1 || inside[h] == mode) continue;
      const Loop boundary = gather(h, -1);
      MergeHoleImpl(F, loops[h], nf, &boundary, nullptr);
      pieces.push_back(loops[h]);
    }
    // Three points mean that no hole was merged into the face, so the area around the loops is not
    // emitted.
    if (F.size() > 3) pieces.push_back(F);
    return nl;
  }
  // Top-level holes of a face that is also cut across its edges: each goes
  // into the boundary piece that holds it, bridged clear of that piece's own
  // outline and of the other top-level loops.
  const std::size_t walked = pieces.size();
  std::vector<std::vector<V2>> piecePlanes;
  for (std::size_t k = 0; k < walked; ++k) piecePlanes.push_back(toPlane(pieces[k]));
  for (std::size_t h = 0; h < nl; ++h) {
    if (outerOf[h] != -1 || inside[h] == mode) continue;
    for (std::size_t k = 0; k < walked; ++k) {
      if (!InsidePolygon(plane[h][0], piecePlanes[k])) continue;
      std::vector<Loop> obstacles{pieces[k]};
      for (std::size_t g = 0; g < nl; ++g)
        if (outerOf[g] == -1) obstacles.push_back(loops[g]);
      MergeHoleImpl(pieces[k], loops[h], nf, nullptr, &obstacles);
      // The outline now includes the hole, so later holes have to be tested against the new one.
      piecePlanes[k] = toPlane(pieces[k]);
      break;
    }
    pieces.push_back(loops[h]);
  }
  return nl;
}

// The faces of A that are not cut fall into regions walled in by the cut
// faces. The corners of cut faces vote for the region around them: kept or
// discarded side. A region goes by its majority, so a single corner placed on
// the wrong side by rounding cannot take a whole kept region with it. A
// region without votes or with a tie (a shell that no cut reaches) is settled
// by a point-in-solid test of one of its points against B: the centroid of
// its largest face that had no contact record.
void RemoveDiscardedRegions(const Mesh& a, const Mesh& b, int mode, const std::vector<char>& hadRecords,
                            const std::vector<char>& cut, const std::vector<std::pair<int, bool>>& votes,
                            std::vector<int>& removal) {
  const std::size_t faceCount = a.GetFaceCount();
  // Cut faces keep -1, which walls in the search and makes the vote count skip them.
  std::vector<int> region(faceCount, -1);
  std::vector<std::vector<int>> regions;
  std::vector<int> around;
  for (std::size_t start = 0; start < faceCount; ++start) {
    if (cut[start] || region[start] >= 0) continue;
    const int id = static_cast<int>(regions.size());
    std::vector<int> faces{static_cast<int>(start)};
    region[start] = id;
    // faces is both queue and result: it grows while the loop runs, so it is read by index.
    for (std::size_t i = 0; i < faces.size(); ++i) {
      a.GetFaceNeighbours(faces[i], around);
      for (int w : around)
        if (!cut[w] && region[w] < 0) {
          region[w] = id;
          faces.push_back(w);
        }
    }
    regions.push_back(std::move(faces));
  }
  if (regions.empty()) return;
  std::vector<int> discard(regions.size(), 0), keep(regions.size(), 0);
  std::vector<int> seen;
  for (const auto& [vertex, discarded] : votes) {
    a.GetVertexFaces(vertex, around);
    // A vote counts once for a region, even when several of its faces share the vertex.
    seen.clear();
    for (int g : around) {
      const int r = region[g];
      if (r < 0 || std::find(seen.begin(), seen.end(), r) != seen.end()) continue;
      seen.push_back(r);
      ++(discarded ? discard : keep)[r];
    }
  }
  std::vector<int> undecided;
  std::vector<V3> probes;
  for (std::size_t r = 0; r < regions.size(); ++r) {
    if (discard[r] > keep[r]) {
      removal.insert(removal.end(), regions[r].begin(), regions[r].end());
      continue;
    }
    if (keep[r] > discard[r]) continue;
    int best = -1;
    double bestArea = -1.0;
    for (int f : regions[r]) {
      // A face that had a record but stayed uncut touches B, so its centroid could lie on the very
      // surface it is tested against.
      if (hadRecords[f]) continue;
      const V3 &p = a.GetCorner(f, 0), &q = a.GetCorner(f, 1), &t = a.GetCorner(f, 2);
      // The squared cross product grows with the area, which is enough for a comparison.
      const double area = (q - p).Cross(t - p).SquaredLength();
      if (area > bestArea) {
        bestArea = area;
        best = f;
      }
    }
    // A region whose faces all had records offers no probe and stays.
    if (best < 0) continue;
    undecided.push_back(static_cast<int>(r));
    probes.push_back((a.GetCorner(best, 0) + a.GetCorner(best, 1) + a.GetCorner(best, 2)) / 3.0);
  }
  if (undecided.empty()) return;
  const std::vector<int> winding = WindingNumbersAlongZ(b, probes);
  for (std::size_t k = 0; k < undecided.size(); ++k) {
    const int inside = winding[k] > 0 ? 1 : 0;
    const auto& faces = regions[undecided[k]];
    // mode 1 keeps what is inside B, mode 0 what is outside: a probe with winding 1 removes its
    // region under mode 0.
    if (inside != mode) removal.insert(removal.end(), faces.begin(), faces.end());
  }
}

}  // namespace

// If no pair of edges can be bridged, both loops stay as they were.
void MergeHoleIntoLoop(Loop& outer, Loop& hole, const V3& normal, const Loop& boundary) {
  MergeHoleImpl(outer, hole, normal, &boundary, nullptr);
}

bool SplitMeshAlongCurves(Mesh& a, Mesh& b, const FaceIntersectionLists& recordsA, int mode,
                          std::shared_ptr<Mesh>& out) {
  // The region search reads the adjacency of a, and the side test of loops reads the normals of b,
  // so these have to be ready before the face loop.
  a.BuildAdjacency(false, false);
  b.BuildAdjacency(false, false);
  a.ComputeFaceNormals(false, false);
  b.ComputeFaceNormals(false, false);
  const std::vector<V3>& normalsA = a.GetFaceNormals();
  const Mesh& B = b;
  Mesh added;
  uint32_t counter = 0;
  std::vector<char> cut(a.GetFaceCount(), 0);
  std::vector<std::pair<int, bool>> votes;  // corner vertex, on the discarded side
  bool ok = true;
  std::vector<char> hadRecords(a.GetFaceCount(), 0);
  // Faces beyond the end of a shorter list count as uncut; with an empty list, whole shells go to
  // the point-in-solid test.
  const std::size_t nf = std::min(recordsA.size(), a.GetFaceCount());
  for (std::size_t f = 0; f < nf; ++f) {
    const auto& R = recordsA[f];
    if (R.empty()) continue;
    hadRecords[f] = 1;
    cut[f] = 1;
    const V3 c[3] = {a.GetCorner(f, 0), a.GetCorner(f, 1), a.GetCorner(f, 2)};
    // Counts points on the face's edges. From two on, the curve can enter and leave through the
    // outline; with fewer, it can cut the face only as a closed loop inside.
    int n = 0;
    for (const FaceIntersection& r : R)
      if (r.kind == 0) n += r.pointCount;
    std::vector<Loop> pieces;
    if (n > 1) {
      std::vector<char> used(R.size(), 0);
      int side[3] = {0, 0, 0};
      // The call stands before ok so that it still runs after an earlier face has failed.
      ok = BoundaryStage(R, c, mode, used, pieces, side) && ok;
      if (std::find(used.begin(), used.end(), 0) != used.end())
        InteriorStage(R, used, c, normalsA[f], B, mode, false, pieces);
      // Corner sides are known just for faces that went through BoundaryStage, so the votes come
      // from these.
      for (int k = 0; k < 3; ++k)
        votes.emplace_back(a.GetFaceVertex(f, k), side[k] != mode);
    } else if (InteriorStage(R, std::vector<char>(R.size(), 0), c, normalsA[f], B, mode, true, pieces) == 0) {
      // The curve only touches this face (at most one edge point, no loop
      // inside): it is not cut, so it stays whole or goes with the region
      // around it instead of leaving a hole.
      cut[f] = 0;
    }
    for (Loop& piece : pieces) {
      DropRepeatedPoints(piece);
      TriangulateLoopIntoMesh(added, piece, normalsA[f], counter);
    }
  }
  std::vector<int> removal;
  for (std::size_t f = 0; f < cut.size(); ++f)
    if (cut[f]) removal.push_back(static_cast<int>(f));
  RemoveDiscardedRegions(a, b, mode, hadRecords, cut, votes, removal);
  std::shared_ptr<Mesh> result(a.Clone());
  // The numbers in removal refer to the faces of a, so they are used on the copy before anything
  // is appended. a itself keeps its faces.
  result->RemoveFaces(removal, false);
  result->Append(added);
  // Set even when ok is false; the result then lacks the pieces whose walk did not close.
  out = result;
  return ok;
}

}  // namespace core
