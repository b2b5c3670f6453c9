/*
 * Combines two closed surfaces into one solid. Both operands are checked, intersected once and
 * split along the shared curves; the pieces are appended into one mesh, which is welded and then
 * repaired in two steps, first by joining close border vertices and then by splitting open edges
 * at vertices lying on them. The three public functions differ just in the operation they pass,
 * which decides the side kept of each operand and whether the second one is turned inside out. The
 * result is assigned only after the merged mesh passes its check.
 */
#include "core/repair/mesh_boolean.h"

#include <algorithm>
#include <memory>

#include "core/mesh/solid_check.h"
#include "core/repair/mesh_intersection.h"
#include "core/repair/mesh_split.h"
#include "core/io/mesh_weld.h"

namespace core {
namespace {

// Absolute distance in mesh units, not scaled to the model; the hash weld, the gap closing and the
// T-junction test share it.
constexpr double kWeldTolerance = 1.1920928955078125e-06;

// The hash weld groups points by quantised keys, so two copies of one seam
// point that straddle a quantisation step stay apart. Vertices on open edges
// are therefore joined once more by exact distance (sorted sweep on x).
void CloseSeamGaps(Mesh& m) {
  m.BuildAdjacency(false, false);
  const auto& edges = m.GetEdges();
  const auto& edgeFaces = m.GetEdgeFaces();
  std::vector<int> border;
  std::vector<char> isBorder(static_cast<std::size_t>(m.GetVertexCount()), 0);
  for (std::size_t e = 0; e < edges.size(); ++e) {
    if (edgeFaces[e].size() >= 2) continue;
    for (int v : {edges[e].first, edges[e].second})
      if (!isBorder[v]) {
        isBorder[v] = 1;
        border.push_back(v);
      }
  }
  if (border.empty()) return;
  const auto& verts = m.GetVertices();
  std::sort(border.begin(), border.end(), [&](int x, int y) { return verts[x].x < verts[y].x; });
  std::vector<int> target(verts.size());
  for (std::size_t v = 0; v < target.size(); ++v) target[v] = static_cast<int>(v);
  const double tol2 = kWeldTolerance * kWeldTolerance;
  bool changed = false;
  for (std::size_t i = 0; i < border.size(); ++i) {
    const int v = border[i];
    if (target[v] != v) continue;
    // The list is sorted on x, so the scan can stop once x alone is a tolerance away. A vertex
    // still mapped to itself when its turn comes is not remapped later, so one lookup in `target`
    // reaches the final vertex. At 0, 1e-6 and 2e-6 on x the second joins the first, while the
    // third stays apart because it is measured from the first.
    for (std::size_t j = i + 1; j < border.size() && verts[border[j]].x - verts[v].x < kWeldTolerance; ++j) {
      const int w = border[j];
      if (target[w] == w && (verts[w] - verts[v]).SquaredLength() < tol2) {
        target[w] = v;
        changed = true;
      }
    }
  }
  if (!changed) return;
  auto& faces = m.GetFaces();
  auto& normals = m.GetFaceNormals();
  std::vector<int32_t> kept;
  std::vector<_Vector3<double>> keptNormals;
  for (std::size_t f = 0; 3 * f + 2 < faces.size(); ++f) {
    const int a = target[faces[3 * f]], b = target[faces[3 * f + 1]], c = target[faces[3 * f + 2]];
    // Joined corners can collapse a face to a line or point; it is dropped, and its normal with it
    // so that both lists stay aligned.
    if (a == b || b == c || a == c) continue;
    kept.insert(kept.end(), {a, b, c});
    if (f < normals.size()) keptNormals.push_back(normals[f]);
  }
  faces.swap(kept);
  if (keptNormals.size() * 3 == faces.size()) normals.swap(keptNormals);
  // The adjacency built above refers to the old faces, so it has to go before the mesh is used
  // again; the joined-away vertices then have no face and are removed.
  m.InvalidateTopology();
  m.RemoveUnreferencedVertices();
}

// A cut curve that passes exactly through an edge of a face that carries no
// record of its own leaves that face whole while its neighbour is split at the
// curve point: a T-junction. Open edges with a border vertex lying on them
// are split at that vertex (the face becomes a fan about its opposite corner).
void SplitTJunctions(Mesh& m) {
  constexpr std::size_t kMaxBorderVertices = 20000;
  constexpr int kMaxPasses = 8;
  // A face is split along one open edge per pass, so a second open edge of it, or an edge made by
  // the split, waits for the next rebuild of the adjacency.
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    m.BuildAdjacency(false, false);
    const auto& edges = m.GetEdges();
    const auto& edgeFaces = m.GetEdgeFaces();
    std::vector<int> openEdges, border;
    std::vector<char> isBorder(static_cast<std::size_t>(m.GetVertexCount()), 0);
    for (std::size_t e = 0; e < edges.size(); ++e) {
      if (edgeFaces[e].size() != 1) continue;
      openEdges.push_back(static_cast<int>(e));
      for (int v : {edges[e].first, edges[e].second})
        if (!isBorder[v]) {
          isBorder[v] = 1;
          border.push_back(v);
        }
    }
    // The inner test tries border vertices against open edges pair by pair, so the size of the
    // border is capped; above the cap the mesh is left as it is.
    if (openEdges.empty() || border.size() > kMaxBorderVertices) return;
    const auto& verts = m.GetVertices();
    auto& faces = m.GetFaces();
    std::vector<int32_t> added;
    std::vector<_Vector3<double>> addedNormals;
    std::vector<char> replaced(m.GetFaceCount(), 0);
    for (int e : openEdges) {
      const int f = edgeFaces[e][0];
      if (replaced[f]) continue;
      // Corners in face order with the open edge as (a, b).
      int k = 0;
      for (; k < 3; ++k) {
        const int a = faces[3 * f + k], b = faces[3 * f + (k + 1) % 3];
        if (edges[e].HasVertex(a) && edges[e].HasVertex(b)) break;
      }
      if (k == 3) continue;
      const int a = faces[3 * f + k], b = faces[3 * f + (k + 1) % 3], c = faces[3 * f + (k + 2) % 3];
      const _Vector3<double> ab = verts[b] - verts[a];
      const double len2 = ab.SquaredLength();
      if (len2 <= 0) continue;
      std::vector<std::pair<double, int>> onEdge;
      for (int w : border) {
        if (w == a || w == b || w == c) continue;
        const double t = (verts[w] - verts[a]).Dot(ab) / len2;
        if (t <= 0 || t >= 1) continue;
        if ((verts[a] + ab * t - verts[w]).SquaredLength() < kWeldTolerance * kWeldTolerance)
          onEdge.emplace_back(t, w);
      }
      if (onEdge.empty()) continue;
      // Ordering by t keeps the fan from overlapping itself. With p at 0.25 and q at 0.75 the face
      // (a, b, c) becomes (a, p, c), (p, q, c) and (q, b, c), each wound like the original.
      std::sort(onEdge.begin(), onEdge.end());
      replaced[f] = 1;
      int prev = a;
      const _Vector3<double> n = f < static_cast<int>(m.GetFaceNormals().size()) ? m.GetFaceNormals()[f]
                                                                                    : _Vector3<double>();
      for (const auto& tw : onEdge) {
        added.insert(added.end(), {prev, tw.second, c});
        addedNormals.push_back(n);
        prev = tw.second;
      }
      added.insert(added.end(), {prev, b, c});
      addedNormals.push_back(n);
    }
    if (added.empty()) return;
    std::vector<int32_t> kept;
    std::vector<_Vector3<double>> keptNormals;
    const auto& normals = m.GetFaceNormals();
    for (std::size_t f = 0; f < replaced.size(); ++f) {
      if (replaced[f]) continue;
      kept.insert(kept.end(), faces.begin() + 3 * f, faces.begin() + 3 * f + 3);
      if (f < normals.size()) keptNormals.push_back(normals[f]);
    }
    kept.insert(kept.end(), added.begin(), added.end());
    keptNormals.insert(keptNormals.end(), addedNormals.begin(), addedNormals.end());
    faces.swap(kept);
    if (keptNormals.size() * 3 == faces.size()) m.GetFaceNormals().swap(keptNormals);
    m.InvalidateTopology();
  }
}

enum class BooleanOp { kUnion, kIntersection, kDifference };

// The welded result must be a solid whose volume is possible for the operation
// (within a relative 1e-6 of the bounds, which cover the rounding of the cut).
// Only an intersection or a difference may be legitimately empty.
bool ResultIsSound(const Mesh& merged, BooleanOp op, double volumeA, double volumeB) {
  const SolidCheck out = CheckSolid(merged);
  if (out.faceCount == 0) return op != BooleanOp::kUnion;
  if (!out.IsSolid()) return false;
  // Volumes 10 and 4 allow a union of 10 to 14, an intersection up to 4 and a difference of 6 to
  // 10, with bounds widened by 1.4e-5.
  const double v = out.signedVolume, tol = 1e-6 * (volumeA + volumeB);
  switch (op) {
    case BooleanOp::kUnion:
      return v >= std::max(volumeA, volumeB) - tol && v <= volumeA + volumeB + tol;
    case BooleanOp::kIntersection:
      return v <= std::min(volumeA, volumeB) + tol;
    case BooleanOp::kDifference:
      return v <= volumeA + tol && v >= volumeA - volumeB - tol;
  }
  return false;
}

bool RunBoolean(Mesh& a, Mesh& b, Mesh& result, BooleanOp op) {
  const SolidCheck inA = CheckSolid(a), inB = CheckSolid(b);
  if (!inA.IsSolid() || !inB.IsSolid()) return false;
  const int modeA = op == BooleanOp::kIntersection ? 1 : 0;
  const int modeB = op == BooleanOp::kUnion ? 0 : 1;
  FaceIntersectionLists recA, recB;
  if (!IntersectMeshes(a, b, recA, recB)) return false;
  std::shared_ptr<Mesh> partA, partB;
  const bool okA = SplitMeshAlongCurves(a, b, recA, modeA, partA);
  const bool okB = SplitMeshAlongCurves(b, a, recB, modeB, partB);
  if (!okA || !okB) return false;
  // What is left of b now bounds a hollow in a, whose outward side points into b. Swapping two
  // corners reverses the winding, and the normals are negated to match.
  if (op == BooleanOp::kDifference) {
    auto& faces = partB->GetFaces();
    auto& normals = partB->GetFaceNormals();
    for (std::size_t f = 0; 3 * f + 1 < faces.size(); ++f) {
      if (f < normals.size()) normals[f] = -normals[f];
      std::swap(faces[3 * f], faces[3 * f + 1]);
    }
    partB->InvalidateTopology();
  }
  partA->Append(*partB);
  Mesh merged;
  merged = *partA;
  core::WeldVertices(merged, core::WeldOptions(core::WeldMode::kQuantisedKeys, kWeldTolerance));
  // Joining comes before splitting: an unjoined copy of an edge's end could project just inside
  // the edge and be taken for a vertex lying on it.
  CloseSeamGaps(merged);
  SplitTJunctions(merged);
  if (!ResultIsSound(merged, op, inA.signedVolume, inB.signedVolume)) return false;
  result = merged;
  return true;
}

}  // namespace

bool MeshBooleanUnion(Mesh& a, Mesh& b, Mesh& result) { return RunBoolean(a, b, result, BooleanOp::kUnion); }
bool MeshBooleanIntersection(Mesh& a, Mesh& b, Mesh& result) {
  return RunBoolean(a, b, result, BooleanOp::kIntersection);
}
bool MeshBooleanDifference(Mesh& a, Mesh& b, Mesh& result) {
  return RunBoolean(a, b, result, BooleanOp::kDifference);
}

}  // namespace core
