// Neighbourhood queries of core::Mesh over its adjacency arrays. All but
// GetRegionBorderFaces read the adjacency as it is: the caller builds it first.
// For a non-manifold edge only its first other face is considered.
#include <algorithm>
#include <cmath>
#include <set>

#include "core/base/status.h"
#include "core/mesh/mesh.h"

namespace core {

namespace {

template <typename List>
bool Contains(const List& list, int32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

int32_t Mesh::GetOtherFaceOfEdge(int32_t face, int32_t edge) const {
  if (edge < 0 || static_cast<std::size_t>(edge) >= edges.size() ||
      static_cast<std::size_t>(edge) >= edgeFaces.size())
    return core::kNotFound;
  for (int32_t g : edgeFaces[edge])
    if (g != face) return g;
  return core::kNotFound;
}

void Mesh::GetVertexFaces(int32_t vertex, std::vector<int32_t>& out) const {
  std::set<int32_t> found;
  for (int32_t e : vertexEdges[vertex])
    for (int32_t f : edgeFaces[e]) found.insert(f);
  out.assign(found.begin(), found.end());
}

void Mesh::GetVertexNeighbours(int32_t vertex, std::vector<int32_t>& out) const {
  out.clear();
  for (int32_t e : vertexEdges[vertex]) out.push_back(edges[e].Other(vertex));
}

void Mesh::GetVertexRingFaces(int32_t face, std::vector<int32_t>& out) const {
  std::set<int32_t> ring;
  std::vector<int32_t> around;
  for (int k = 0; k < 3; ++k) {
    GetVertexFaces(faces[3 * static_cast<std::size_t>(face) + k], around);
    ring.insert(around.begin(), around.end());
  }
  out.assign(ring.begin(), ring.end());
}

void Mesh::CollectFaceRing(int32_t face, int32_t rings, std::vector<int32_t>& out) const {
  if (rings <= 0) {
    out.clear();
    return;
  }
  if (rings == 1) {
    GetVertexRingFaces(face, out);
    return;
  }
  std::vector<int32_t> inner;
  CollectFaceRing(face, rings - 1, inner);
  std::set<int32_t> ring(inner.begin(), inner.end());
  std::vector<int32_t> around;
  for (int32_t g : inner) {
    GetVertexRingFaces(g, around);
    ring.insert(around.begin(), around.end());
  }
  out.assign(ring.begin(), ring.end());
}

void Mesh::GetFaceRing(int32_t face, int32_t rings, std::vector<int32_t>& out) const {
  CollectFaceRing(face, rings, out);
}

void Mesh::GetFaceRingVertices(int32_t face, int32_t rings, std::vector<int32_t>& out) const {
  if (rings <= 0) return;
  std::vector<int32_t> outer, inner;
  CollectFaceRing(face, rings, outer);
  if (rings == 1)
    inner.assign(1, face);
  else
    CollectFaceRing(face, rings - 1, inner);
  std::set<int32_t> outerVertices, innerVertices;
  for (int32_t g : outer)
    for (int k = 0; k < 3; ++k) outerVertices.insert(faces[3 * static_cast<std::size_t>(g) + k]);
  for (int32_t g : inner)
    for (int k = 0; k < 3; ++k) innerVertices.insert(faces[3 * static_cast<std::size_t>(g) + k]);
  std::set_difference(outerVertices.begin(), outerVertices.end(), innerVertices.begin(),
                      innerVertices.end(), std::back_inserter(out));
}

void Mesh::GetFaceRingBorderLoop(int32_t face, int32_t rings, std::vector<int32_t>& out) const {
  out.clear();
  if (rings < 1) return;
  std::vector<int32_t> ring, inner;
  CollectFaceRing(face, rings, ring);
  if (rings == 1)
    inner.assign(1, face);
  else
    CollectFaceRing(face, rings - 1, inner);
  const std::set<int32_t> ringSet(ring.begin(), ring.end());
  const std::set<int32_t> innerSet(inner.begin(), inner.end());

  // One border edge per face of the outermost layer.
  std::vector<int32_t> border;
  for (int32_t h : ring) {
    if (innerSet.count(h)) continue;
    for (int32_t e : faceEdges[h]) {
      int32_t other = GetOtherFaceOfEdge(h, e);
      if (other < 0 || !ringSet.count(other)) {
        border.push_back(e);
        break;
      }
    }
  }
  if (border.empty()) return;

  std::vector<bool> used(border.size(), false);
  int32_t current = edges[border[0]].second;
  used[0] = true;
  out.push_back(current);
  for (std::size_t pass = 0; pass < border.size(); ++pass) {
    for (std::size_t i = 0; i < border.size(); ++i) {
      if (used[i] || !edges[border[i]].HasVertex(current)) continue;
      used[i] = true;
      current = edges[border[i]].Other(current);
      out.push_back(current);
      break;
    }
  }
}

void Mesh::GetAdjacentEdges(int32_t edge, std::vector<int32_t>& out) const {
  out.clear();
  const int32_t a = edges[edge].first, b = edges[edge].second;
  for (int32_t e : vertexEdges[a])
    if (!edges[e].HasVertex(b)) out.push_back(e);
  for (int32_t e : vertexEdges[b])
    if (!edges[e].HasVertex(a)) out.push_back(e);
}

void Mesh::GetRegionBorderFaces(const std::vector<int32_t>& faceList, std::vector<int32_t>& out) {
  if (!HasAdjacency()) BuildAdjacency(false, false);
  out.clear();
  const std::set<int32_t> region(faceList.begin(), faceList.end());
  for (int32_t f : region) {
    for (int32_t e : faceEdges[f]) {
      int32_t other = -1;
      if (static_cast<std::size_t>(e) < edgeFaces.size()) other = GetOtherFaceOfEdge(f, e);
      if (other < 0 || !region.count(other)) {
        out.push_back(f);
        break;
      }
    }
  }
}

int32_t Mesh::GetSharedEdge(int32_t face, int32_t otherFace) const {
  for (int32_t e : faceEdges[face])
    if (Contains(edgeFaces[e], otherFace)) return e;
  return core::kNotFound;
}

int32_t Mesh::FindEdge(int32_t v, int32_t w) const {
  for (int32_t e : vertexEdges[v])
    if (edges[e].HasVertex(w)) return e;
  return core::kNotFound;
}

int32_t Mesh::GetOppositeVertex(int32_t face, int32_t edge) const {
  for (int k = 0; k < 3; ++k) {
    int32_t v = faces[3 * static_cast<std::size_t>(face) + k];
    if (!edges[edge].HasVertex(v)) return v;
  }
  return core::kNotFound;
}

bool Mesh::FaceHasEdge(int32_t face, int32_t edge) const { return Contains(faceEdges[face], edge); }

int32_t Mesh::GetSharedVertex(int32_t edge, int32_t otherEdge) const {
  const Edge& e = edges[edge];
  const Edge& g = edges[otherEdge];
  if (g.HasVertex(e.first)) return e.first;
  if (g.HasVertex(e.second)) return e.second;
  return core::kNotFound;
}

int32_t Mesh::GetSharedFace(int32_t edge, int32_t otherEdge) const {
  if (GetSharedVertex(edge, otherEdge) < 0) return core::kNotFound;
  for (int32_t f : edgeFaces[edge])
    if (Contains(edgeFaces[otherEdge], f)) return f;
  return core::kNotFound;
}

int32_t Mesh::GetThirdEdge(int32_t edge, int32_t otherEdge) const {
  const int32_t f = GetSharedFace(edge, otherEdge);
  if (f < 0) return core::kNotFound;
  for (int32_t x : faceEdges[f])
    if (x != edge && x != otherEdge) return x;
  return core::kNotFound;
}

int32_t Mesh::GetBridgeEdge(int32_t edge, int32_t otherEdge) const {
  if (GetSharedVertex(edge, otherEdge) < 0) return core::kNotFound;
  const FlatLists::View ef = edgeFaces[edge];
  const FlatLists::View gf = edgeFaces[otherEdge];
  if (ef.empty() || gf.empty()) return core::kNotFound;
  for (int32_t f : ef)
    if (Contains(gf, f)) return core::kNotFound;
  for (int32_t p : ef)
    for (int32_t c : gf)
      for (int32_t x : faceEdges[p])
        if (Contains(edgeFaces[x], c)) return x;
  return core::kNotFound;
}

bool Mesh::EdgesCross(int32_t edge, int32_t otherEdge) const {
  const Vector3& a = vertices[edges[edge].first];
  const Vector3& b = vertices[edges[edge].second];
  const Vector3& c = vertices[edges[otherEdge].first];
  const Vector3& d = vertices[edges[otherEdge].second];
  Vector3 n = (b - a).Cross(c - a);
  Vector3 unit = n;
  unit.Normalize();
  const double offset = -unit.Dot(a);
  // Signed test, as the system has always done: D far on the negative side of
  // the plane through A, B, C still passes.
  if (unit.Dot(d) + offset >= kDegenerateLength) return false;
  const double s1 = (b - a).Cross(c - a).Dot((b - a).Cross(d - a));
  const double s2 = (d - c).Cross(a - c).Dot((d - c).Cross(b - c));
  return s1 < 0 && s2 < 0;
}

void Mesh::WalkEdgesAroundVertex(int32_t from, int32_t to, std::vector<int32_t>& out) const {
  const int32_t v = GetSharedVertex(from, to);
  if (v < 0) return;
  out.push_back(from);
  for (int32_t f : edgeFaces[from]) {
    if (Contains(faceEdges[f], to)) {
      out.push_back(to);
      return;
    }
  }
  int32_t current = from;
  while (current != to) {
    int32_t next = -1;
    for (int32_t e : vertexEdges[v]) {
      if (Contains(out, e)) continue;
      bool sharesFace = false;
      for (int32_t f : edgeFaces[current])
        if (Contains(faceEdges[f], e)) {
          sharesFace = true;
          break;
        }
      if (sharesFace) {
        next = e;
        break;
      }
    }
    // An open border around v, or `to` not around v: the walk stops here.
    if (next < 0) return;
    out.push_back(next);
    current = next;
  }
}

}  // namespace core
