// Enhancement points around support features: loop offsetting and
// resampling, boundary pixel tracing, and the boundary and ring samplers.
#include <deque>

#include <polyclipping/clipper.hpp>

#include "render/voxel_line.h"
#include "printing/support/points/support_area.h"
#include "printing/support/points/support_internal.h"

namespace printing {

namespace {

using Chain = std::vector<int64_t>;

int64_t Pack(int32_t x, int32_t y) {
  return static_cast<int64_t>(static_cast<uint32_t>(x)) | (static_cast<int64_t>(y) << 32);
}
int32_t PixelX(int64_t p) { return static_cast<int32_t>(static_cast<uint32_t>(p & 0xffffffff)); }
int32_t PixelY(int64_t p) { return static_cast<int32_t>(p >> 32); }

bool AnySet(const core::Image& im) {
  for (int y = 0; y < im.GetHeight(); ++y)
    for (int x = 0; x < im.GetWidth(); ++x)
      if (*im.At(x, y) != 0) return true;
  return false;
}

// True when some non-zero pixel has all eight neighbours inside the image and
// non-zero: exactly when an erosion by one pixel leaves anything.
bool AnyInterior(const core::Image& im) {
  const int W = im.GetWidth(), H = im.GetHeight();
  for (int y = 1; y + 1 < H; ++y) {
    const unsigned char* up = im.At(0, y - 1);
    const unsigned char* row = im.At(0, y);
    const unsigned char* down = im.At(0, y + 1);
    const int c = im.GetChannels();
    // Run of consecutive columns whose three pixels are all set.
    int run = 0;
    for (int x = 0; x < W; ++x) {
      const std::size_t k = static_cast<std::size_t>(x) * c;
      run = up[k] && row[k] && down[k] ? run + 1 : 0;
      if (run >= 3) return true;
    }
  }
  return false;
}

// Grows a region at least three pixels thick by one pixel; returns the
// radius used (0 or 1) so the caller can shrink by the same amount.
int CloseForTracing(core::Image& image) {
  const int closing = AnyInterior(image) ? 1 : 0;
  image.OffsetRegion(closing, false);
  return closing;
}

// The image's set pixels and its set boundary pixels (a set pixel on the image
// border or with a zero 4-neighbour) as 0/1 bytes in column-major order with a
// zero border of one pixel: (x, y) is at (x + 1) * (H + 2) + y + 1, so the
// column scans of the tracers read memory in order and neighbours need no
// bounds tests.
struct ColumnMasks {
  std::size_t stride = 0;  // H + 2
  std::vector<unsigned char> set, boundary;

  explicit ColumnMasks(const core::Image& im) {
    const int W = im.GetWidth(), H = im.GetHeight();
    stride = static_cast<std::size_t>(H) + 2;
    const std::size_t n = (static_cast<std::size_t>(W) + 2) * stride;
    set.assign(n, 0);
    boundary.assign(n, 0);
    for (int y = 0; y < H; ++y) {
      const unsigned char* row = im.At(0, y);
      const int c = im.GetChannels();
      for (int x = 0; x < W; ++x) set[Index(x, y)] = row[static_cast<std::size_t>(x) * c] != 0;
    }
    for (int x = 0; x < W; ++x) {
      const std::size_t column = Index(x, 0);
      const bool edgeColumn = x == 0 || x == W - 1;
      for (int y = 0; y < H; ++y) {
        const std::size_t i = column + static_cast<std::size_t>(y);
        if (!set[i]) continue;
        boundary[i] = edgeColumn || y == 0 || y == H - 1 || !set[i - 1] || !set[i + 1] || !set[i - stride] ||
                      !set[i + stride];
      }
    }
  }
  std::size_t Index(int x, int y) const {
    return (static_cast<std::size_t>(x) + 1) * stride + static_cast<std::size_t>(y) + 1;
  }
};

PointList ChainToPoints(const core::BoundingBox& box, const Chain& chain, double cell, double z) {
  PointList pts;
  pts.reserve(chain.size());
  for (int64_t p : chain) pts.emplace_back(box.min.x + PixelX(p) * cell, box.min.y + PixelY(p) * cell, z);
  return pts;
}

// Angle-from-down statistics of a face list relative to a centre.
struct FaceStats {
  double reach = 0.0;
  int counted = 0;
  double sum = 0.0;
};

FaceStats ComputeFaceStats(const core::Mesh& m, const IndexList& faces, const Point3& c) {
  FaceStats s;
  const auto& normals = m.GetFaceNormals();
  for (int f : faces) {
    if (f < 0 || static_cast<std::size_t>(f) >= m.GetFaceCount()) continue;
    for (int k = 0; k < 3; ++k) {
      const Point3& v = m.GetCorner(f, k);
      s.reach = std::max(s.reach, std::hypot(v.x - c.x, v.y - c.y));
    }
    if (static_cast<std::size_t>(f) >= normals.size()) continue;
    const double cosDown = -normals[f].z;
    if (std::acos(cosDown) / detail::kPi10 * 180.0 <= 89.0) {
      ++s.counted;
      s.sum += cosDown;
    }
  }
  return s;
}

// Ring count: (int)(min(10 s, reach) / f / s), 0 for a non-finite quotient.
int RingCount(double s, double reach, double f) {
  return detail::TruncInt(std::min(10.0 * s, reach) / f / s);
}

// Bound on the pixels of a sampling image (a 40 mm square at the default
// resolution is about 350k pixels); larger outlines are not sampled.
constexpr double kMaxImagePixels = 64.0 * 1024 * 1024;

}  // namespace

void detail::DropPointsNear(PointList& points, const PointList& others, double q) {
  if (!(q > 0.0) || points.empty() || others.empty()) return;
  auto nearAny = [&](const Point3& p, PointList::const_iterator a, PointList::const_iterator end) {
    for (; a != end; ++a)
      if ((p - *a).Length() < q) return true;
    return false;
  };
  bool finite = true;
  for (const Point3& a : others) finite = finite && std::isfinite(a.x);
  if (!finite) {
    points.erase(std::remove_if(points.begin(), points.end(),
                                [&](const Point3& p) { return nearAny(p, others.begin(), others.end()); }),
                 points.end());
    return;
  }
  // A point nearer than q differs by less than q in x (a length is never below
  // its x component), so only the others within 2 q in x are measured: sorted
  // by x, they are one range.
  PointList sorted = others;
  std::sort(sorted.begin(), sorted.end(), [](const Point3& a, const Point3& b) { return a.x < b.x; });
  const double window = 2.0 * q;
  points.erase(std::remove_if(points.begin(), points.end(),
                              [&](const Point3& p) {
                                const auto from = std::lower_bound(
                                    sorted.begin(), sorted.end(), p.x - window,
                                    [](const Point3& v, double x) { return v.x < x; });
                                const auto to = std::upper_bound(
                                    from, sorted.end(), p.x + window,
                                    [](double x, const Point3& v) { return x < v.x; });
                                return nearAny(p, from, to);
                              }),
               points.end());
}

bool SupportArea::IsBoundaryPixel(const core::Image& image, int32_t x, int32_t y) {
  const int W = image.GetWidth(), H = image.GetHeight();
  if (x < 0 || y < 0 || x >= W || y >= H) return false;
  if (x == 0 || y == 0 || x == W - 1 || y == H - 1) return true;
  return *image.At(x, y - 1) == 0 || *image.At(x, y + 1) == 0 || *image.At(x - 1, y) == 0 ||
         *image.At(x + 1, y) == 0;
}

void SupportArea::TraceBoundaryPixels(core::Image& image, std::vector<Chain>& chains) {
  chains.clear();
  if (!AnySet(image)) return;
  const int closing = CloseForTracing(image);
  const int W = image.GetWidth(), H = image.GetHeight();
  const ColumnMasks masks(image);
  const std::ptrdiff_t S = static_cast<std::ptrdiff_t>(masks.stride);
  std::vector<unsigned char> visited(masks.set.size(), 0);
  // Neighbour steps (dx, dy) in the order a walk tries them, and the same
  // steps as offsets into the masks.
  static const int kOrder[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  std::ptrdiff_t step[8];
  for (int k = 0; k < 8; ++k) step[k] = kOrder[k][0] * S + kOrder[k][1];
  for (int x = 0; x < W; ++x) {
    const std::size_t column = masks.Index(x, 0);
    for (int y = 0; y < H; ++y) {
      const std::size_t start = column + static_cast<std::size_t>(y);
      if (!masks.set[start] || visited[start]) continue;
      visited[start] = 1;
      if (!masks.boundary[start]) continue;
      Chain chain;
      int cx = x, cy = y;
      std::size_t at = start;
      // A single walk: each step goes to the first unvisited boundary neighbour.
      while (true) {
        chain.push_back(Pack(cx, cy));
        bool moved = false;
        for (int k = 0; k < 8; ++k) {
          const std::size_t n = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + step[k]);
          if (!masks.boundary[n] || visited[n]) continue;
          visited[n] = 1;
          at = n;
          cx += kOrder[k][0];
          cy += kOrder[k][1];
          moved = true;
          break;
        }
        if (!moved) break;
      }
      chains.push_back(std::move(chain));
    }
  }
  image.OffsetRegion(-closing, false);
  auto touch = [](int64_t a, int64_t b) {
    return std::abs(PixelX(a) - PixelX(b)) <= 1 && std::abs(PixelY(a) - PixelY(b)) <= 1;
  };
  std::size_t P = 0;
  while (P < chains.size()) {
    bool joined = false;
    const int64_t pf = chains[P].front(), pb = chains[P].back();
    for (std::size_t q = P + 1; q < chains.size() && !joined; ++q) {
      Chain& Q = chains[q];
      Chain& C = chains[P];
      if (touch(Q.front(), pf)) {
        Chain r(Q.rbegin(), Q.rend());
        r.insert(r.end(), C.begin(), C.end());
        C.swap(r);
      } else if (touch(Q.back(), pf)) {
        Chain r = Q;
        r.insert(r.end(), C.begin(), C.end());
        C.swap(r);
      } else if (touch(Q.front(), pb)) {
        C.insert(C.end(), Q.begin(), Q.end());
      } else if (touch(Q.back(), pb)) {
        C.insert(C.end(), Q.rbegin(), Q.rend());
      } else {
        continue;
      }
      chains.erase(chains.begin() + static_cast<std::ptrdiff_t>(q));
      joined = true;
    }
    P = joined ? 0 : P + 1;
  }
}

int SupportArea::TraceBoundaryPixels2(core::Image& image, std::vector<Chain>& chains) {
  chains.clear();
  if (!AnySet(image)) return image.GetWidth();
  const int closing = CloseForTracing(image);
  Chain chain;
  {
    const ColumnMasks masks(image);
    for (int x = 0; x < image.GetWidth(); ++x) {
      const std::size_t column = masks.Index(x, 0);
      for (int y = 0; y < image.GetHeight(); ++y)
        if (masks.boundary[column + static_cast<std::size_t>(y)]) chain.push_back(Pack(x, y));
    }
  }
  if (!chain.empty()) chains.push_back(std::move(chain));
  image.OffsetRegion(-closing, false);
  return 0;
}

void SupportArea::OffsetLoopXY(PointList& loop, int inward, double distance) const {
  if (loop.empty()) return;
  const double z0 = loop.front().z;
  for (std::size_t i = 0; i < loop.size(); ++i) {
    std::size_t j = i + 1;
    while (j < loop.size()) {
      if ((loop[j] - loop[i]).Length() < 0.001) loop.erase(loop.begin() + static_cast<std::ptrdiff_t>(j));
      else ++j;
    }
  }
  DebugWritePoints(loop, "fittingPoints");
  ClipperLib::Path path;
  for (const Point3& p : loop) {
    const double x = p.x * 1000.0, y = p.y * 1000.0;
    // Beyond ~9e15 the integer conversion is undefined; such a loop is not offset.
    if (!(std::fabs(x) < 4e15 && std::fabs(y) < 4e15)) {
      loop.clear();
      return;
    }
    path.emplace_back(static_cast<ClipperLib::cInt>(x), static_cast<ClipperLib::cInt>(y));
  }
  ClipperLib::ClipperOffset offset(2.0, 0.25);
  offset.AddPath(path, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
  ClipperLib::Paths result;
  offset.Execute(result, (inward ? -1000.0 : 1000.0) * distance);
  loop.clear();
  for (const auto& r : result)
    for (const auto& q : r) loop.emplace_back(q.X / 1000.0, q.Y / 1000.0, z0);
}

void SupportArea::ResampleLoop(PointList& loop, double spacing) {
  const PointList copy = loop;
  loop.clear();
  const std::size_t n = copy.size();
  for (std::size_t e = 0; e < n; ++e) {
    const Point3 a = copy[e], b = copy[(e + 1) % n];
    loop.push_back(a);
    const double m = (b - a).Length();
    if (!(m > spacing) || !(spacing > 0.0)) continue;
    const double kd = std::floor(m / spacing);
    if (!(kd < 1e6)) continue;  // bounds the insertion for a degenerate spacing
    const int k = static_cast<int>(kd);
    const Point3 u = m < detail::kTiny ? b - a : (b - a) / m;
    for (int j = 1; j <= k - 1; ++j) loop.push_back(a + u * (j * spacing));
  }
}

void SupportArea::ResampleBoundaryChain(const std::vector<PointList>& chains, std::vector<PointList>& picked,
                                        double d) {
  for (const PointList& c : chains) {
    PointList list;
    if (!c.empty()) {
      list.push_back(c.front());
      double walked = 0.0;
      for (std::size_t i = 1; i < c.size(); ++i) {
        walked += (c[i] - c[i - 1]).Length();
        if (walked >= 1.5 * d || (c[i] - list.back()).Length() >= d) {
          list.push_back(c[i]);
          walked = 0.0;
        }
      }
      if (list.size() < 2) list.assign(1, c[c.size() / 2]);
    }
    picked.push_back(std::move(list));
  }
}

PointList SupportArea::SampleBSplineCurve(const PointList& control, IndexList& first, IndexList& second, bool closed,
                                          double step) {
  PointList out;
  const int n = static_cast<int>(control.size());
  if (!(step > 0.0) || n == 0) return out;
  const int segments = closed ? n : n - 3;
  const int h = n / 2;
  IndexList apart;
  for (int i = 0; i < segments; ++i) {
    const Point3& B0 = control[i];
    const Point3& B1 = control[(i + 1) % n];
    const Point3& B2 = control[(i + 2) % n];
    const Point3& B3 = control[(i + 3) % n];
    for (double t = 0.0; t <= 1.0; t += step) {
      const Point3 p = (B0 + B1 * 4.0 + B2) / 6.0 + (B2 - B0) * (t / 2.0) + (B0 - B1 * 2.0 + B2) * (t * t / 2.0) +
                       (-B0 + B1 * 3.0 - B2 * 3.0 + B3) * (std::pow(t, 3) / 6.0);
      const int k = static_cast<int>(out.size());
      out.push_back(p);
      if (closed && i == n - 1) apart.push_back(k);
      else if (i < h - 1) first.push_back(k);
      else second.push_back(k);
    }
  }
  if (!apart.empty()) {
    apart.insert(apart.end(), first.begin(), first.end());
    first.swap(apart);
  }
  return out;
}

void SupportArea::SampleBoundaryChain(const core::BoundingBox& box, const std::vector<Chain>& chains, PointList& out,
                                      int debug, double d, double cell) const {
  if (chains.empty()) return;
  out.clear();
  std::vector<PointList> lists;
  for (const Chain& c : chains) lists.push_back(ChainToPoints(box, c, cell, 0.0));
  const double q = minimumLowestPointSpacing;
  if (lists.size() >= 2) detail::DropPointsNear(lists[1], lists[0], q);
  if (debug) DebugWritePointLists(lists, "BoundarysPoints");
  std::vector<PointList> picked;
  ResampleBoundaryChain(lists, picked, d);
  if (picked.size() == 1) {
    // Drops the points where the loop comes back close to an earlier part of
    // itself (its closing end, or the far arm of a fold). A part counts as
    // earlier only when it lies at least 2 q back along the loop: nearer
    // parts are the point's own neighbourhood, and with q above the pick
    // spacing they would otherwise remove every point of the loop.
    const PointList L = picked[0];
    const std::size_t n = L.size();
    constexpr double kTs[] = {0.2, 0.4, 0.6, 0.8};
    std::vector<PointList> interp(n);
    std::vector<double> along(n, 0.0);  // arc length from L[0] to L[i]
    for (std::size_t i = 0; i < n; ++i) {
      for (double t : kTs) interp[i].push_back(L[i] + (L[(i + 1) % n] - L[i]) * t);
      if (i > 0) along[i] = along[i - 1] + (L[i] - L[i - 1]).Length();
    }
    std::vector<bool> drop(n, false);
    for (std::size_t i = 1; i < n; ++i)
      for (std::size_t j = 0; j + 2 <= i && !drop[i]; ++j) {
        const double segment = (L[j + 1] - L[j]).Length();
        for (std::size_t k = 0; k < 4; ++k) {
          const double back = along[i] - (along[j] + kTs[k] * segment);
          if (back >= 2.0 * q && (L[i] - interp[j][k]).Length() < q) {
            drop[i] = true;
            break;
          }
        }
      }
    PointList kept;
    for (std::size_t i = 0; i < n; ++i)
      if (!drop[i]) kept.push_back(L[i]);
    picked[0].swap(kept);
  }
  for (const PointList& l : picked) out.insert(out.end(), l.begin(), l.end());
}

int SupportArea::SampleBoundaryChain2(const core::BoundingBox& box, const std::vector<Chain>& chains, PointList& out,
                                      int debug, double d, double cell) const {
  if (chains.empty()) return 0;
  out.clear();
  std::vector<PointList> lists;
  for (const Chain& c : chains) lists.push_back(ChainToPoints(box, c, cell, 0.0));
  if (debug) DebugWritePointLists(lists, "BoundarysPoints");
  for (PointList& l : lists) {
    ThinPointsByDistance(l, d);
    out.insert(out.end(), l.begin(), l.end());
  }
  return 0;
}

void SupportArea::SampleBoundaryPoints(core::BoundingBox& box, const PointList& points, const IndexList& faces,
                                       PointList& out, double cell, core::Image* image) const {
  if (!mesh || faces.empty()) return;
  if (cell == 0.0) cell = supportResolution;
  if (points.empty() || !(concentricCirclesNum > 0.0) || !(cell > 0.0)) return;
  const double s = lowestPointEnhancementSpacing;
  if (!(s > 0.0)) return;
  const Point3 m = points[points.size() / 2];
  core::Image local;
  core::Image* im = image;
  if (!im) {
    core::BoundingBox b;
    for (const Point3& p : points) b.Grow(p);
    const double margin = concentricCirclesNum * s;
    b.min.x -= margin;
    b.min.y -= margin;
    b.max.x += margin;
    b.max.y += margin;
    box = b;
    const double w = (b.max.x - b.min.x + cell) / cell, h = (b.max.y - b.min.y + cell) / cell;
    if (!(w * h < kMaxImagePixels)) return;
    IndexList indices;
    for (int i = 0; i < static_cast<int>(points.size()); ++i) indices.push_back(i);
    indices.push_back(0);
    core::DrawPolylineImage(points, indices, local, &box, cell);
    im = &local;
  }
  if (im->GetWidth() <= 0 || im->GetHeight() <= 0) return;
  const FaceStats st = ComputeFaceStats(*mesh, faces, m);
  if (st.sum < 0.0) return;
  // No face within 89 degrees of straight down: no growth and no rings,
  // rather than a mean cosine of 0 / 0.
  if (st.counted == 0) return;
  const double mean = st.sum / st.counted;
  const double f = std::fabs(mean) < 0.001 ? 1.0 : mean;
  im->OffsetRegion(detail::TruncInt(s * f / cell), false);
  std::vector<Chain> chains;
  PointList sampled;
  const double boxArea = (box.max.x - box.min.x) * (box.max.y - box.min.y);
  if (boxArea >= 1000.0) {
    TraceBoundaryPixels2(*im, chains);
    SampleBoundaryChain2(box, chains, sampled, 0, 0.5 * s, cell);
  } else {
    TraceBoundaryPixels(*im, chains);
    SampleBoundaryChain(box, chains, sampled, 0, 0.5 * s, cell);
  }
  for (Point3& p : sampled) p.z = m.z;
  out.insert(out.end(), sampled.begin(), sampled.end());
  if (!chains.empty()) {
    const PointList first = ChainToPoints(box, chains[0], cell, m.z);
    const int kmax = RingCount(s, st.reach, f);
    for (int k = 1; k <= kmax - 1; ++k) {
      PointList ring = first;
      OffsetLoopXY(ring, 0, k * f * s);
      ResampleLoop(ring, 0.05);
      DebugWritePoints(ring, "tempBoundaryPoint" + std::to_string(k - 1));
      if (ring.empty()) continue;
      // The ring pick rule: thresholds 0.75 s walked or 0.5 s straight.
      std::vector<PointList> picked;
      ResampleBoundaryChain({ring}, picked, 0.5 * s);
      out.insert(out.end(), picked[0].begin(), picked[0].end());
    }
  }
  DebugWritePoints(out, "boundaryPoint");
}

void SupportArea::SampleOverhangBoundary(const Point3& c, const IndexList& faces, PointList& out) const {
  if (!mesh || faces.empty()) return;
  const double s = lowestPointEnhancementSpacing;
  if (!(s > 0.0)) return;
  const FaceStats st = ComputeFaceStats(*mesh, faces, c);
  if (!(st.sum > 0.0)) return;
  const double f = st.sum / st.counted;
  const int kmax = RingCount(s, st.reach, f);
  std::vector<PointList> rings;
  for (int k = 1; k <= kmax; ++k) {
    PointList ring;
    ring.reserve(360);
    const double r = k * f * s;
    for (int j = 0; j < 360; ++j) {
      const double a = j * detail::kPi10 / 180.0;
      ring.emplace_back(c.x + r * std::cos(a), c.y + r * std::sin(a), c.z);
    }
    rings.push_back(std::move(ring));
  }
  std::vector<PointList> picked;
  ResampleBoundaryChain(rings, picked, 0.5 * s);
  for (const PointList& p : picked) out.insert(out.end(), p.begin(), p.end());
  DebugWritePoints(out, "boundaryPoint");
}

}  // namespace printing
