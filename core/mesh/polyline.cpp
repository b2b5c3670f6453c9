#include "core/mesh/polyline.h"

#include <algorithm>
#include <cmath>
#include <queue>

#include "core/mesh/mesh.h"
#include "core/math/geometry_helpers.h"

namespace core {

namespace {

constexpr double kTol2D = 1e-6;
constexpr double kTwoPi = 6.2831853071794;  // the literal the system uses for a full turn

// Distance of p from the segment a-b; a zero-length segment is a point.
double ChainError(const _Vector3<double>& p, const _Vector3<double>& a, const _Vector3<double>& b) {
  if ((b - a).SquaredLength() == 0.0) return (p - a).Length();
  return PointSegmentDistance(p, a, b);
}

}  // namespace

Polyline::Polyline(const Polyline& other)
    : Entity(),
      points(other.points),
      closed(other.closed),
      userFlag(other.userFlag),
      startId(other.startId),
      endId(other.endId),
      group(other.group),
      bbox(other.bbox),
      bboxFlag(other.bboxFlag) {}

Polyline& Polyline::operator=(const Polyline& other) {
  if (this == &other) return *this;
  points = other.points;
  closed = other.closed;
  userFlag = other.userFlag;
  startId = other.startId;
  endId = other.endId;
  group = other.group;
  bbox = other.bbox;
  bboxFlag = other.bboxFlag;
  return *this;
}

void Polyline::Transform(const _Matrix4<double>& m) {
  for (Vector3& p : points) p = TransformPoint(m, p);
}

void Polyline::Clear() {
  std::vector<Vector3>().swap(points);
  closed = true;
  userFlag = false;
  startId = -1;
  endId = -1;
  group = 0;
  bboxFlag = true;
}

void Polyline::Reverse() {
  std::reverse(points.begin(), points.end());
  if (endId != -1) std::swap(startId, endId);
}

void Polyline::UpdateBoundingBox(bool force) {
  if (!force && bbox.IsValid()) return;
  bbox.Reset();
  for (const Vector3& p : points) bbox.Grow(p);
}

float Polyline::ClosingGap() const {
  return static_cast<float>((points.back() - points.front()).Length());
}

float Polyline::SignedArea2D() const {
  const std::size_t n = points.size();
  if (n < 3) return 0.0f;
  const float x0 = static_cast<float>(points[0].x), y0 = static_cast<float>(points[0].y);
  float sum = 0.0f;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const float xi = static_cast<float>(points[i].x), yi = static_cast<float>(points[i].y);
    const float xj = static_cast<float>(points[i + 1].x), yj = static_cast<float>(points[i + 1].y);
    sum += ((yj - y0) * (xi - x0) - (yi - y0) * (xj - x0)) * 0.5f;
  }
  return sum;
}

int Polyline::Orientation2D() const { return SignedArea2D() > 0.0f ? 1 : -1; }

bool Polyline::PointInPolygon2D(const Vector3& q) const {
  const std::size_t n = points.size();
  if (n == 0) return false;
  bool inside = false;
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const Vector3& pi = points[i];
    const Vector3& pj = points[j];
    const double ax = pi.x - q.x, ay = pi.y - q.y;
    const double bx = pj.x - q.x, by = pj.y - q.y;
    const double cross = ax * by - ay * bx;
    const double dot = ax * bx + ay * by;
    if (std::fabs(cross) < kTol2D && (dot < 0 || std::fabs(dot) < kTol2D)) return true;
    const bool iBelow = ay < 0 || std::fabs(ay) < kTol2D;
    const bool jAbove = by >= 0 && std::fabs(by) >= kTol2D;
    if (iBelow == jAbove) {
      const double x = pi.x + (q.y - pi.y) * (pi.x - pj.x) / (pi.y - pj.y);
      const double dx = q.x - x;
      if (dx < 0 && std::fabs(dx) >= kTol2D) inside = !inside;
    }
  }
  return inside;
}

bool Polyline::IsPointOnSegment2D(const Vector3& a, const Vector3& b, const Vector3& q) {
  const double ux = a.x - q.x, uy = a.y - q.y;
  const double vx = b.x - q.x, vy = b.y - q.y;
  const double dot = ux * vx + uy * vy;
  return std::fabs(ux * vy - uy * vx) < kTol2D && (dot < 0 || std::fabs(dot) < kTol2D);
}

float Polyline::TriangleArea2D(const Vector3& a, const Vector3& b, const Vector3& c) {
  const float ax = static_cast<float>(a.x), ay = static_cast<float>(a.y);
  const float bx = static_cast<float>(b.x), by = static_cast<float>(b.y);
  const float cx = static_cast<float>(c.x), cy = static_cast<float>(c.y);
  return ((cy - ay) * (bx - ax) - (by - ay) * (cx - ax)) * 0.5f;
}

int Polyline::Sign(double x) {
  if (std::fabs(x) < kTol2D) return 0;
  return x < 0 ? -1 : 1;
}

void Polyline::Simplify(std::size_t targetCount, std::vector<int>* kept, const std::set<int>* locked,
                        double maxError) {
  const std::size_t n = points.size();
  if (targetCount >= n) return;
  if (targetCount == 0) {
    points.clear();
    return;
  }
  std::vector<int> prev(n), next(n), version(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    prev[i] = static_cast<int>(i) - 1;
    next[i] = static_cast<int>(i) + 1;
  }
  if (closed) {
    prev[0] = static_cast<int>(n) - 1;
    next[n - 1] = 0;
  } else {
    next[n - 1] = -1;
  }

  struct Entry {
    int index;
    int version;
    double error;
  };
  auto later = [](const Entry& a, const Entry& b) { return a.error > b.error; };
  std::priority_queue<Entry, std::vector<Entry>, decltype(later)> heap(later);
  auto errorOf = [&](int i) { return ChainError(points[i], points[prev[i]], points[next[i]]); };
  auto isLocked = [&](int i) { return locked && locked->count(i) > 0; };
  // Interior points enter the heap first, then the two ends of a closed chain;
  // with equal errors this order decides which point goes first.
  auto addCandidate = [&](int i) {
    if (!isLocked(i)) heap.push({i, 0, errorOf(i)});
  };
  for (std::size_t k = 1; k + 1 < n; ++k) addCandidate(static_cast<int>(k));
  if (closed) {
    addCandidate(0);
    if (n > 1) addCandidate(static_cast<int>(n) - 1);
  }

  std::vector<bool> removed(n, false);
  std::size_t removedCount = 0;
  while (!heap.empty() && removedCount < n - targetCount) {
    const Entry top = heap.top();
    heap.pop();
    const int i = top.index;
    if (removed[i]) continue;
    if (top.version == version[i]) {
      if (top.error >= maxError) break;
      removed[i] = true;
      ++removedCount;
      version[i] = -1;
      const int p = prev[i], q = next[i];
      if (p >= 0) {
        next[p] = q;
        ++version[p];
      }
      if (q >= 0) {
        prev[q] = p;
        ++version[q];
      }
    } else {
      heap.push({i, version[i], errorOf(i)});
    }
  }

  if (kept) {
    kept->clear();
    for (std::size_t i = 0; i < n; ++i)
      if (!removed[i]) kept->push_back(static_cast<int>(i));
  }
  std::size_t w = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (!removed[i]) points[w++] = points[i];
  points.resize(w);
}

void AppendTube(Mesh& mesh, const _Vector3<double>& a, const _Vector3<double>& b, int sides, double radius,
                int32_t base) {
  _Vector3<double> d = b - a;
  d.Normalize();
  const _Vector3<double> ref =
      std::fabs(1.0 - std::fabs(d.y)) < kDegenerateLength ? _Vector3<double>(1, 0, 0) : _Vector3<double>(0, 1, 0);
  _Vector3<double> P = d.Cross(ref);
  P.Normalize();
  const _Vector3<double> Q = P.Cross(d);
  for (int i = 0; i < sides; ++i) {
    const double theta = i * kTwoPi / sides;
    const _Vector3<double> o = (P * std::cos(theta) + Q * std::sin(theta)) * radius;
    mesh.AddVertex(a + o);
    mesh.AddVertex(b + o);
  }
  const int32_t c = base;
  for (int i = 0; i + 1 < sides; ++i) {
    mesh.AddFace(c + 2 * i, c + 2 * i + 1, c + 2 * i + 2);
    mesh.AddFace(c + 2 * i + 2, c + 2 * i + 1, c + 2 * i + 3);
  }
  if (sides > 0) {
    const int i = sides - 1;
    mesh.AddFace(c + 2 * i, c + 2 * i + 1, c);
    mesh.AddFace(c, c + 2 * i + 1, c + 1);
  }
}

bool Polyline::ToTubeMesh(Mesh& mesh, int segments, double radius) const {
  if (points.empty()) return false;
  mesh.Clear();
  const std::size_t n = points.size();
  for (std::size_t k = 1; k < n; ++k)
    AppendTube(mesh, points[k - 1], points[k], segments, radius, mesh.GetVertexCount());
  if (closed) AppendTube(mesh, points[n - 1], points[0], segments, radius, mesh.GetVertexCount());
  mesh.ComputeFaceNormals(false, false);
  return true;
}

}  // namespace core
