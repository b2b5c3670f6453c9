/*
 * Finds the faces of B that A's surface cuts and the patches those cuts enclose. Edges of B are
 * tested against nearby triangles of A, which fills a per-face counter and two vertex sets; cut
 * faces are then joined into connected bands, and each larger band floods outward from its inner
 * vertices until it meets band faces. The final counts per face drive both the index list and the
 * optional reduced copy, so the stages must run in this order.
 */
#include "core/repair/select_faces_inside.h"

#include <algorithm>
#include <set>

#include "core/repair/box_overlap_index.h"

namespace core {
namespace {

using V3 = _Vector3<double>;
constexpr double kFloor = 2.220446049250313e-16;

// Segment from vl to vo against triangle (p0, p0 + e1, p0 + e2).
bool Pierces(const V3& vl, const V3& vo, const V3& p0, const V3& e1, const V3& e2) {
  V3 dir = vo - vl;
  const double len = dir.Length();
  if (len < kFloor) return false;
  dir /= len;
  const V3 p = dir.Cross(e2);
  double det = e1.Dot(p);
  V3 s;
  // A negative determinant means the triangle is met from its other side. Flipping det and s
  // together keeps the signs of u, v and the distance, so both facings are accepted.
  if (det > 0) {
    s = vl - p0;
  } else {
    det = -det;
    s = p0 - vl;
  }
  if (det < kFloor) return false;
  // u and v stay scaled by det, which saves a division: with det = 2, u = 0.5 and v = 1 the sum
  // 1.5 passes, for true coordinates 0.25 and 0.5.
  const double u = s.Dot(p);
  if (u < 0 || u > det) return false;
  const V3 q = s.Cross(e1);
  const double v = dir.Dot(q);
  if (v < 0 || u + v > det) return false;
  // Only the far end is checked. The caller passes vl on or behind the triangle's plane and vo in
  // front of it or at p0, so the plane is not crossed before vl.
  return e2.Dot(q) / det < len;
}

}  // namespace

void SelectFacesInsideMesh(const Mesh& a, Mesh& b, std::vector<int>& faces, Mesh* reduced) {
  const std::size_t nA = a.GetFaceCount();
  const std::size_t nB = b.GetFaceCount();
  const BoundingBox& ba = a.GetBoundingBox();
  const BoundingBox& bb = b.GetBoundingBox();
  const BoundingBox common(std::max(ba.min.x, bb.min.x), std::max(ba.min.y, bb.min.y), std::max(ba.min.z, bb.min.z),
                           std::min(ba.max.x, bb.max.x), std::min(ba.max.y, bb.max.y), std::min(ba.max.z, bb.max.z));
  // boxesA and facesA grow in step, so a hit position leads back to a face of A: if only faces 4
  // and 9 overlap the common box, hit 1 is face 9.
  std::vector<BoundingBox> boxesA;
  std::vector<int> facesA;
  for (std::size_t f = 0; f < nA; ++f) {
    const BoundingBox box = FaceBoundingBox(a, f);
    if (BoxesOverlap(box, common)) {
      boxesA.push_back(box);
      facesA.push_back(static_cast<int>(f));
    }
  }
  std::vector<V3> normalsA = a.GetFaceNormals();
  if (normalsA.size() != nA) {
    normalsA.resize(nA);
    for (std::size_t f = 0; f < nA; ++f)
      normalsA[f] = (a.GetCorner(f, 1) - a.GetCorner(f, 0)).Cross(a.GetCorner(f, 2) - a.GetCorner(f, 0)).Normalized();
  }
  // 0 means outside the common box, 1 inside it but not pierced. Every corner behind a triangle
  // with an edge through it adds one, so 2 or more marks a band face.
  std::vector<int> pierce(nB, 0);
  // S holds vertices of B behind a triangle of A that one of their edges pierces. S2 holds those
  // that, once in S, were also found not behind some triangle; they may not start a flood.
  std::set<int> S, S2;
  {
    BoxOverlapIndex index(boxesA, 3);
    std::vector<int> hits;
    for (std::size_t f = 0; f < nB; ++f) {
      const BoundingBox box = FaceBoundingBox(b, f);
      if (!BoxesOverlap(box, common)) continue;
      pierce[f] = 1;
      if (!index.Query(box, hits)) continue;
      for (int h : hits) {
        const int t = facesA[static_cast<std::size_t>(h)];
        const V3& P0 = a.GetCorner(t, 0);
        const V3 e1 = a.GetCorner(t, 1) - P0;
        const V3 e2 = a.GetCorner(t, 2) - P0;
        const V3& n = normalsA[t];
        bool behind[3];
        int count = 0;
        for (int k = 0; k < 3; ++k) {
          const int vi = b.GetFaceVertex(f, k);
          V3 d = b.GetVertex(vi) - P0;
          const double len = d.Length();
          // A vertex lying on P0 has no direction to normalise and counts as not behind, while one
          // elsewhere in the plane has dot product 0 and counts as behind.
          behind[k] = len >= kFloor && (d / len).Dot(n) <= 0;
          if (!behind[k] && S.count(vi)) S2.insert(vi);
          count += behind[k];
        }
        // With the three corners on one side, no edge of the face crosses the plane.
        if (count == 0 || count == 3) continue;
        for (int l = 0; l < 3; ++l) {
          if (!behind[l]) continue;
          const V3& vl = b.GetCorner(f, l);
          for (int o = 0; o < 3; ++o) {
            if (o == l || behind[o]) continue;
            if (Pierces(vl, b.GetCorner(f, o), P0, e1, e2)) {
              S.insert(b.GetFaceVertex(f, l));
              ++pierce[f];
              // One piercing edge is enough per corner. As one or two corners are behind here, a
              // triangle raises the counter by at most 2.
              break;
            }
          }
        }
      }
    }
  }
  b.BuildAdjacency(false, false);
  // 0 means no band; ids start at 1, so band gid is groups[gid - 1].
  std::vector<int> groupOf(nB, 0);
  std::vector<std::vector<int>> groups;
  std::vector<int> stack, nb;
  for (std::size_t f = 0; f < nB; ++f) {
    if (pierce[f] < 2 || groupOf[f] != 0) continue;
    groups.push_back({static_cast<int>(f)});
    const int gid = static_cast<int>(groups.size());
    groupOf[f] = gid;
    stack.assign(1, static_cast<int>(f));
    while (!stack.empty()) {
      const int g = stack.back();
      stack.pop_back();
      b.GetFaceNeighbours(g, nb);
      for (int w : nb)
        if (pierce[w] >= 2 && groupOf[w] == 0) {
          groupOf[w] = gid;
          groups.back().push_back(w);
          stack.push_back(w);
        }
    }
  }
  // Per face, how many groups hold it in their band or their region: a face
  // enclosed by two bands is listed once for each.
  std::vector<int> listed(nB, 0);
  std::vector<char> inUnion(nB, 0);
  for (const auto& g : groups)
    for (int f : g) {
      listed[f] = 1;
      inUnion[f] = 1;
    }
  std::vector<int> around;
  for (auto& group : groups) {
    // Bands of up to three faces start no flood, but their own faces stay selected through the
    // loop above.
    if (group.size() <= 3) continue;
    std::vector<char> inRegion(nB, 0);
    std::vector<int> region;
    std::vector<int> sorted = group;
    std::sort(sorted.begin(), sorted.end());
    for (int f : sorted) {
      // Seeds come only from band faces with exactly two recorded piercings and at least one
      // corner outside S. The faces around their S corners that belong to no band start the flood.
      if (pierce[f] != 3) continue;
      int inS = 0;
      for (int k = 0; k < 3; ++k) inS += S.count(b.GetFaceVertex(f, k)) ? 1 : 0;
      if (inS == 3) continue;
      for (int k = 0; k < 3; ++k) {
        const int v = b.GetFaceVertex(f, k);
        if (!S.count(v) || S2.count(v)) continue;
        b.GetVertexFaces(v, around);
        for (int g : around)
          if (groupOf[g] == 0 && !inRegion[g]) {
            inRegion[g] = 1;
            region.push_back(g);
            stack.push_back(g);
          }
      }
    }
    while (!stack.empty()) {
      const int g = stack.back();
      stack.pop_back();
      b.GetFaceNeighbours(g, nb);
      // inUnion covers the faces of every band, so a flood also stops at bands other than its own.
      for (int w : nb)
        if (!inRegion[w] && !inUnion[w]) {
          inRegion[w] = 1;
          region.push_back(w);
          stack.push_back(w);
        }
    }
    // A flood that reached all of B found no enclosed patch.
    if (group.size() + region.size() == nB) continue;
    for (int f : region) ++listed[f];
  }
  faces.clear();
  // Each index is written as often as it was counted: counts 0, 2, 1 give the list 1, 1, 2.
  for (std::size_t f = 0; f < nB; ++f) faces.insert(faces.end(), static_cast<std::size_t>(listed[f]), static_cast<int>(f));
  if (reduced) {
    reduced->Clear();
    reduced->CopyGeometry(b);
    std::vector<int> drop;
    for (std::size_t f = 0; f < nB; ++f)
      if (listed[f] == 0) drop.push_back(static_cast<int>(f));
    // Only the copy loses faces; the indices in `faces` refer to b, not to the reduced mesh.
    reduced->RemoveFaces(drop, false);
  }
}

}  // namespace core
