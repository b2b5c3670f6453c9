#include "printing/support/base/base_part_clearance.h"

#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>
#include <exception>

#include "core/base/logger.h"
#include "core/mesh/solid_check.h"
#include "core/repair/ear_clip.h"
#include "core/repair/mesh_boolean.h"

namespace printing {
namespace {

using ClipperLib::cInt;
using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;
using V2 = core::_Vector2<double>;
using V3 = core::_Vector3<double>;

// Integer units per part unit (10 nm in mm): a 1 m platform stays far inside
// Clipper's range.
constexpr double kScale = 1.0e5;
// Round joins of the grown footprint: chords lie at most this far inside the
// true arc (part units).
constexpr double kArcTolerance = 0.002;
// Added to the clearance on a retry (part units).
constexpr double kExtraClearances[] = {0.0, 0.0013, 0.0041};
// How much nearer than a foot the cut may come to the part (part units):
// more than the retries add.
constexpr double kFootMargin = 0.01;
// The cutting prisms reach this far beyond the base's box (part units), so
// that no face of a prism lies in the plane of a cap or wall of the base.
constexpr double kPrismOverhang = 1.0;

IntPoint ToInt(double x, double y) {
  return IntPoint(static_cast<cInt>(std::llround(x * kScale)), static_cast<cInt>(std::llround(y * kScale)));
}

V2 ToV2(const IntPoint& p) { return V2(double(p.X) / kScale, double(p.Y) / kScale); }

double SegmentDistance(const V2& p, const V2& a, const V2& b) {
  const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
  const double t = len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
  return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

// The part of a triangle at or below `top`, projected onto xy.
Path FaceBelow(const V3& a, const V3& b, const V3& c, double top) {
  const V3 corners[3] = {a, b, c};
  Path path;
  for (int i = 0; i < 3; ++i) {
    const V3& p = corners[i];
    const V3& q = corners[(i + 1) % 3];
    if (p.z <= top) path.push_back(ToInt(p.x, p.y));
    if ((p.z <= top) != (q.z <= top)) {
      const double t = (top - p.z) / (q.z - p.z);
      path.push_back(ToInt(p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)));
    }
  }
  return path;
}

Paths Footprint(const std::vector<const core::Mesh*>& parts, double top) {
  ClipperLib::Clipper clipper;
  bool any = false;
  for (const core::Mesh* part : parts) {
    if (!part) continue;
    const auto& vertices = part->GetVertices();
    const auto& faces = part->GetFaces();
    for (std::size_t f = 0; f + 2 < faces.size(); f += 3) {
      const V3& a = vertices[faces[f]];
      const V3& b = vertices[faces[f + 1]];
      const V3& c = vertices[faces[f + 2]];
      if (std::min({a.z, b.z, c.z}) > top) continue;
      Path path = FaceBelow(a, b, c, top);
      if (path.size() < 3 || ClipperLib::Area(path) == 0) continue;
      if (!ClipperLib::Orientation(path)) std::reverse(path.begin(), path.end());
      clipper.AddPath(path, ClipperLib::ptSubject, true);
      any = true;
    }
  }
  Paths out;
  if (any) clipper.Execute(ClipperLib::ctUnion, out, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  return out;
}

// A vertical prism over a simple loop (integer units), closed and outward.
// False when a cap could not be triangulated.
bool Prism(Path loop, double z0, double z1, core::Mesh& prism) {
  if (!ClipperLib::Orientation(loop)) std::reverse(loop.begin(), loop.end());
  const int32_t n = static_cast<int32_t>(loop.size());
  for (const IntPoint& p : loop) prism.AddVertex(double(p.X) / kScale, double(p.Y) / kScale, z0);
  for (const IntPoint& p : loop) prism.AddVertex(double(p.X) / kScale, double(p.Y) / kScale, z1);
  std::vector<int> top(n), bottom(n);
  for (int32_t i = 0; i < n; ++i) {
    top[i] = n + i;
    bottom[i] = n - 1 - i;
  }
  if (!core::TriangulateIndexLoopIntoMesh(prism, top, V3(0, 0, 1))) return false;
  if (!core::TriangulateIndexLoopIntoMesh(prism, bottom, V3(0, 0, -1))) return false;
  // The loop runs counter-clockwise, so the outside lies to the right of each edge.
  for (int32_t i = 0, j = 1; i < n; ++i, j = (j + 1) % n) {
    prism.AddFace(i, j, n + j);
    prism.AddFace(i, n + j, n + i);
  }
  prism.ComputeFaceNormals(true, false);
  prism.UpdateBoundingBox(true);
  return core::CheckSolid(prism).IsSolid();
}

bool Inside(const IntPoint& q, const Path& loop) { return ClipperLib::PointInPolygon(q, loop) == 1; }

// Whether the xy segments (a, b) and (c, d) cross or touch.
bool SegmentsMeet(const V2& a, const V2& b, const V2& c, const V2& d) {
  auto cross = [](const V2& o, const V2& p, const V2& q) { return (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x); };
  const double d1 = cross(c, d, a), d2 = cross(c, d, b), d3 = cross(a, b, c), d4 = cross(a, b, d);
  return ((d1 >= 0) != (d2 >= 0) || d1 == 0 || d2 == 0) && ((d3 >= 0) != (d4 >= 0) || d3 == 0 || d4 == 0);
}

enum class Placement { kInside, kApart, kUnknown };

// Where `solid` lies against the prisms over `loops` (which span the solid's
// height) when their surfaces do not meet: wholly inside them, wholly apart,
// or, when the xy shadows cross or touch, undecided.
Placement PlacementAgainstPrisms(const core::Mesh& solid, const std::vector<const Path*>& loops) {
  const auto& vertices = solid.GetVertices();
  const auto& faces = solid.GetFaces();
  std::size_t inside = 0;
  for (const V3& v : vertices) {
    const IntPoint q = ToInt(v.x, v.y);
    for (const Path* loop : loops)
      if (Inside(q, *loop)) {
        ++inside;
        break;
      }
  }
  if (inside > 0 && inside < vertices.size()) return Placement::kUnknown;
  for (const Path* loop : loops) {
    std::vector<V2> ring;
    for (const IntPoint& p : *loop) ring.emplace_back(double(p.X) / kScale, double(p.Y) / kScale);
    for (std::size_t f = 0; f + 2 < faces.size(); f += 3) {
      V2 t[3];
      for (int k = 0; k < 3; ++k) t[k] = V2(vertices[faces[f + k]].x, vertices[faces[f + k]].y);
      for (int k = 0; k < 3; ++k)
        for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
          if (SegmentsMeet(t[k], t[(k + 1) % 3], ring[j], ring[i])) return Placement::kUnknown;
    }
  }
  if (inside == vertices.size()) return Placement::kInside;
  // No edge of the solid's shadow meets a loop and no vertex lies inside one:
  // each loop lies wholly inside one face's shadow or apart from the solid.
  for (const Path* loop : loops) {
    const IntPoint q = loop->front();
    for (std::size_t f = 0; f + 2 < faces.size(); f += 3) {
      Path tri;
      for (int k = 0; k < 3; ++k) tri.push_back(ToInt(vertices[faces[f + k]].x, vertices[faces[f + k]].y));
      if (ClipperLib::PointInPolygon(q, tri) != 0) return Placement::kUnknown;
    }
  }
  return Placement::kApart;
}

struct Carver {
  double z0, z1;
  bool ok = true;

  // `solid` with the prisms over `loops` (disjoint) taken away (`keepInside`
  // false) or kept alone (true). Empty when nothing remains.
  core::Mesh Cut(const core::Mesh& solid, const std::vector<const Path*>& loops, bool keepInside) {
    core::Mesh prisms, result;
    for (const Path* loop : loops) {
      core::Mesh prism;
      if (!Prism(*loop, z0, z1, prism)) {
        ok = false;
        return result;
      }
      prisms.Append(prism);
    }
    prisms.ComputeFaceNormals(true, false);
    prisms.UpdateBoundingBox(true);
    core::Mesh a = solid;
    bool done = false;
    try {
      done = keepInside ? core::MeshBooleanIntersection(a, prisms, result)
                        : core::MeshBooleanDifference(a, prisms, result);
    } catch (const std::exception&) {
      // The Boolean's triangulations refuse some degenerate contacts; the
      // caller retries with the cutter in another position.
      ok = false;
      return core::Mesh();
    }
    if (done) return result;
    switch (PlacementAgainstPrisms(solid, loops)) {
      case Placement::kInside:
        return keepInside ? solid : core::Mesh();
      case Placement::kApart:
        return keepInside ? core::Mesh() : solid;
      case Placement::kUnknown:
        break;
    }
    ok = false;
    return core::Mesh();
  }

  // Appends the material of `solid` outside the region of `outers` (each
  // with its holes and the islands in them) to `out`, as disjoint shells.
  void Outside(const core::Mesh& solid, const std::vector<ClipperLib::PolyNode*>& outers, core::Mesh& out) {
    std::vector<const Path*> outerLoops, holeLoops;
    for (const ClipperLib::PolyNode* outer : outers) {
      outerLoops.push_back(&outer->Contour);
      for (const ClipperLib::PolyNode* hole : outer->Childs) holeLoops.push_back(&hole->Contour);
    }
    const core::Mesh rest = Cut(solid, outerLoops, false);
    if (!ok) return;
    out.Append(rest);
    if (holeLoops.empty()) return;
    // What lies in the holes, less the islands in them, piece by piece.
    for (const ClipperLib::PolyNode* outer : outers)
      for (const ClipperLib::PolyNode* hole : outer->Childs) {
        const core::Mesh piece = Cut(solid, {&hole->Contour}, true);
        if (!ok) return;
        if (piece.GetFaceCount() == 0) continue;
        if (hole->Childs.empty())
          out.Append(piece);
        else
          Outside(piece, hole->Childs, out);
        if (!ok) return;
      }
  }
};

// The cutter: the footprint grown by `grow` over the base's box with a margin.
void Cutter(const Paths& footprint, double grow, const core::BoundingBox& box, ClipperLib::PolyTree& cutter) {
  Paths grown;
  ClipperLib::ClipperOffset offset(2.0, kArcTolerance * kScale);
  offset.AddPaths(footprint, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
  offset.Execute(grown, grow * kScale);
  // Only the cutter over the base's box matters; the rest would only make the
  // prisms larger. The margin keeps the prisms' walls off the base's own.
  const double m = kPrismOverhang;
  const Path boxLoop{ToInt(box.min.x - m, box.min.y - m), ToInt(box.max.x + m, box.min.y - m),
                     ToInt(box.max.x + m, box.max.y + m), ToInt(box.min.x - m, box.max.y + m)};
  ClipperLib::Clipper clipper;
  clipper.AddPaths(grown, ClipperLib::ptSubject, true);
  clipper.AddPath(boxLoop, ClipperLib::ptClip, true);
  clipper.Execute(ClipperLib::ctIntersection, cutter, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  // Near-collinear corners would stall the ear clipping of the prism caps.
  std::vector<ClipperLib::PolyNode*> stack(cutter.Childs.begin(), cutter.Childs.end());
  while (!stack.empty()) {
    ClipperLib::PolyNode* node = stack.back();
    stack.pop_back();
    ClipperLib::CleanPolygon(node->Contour);
    stack.insert(stack.end(), node->Childs.begin(), node->Childs.end());
  }
}

}  // namespace

BaseClearance CutBaseClearOfParts(core::Mesh& base, double baseTop, const std::vector<const core::Mesh*>& parts,
                                  double clearance, const std::vector<V2>& feet) {
  if (!(clearance >= 0) || !std::isfinite(clearance) || !std::isfinite(baseTop)) return BaseClearance::kFailed;
  const Paths footprint = Footprint(parts, baseTop + clearance);
  if (footprint.empty()) return BaseClearance::kClear;

  // A foot closer to the part than the clearance keeps its centre on the
  // base: the whole cut stays that much closer (feet inside the footprint
  // stand on the part's own shadow, not on the base, and do not count).
  double grow = clearance;
  for (const V2& f : feet) {
    const IntPoint q = ToInt(f.x, f.y);
    int crossings = 0;
    for (const Path& loop : footprint) crossings += ClipperLib::PointInPolygon(q, loop) != 0 ? 1 : 0;
    if (crossings % 2 == 1) continue;
    for (const Path& loop : footprint)
      for (std::size_t i = 0, j = loop.size() - 1; i < loop.size(); j = i++)
        grow = std::min(grow, SegmentDistance(f, ToV2(loop[j]), ToV2(loop[i])) - kFootMargin);
  }
  if (grow < clearance) {
    grow = std::max(grow, 0.0);
    core::Logger::Write("[Support] a support foot stands " + std::to_string(grow + kFootMargin) +
                        " from the part: the base keeps that close to it");
  }

  base.UpdateBoundingBox(true);
  const core::BoundingBox box = base.GetBoundingBox();
  // A cutter wall through an edge of the base (the clearance can meet an
  // outline offset exactly) is a contact the Boolean cannot always cut; a
  // cutter grown by a few microns more is as clear and meets the base in
  // general position.
  for (const double extra : kExtraClearances) {
    ClipperLib::PolyTree cutter;
    Cutter(footprint, grow + extra, box, cutter);
    if (cutter.ChildCount() == 0) return BaseClearance::kClear;
    Carver carver{box.min.z - kPrismOverhang, box.max.z + kPrismOverhang};
    core::Mesh cut;
    carver.Outside(base, cutter.Childs, cut);
    if (!carver.ok) continue;
    cut.ComputeFaceNormals(true, false);
    cut.UpdateBoundingBox(true);
    if (cut.GetFaceCount() == 0 || !core::CheckSolid(cut).IsSolid()) break;
    base = std::move(cut);
    return BaseClearance::kCut;
  }
  core::Logger::Write("[Support] the base could not be cut clear of the part");
  return BaseClearance::kFailed;
}

}  // namespace printing
