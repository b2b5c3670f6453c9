/*
 * Triangulates planar loops by cutting ears in 2D; 3D loops are first rotated so that the normal
 * points along +z, then x and y are kept. One pass loop serves two uses: EarClipLoopIntoMesh adds
 * vertices and faces to a mesh, while the EarClipFill functions touch no mesh, can also test
 * against obstacles, and report the area and, on failure, the uncut rest. Loops must run
 * counter-clockwise with the normal towards the viewer, since only corners with positive area are
 * cut.
 */
#include "core/geometry/ear_clip_fill.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/math/geometry_helpers.h"

namespace core {
namespace {

using P2 = _Vector2<double>;

_Matrix4<double> PlaneRotation(const _Vector3<double>& normal) {
  // For a normal along -z the cross product with +z vanishes and gives no rotation axis, so a
  // fixed half turn about x is used; it flips y and z.
  if (normal.z <= -1.0) {
    const double s = 9.338119874842788e-14;
    _Matrix4<double> r;
    r(1, 1) = -1;
    r(1, 2) = -s;
    r(2, 1) = s;
    r(2, 2) = -1;
    return r;
  }
  return RotationBetweenVectors(normal, _Vector3<double>(0, 0, 1));
}

std::vector<P2> Rotated(const std::vector<_Vector3<double>>& pts, const _Matrix4<double>& r) {
  std::vector<P2> out;
  out.reserve(pts.size());
  for (const auto& p : pts) {
    _Vector3<double> q = r.TransformDirection(p);
    out.emplace_back(q.x, q.y);
  }
  return out;
}

// Twice the signed area: (0,0), (1,0), (0,1) gives 1, and the reverse order gives -1.
double Cross3(const P2& a, const P2& b, const P2& c) { return (b - a).Cross(c - a); }

bool InsideTriangle(const P2& p, const P2& a, const P2& b, const P2& c) {
  const P2* v[3] = {&a, &b, &c};
  bool inside = false;
  for (int k = 0; k < 3; ++k) {
    const P2& s = *v[k];
    const P2& t = *v[(k + 1) % 3];
    // Even-odd rule. The two y tests differ only if the side is not horizontal, so the division
    // never meets zero. Border points fall either way: in (0,0), (1,0), (0,1) the first corner
    // counts as inside, the second does not.
    if ((s.y > p.y) != (t.y > p.y) && p.x < s.x + (p.y - s.y) * (t.x - s.x) / (t.y - s.y)) inside = !inside;
  }
  return inside;
}

bool Meets(const P2& a, const P2& b, const P2& c, const P2& d) {
  P2 out;
  return SegmentIntersection2D(a, b, c, d, out);
}

bool AtCorner(const P2& q, const P2& a, const P2& b, const P2& c) {
  const double eps = 2.2250738585072014e-308;
  return (q - a).SquaredLength() <= eps || (q - b).SquaredLength() <= eps || (q - c).SquaredLength() <= eps;
}

// Obstacle loop test for the ear (a, b, c) = (prev, cur, next).
bool BlockedBy(const std::vector<P2>& q, const P2& a, const P2& b, const P2& c) {
  const size_t m = q.size();
  for (size_t i = 0; i < m; ++i) {
    const P2& qk = q[(i + m - 1) % m];
    const P2& qi = q[i];
    // A side with an end on an ear corner is passed over, so an obstacle may touch the loop at a
    // shared vertex.
    if (AtCorner(qk, a, b, c)) continue;
    if (InsideTriangle(qk, a, b, c)) return true;
    if (AtCorner(qi, a, b, c)) continue;
    if (InsideTriangle(qi, a, b, c)) return true;
    if (Meets(qk, qi, a, c) || Meets(qk, qi, b, c) || Meets(qk, qi, a, b)) return true;
  }
  return false;
}

struct FillInput {
  const std::vector<P2>* loop2d;           // by working-list entry minus base
  uint32_t base = 0;
  bool testForm = false;
  const std::vector<P2>* obstacle = nullptr;
  const std::vector<std::vector<P2>>* lines = nullptr;
};

// One shared pass loop. `clip` receives each ear (prev, cur, next entries) and
// its doubled signed area c.
template <typename Clip>
bool RunPasses(std::vector<uint32_t>& L, const FillInput& in, Clip clip, std::vector<uint32_t>* leftover) {
  const std::vector<P2>& pts = *in.loop2d;
  auto P = [&](uint32_t entry) -> const P2& { return pts[entry - in.base]; };
  const size_t n = pts.size();
  while (L.size() > 2) {
    RotateLoopStart(L, pts, in.base);
    const size_t m = L.size();
    // N collects the entries that stay. The last entry always stays and serves as the first prev:
    // for a square 0, 1, 2, 3 the pass cuts (3, 0, 1) and (3, 1, 2), then next == prev leaves N =
    // {3}.
    std::vector<uint32_t> N{L[m - 1]};
    size_t prev = m - 1;
    for (size_t cur = 0; cur + 1 < m; ++cur) {
      const size_t next = cur + 1;
      if (next == prev) continue;
      const P2& a = P(L[prev]);
      const P2& b = P(L[cur]);
      const P2& c = P(L[next]);
      const double cr = Cross3(a, b, c);
      bool ear = cr > 0;
      if (ear && in.testForm) {
        // The diagonal must meet none of the loop's own edges.
        for (size_t j = 0; j < n && ear; ++j) {
          const size_t j0 = (j + n - 1) % n;
          const uint32_t e0 = static_cast<uint32_t>(j0) + in.base, e1 = static_cast<uint32_t>(j) + in.base;
          // Sides that share an end with the diagonal would meet it there in any case.
          if (e0 == L[prev] || e1 == L[prev] || e0 == L[next] || e1 == L[next]) continue;
          if (Meets(a, c, pts[j0], pts[j])) ear = false;
        }
      }
      if (ear) {
        // Checks L as it was at the start of the pass, so entries cut earlier in this pass can
        // still block.
        for (size_t k = 0; k < m && ear; ++k) {
          if (k == prev || k == cur || k == cur + 1) continue;
          if (InsideTriangle(P(L[k]), a, b, c)) ear = false;
        }
      }
      if (ear && in.testForm && in.obstacle && BlockedBy(*in.obstacle, a, b, c)) ear = false;
      if (ear && in.testForm && in.lines)
        for (const auto& line : *in.lines)
          if (ear && BlockedBy(line, a, b, c)) ear = false;
      if (!ear) {
        N.push_back(L[cur]);
        prev = cur;
        continue;
      }
      clip(L[prev], L[cur], L[next], cr);
    }
    // A pass that cuts nothing would repeat forever, so the fill gives up here. Ears already
    // handed to clip are not undone.
    if (N.size() == L.size()) {
      if (leftover) *leftover = std::move(N);
      return false;
    }
    L.swap(N);
  }
  return true;
}

bool FillTest(const std::vector<P2>& loop, const std::vector<P2>* obstacle, std::vector<uint32_t>* leftover,
              const std::vector<std::vector<P2>>* lines, double* area) {
  if (loop.size() < 3) return false;
  if (area) *area = 0.0;
  std::vector<uint32_t> L(loop.size());
  for (size_t i = 0; i < L.size(); ++i) L[i] = static_cast<uint32_t>(i);
  FillInput in;
  in.loop2d = &loop;
  in.testForm = true;
  in.obstacle = obstacle;
  in.lines = lines;
  return RunPasses(
      L, in, [&](uint32_t, uint32_t, uint32_t, double c) {
        // After a failure the area holds the sum of the ears cut so far.
        if (area) *area += c / 2;
      },
      leftover);
}

}  // namespace

// Brings the first exactly collinear triple to the front: with five entries and the triple ending
// at position 3, start is 1, and entries 1, 2, 3 come first. If the triple ends at position 0, the
// last non-collinear triple that does not wrap round becomes the start; with none, the list stays
// as it is.
void RotateLoopStart(std::vector<uint32_t>& list, const std::vector<P2>& points, uint32_t indexBase) {
  const size_t n = list.size();
  if (n < 3) return;
  auto P = [&](size_t pos) -> const P2& { return points[list[pos] - indexBase]; };
  auto t = [&](size_t a, size_t b, size_t c) { return Cross3(P(a), P(b), P(c)); };
  size_t stop = n;
  for (size_t j = 0; j < n; ++j) {
    if (t((j + n - 2) % n, (j + n - 1) % n, j) == 0.0) {
      stop = j;
      break;
    }
  }
  if (stop == n) return;
  size_t start = 0;
  if (stop >= 1) {
    start = (stop + n - 2) % n;
  } else {
    bool found = false;
    for (size_t k = n - 2; k-- > 0;) {
      const double v = t(k, k + 1, k + 2);
      if (!(v == 0.0)) {
        start = k;
        found = true;
        break;
      }
    }
    if (!found) return;
  }
  if (start > 0) std::rotate(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(start), list.end());
}

// vertexCounter must equal the mesh's vertex count on entry, because the faces use it as the index
// of the vertices added here. It advances by the loop size even when the result is false, and
// faces cut before a failure stay in the mesh.
bool EarClipLoopIntoMesh(Mesh& mesh, const std::vector<_Vector3<double>>& loop, const _Vector3<double>& normal,
                         uint32_t& vertexCounter) {
  if (loop.size() <= 2) return false;
  const std::vector<P2> pts = Rotated(loop, PlaneRotation(normal));
  std::vector<uint32_t> L;
  const uint32_t base = vertexCounter;
  for (const auto& p : loop) {
    mesh.AddVertex(p);
    L.push_back(vertexCounter++);
  }
  FillInput in;
  in.loop2d = &pts;
  in.base = base;
  return RunPasses(
      L, in, [&](uint32_t a, uint32_t b, uint32_t c, double) {
        mesh.AddFace(static_cast<int32_t>(a), static_cast<int32_t>(b), static_cast<int32_t>(c));
        mesh.AddFaceNormal(normal);
      },
      nullptr);
}

bool EarClipFill3D(const std::vector<_Vector3<double>>& loop, const _Vector3<double>& normal,
                   const std::vector<_Vector3<double>>* obstacle, std::vector<uint32_t>* leftover,
                   const std::vector<std::vector<_Vector3<double>>>* obstacleLines, double* area) {
  if (loop.size() < 3) return false;
  const _Matrix4<double> r = PlaneRotation(normal);
  std::vector<P2> obstacle2;
  std::vector<std::vector<P2>> lines2;
  // The loop's own rotation puts obstacles in the same frame; dropping z projects them onto its
  // plane.
  if (obstacle) obstacle2 = Rotated(*obstacle, r);
  if (obstacleLines)
    for (const auto& l : *obstacleLines) lines2.push_back(Rotated(l, r));
  return FillTest(Rotated(loop, r), obstacle ? &obstacle2 : nullptr, leftover, obstacleLines ? &lines2 : nullptr,
                  area);
}

bool EarClipFill2D(const std::vector<P2>& loop, const std::vector<P2>* obstacle, std::vector<uint32_t>* leftover,
                   const std::vector<std::vector<P2>>* obstacleLines, double* area) {
  return FillTest(loop, obstacle, leftover, obstacleLines, area);
}

}  // namespace core
