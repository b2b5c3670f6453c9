#include "printing/support/base/base_from_foot_points.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "core/math/geometry_helpers.h"
#include "core/base/logger.h"
#include "core/repair/ear_clip.h"
#include "core/io/mesh_weld.h"
#include "printing/support/base/base_part_clearance.h"
#include "printing/support/base/convex_hull_2d.h"
#include "printing/support/base/merge_hole.h"
#include "core/mesh/solid_check.h"

namespace printing {
namespace {

using V2 = core::_Vector2<double>;
using V3 = core::_Vector3<double>;

constexpr double kGridCell = 0.075;                  // hull grid cell, part units
constexpr double kUnitFloor = 2.220446049250313e-16;  // 2^-52
constexpr double kWeldTolerance = 1.1920928955078125e-7;  // 2^-23
constexpr double kRowStepFactor = 0.8660254037844386;     // sqrt(3) / 2
// Upper bound on lattice candidates; beyond it the request cannot be a
// sensible base and would only exhaust memory.
constexpr double kMaxLatticePoints = 4e6;

V2 Unit(const V2& v) {
  const double len = std::sqrt(v.x * v.x + v.y * v.y);
  return len < kUnitFloor ? v : V2(v.x / len, v.y / len);
}

double Length(const V2& v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// Crossing-number test: odd number of edges crossed by the ray to +x.
bool InsidePolygon(const V2& q, const std::vector<V2>& poly) {
  bool inside = false;
  const std::size_t n = poly.size();
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const V2& a = poly[j];
    const V2& b = poly[i];
    if ((a.y > q.y) != (b.y > q.y) && a.x + (q.y - a.y) * (b.x - a.x) / (b.y - a.y) > q.x) inside = !inside;
  }
  return inside;
}

bool AllInside(const std::vector<V2>& pts, const std::vector<V2>& poly) {
  for (const V2& p : pts)
    if (!InsidePolygon(p, poly)) return false;
  return true;
}

std::vector<V2> Directions(bool twelve) {
  std::vector<V2> d;
  const int n = twelve ? 12 : 6;
  for (int k = 0; k < n; ++k) {
    const double deg = twelve ? 15.0 + 30.0 * k : 60.0 * k;
    const double rad = deg * M_PI / 180.0;
    d.emplace_back(std::cos(rad), std::sin(rad));
  }
  return d;
}

// Adds the points on the grid; false when a coordinate does not fit it.
bool AddGridPoints(ConvexHull2D& hull, const std::vector<V2>& pts) {
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const double gx = pts[i].x / kGridCell, gy = pts[i].y / kGridCell;
    if (!(std::fabs(gx) < 2147483647.0) || !(std::fabs(gy) < 2147483647.0)) return false;
    hull.AddPoint(static_cast<int32_t>(gx), static_cast<int32_t>(gy), static_cast<int32_t>(i));
  }
  return true;
}

std::vector<V2> LoopFromIndices(const std::vector<V2>& pts, const std::vector<int32_t>& idx) {
  std::vector<V2> loop;
  for (int32_t i : idx) loop.push_back(pts[static_cast<std::size_t>(i)]);
  return loop;
}

// The extra point max(2r, |d|) to the right of the edge's midpoint.
V2 PointBesideEdge(const V2& a, const V2& b, double r) {
  const V2 d = b - a;
  const V2 m((a.x + b.x) * 0.5, (a.y + b.y) * 0.5);
  const V2 side = Unit(V2(d.y, -d.x));
  const double reach = std::max(2.0 * r, Length(d));
  return V2(m.x + reach * side.x, m.y + reach * side.y);
}

// Recomputes the hull with one extra point (index n) and rebuilds the loop
// from the input points followed by that point.
std::vector<V2> HullWithExtraPoint(ConvexHull2D& hull, std::vector<V2> pts, const V2& extra) {
  const double gx = extra.x / kGridCell, gy = extra.y / kGridCell;
  if (!(std::fabs(gx) < 2147483647.0) || !(std::fabs(gy) < 2147483647.0)) return {};
  hull.AddPoint(static_cast<int32_t>(gx), static_cast<int32_t>(gy), static_cast<int32_t>(pts.size()));
  hull.Compute();
  std::vector<int32_t> idx;
  hull.GetHullIndices(idx);
  pts.push_back(extra);
  return LoopFromIndices(pts, idx);
}

struct HoleSet {
  std::vector<std::vector<V2>> top;     // counter-clockwise
  std::vector<std::vector<V2>> bottom;  // y negated
  std::vector<int16_t> tags;
};

// Hint tables per row code: A names a vertex of the previous hole, B one of
// the current hole, as handed to the merge.
struct HintTable {
  std::array<int, 3> A;
  std::array<int, 3> B;
};

// Merges every hole into the cap polygon list. False when a hole could not be
// joined to the outline.
bool MergeCapHoles(std::vector<std::vector<V2>>& polygons, const std::vector<std::vector<V2>>& holes,
                   bool reverseHoles, const HintTable& hints, int nd, std::vector<int>& codes) {
  int32_t outerHint = 0, holeHint = 0;
  bool allMerged = true;
  for (std::size_t j = 0; j < holes.size(); ++j) {
    std::vector<V2> R = holes[j];
    if (reverseHoles) std::reverse(R.begin(), R.end());
    bool taken = false;
    for (std::size_t p = 0; p < polygons.size(); ++p) {
      if (!AllInside(R, polygons[p])) {
        if (codes[j] == 2 && j + 1 < codes.size()) codes[j + 1] = 2;
        continue;
      }
      if (j > 0) {
        int steps = 0;
        int x = holeHint - 1;
        while (x != hints.A[codes[j]]) {
          x = x < 1 ? x + nd - 1 : x - 1;
          ++steps;
        }
        outerHint = static_cast<int32_t>(polygons[p].size()) - 1 - steps;
      }
      holeHint = hints.B[codes[j]];
      if (!MergeHoleIntoPolygon(polygons[p], R, holes, &outerHint, &holeHint)) break;
      polygons.push_back(std::move(R));
      taken = true;
      break;
    }
    if (!taken) allMerged = false;
  }
  return allMerged;
}

// Caps every polygon at height z; bottom caps are mirrored back in y, which
// turns their faces downward. False when a polygon could not be clipped.
bool TriangulateCaps(const std::vector<std::vector<V2>>& polygons, double z, bool bottom, core::Mesh& caps) {
  bool ok = true;
  for (const auto& poly : polygons) {
    std::vector<V3> loop;
    loop.reserve(poly.size());
    for (const V2& p : poly) loop.emplace_back(p.x, p.y, z);
    core::Mesh cap;
    uint32_t counter = 0;
    if (!core::TriangulateLoopIntoMesh(cap, loop, V3(0, 0, 1), counter)) {
      core::Logger::Write(bottom ? "loop points error. Down" : "loop points error. Up");
      ok = false;
    }
    // The clipper may nudge near-straight corners by 2^-23; put the loop points
    // back so that the cap meets the walls exactly and welds shut.
    auto& capVertices = cap.GetVertices();
    for (std::size_t i = 0; i < loop.size() && i < capVertices.size(); ++i) capVertices[i] = loop[i];
    if (bottom) {
      for (V3& v : cap.GetVertices()) v.y = -v.y;
      cap.UpdateBoundingBox(true);
    }
    caps.AppendNoReserve(cap);
  }
  return ok;
}

void AppendQuad(core::Mesh& mesh, const V3& a, const V3& b, const V3& c, const V3& d, bool outward) {
  const int32_t base = mesh.GetVertexCount();
  mesh.AddVertex(a);
  mesh.AddVertex(b);
  mesh.AddVertex(c);
  mesh.AddVertex(d);
  if (outward) {
    mesh.AddFace(base, base + 1, base + 2);
    mesh.AddFace(base, base + 2, base + 3);
  } else {
    mesh.AddFace(base, base + 2, base + 1);
    mesh.AddFace(base, base + 3, base + 2);
  }
}

// The slab in the aligned frame: outer wall, caps and (when given) hole walls.
// False when a cap could not be capped with its holes.
bool BuildSlab(const std::vector<V2>& top, const std::vector<V2>& bottom, const HoleSet& holes, double h,
               bool twelve, int nd, std::vector<int> codes, core::Mesh& mesh) {
  const std::size_t n = top.size();
  for (std::size_t i = 0, j = n - 1; i < n; j = i++)
    AppendQuad(mesh, V3(top[i].x, top[i].y, h), V3(top[j].x, top[j].y, h), V3(bottom[j].x, bottom[j].y, 0),
               V3(bottom[i].x, bottom[i].y, 0), true);

  static const HintTable kHexTop{{5, 2, 4}, {2, 5, 1}};
  static const HintTable kHexBottom{{1, 4, 2}, {4, 1, 5}};
  static const HintTable kTwelveTop{{0, 6, 9}, {6, 0, 3}};
  static const HintTable kTwelveBottom{{0, 6, 3}, {6, 0, 9}};

  core::Mesh caps;
  std::vector<std::vector<V2>> polygons{top};
  bool ok = MergeCapHoles(polygons, holes.top, true, twelve ? kTwelveTop : kHexTop, nd, codes);
  ok = TriangulateCaps(polygons, h, false, caps) && ok;

  std::vector<V2> mirrored(bottom.rbegin(), bottom.rend());
  for (V2& p : mirrored) p.y = -p.y;
  polygons.assign(1, mirrored);
  ok = MergeCapHoles(polygons, holes.bottom, false, twelve ? kTwelveBottom : kHexBottom, nd, codes) && ok;
  ok = TriangulateCaps(polygons, 0, true, caps) && ok;
  mesh.Append(caps);

  for (std::size_t hIdx = 0; hIdx < holes.top.size(); ++hIdx) {
    const auto& t = holes.top[hIdx];
    const auto& b = holes.bottom[hIdx];
    for (int k = 0, j = nd - 1; k < nd; j = k++)
      AppendQuad(mesh, V3(t[k].x, t[k].y, h), V3(t[j].x, t[j].y, h), V3(b[j].x, -b[j].y, 0),
                 V3(b[k].x, -b[k].y, 0), false);
  }
  return ok;
}

void RotateXY(core::Mesh& mesh, double c, double s) {
  for (V3& v : mesh.GetVertices()) {
    const double x = v.x * c - v.y * s, y = v.x * s + v.y * c;
    v.x = x;
    v.y = y;
  }
  mesh.UpdateBoundingBox(true);
}

// The corner block: a prism of height h over an L-shaped outline whose corner
// sits at the origin and whose arms run along +x and +y.
core::Mesh CornerBlockTemplate(double r, double K, double h) {
  core::Mesh m;
  const V2 outline[6] = {{-r, -r}, {-r, K}, {r, K}, {r, r}, {K, r}, {K, -r}};
  for (const V2& p : outline) {
    m.AddVertex(p.x, p.y, 0);
    m.AddVertex(p.x, p.y, h);
  }
  // The outline runs clockwise: side walls wind so that they face outward like
  // the bottom and top fans.
  static const int32_t faces[20][3] = {{0, 10, 1}, {10, 11, 1}, {2, 0, 3}, {0, 1, 3},  {4, 2, 5},
                                       {2, 3, 5},  {6, 4, 7},   {4, 5, 7}, {8, 6, 9},  {6, 7, 9},
                                       {10, 8, 11}, {8, 9, 11}, {0, 2, 4}, {0, 4, 6},  {0, 6, 8},
                                       {0, 8, 10}, {1, 11, 9},  {1, 9, 7}, {1, 7, 5},  {1, 5, 3}};
  for (const auto& f : faces) m.AddFace(f[0], f[1], f[2]);
  m.ComputeFaceNormals(true, false);
  return m;
}

// How far the ray from `p` along the unit vector `w` runs inside [0, X] x [0, Y]
// (0 when `p` lies outside).
double DistanceInside(const V2& p, const V2& w, double X, double Y) {
  if (!(p.x >= 0 && p.x <= X && p.y >= 0 && p.y <= Y)) return 0;
  double t = DBL_MAX;
  if (w.x > 0) t = std::min(t, (X - p.x) / w.x);
  if (w.x < 0) t = std::min(t, -p.x / w.x);
  if (w.y > 0) t = std::min(t, (Y - p.y) / w.y);
  if (w.y < 0) t = std::min(t, -p.y / w.y);
  return t;
}

bool AllFinite(const BaseSlabParams& p) {
  for (double v : {p.footRadius, p.offsetUp, p.offsetDown, p.sampleRadius, p.sampleInterval, p.baseHeight,
                   p.extraOffset})
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

std::vector<V2> FootPointHullLoop(const std::vector<V2>& points, double r) {
  if (points.empty()) return {};
  std::vector<V2> list;
  if (points.size() == 1) {
    const V2& p = points[0];
    list = {p, V2(p.x + r, p.y), V2(p.x, p.y + r)};
  } else if (points.size() == 2) {
    const V2 d = points[0] - points[1];
    const V2 m((points[0].x + points[1].x) * 0.5, (points[0].y + points[1].y) * 0.5);
    list = {points[0], points[1], V2(m.x + d.y, m.y - d.x)};
  } else {
    list = points;
  }
  ConvexHull2D hull;
  hull.ClearStack();
  if (!AddGridPoints(hull, list)) return {};
  hull.Compute();
  std::vector<int32_t> idx;
  hull.GetHullIndices(idx);
  std::vector<V2> loop = LoopFromIndices(list, idx);
  const std::size_t n = list.size();
  if (points.size() >= 3 && idx.empty()) {
    std::size_t best = 0;
    double bestLen = -1;
    for (std::size_t i = 0; i < n; ++i) {
      const V2 d = list[i] - list[i == 0 ? n - 1 : i - 1];
      const double len = d.x * d.x + d.y * d.y;
      if (len > bestLen) {
        bestLen = len;
        best = i;
      }
    }
    loop = HullWithExtraPoint(hull, list, PointBesideEdge(list[best == 0 ? n - 1 : best - 1], list[best], r));
  } else if (points.size() >= 3) {
    const std::size_t k = loop.size();
    V2 c(0, 0);
    for (const V2& p : loop) c = c + p;
    c = c * (1.0 / double(k));
    std::size_t best = 0;
    double bestLen = -1;
    for (std::size_t i = 0; i < k; ++i) {
      const double len = Length(loop[i] - loop[i == 0 ? k - 1 : i - 1]);
      if (len > bestLen) {
        bestLen = len;
        best = i;
      }
    }
    const V2& a = loop[best == 0 ? k - 1 : best - 1];
    const V2& b = loop[best];
    const V2 dir = Unit(b - a);
    if (core::PointLineDistance(V3(c.x, c.y, 0), V3(b.x, b.y, 0), V3(dir.x, dir.y, 0)) < 0.5 * r)
      loop = HullWithExtraPoint(hull, list, PointBesideEdge(a, b, r));
  }
  hull.Release();
  if (loop.size() < 3) return {};
  return loop;
}

bool BuildBaseFromHullLoop(const std::vector<V2>& hullLoop, const std::vector<V2>& footPoints,
                           const BaseSlabParams& params, core::Mesh& out) {
  const std::size_t n = hullLoop.size();
  if (n < 3 || !AllFinite(params)) return false;
  const double r = params.footRadius, u = params.offsetUp, v = params.offsetDown, h = params.baseHeight;
  const double sr = params.sampleRadius < 0 ? 1.0 : params.sampleRadius;
  const double e = std::max(params.extraOffset, 0.0);
  const double topDistance = r + u + e, bottomDistance = r + v + e;
  const double s = std::max(2.5 * sr, params.sampleInterval);
  const double rowStep = kRowStepFactor * s;
  const bool twelve = params.holeShape >= 1;
  const std::vector<V2> dirs = Directions(twelve);
  const int nd = static_cast<int>(dirs.size());
  const bool bounded = params.platformX > 0 && params.platformY > 0;

  // Outline offsets, visiting n-1 first so that ties of the longest edge go
  // the same way every time.
  std::vector<V2> top(n), bottom(n), sampling(n);
  std::size_t L = 0;
  double longest = 0, ux = 1, uy = 0;
  for (std::size_t step = 0; step < n; ++step) {
    const std::size_t c = step == 0 ? n - 1 : step - 1;
    const std::size_t p = c == 0 ? n - 1 : c - 1, q = (c + 1) % n;
    const V2 eq = Unit(hullLoop[q] - hullLoop[c]);
    const double len = Length(hullLoop[q] - hullLoop[c]);
    if (len > longest) {
      longest = len;
      L = q;
      ux = eq.x;
      uy = eq.y;
    }
    const V2 pc = hullLoop[p] - hullLoop[c];
    const V2 A = Unit(V2(-pc.y, pc.x));
    const V2 B = Unit(V2(eq.y, -eq.x));
    const V2 w = Unit(A + B);
    const double cosHalf = std::cos(std::acos(std::clamp(A.x * B.x + A.y * B.y, -1.0, 1.0)) / 2.0);
    const double k = cosHalf > kUnitFloor ? 1.0 / cosHalf : 1.0;
    // Each outline corner moves out along its bisector; on a bounded platform
    // no further than the border. The corners stay on their own rays, which
    // do not cross, so the outline stays a simple loop around the hull.
    const double inside = bounded ? DistanceInside(hullLoop[c], w, params.platformX, params.platformY) : DBL_MAX;
    top[c] = hullLoop[c] + w * std::min(topDistance * k, inside);
    bottom[c] = hullLoop[c] + w * std::min(bottomDistance * k, inside);
    sampling[c] = hullLoop[c] - w * (1.05 * sr * k);
  }

  // Alignment: the longest edge along +x, loops restarted at its end.
  auto align = [&](const V2& p) { return V2(p.x * ux + p.y * uy, -p.x * uy + p.y * ux); };
  auto restart = [&](std::vector<V2>& loop) {
    std::rotate(loop.begin(), loop.begin() + static_cast<std::ptrdiff_t>(L), loop.end());
    for (V2& p : loop) p = align(p);
  };
  restart(top);
  restart(bottom);
  restart(sampling);
  std::vector<V2> feet;
  feet.reserve(footPoints.size());
  for (const V2& f : footPoints) feet.push_back(align(f));

  // Perforation lattice, sampled in zig-zag rows.
  double xmin = DBL_MAX, xmax = -DBL_MAX, ymin = DBL_MAX, ymax = -DBL_MAX;
  for (const V2& p : sampling) {
    xmin = std::min(xmin, p.x);
    xmax = std::max(xmax, p.x);
    ymin = std::min(ymin, p.y);
    ymax = std::max(ymax, p.y);
  }
  std::vector<V2> centres;
  std::vector<int16_t> tags;
  std::set<int> rowEnds;
  if (ymax > ymin && s > 0) {
    if ((ymax - ymin) / rowStep * ((xmax - xmin) / s + 2) > kMaxLatticePoints) return false;
    std::vector<double> rows;
    for (double y = ymin; y < ymax; y += rowStep) rows.push_back(y);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const int16_t tag = static_cast<int16_t>(i % 2 == 0 ? int(i) + 1 : -(int(i) + 1));
      const std::size_t rowStart = centres.size();
      if (params.mode == 2 && i > 0 && i + 1 < rows.size()) rowEnds.insert(int(rowStart));
      auto consider = [&](double x) {
        const V2 c(x, rows[i]);
        if (InsidePolygon(c, sampling)) {
          centres.push_back(c);
          tags.push_back(tag);
        }
      };
      if (i % 2 == 0)
        for (double x = xmin; x < xmax; x += s) consider(x);
      else
        for (double x = xmax; x >= xmin; x -= s) consider(x + 0.5 * s);
      if (params.mode == 2 && centres.size() > rowStart) {
        rowEnds.insert(int(rowStart));
        rowEnds.insert(int(centres.size() - 1));
      }
    }
  }

  // Hole selection.
  HoleSet holes;
  core::Mesh corners;
  const core::Mesh blockTemplate =
      params.mode == 2 ? CornerBlockTemplate(r, sr + u + r, h) : core::Mesh();
  for (std::size_t j = 0; j < centres.size(); ++j) {
    const V2& c = centres[j];
    bool cancelled = false;
    if (params.mode > 0 && !feet.empty()) {
      std::vector<V2> ring;
      for (const V2& d : dirs) ring.push_back(c + d * (u + sr + r));
      for (const V2& f : feet) {
        if (!InsidePolygon(f, ring)) continue;
        if (params.mode != 2 || rowEnds.count(int(j))) {
          cancelled = true;
          break;
        }
        core::Mesh block;
        block.CopyGeometry(blockTemplate);
        const V2 towards = Unit(f - c);
        block.Transform(RotationBetweenVectors(V3(0.7071067811865475, 0.7071067811865475, 0),
                                               V3(towards.x, towards.y, 0)));
        block.Translate(V3(f.x, f.y, 0));
        corners.Append(block);
      }
    }
    if (cancelled) continue;
    std::vector<V2> t, b;
    for (const V2& d : dirs) {
      t.push_back(c + d * (u + sr));
      const V2 q = c + d * (v + sr);
      b.emplace_back(q.x, -q.y);
    }
    holes.top.push_back(std::move(t));
    holes.bottom.push_back(std::move(b));
    holes.tags.push_back(tags[j]);
  }

  std::vector<int> codes(holes.tags.size());
  for (std::size_t j = 0; j < codes.size(); ++j)
    codes[j] = j == 0 || holes.tags[j] != holes.tags[j - 1] ? 2 : (holes.tags[j] < 0 ? 1 : 0);

  core::Mesh base;
  bool sound = BuildSlab(top, bottom, holes, h, twelve, nd, codes, base);
  auto finish = [&](core::Mesh& m) {
    RotateXY(m, ux, uy);
    core::WeldVertices(m, core::WeldOptions(core::WeldMode::kQuantisedKeys, kWeldTolerance));
    m.ComputeFaceNormals(true, false);
  };
  if (sound) {
    finish(base);
    sound = core::CheckSolid(base).IsSolid();
  }
  if (!sound && !holes.top.empty()) {
    // The perforated caps could not be closed: a solid slab is still a usable base.
    core::Logger::Write("[Support] base caps with holes failed; building the base without holes");
    base.Clear();
    sound = BuildSlab(top, bottom, HoleSet(), h, twelve, nd, {}, base);
    if (sound) {
      finish(base);
      sound = core::CheckSolid(base).IsSolid();
    }
  }
  if (!sound) return false;
  if (!params.parts.empty() && CutBaseClearOfParts(base, h, params.parts, params.partClearance, footPoints) ==
                                   BaseClearance::kFailed)
    return false;
  if (corners.GetFaceCount() > 0) {
    RotateXY(corners, ux, uy);
    corners.ComputeFaceNormals(true, false);
  }
  out.Append(base);
  if (corners.GetFaceCount() > 0) out.Append(corners);
  return true;
}

bool GenerateBaseFromFootPoints(const std::vector<V2>& points, int32_t holeShape, core::Mesh& out, int32_t mode,
                                double footRadius, double offsetUp, double offsetDown, double sampleRadius,
                                double sampleInterval, double baseHeight, double extraOffset, double platformX,
                                double platformY, const std::vector<const core::Mesh*>& parts) {
  const std::vector<V2> loop = FootPointHullLoop(points, footRadius);
  if (loop.size() < 3) return false;
  BaseSlabParams params;
  params.holeShape = holeShape;
  params.mode = mode;
  params.footRadius = footRadius;
  params.offsetUp = offsetUp;
  params.offsetDown = offsetDown;
  params.sampleRadius = sampleRadius;
  params.sampleInterval = sampleInterval;
  params.baseHeight = baseHeight;
  params.extraOffset = extraOffset;
  params.platformX = platformX;
  params.platformY = platformY;
  params.parts = parts;
  return BuildBaseFromHullLoop(loop, points, params, out);
}

}  // namespace printing
