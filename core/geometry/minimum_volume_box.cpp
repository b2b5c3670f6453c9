#include "core/geometry/minimum_volume_box.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/geometry/convex_hull.h"
#include "core/io/convex_hull_2d.h"
#include "core/math/geometry_helpers.h"

namespace core {
namespace {

constexpr double kTiny = kDegenerateLength;

_Vector2<double> Project(const _Vector2<double>& p, const _Vector2<double>& a, const _Vector2<double>& U) {
  return a + U * (p - a).Dot(U);
}

_Vector2<double> UnitOrRaw(_Vector2<double> d) {
  d.Normalize();
  return d;
}

}  // namespace

double CaliperRectangle(const std::vector<_Vector2<double>>& P, const int32_t s[4], const _Vector2<double>& U,
                        std::vector<_Vector2<double>>& corners) {
  corners.resize(4);
  corners[0] = s[0] == s[3] ? P[s[0]] : Project(P[s[0]], P[s[3]], U);
  corners[1] = s[0] == s[1] ? P[s[0]] : Project(P[s[0]], P[s[1]], U);
  corners[2] = s[2] == s[1] ? P[s[2]] : Project(P[s[2]], P[s[1]], U);
  corners[3] = s[2] == s[3] ? P[s[2]] : Project(P[s[2]], P[s[3]], U);
  return (corners[0] - corners[1]).Length() * (corners[1] - corners[2]).Length();
}

void MinimumAreaRectangle2D(const std::vector<_Vector2<double>>& points, std::vector<_Vector2<double>>& rectangle,
                            const std::vector<int32_t>* hull) {
  if (points.size() < 4) return;
  // The walk needs a clockwise polygon; its orientation is taken from the
  // polygon's own signed area, which does not depend on which points come first.
  std::vector<_Vector2<double>> poly;
  if (hull && hull->size() >= 3) {
    for (int32_t i : *hull) poly.push_back(points[i]);
  } else {
    poly = points;
  }
  double area2 = 0.0;
  for (size_t i = 0; i < poly.size(); ++i) area2 += poly[i].Cross(poly[(i + 1) % poly.size()]);
  if (area2 > 0.0) std::reverse(poly.begin(), poly.end());
  const int32_t n = static_cast<int32_t>(poly.size());

  int32_t support[4] = {0, 0, 0, 0};
  for (int32_t i = 1; i < n; ++i) {
    if (poly[i].x >= poly[support[0]].x) support[0] = i;
    if (poly[i].y < poly[support[1]].y) support[1] = i;
    if (poly[i].x < poly[support[2]].x) support[2] = i;
    if (poly[i].y >= poly[support[3]].y) support[3] = i;
  }
  int32_t next[4];
  _Vector2<double> edge[4];
  std::vector<uint8_t> visited(n, 0);
  for (int c = 0; c < 4; ++c) {
    next[c] = (support[c] + 1) % n;
    edge[c] = UnitOrRaw(poly[next[c]] - poly[support[c]]);
    visited[support[c]] = 1;
  }
  _Vector2<double> U(1, 0), V(0, 1);
  double best = CaliperRectangle(poly, support, U, rectangle);
  if (best < kTiny) best = DBL_MAX;
  std::vector<_Vector2<double>> scratch;
  // Every step moves one support forward; a closed polygon is done after at
  // most four turns, the bound only guards against non-simple input.
  for (int64_t guard = 0; guard < 4 * static_cast<int64_t>(n) + 8; ++guard) {
    double score[4] = {std::fabs(edge[0].Dot(V)), std::fabs(edge[1].Dot(U)), std::fabs(edge[2].Dot(V)),
                       std::fabs(edge[3].Dot(U))};
    int chosen = 0;
    for (int c = 1; c < 4; ++c)
      if (score[c] > score[chosen]) chosen = c;
    const int start = chosen;
    bool allShared = false;
    while (support[chosen] == support[(chosen + 1) % 4]) {
      chosen = (chosen + 1) % 4;
      if (chosen == start) {
        allShared = true;
        break;
      }
    }
    if (allShared) break;
    const _Vector2<double> e = edge[chosen];
    if (chosen == 0 || chosen == 2) {
      U = _Vector2<double>(-e.y, e.x);
      V = e;
    } else {
      U = e;
      V = _Vector2<double>(-e.y, e.x);
    }
    support[chosen] = next[chosen];
    next[chosen] = (next[chosen] + 1) % n;
    edge[chosen] = UnitOrRaw(poly[next[chosen]] - poly[support[chosen]]);
    double area = CaliperRectangle(poly, support, U, scratch);
    if (area < best && area > kTiny) {
      rectangle.swap(scratch);
      best = area;
    }
    if (!visited[support[chosen]]) {
      visited[support[chosen]] = 1;
      continue;
    }
    if (visited[next[0]] && visited[next[1]] && visited[next[2]] && visited[next[3]]) break;
  }
}

void MinimumAreaRectangle2D(const std::vector<_Vector2<double>>& points, std::vector<_Vector2<double>>& rectangle) {
  std::vector<int32_t> hull = core_io::ConvexHull2D(points.empty() ? nullptr : &points.front().x, points.size());
  if (hull.size() < 3) hull.clear();
  MinimumAreaRectangle2D(points, rectangle, &hull);
}

bool BoxFrameForAxis(_Matrix4<double>& frame, BoxCandidate& candidate, std::vector<_Vector2<double>>& projected,
                     std::vector<_Vector2<double>>& rectangle, std::vector<uint8_t>& visited, const Mesh& hull) {
  const _Matrix4<double> R1 = RotationBetweenVectors(candidate.u, _Vector3<double>(0, 0, 1));
  const _Vector3<double> row2(R1(2, 0), R1(2, 1), R1(2, 2));
  std::fill(visited.begin(), visited.end(), 0);
  projected.clear();
  const auto& normals = hull.GetFaceNormals();
  const size_t faceCount = hull.GetFaceCount();
  for (size_t f = 0; f < faceCount && f < normals.size(); ++f) {
    if (normals[f].Dot(row2) <= 0.0) continue;
    for (int k = 0; k < 3; ++k) {
      int32_t v = hull.GetFaceVertex(f, k);
      if (visited[v]) continue;
      visited[v] = 1;
      _Vector3<double> r = R1.TransformDirection(hull.GetVertex(v));
      projected.emplace_back(r.x, r.y);
    }
  }
  if (projected.size() < 4) return false;
  std::vector<int32_t> hull2 = core_io::ConvexHull2D(&projected.front().x, projected.size());
  if (hull2.size() < 3) return false;
  rectangle.clear();
  MinimumAreaRectangle2D(projected, rectangle, &hull2);
  if (rectangle.size() != 4) return false;
  _Vector2<double> d = rectangle[1] - rectangle[0];
  d.Normalize();
  candidate.w = R1.Transposed().TransformDirection(_Vector3<double>(d.x, d.y, 0));
  const _Matrix4<double> R2 = RotationBetweenVectors(_Vector3<double>(d.x, d.y, 0), _Vector3<double>(1, 0, 0));
  frame = R2 * R1;
  return true;
}

void MinimumVolumeBox(const std::vector<_Vector3<double>>& points, BoundingBox& box, _Matrix4<double>& matrix) {
  Mesh hull;
  ConvexHullMesh(points, hull);
  // A closed hull of V vertices has 2 V - 4 faces; a flat one (an open fan of
  // V - 2) bounds no box.
  if (hull.GetFaceCount() == 0 || hull.GetFaceCount() != 2 * static_cast<size_t>(hull.GetVertexCount()) - 4) return;
  hull.BuildAdjacency(false, false);
  hull.ComputeFaceNormals(false, false);

  double bestVolume = DBL_MAX;
  _Vector3<double> b, a;  // best u and w
  std::vector<BoxCandidate> evaluated, deferred;
  std::vector<uint8_t> visited(hull.GetVertexCount(), 0);
  std::vector<_Vector2<double>> projected, rectangle;

  auto evaluate = [&](BoxCandidate& c) -> bool {
    _Matrix4<double> M;
    if (!BoxFrameForAxis(M, c, projected, rectangle, visited, hull)) return false;
    BoundingBox bb = hull.GetBoundingBox(M);
    double volume = (bb.max.z - bb.min.z) * (bb.max.x - bb.min.x) * (bb.max.y - bb.min.y);
    if (volume < bestVolume) {
      box = bb;
      matrix = _Matrix4<double>::Inverse(M);
      bestVolume = volume;
      b = c.u;
      a = c.w;
    }
    return true;
  };

  for (const auto& e : hull.GetEdges()) {
    _Vector3<double> d = hull.GetVertex(e.first) - hull.GetVertex(e.second);
    double len = d.Length();
    if (len < kTiny) continue;
    BoxCandidate c{d / len, {}};
    double x = std::fabs(a.Dot(c.u)), y = std::fabs(b.Dot(c.u));
    double hi = std::max(x, y), lo = std::min(x, y);
    bool now = hi < 0.01 || (hi > 0.99 && lo < 0.01);
    if (!now) {
      bool defer = false;
      for (const auto& r : evaluated) {
        double p = std::fabs(r.w.Dot(c.u)), q = std::fabs(r.u.Dot(c.u));
        double rh = std::max(p, q), rl = std::min(p, q);
        if (rh < 0.05 || (rh > 0.95 && rl < 0.05)) {
          defer = true;
          break;
        }
      }
      if (defer) {
        deferred.push_back(c);
        continue;
      }
    }
    // A candidate without a rectangle of its own is skipped.
    if (evaluate(c)) evaluated.push_back(c);
  }
  for (auto& c : deferred) {
    double x = std::fabs(a.Dot(c.u)), y = std::fabs(b.Dot(c.u));
    double hi = std::max(x, y), lo = std::min(x, y);
    if (hi < 0.05 || (lo < 0.05 && hi > 0.95)) evaluate(c);
  }
}

void MinimumVolumeBox(const Mesh& mesh, BoundingBox& box, _Matrix4<double>& matrix) {
  MinimumVolumeBox(mesh.GetVertices(), box, matrix);
}

}  // namespace core
