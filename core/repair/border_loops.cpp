/*
 * Edits a mesh along its border loops: one routine floods enclosed faces into a face set, one
 * trims loop corners and one smooths open borders. The flood and the smoothing rebuild the
 * adjacency themselves, whereas the trimming looks up edges in the adjacency the caller has built.
 * Only the smoothing moves vertices, and it invalidates the mesh geometry once at the end.
 */
#include "core/repair/border_loops.h"

#include <cmath>
#include <deque>

#include "core/repair/face_regions.h"
#include "core/repair/feature_edges.h"

namespace core {
namespace {

using V3 = _Vector3<double>;
constexpr double kUnitFloor = 2.220446049250313e-16;
constexpr double kSharpCorner = 0.5;  // cosine of 60 degrees
constexpr int kMaxSmoothPasses = 1000;

V3 Direction(const V3& from, const V3& to) {
  V3 d = to - from;
  const double len = d.Length();
  // Coincident points give a near-zero vector, so the corner cosine comes out near 0 instead of
  // NaN.
  return len < kUnitFloor ? d : d / len;
}

// One smoothing pass over a chain; returns the largest corner cosine seen
// before each move.
double SmoothPass(std::vector<V3>& verts, const std::vector<int>& c) {
  const std::size_t n = c.size();
  const bool closed = c.front() == c.back();
  double sharpest = -2;
  auto move = [&](int v, int a, int b) {
    // Both directions leave the corner, so a straight run gives -1, a right angle 0 and a full
    // fold 1.
    const double corner = Direction(verts[v], verts[a]).Dot(Direction(verts[v], verts[b]));
    if (corner > sharpest) sharpest = corner;
    // The move is in place, so the next vertex sees it: heights 0, 8, 4, 0 become 0, 2, 1, 0 in
    // one pass.
    verts[v] = (verts[a] + verts[b]) * 0.5;
  };
  for (std::size_t j = 1; j + 1 < n; ++j) move(c[j], c[j - 1], c[j + 1]);
  if (closed) move(c[0], c[1], c[n - 2]);
  return sharpest;
}

}  // namespace

int FillRegionHoles(Mesh& mesh, std::vector<int>& faces, const std::vector<std::vector<int>>* given) {
  std::vector<std::vector<int>> computed;
  const std::vector<std::vector<int>>* loops = given;
  if (!loops || loops->empty()) {
    mesh.BuildAdjacency(false, false);
    FaceSetBorderLoops(mesh, faces, computed);
    loops = &computed;
  }
  if (loops->size() < 2) return 0;
  mesh.BuildAdjacency(false, false);
  int outer = 0;
  double best = -1.0;
  for (std::size_t i = 0; i < loops->size(); ++i) {
    // An empty loop can never win, while a flat one, with volume 0, still beats the initial -1;
    // ties keep the earlier loop.
    double volume = -HUGE_VAL;
    if (!(*loops)[i].empty()) {
      BoundingBox b;
      for (int v : (*loops)[i]) b.Grow(mesh.GetVertex(v));
      const V3 s = b.Size();
      volume = s.x * s.y * s.z;
    }
    if (volume > best) {
      best = volume;
      outer = static_cast<int>(i);
    }
  }
  const std::size_t nf = mesh.GetFaceCount();
  // Faces already in the set are the walls of the flood, so they must separate each hole from the
  // rest of the mesh.
  std::vector<char> marked(nf, 0);
  for (int f : faces)
    if (f >= 0 && static_cast<std::size_t>(f) < nf) marked[f] = 1;
  const auto& edgeFaces = mesh.GetEdgeFaces();
  std::deque<int> queue;
  std::vector<int> nb;
  for (std::size_t i = 0; i < loops->size(); ++i) {
    const auto& loop = (*loops)[i];
    if (static_cast<int>(i) == outer || loop.size() < 2) continue;
    for (std::size_t k = 0; k + 1 < loop.size(); ++k) {
      const int e = mesh.FindEdge(loop[k], loop[k + 1]);
      if (e < 0) continue;
      for (int f : edgeFaces[e])
        if (!marked[f]) {
          faces.push_back(f);
          marked[f] = 1;
          queue.push_back(f);
        }
    }
    while (!queue.empty()) {
      const int f = queue.front();
      queue.pop_front();
      mesh.GetFaceNeighbours(f, nb);
      for (int g : nb)
        if (!marked[g]) {
          faces.push_back(g);
          marked[g] = 1;
          queue.push_back(g);
        }
    }
  }
  return outer;
}

void ShortcutLoopCorners(const Mesh& mesh, std::vector<int>& loop) {
  if (loop.size() < 3) return;
  if (loop.front() != loop.back()) loop.push_back(loop.front());
  std::size_t i = 0;
  while (i + 1 < loop.size() - 1) {
    const int prev = i == 0 ? loop[loop.size() - 2] : loop[i - 1];
    const int next = loop[i + 1];
    // After an erase i stays, so the vertex that slides into its place is tested against the same
    // prev.
    if (mesh.FindEdge(prev, next) >= 0) loop.erase(loop.begin() + static_cast<long>(i));
    else ++i;
  }
}

void SmoothOpenBorders(Mesh& mesh, int untilSmooth, int passCount) {
  mesh.BuildAdjacency(false, false);
  const auto& edgeFaces = mesh.GetEdgeFaces();
  std::vector<int> open;
  for (std::size_t e = 0; e < edgeFaces.size(); ++e)
    if (edgeFaces[e].size() <= 1) open.push_back(static_cast<int>(e));
  if (open.empty()) return;
  std::vector<std::vector<int>> chains;
  BuildEdgeChains(mesh, open, chains, 1);
  std::vector<V3>& verts = mesh.GetVertices();
  // Only the low byte counts: 256 selects the passCount branch.
  const bool smooth = (untilSmooth & 0xff) != 0;
  if (smooth) {
    for (const auto& c : chains) {
      if (c.size() < 4) continue;
      // Each corner is measured just before it moves, so even a smooth chain gets one pass.
      for (int pass = 0; pass < kMaxSmoothPasses; ++pass)
        if (!(SmoothPass(verts, c) > kSharpCorner)) break;
    }
  } else {
    for (int pass = 0; pass < passCount; ++pass)
      for (const auto& c : chains)
        if (c.size() >= 4) SmoothPass(verts, c);
  }
  mesh.InvalidateGeometry();
}

}  // namespace core
