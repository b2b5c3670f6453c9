#include "core/spatial/solid_point_query.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <numeric>
#include <utility>

#include "core/base/parallel.h"

namespace core {

namespace {

using V3 = _Vector3<double>;

// Faces per task of the parallel passes: fixed, so the split never depends
// on the thread count.
constexpr std::size_t kFaceChunk = 4096;
constexpr int32_t kMaxBands = 1 << 16;

// Edge u->v of a counter-clockwise projected triangle owns the point p when p
// is strictly left of it, or on its line and the edge is a "top or left" edge.
// The reversed edge of a neighbour gets the opposite verdict, so a point on a
// shared edge belongs to exactly one side.
bool EdgeOwns(double ux, double uy, double vx, double vy, double px, double py) {
  const double dx = vx - ux, dy = vy - uy;
  const double w = dx * (py - uy) - dy * (px - ux);
  if (w != 0.0) return w > 0.0;
  return dy < 0.0 || (dy == 0.0 && dx > 0.0);
}

// Squared distance from p to triangle abc.
double SquaredDistanceToTriangle(const V3& p, const V3& a, const V3& b, const V3& c) {
  const V3 ab = b - a, ac = c - a, n = ab.Cross(ac);
  const double nn = n.Dot(n);
  if (nn > 0) {
    const V3 ap = p - a;
    const double u = ap.Cross(ac).Dot(n) / nn, w = ab.Cross(ap).Dot(n) / nn;
    if (u >= 0 && w >= 0 && u + w <= 1) {
      const double h = ap.Dot(n);
      return h * h / nn;
    }
  }
  auto toSegment = [&](const V3& s, const V3& t) {
    const V3 d = t - s;
    const double len = d.Dot(d);
    const double k = len > 0 ? std::clamp((p - s).Dot(d) / len, 0.0, 1.0) : 0.0;
    const V3 e = s + d * k - p;
    return e.Dot(e);
  };
  return std::min({toSegment(a, b), toSegment(b, c), toSegment(c, a)});
}

bool Finite(const V3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The finite points in bands of y, sorted by x (then index) within a band.
// A face whose y range is [ylo, yhi] needs only the bands from Band(ylo) to
// Band(yhi): Band is monotone, so no point inside the range is missed.
class PointBands {
 public:
  // `span` is the typical y extent of a face: bands about that wide keep
  // both the bands per face and the points per band and x range small.
  PointBands(const std::vector<V3>& points, double span) {
    for (std::size_t i = 0; i < points.size(); ++i)
      if (Finite(points[i])) order_.push_back(i);
    if (order_.empty()) return;
    double ylo = HUGE_VAL, yhi = -HUGE_VAL;
    for (std::size_t i : order_) {
      ylo = std::min(ylo, points[i].y);
      yhi = std::max(yhi, points[i].y);
    }
    y0_ = ylo;
    const double wanted = std::ceil((yhi - ylo) / std::max(span, 1e-9));
    const double most = static_cast<double>(std::min<std::size_t>(kMaxBands, std::max<std::size_t>(1, order_.size() / 4)));
    bands_ = static_cast<int32_t>(std::clamp(std::isfinite(wanted) ? wanted : most, 1.0, most));
    width_ = bands_ > 1 ? (yhi - ylo) / bands_ : 1.0;
    std::vector<int32_t> band(points.size(), 0);
    for (std::size_t i : order_) band[i] = Band(points[i].y);
    std::sort(order_.begin(), order_.end(), [&](std::size_t i, std::size_t j) {
      if (band[i] != band[j]) return band[i] < band[j];
      return points[i].x < points[j].x || (points[i].x == points[j].x && i < j);
    });
    start_.assign(static_cast<std::size_t>(bands_) + 1, 0);
    for (std::size_t i : order_) ++start_[static_cast<std::size_t>(band[i]) + 1];
    for (int32_t b = 0; b < bands_; ++b) start_[b + 1] += start_[b];
    xs_.resize(order_.size());
    for (std::size_t k = 0; k < order_.size(); ++k) xs_[k] = points[order_[k]].x;
  }

  bool Empty() const { return order_.empty(); }

  // Calls visit(point index) for every point with xlo <= x <= xhi in the
  // bands that [ylo, yhi] meets; the caller checks y itself.
  template <typename Visit>
  void ForEach(double xlo, double xhi, double ylo, double yhi, Visit&& visit) const {
    if (order_.empty() || !(ylo <= yhi)) return;
    const int32_t last = Band(yhi);
    for (int32_t b = Band(ylo); b <= last; ++b) {
      const auto begin = xs_.begin() + static_cast<std::ptrdiff_t>(start_[b]);
      const auto end = xs_.begin() + static_cast<std::ptrdiff_t>(start_[b + 1]);
      for (auto it = std::lower_bound(begin, end, xlo); it != end && *it <= xhi; ++it)
        visit(order_[static_cast<std::size_t>(it - xs_.begin())]);
    }
  }

 private:
  int32_t Band(double y) const {
    const double t = std::floor((y - y0_) / width_);
    if (!(t > 0)) return 0;
    return t >= bands_ - 1 ? bands_ - 1 : static_cast<int32_t>(t);
  }

  std::vector<std::size_t> order_;
  std::vector<double> xs_;
  std::vector<std::size_t> start_;
  double y0_ = 0, width_ = 1;
  int32_t bands_ = 1;
};

// The faces of one query: corner indices into the vertices, three per face.
struct Faces {
  const std::vector<V3>& v;
  const int32_t* corners;
  const uint32_t* index;  // null: the faces in corner order
  std::size_t count;
  const V3& Corner(std::size_t face, int k) const {
    const std::size_t f = index ? std::size_t{index[face]} : face;
    return v[static_cast<std::size_t>(corners[3 * f + static_cast<std::size_t>(k)])];
  }
};

// Mean y extent of the faces (of an even sample of at most 4096 of them),
// widened by `pad` on both sides.
double MeanFaceSpan(const Faces& faces, double pad) {
  if (faces.count == 0) return 1.0;
  const std::size_t step = std::max<std::size_t>(1, faces.count / 4096);
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t f = 0; f < faces.count; f += step, ++n) {
    const double a = faces.Corner(f, 0).y, b = faces.Corner(f, 1).y, c = faces.Corner(f, 2).y;
    const double span = std::max({a, b, c}) - std::min({a, b, c});
    if (std::isfinite(span)) sum += span;
  }
  return sum / static_cast<double>(n) + 2 * pad;
}

std::vector<int> Winding(const Faces& faces, const std::vector<V3>& points, const PointBands& bands) {
  std::vector<int> winding(points.size(), 0);
  if (bands.Empty()) return winding;
  // Each chunk of faces lists its crossings (point, +1 or -1); the integer
  // sums afterwards do not depend on the order.
  std::vector<std::vector<std::pair<std::size_t, int>>> crossings((faces.count + kFaceChunk - 1) / kFaceChunk);
  ForEachChunk(faces.count, kFaceChunk, [&](std::size_t first, std::size_t end, std::size_t chunk) {
    std::vector<std::pair<std::size_t, int>>& out = crossings[chunk];
    for (std::size_t f = first; f < end; ++f) {
      V3 a = faces.Corner(f, 0), b = faces.Corner(f, 1), c = faces.Corner(f, 2);
      const double area2 = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
      if (area2 == 0.0) continue;  // vertical: no area in projection
      const int sign = area2 > 0.0 ? 1 : -1;
      if (sign < 0) std::swap(b, c);
      const double xlo = std::min({a.x, b.x, c.x}), xhi = std::max({a.x, b.x, c.x});
      const double ylo = std::min({a.y, b.y, c.y}), yhi = std::max({a.y, b.y, c.y});
      // Plane of the face: z = a.z + gx (x - a.x) + gy (y - a.y).
      const V3 n = (b - a).Cross(c - a);
      bands.ForEach(xlo, xhi, ylo, yhi, [&](std::size_t q) {
        const V3& p = points[q];
        if (p.y < ylo || p.y > yhi) return;
        if (!EdgeOwns(a.x, a.y, b.x, b.y, p.x, p.y) || !EdgeOwns(b.x, b.y, c.x, c.y, p.x, p.y) ||
            !EdgeOwns(c.x, c.y, a.x, a.y, p.x, p.y))
          return;
        const double zFace = a.z - (n.x * (p.x - a.x) + n.y * (p.y - a.y)) / n.z;
        if (zFace > p.z) out.emplace_back(q, sign);
      });
    }
  });
  for (const auto& list : crossings)
    for (const auto& [point, sign] : list) winding[point] += sign;
  return winding;
}

}  // namespace

std::vector<int> WindingNumbersAlongZ(const Mesh& mesh, const std::vector<V3>& points) {
  const Faces faces{mesh.GetVertices(), mesh.GetFaces().data(), nullptr, mesh.GetFaces().size() / 3};
  return Winding(faces, points, PointBands(points, MeanFaceSpan(faces, 0)));
}

std::vector<uint8_t> InsideOrNear(const Mesh& mesh, const std::vector<V3>& points, double touch) {
  return InsideOrNear(mesh.GetVertices(), mesh.GetFaces().data(), nullptr, mesh.GetFaces().size() / 3, points, touch);
}

std::vector<uint8_t> InsideOrNear(const std::vector<V3>& vertices, const int32_t* corners, const uint32_t* faceIndex,
                                  std::size_t faceCount, const std::vector<V3>& points, double touch) {
  std::vector<uint8_t> result(points.size(), 0);
  if (points.empty() || faceCount == 0) return result;
  const Faces faces{vertices, corners, faceIndex, faceCount};
  const PointBands bands(points, MeanFaceSpan(faces, touch));
  if (bands.Empty()) return result;
  const double touch2 = touch * touch;
  // A point once found on the surface needs no further face; the chunks only
  // ever set the flag, so relaxed atomics suffice.
  std::unique_ptr<std::atomic<uint8_t>[]> near(new std::atomic<uint8_t>[points.size()]());
  ForEachChunk(faceCount, kFaceChunk, [&](std::size_t first, std::size_t end, std::size_t) {
    for (std::size_t f = first; f < end; ++f) {
      const V3 &a = faces.Corner(f, 0), &b = faces.Corner(f, 1), &c = faces.Corner(f, 2);
      const double xlo = std::min({a.x, b.x, c.x}) - touch, xhi = std::max({a.x, b.x, c.x}) + touch;
      const double ylo = std::min({a.y, b.y, c.y}) - touch, yhi = std::max({a.y, b.y, c.y}) + touch;
      const double zlo = std::min({a.z, b.z, c.z}) - touch, zhi = std::max({a.z, b.z, c.z}) + touch;
      bands.ForEach(xlo, xhi, ylo, yhi, [&](std::size_t q) {
        const V3& p = points[q];
        if (p.y < ylo || p.y > yhi || p.z < zlo || p.z > zhi || near[q].load(std::memory_order_relaxed)) return;
        if (SquaredDistanceToTriangle(p, a, b, c) <= touch2) near[q].store(1, std::memory_order_relaxed);
      });
    }
  });
  // Only the points off the surface need the (costlier) inside test.
  std::vector<V3> rest;
  std::vector<std::size_t> restIndex;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (near[i].load(std::memory_order_relaxed)) {
      result[i] = 1;
    } else if (Finite(points[i])) {
      rest.push_back(points[i]);
      restIndex.push_back(i);
    }
  }
  const std::vector<int> winding = Winding(faces, rest, PointBands(rest, MeanFaceSpan(faces, 0)));
  for (std::size_t i = 0; i < rest.size(); ++i)
    if (winding[i] != 0) result[restIndex[i]] = 1;
  return result;
}

}  // namespace core
