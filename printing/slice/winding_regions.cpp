/*
 * Rebuilds the contours of parts with open shells by cutting the layer plane into regions and
 * testing one point of each against the winding number. For one part, closed loops first separate
 * material from the rest of a frame, the other curves then split those pieces, and the regions
 * that pass the test are united again. The geometry runs in Clipper's integer units, with
 * millimetres restored for the winding call and the result. Contours are replaced after all
 * affected parts are done, because the work holds pointers into the list.
 */
#include "printing/slice/winding_regions.h"

#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace printing {

namespace {

using ClipperLib::cInt;
using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;
using Vec3 = core::_Vector3<double>;

// Integer units per mm: 10 nm, so that a 1 m platform stays far inside the
// range Clipper handles with plain 64-bit products.
constexpr double kScale = 1.0e5;
// Regions below this area (in square units: a hundredth of a micron wide over
// a millimetre) are slivers of two curves that run together.
constexpr double kSliverArea = 1.0e-5 * kScale * kScale;
// Rows scanned for a point well inside a region.
constexpr int kProbeRows = 9;

// Rounding can make neighbouring points equal, and these are merged: 1.234567 mm and 1.234569 mm
// both become 123457. The repeated end point of a closed polyline goes too, as Clipper closes the
// path itself. Fewer than three points may remain, which the caller has to check.
Path ToPath(const std::vector<Vec3>& points) {
  Path path;
  path.reserve(points.size());
  for (const Vec3& p : points) {
    const IntPoint q(static_cast<cInt>(std::llround(p.x * kScale)), static_cast<cInt>(std::llround(p.y * kScale)));
    if (path.empty() || path.back() != q) path.push_back(q);
  }
  while (path.size() > 1 && path.back() == path.front()) path.pop_back();
  return path;
}

// Starts inverted, so an empty box has x0 > x1 and meets nothing. The bounds are inclusive: boxes
// that share just an edge do meet.
struct Box {
  cInt x0 = std::numeric_limits<cInt>::max(), y0 = std::numeric_limits<cInt>::max();
  cInt x1 = std::numeric_limits<cInt>::min(), y1 = std::numeric_limits<cInt>::min();
  void Grow(const Path& p) {
    for (const IntPoint& q : p) {
      x0 = std::min(x0, q.X), y0 = std::min(y0, q.Y);
      x1 = std::max(x1, q.X), y1 = std::max(y1, q.Y);
    }
  }
  bool Meets(const Box& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
};

Box BoxOf(const Paths& paths) {
  Box b;
  for (const Path& p : paths) b.Grow(p);
  return b;
}

Paths Clip(const Paths& subject, ClipperLib::PolyFillType subjectFill, const Paths& clip,
           ClipperLib::PolyFillType clipFill, ClipperLib::ClipType type) {
  // Paths are added as closed, so an open curve gets its chord here. A union without clip paths
  // resolves overlaps within the subject.
  ClipperLib::Clipper c;
  c.AddPaths(subject, ClipperLib::ptSubject, true);
  if (!clip.empty()) c.AddPaths(clip, ClipperLib::ptClip, true);
  Paths out;
  c.Execute(type, out, subjectFill, clipFill);
  return out;
}

// One connected region: its outer boundary and its holes.
struct Region {
  Paths rings;
};

// Levels of the tree alternate between outer boundaries and holes, so the recursion steps from a
// hole to the islands in it. An island becomes a region of its own: a ring with a disc in its hole
// gives two regions, the disc listed first.
void CollectRegions(const ClipperLib::PolyNode& node, std::vector<Region>& out) {
  for (const ClipperLib::PolyNode* child : node.Childs) {
    // Children of the tree's root and of holes are outer boundaries.
    Region r;
    r.rings.push_back(child->Contour);
    for (const ClipperLib::PolyNode* hole : child->Childs) {
      r.rings.push_back(hole->Contour);
      CollectRegions(*hole, out);
    }
    out.push_back(std::move(r));
  }
}

std::vector<Region> SplitIntoRegions(const Paths& piece) {
  ClipperLib::Clipper c;
  c.AddPaths(piece, ClipperLib::ptSubject, true);
  ClipperLib::PolyTree tree;
  // The rings arrive from Clipper with holes running against their outer boundary, so the non-zero
  // rule keeps the holes empty.
  c.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  std::vector<Region> regions;
  CollectRegions(tree, regions);
  return regions;
}

// Returns the squared distance from a point to a segment. The clamp picks an end point when the
// foot falls outside: from (0, 3) to the segment (4, 0)-(8, 0), t is -1, becomes 0, and the result
// is 16 + 9 = 25.
double SegmentDistance2(double px, double py, const IntPoint& a, const IntPoint& b) {
  const double ax = static_cast<double>(a.X), ay = static_cast<double>(a.Y);
  const double dx = static_cast<double>(b.X) - ax, dy = static_cast<double>(b.Y) - ay;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = ax + t * dx - px, ey = ay + t * dy - py;
  return ex * ex + ey * ey;
}

// A point well inside the region, in integer units: of the midpoints of the
// widest inside stretch of kProbeRows rows across it, the one farthest from
// its boundary. False when no row finds an inside stretch.
bool PointWellInside(const Region& region, double& x, double& y) {
  const Box box = BoxOf(region.rings);
  const double y0 = static_cast<double>(box.y0), span = static_cast<double>(box.y1 - box.y0);
  double best = -1.0;
  std::vector<double> crossings;
  for (int row = 0; row < kProbeRows; ++row) {
    // Half-integer rows never pass through a vertex.
    const double ry = std::floor(y0 + span * (row + 0.5) / kProbeRows) + 0.5;
    crossings.clear();
    for (const Path& ring : region.rings)
      for (size_t i = 0; i < ring.size(); ++i) {
        const IntPoint& a = ring[i];
        const IntPoint& b = ring[(i + 1) % ring.size()];
        const double ay = static_cast<double>(a.Y), by = static_cast<double>(b.Y);
        // Skips edges with both ends on one side of the row, horizontal ones included, so by - ay
        // below is not zero. A closed ring therefore adds an even number of crossings.
        if ((ay < ry) == (by < ry)) continue;
        const double ax = static_cast<double>(a.X), bx = static_cast<double>(b.X);
        crossings.push_back(ax + (ry - ay) * (bx - ax) / (by - ay));
      }
    std::sort(crossings.begin(), crossings.end());
    double wide = 0.0, mid = 0.0;
    // Sorted crossings pair up as enter and leave. For 0, 30, 40, 100 the hole lies between 30 and
    // 40, and the stretch from 40 to 100 wins with midpoint 70.
    for (size_t i = 0; i + 1 < crossings.size(); i += 2)
      if (crossings[i + 1] - crossings[i] > wide) {
        wide = crossings[i + 1] - crossings[i];
        mid = 0.5 * (crossings[i] + crossings[i + 1]);
      }
    if (wide <= 0.0) continue;
    double clearance = std::numeric_limits<double>::max();
    for (const Path& ring : region.rings)
      for (size_t i = 0; i < ring.size(); ++i)
        clearance = std::min(clearance, SegmentDistance2(mid, ry, ring[i], ring[(i + 1) % ring.size()]));
    // best starts at -1, so the first row with a stretch is accepted even at clearance 0.
    if (clearance > best) {
      best = clearance;
      x = mid;
      y = ry;
    }
  }
  return best >= 0.0;
}

// The solid of one part's contours, as Clipper paths (outer boundaries
// counter-clockwise).
Paths SolidOfPart(int part, const std::vector<const core::Polyline*>& loops,
                  const std::vector<const core::Polyline*>& curves, const PartWinding& winding) {
  Paths loopPaths;
  for (const core::Polyline* c : loops) {
    Path p = ToPath(c->GetPoints());
    if (p.size() >= 3) loopPaths.push_back(std::move(p));
  }
  std::vector<Paths> cuts;
  Box all = BoxOf(loopPaths);
  for (const core::Polyline* c : curves) {
    Path p = ToPath(c->GetPoints());
    if (p.size() < 3) continue;
    all.Grow(p);
    cuts.push_back({std::move(p)});
  }
  if (all.x0 > all.x1) return {};
  // One millimetre of room on each side keeps the frame's edge off the contours.
  const cInt margin = static_cast<cInt>(kScale);
  const Path frame{{all.x0 - margin, all.y0 - margin},
                   {all.x1 + margin, all.y0 - margin},
                   {all.x1 + margin, all.y1 + margin},
                   {all.x0 - margin, all.y1 + margin}};

  // The pieces: the loops' material and the rest of the frame, each split by
  // every curve (inside it by the even-odd rule, so that a curve that
  // crosses itself still bounds every region it encloses).
  std::vector<Paths> pieces;
  Paths material = Clip(loopPaths, ClipperLib::pftNonZero, {}, ClipperLib::pftNonZero, ClipperLib::ctUnion);
  // Material and rest cover the frame without overlap. Each cut below keeps that true, since it
  // replaces a piece by its parts inside and outside the curve.
  Paths rest = Clip({frame}, ClipperLib::pftNonZero, material, ClipperLib::pftNonZero, ClipperLib::ctDifference);
  if (!material.empty()) pieces.push_back(std::move(material));
  if (!rest.empty()) pieces.push_back(std::move(rest));
  for (const Paths& cut : cuts) {
    const Box cutBox = BoxOf(cut);
    std::vector<Paths> next;
    next.reserve(pieces.size() + 4);
    for (Paths& piece : pieces) {
      // A piece whose box misses the curve cannot be split by it, so it moves on without two
      // Clipper runs.
      if (!BoxOf(piece).Meets(cutBox)) {
        next.push_back(std::move(piece));
        continue;
      }
      Paths in = Clip(piece, ClipperLib::pftNonZero, cut, ClipperLib::pftEvenOdd, ClipperLib::ctIntersection);
      Paths out = Clip(piece, ClipperLib::pftNonZero, cut, ClipperLib::pftEvenOdd, ClipperLib::ctDifference);
      if (!in.empty()) next.push_back(std::move(in));
      if (!out.empty()) next.push_back(std::move(out));
    }
    pieces.swap(next);
  }

  Paths solid;
  for (const Paths& piece : pieces)
    for (Region& region : SplitIntoRegions(piece)) {
      double area = 0.0;
      // Holes have negative area, so the sum is the net area, such as 100 - 30 = 70. The limit
      // below is 1e5 square units, or 0.00001 square millimetres.
      for (const Path& ring : region.rings) area += ClipperLib::Area(ring);
      if (std::fabs(area) < kSliverArea) continue;
      double x = 0.0, y = 0.0;
      if (!PointWellInside(region, x, y)) continue;
      // The absolute value lets a part with inward faces, near -1, count as solid: -0.9 is kept
      // and 0.3 is dropped. The surroundings of the part are tested like the other regions.
      if (std::fabs(winding(part, x / kScale, y / kScale)) < 0.5) continue;
      for (Path& ring : region.rings) solid.push_back(std::move(ring));
    }
  // Neighbouring solid regions share the curve that split them, and the union removes this common
  // edge.
  return Clip(solid, ClipperLib::pftNonZero, {}, ClipperLib::pftNonZero, ClipperLib::ctUnion);
}

}  // namespace

void FillRegionsByWindingNumber(std::vector<core::Polyline>& contours, std::vector<char>& flags,
                                const PartWinding& winding) {
  // Lists of different length leave both vectors as they were.
  if (flags.size() != contours.size()) return;
  std::vector<int32_t> parts;
  for (size_t i = 0; i < contours.size(); ++i)
    if (flags[i] & kOpenShell) parts.push_back(contours[i].GetGroup());
  if (parts.empty()) return;
  std::sort(parts.begin(), parts.end());
  // A part with several open cuts must be handled once, or its new contours would be added
  // repeatedly.
  parts.erase(std::unique(parts.begin(), parts.end()), parts.end());

  std::vector<core::Polyline> added;
  std::vector<char> drop(contours.size(), 0);
  for (int32_t part : parts) {
    // loops takes the closed contours without flags and curves takes the rest.
    std::vector<const core::Polyline*> loops, curves;
    double z = 0.0;
    for (size_t i = 0; i < contours.size(); ++i) {
      const core::Polyline& c = contours[i];
      if (c.GetGroup() != part) continue;
      if (!c.GetPoints().empty()) z = c.GetPoints().front().z;
      (flags[i] || !c.IsClosed() ? curves : loops).push_back(&c);
      // The part's plain loops are dropped as well, since the rebuilt solid already includes them.
      drop[i] = 1;
    }
    for (const Path& ring : SolidOfPart(part, loops, curves, winding)) {
      core::Polyline poly;
      auto& pts = poly.GetPoints();
      pts.reserve(ring.size() + 1);
      // Clipper's outer boundaries run counter-clockwise; ours clockwise.
      for (auto it = ring.rbegin(); it != ring.rend(); ++it)
        pts.push_back(Vec3(static_cast<double>(it->X) / kScale, static_cast<double>(it->Y) / kScale, z));
      pts.push_back(pts.front());
      poly.SetClosed(true);
      poly.SetGroup(part);
      added.push_back(std::move(poly));
    }
  }
  size_t out = 0;
  for (size_t i = 0; i < contours.size(); ++i)
    if (!drop[i]) {
      if (out != i) contours[out] = std::move(contours[i]);
      ++out;
    }
  contours.resize(out);
  for (core::Polyline& p : added) contours.push_back(std::move(p));
  flags.assign(contours.size(), 0);
}

}  // namespace printing
