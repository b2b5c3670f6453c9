#include "tools/printability/checks/section_polygons.h"

#include <CGAL/Boolean_set_operations_2.h>
#include <CGAL/Boolean_set_operations_2/Gps_polygon_validation.h>
#include <CGAL/Box_intersection_d/Box_with_info_d.h>
#include <CGAL/Cartesian_converter.h>
#include <CGAL/Gps_segment_traits_2.h>
#include <CGAL/boost/graph/Euler_operations.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>
#include <CGAL/box_intersection_d.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <unordered_map>

#include <opencv2/imgproc.hpp>

#include "framework/signal_jump_guard.h"
#include "framework/tool_logger.h"

namespace printability {
namespace {

using ExactPoint = Epeck::Point_2;
using GpsTraits = CGAL::Gps_segment_traits_2<Epeck>;
using IndexedBox = CGAL::Box_intersection_d::Box_with_info_d<double, 2, size_t>;

// Interval bounds only: never forces an exact evaluation, which a NaN would crash.
bool IsFinite(const Epeck::FT& value) {
  const std::pair<double, double> bounds = CGAL::to_interval(value);
  return std::isfinite(bounds.first) && std::isfinite(bounds.second);
}

template <class Polygon, class Finite>
bool IsUsableImpl(const Polygon& polygon, CGAL::Orientation orientation, Finite finite) {
  const size_t n = polygon.size();
  if (n < 3) return false;
  for (auto it = polygon.vertices_begin(); it != polygon.vertices_end(); ++it) {
    if (!finite(it->x()) || !finite(it->y())) return false;
  }
  // Repeated consecutive vertices make zero-length edges, which CGAL's
  // simplicity test does not refuse on its own.
  for (size_t i = 0; i < n; ++i) {
    if (polygon[i] == polygon[(i + 1) % n]) return false;
  }
  if (!polygon.is_simple()) return false;
  return polygon.orientation() == orientation;
}

void LogRefused(const char* operation) {
  vx_logger::LogWarn(std::string("[Printability] ") + operation + ": polygon refused (degenerate, not simple or wrongly oriented)",
                     "Printability");
}

ExactPolygonWithHoles MakeWithHoles(const ExactPolygon& outer, const std::vector<ExactPolygon>& holes) {
  return ExactPolygonWithHoles(outer, holes.begin(), holes.end());
}

// Polygons-with-holes equality as CGAL compares them: equal boundaries and
// every hole of one equal to a hole of the other (holes in any order).
bool EqualWithHoles(const ExactPolygonWithHoles& a, const ExactPolygonWithHoles& b) {
  if (!(a.outer_boundary() == b.outer_boundary())) return false;
  if (a.number_of_holes() != b.number_of_holes()) return false;
  for (auto h = a.holes_begin(); h != a.holes_end(); ++h) {
    if (std::none_of(b.holes_begin(), b.holes_end(), [&](const ExactPolygon& other) { return other == *h; })) {
      return false;
    }
  }
  return true;
}

template <class Box>
bool IsEmptyBox(const Box& box) {
  return !(box.xmin() <= box.xmax()) || !(box.ymin() <= box.ymax());
}

std::vector<IndexedBox> IndexedBoxes(const std::vector<CGAL::Bbox_2>& boxes) {
  std::vector<IndexedBox> out;
  out.reserve(boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (!IsEmptyBox(boxes[i])) out.emplace_back(boxes[i], i);
  }
  return out;
}

void SortUnique(std::vector<std::pair<size_t, size_t>>& pairs) {
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

// A point strictly inside `a` and strictly inside `b` (minus the holes),
// found among the centroids of a few convex corners of `a`. Both sides are
// decided by exact predicates, so a point found proves that the interiors
// overlap; finding none proves nothing.
template <class Polygon>
bool StrictlyInside(const Polygon& polygon, const typename Polygon::Point_2& p) {
  return polygon.bounded_side(p) == CGAL::ON_BOUNDED_SIDE;
}

template <class Polygon>
bool StrictlyOutsideAll(const std::vector<Polygon>& holes, const typename Polygon::Point_2& p) {
  return std::all_of(holes.begin(), holes.end(),
                     [&](const Polygon& hole) { return hole.bounded_side(p) == CGAL::ON_UNBOUNDED_SIDE; });
}

template <class Polygon>
bool OverlapWitness(const Polygon& a, const std::vector<Polygon>& holesA, const Polygon& b,
                    const std::vector<Polygon>& holesB) {
  using Point = typename Polygon::Point_2;
  const size_t n = a.size();
  if (n < 3) return false;
  // Candidates: points on the way from sample vertices to the vertex mean,
  // which for most sections lie well inside (a ring's included).
  double mx = 0, my = 0;
  for (auto it = a.vertices_begin(); it != a.vertices_end(); ++it) {
    mx += CGAL::to_double(it->x());
    my += CGAL::to_double(it->y());
  }
  mx /= static_cast<double>(n);
  my /= static_cast<double>(n);
  const size_t tries = std::min<size_t>(n, 8);
  for (double t : {0.05, 0.25, 0.6}) {
    for (size_t k = 0; k < tries; ++k) {
      const size_t i = k * n / tries;
      const double vx = CGAL::to_double(a[i].x()), vy = CGAL::to_double(a[i].y());
      const Point c(vx + t * (mx - vx), vy + t * (my - vy));
      if (StrictlyInside(a, c) && StrictlyInside(b, c) && StrictlyOutsideAll(holesA, c) &&
          StrictlyOutsideAll(holesB, c)) {
        return true;
      }
    }
  }
  return false;
}

// True when some vertex of `b` lies strictly outside `a`: then b cannot lie inside a.
template <class Polygon>
bool VertexOutside(const Polygon& a, const Polygon& b) {
  for (auto it = b.vertices_begin(); it != b.vertices_end(); ++it) {
    if (a.bounded_side(*it) == CGAL::ON_UNBOUNDED_SIDE) return true;
  }
  return false;
}

// True when some edge of `a` meets some edge of `b` (crossing or touching),
// by exact predicates on the edges whose boxes overlap.
template <class Polygon>
bool BoundariesMeet(const Polygon& a, const Polygon& b) {
  auto edgeBoxes = [](const Polygon& p) {
    std::vector<IndexedBox> boxes;
    boxes.reserve(p.size());
    size_t k = 0;
    for (auto e = p.edges_begin(); e != p.edges_end(); ++e, ++k) boxes.emplace_back(e->bbox(), k);
    return boxes;
  };
  std::vector<IndexedBox> boxesA = edgeBoxes(a), boxesB = edgeBoxes(b);
  bool meet = false;
  CGAL::box_intersection_d(boxesA.begin(), boxesA.end(), boxesB.begin(), boxesB.end(),
                           [&](const IndexedBox& x, const IndexedBox& y) {
                             if (!meet && CGAL::do_intersect(a.edge(x.info()), b.edge(y.info()))) meet = true;
                           });
  return meet;
}

}  // namespace

// ---- Conversions ----

void toEpeckPolygon(const SectionPolygon& in, ExactPolygon& out) {
  CGAL::Cartesian_converter<Epick, Epeck> convert;
  std::vector<ExactPoint> points;
  points.reserve(in.size());
  for (auto it = in.vertices_begin(); it != in.vertices_end(); ++it) {
    // An exact number cannot hold a NaN or an infinity: such a polygon
    // becomes the empty one, which every test refuses as unusable.
    if (!std::isfinite(it->x()) || !std::isfinite(it->y())) {
      out = ExactPolygon();
      return;
    }
    points.push_back(convert(*it));
  }
  out = ExactPolygon(points.begin(), points.end());
}

void toEpickPolygon(const ExactPolygon& in, SectionPolygon& out) {
  std::vector<Epick::Point_2> points;
  points.reserve(in.size());
  for (auto it = in.vertices_begin(); it != in.vertices_end(); ++it) {
    points.emplace_back(CGAL::to_double(it->x()), CGAL::to_double(it->y()));
  }
  out = SectionPolygon(points.begin(), points.end());
}

void toEpeckPolygons(const std::vector<SectionPolygon>& in, std::vector<ExactPolygon>& out) {
  out.reserve(out.size() + in.size());
  for (const SectionPolygon& polygon : in) {
    out.emplace_back();
    toEpeckPolygon(polygon, out.back());
  }
}

void toEpickPolygons(const std::vector<ExactPolygon>& in, std::vector<SectionPolygon>& out) {
  out.reserve(out.size() + in.size());
  for (const ExactPolygon& polygon : in) {
    out.emplace_back();
    toEpickPolygon(polygon, out.back());
  }
}

// ---- Input checks ----

namespace {

// The polygon in doubles when every coordinate is a double exactly (the
// interval has closed on one value), as for the contours of a cut. The
// inexact kernel's predicates are exact, so on such a copy every test below
// answers as on the exact polygon, without building exact numbers.
bool ExactlyInDoubles(const ExactPolygon& polygon, SectionPolygon& out) {
  std::vector<Epick::Point_2> points;
  points.reserve(polygon.size());
  for (auto it = polygon.vertices_begin(); it != polygon.vertices_end(); ++it) {
    const std::pair<double, double> x = CGAL::to_interval(it->x());
    const std::pair<double, double> y = CGAL::to_interval(it->y());
    if (!(x.first == x.second) || !(y.first == y.second) || !std::isfinite(x.first) || !std::isfinite(y.first)) {
      return false;
    }
    points.emplace_back(x.first, y.first);
  }
  out = SectionPolygon(points.begin(), points.end());
  return true;
}

template <class Polygon>
bool HolesClear(const Polygon& outer, const std::vector<Polygon>& holes) {
  bool clear = true;
  for (size_t i = 0; clear && i < holes.size(); ++i) {
    clear = !VertexOutside(outer, holes[i]) && !BoundariesMeet(outer, holes[i]);
    for (size_t j = i + 1; clear && j < holes.size(); ++j) {
      clear = !BoundariesMeet(holes[i], holes[j]) && holes[j].bounded_side(holes[i][0]) == CGAL::ON_UNBOUNDED_SIDE &&
              holes[i].bounded_side(holes[j][0]) == CGAL::ON_UNBOUNDED_SIDE;
    }
  }
  return clear;
}

}  // namespace

bool IsUsablePolygon(const ExactPolygon& polygon, CGAL::Orientation orientation) {
  SectionPolygon inDoubles;
  if (ExactlyInDoubles(polygon, inDoubles)) return IsUsablePolygon(inDoubles, orientation);
  return IsUsableImpl(polygon, orientation, [](const Epeck::FT& v) { return IsFinite(v); });
}

bool IsUsablePolygon(const SectionPolygon& polygon, CGAL::Orientation orientation) {
  return IsUsableImpl(polygon, orientation, [](double v) { return std::isfinite(v); });
}

bool IsUsablePolygonWithHoles(const ExactPolygonWithHoles& polygon) {
  if (!IsUsablePolygon(polygon.outer_boundary(), CGAL::COUNTERCLOCKWISE)) return false;
  if (polygon.number_of_holes() == 0) return true;
  for (auto h = polygon.holes_begin(); h != polygon.holes_end(); ++h) {
    if (!IsUsablePolygon(*h, CGAL::CLOCKWISE)) return false;
  }
  // Holes clear of the boundary and of each other (no contact at all) are
  // valid; contact at points is left to CGAL's complete check.
  const ExactPolygon& outer = polygon.outer_boundary();
  const std::vector<ExactPolygon> holes(polygon.holes_begin(), polygon.holes_end());
  SectionPolygon outerInDoubles;
  std::vector<SectionPolygon> holesInDoubles(holes.size());
  bool inDoubles = ExactlyInDoubles(outer, outerInDoubles);
  for (size_t i = 0; inDoubles && i < holes.size(); ++i) inDoubles = ExactlyInDoubles(holes[i], holesInDoubles[i]);
  const bool clear = inDoubles ? HolesClear(outerInDoubles, holesInDoubles) : HolesClear(outer, holes);
  if (clear) return true;
  GpsTraits traits;
  return CGAL::is_valid_polygon_with_holes(polygon, traits);
}

// ---- Containment and overlap ----

bool isAContainsB(const SectionPolygon& A, const SectionPolygon& B) {
  if (!IsUsablePolygon(A, CGAL::COUNTERCLOCKWISE) || !IsUsablePolygon(B, CGAL::COUNTERCLOCKWISE)) {
    LogRefused("isAContainsB");
    return false;
  }
  if (VertexOutside(A, B)) return false;
  // No vertex of B outside A and no contact of the boundaries: B lies in A's
  // interior, so the intersection is B itself.
  if (!BoundariesMeet(A, B)) return true;
  return SignalJumpGuard::Run([&] {
    ExactPolygon a, b;
    toEpeckPolygon(A, a);
    toEpeckPolygon(B, b);
    std::vector<ExactPolygonWithHoles> pieces;
    CGAL::intersection(a, b, std::back_inserter(pieces));
    return pieces.size() == 1 && pieces.front().outer_boundary() == b;
  });
}

bool isAContainsBDetectSuddenChange(const ExactPolygon& A, const ExactPolygon& B) {
  if (!IsUsablePolygon(A, CGAL::COUNTERCLOCKWISE) || !IsUsablePolygon(B, CGAL::COUNTERCLOCKWISE)) {
    LogRefused("isAContainsBDetectSuddenChange");
    return false;
  }
  return SignalJumpGuard::Run([&] {
    std::vector<ExactPolygonWithHoles> pieces;
    CGAL::intersection(A, B, std::back_inserter(pieces));
    return pieces.size() == 1 && pieces.front().outer_boundary() == B;
  });
}

bool isAContainsBDetectSuddenChange(const ExactPolygonWithHoles& A, const ExactPolygonWithHoles& B) {
  if (!IsUsablePolygonWithHoles(A) || !IsUsablePolygonWithHoles(B)) {
    LogRefused("isAContainsBDetectSuddenChange");
    return false;
  }
  return SignalJumpGuard::Run([&] {
    std::vector<ExactPolygonWithHoles> pieces;
    CGAL::intersection(A, B, std::back_inserter(pieces));
    return pieces.size() == 1 && EqualWithHoles(pieces.front(), B);
  });
}

bool isAInsectBOutline(const SectionPolygon& A, const SectionPolygon& B) {
  if (!IsUsablePolygon(A, CGAL::COUNTERCLOCKWISE) || !IsUsablePolygon(B, CGAL::COUNTERCLOCKWISE)) {
    LogRefused("isAInsectBOutline");
    return false;
  }
  return OutlinesOverlapChecked(A, B);
}

bool OutlinesOverlapChecked(const SectionPolygon& A, const SectionPolygon& B) {
  if (OverlapWitness<SectionPolygon>(A, {}, B, {})) return true;
  return SignalJumpGuard::Run([&] {
    ExactPolygon a, b;
    toEpeckPolygon(A, a);
    toEpeckPolygon(B, b);
    return CGAL::do_intersect(a, b);
  });
}

bool RegionsOverlapChecked(const ExactPolygonWithHoles& A, const ExactPolygonWithHoles& B) {
  const std::vector<ExactPolygon> holesA(A.holes_begin(), A.holes_end());
  const std::vector<ExactPolygon> holesB(B.holes_begin(), B.holes_end());
  if (OverlapWitness(A.outer_boundary(), holesA, B.outer_boundary(), holesB)) return true;
  return SignalJumpGuard::Run([&] { return CGAL::do_intersect(A, B); });
}

bool isAInsectBBasintrap(const ExactPolygon& A, const std::vector<ExactPolygon>& holesA, const ExactPolygon& B,
                         const std::vector<ExactPolygon>& holesB) {
  const ExactPolygonWithHoles a = MakeWithHoles(A, holesA);
  const ExactPolygonWithHoles b = MakeWithHoles(B, holesB);
  if (!IsUsablePolygonWithHoles(a) || !IsUsablePolygonWithHoles(b)) {
    LogRefused("isAInsectBBasintrap");
    return false;
  }
  return RegionsOverlapChecked(a, b);
}

bool isAInsectBWithHoleContours(const SectionPolygon& A, const SectionPolygon& B,
                                const std::vector<SectionPolygon>& holeContours) {
  ExactPolygon a, b;
  toEpeckPolygon(A, a);
  toEpeckPolygon(B, b);
  std::vector<ExactPolygon> holes;
  for (const SectionPolygon& contour : holeContours) {
    SectionPolygon hole = contour;
    if (hole.size() >= 2) hole.reverse_orientation();
    holes.emplace_back();
    toEpeckPolygon(hole, holes.back());
  }
  const ExactPolygonWithHoles b_with_holes = MakeWithHoles(b, holes);
  if (!IsUsablePolygon(a, CGAL::COUNTERCLOCKWISE) || !IsUsablePolygonWithHoles(b_with_holes)) {
    LogRefused("isAInsectBWithHoleContours");
    return false;
  }
  return SignalJumpGuard::Run([&] { return CGAL::do_intersect(a, b_with_holes); });
}

void writePolygonWithHoles(const ExactPolygon& outer, const std::vector<ExactPolygon>& holes, const char* path) {
  std::ofstream out(path, std::ios::trunc);
  out << outer << '\n';
  for (const ExactPolygon& hole : holes) out << hole << '\n';
}

// ---- Region lists ----

void FilterContainedRegions(std::vector<ExactPolygon>& outers, std::vector<std::vector<ExactPolygon>>& holesOf,
                            std::vector<double>& areas) {
  const size_t n = outers.size();
  if (n < 2 || holesOf.size() != n || areas.size() != n) return;
  std::vector<CGAL::Bbox_2> boxes;
  boxes.reserve(n);
  for (const ExactPolygon& outer : outers) boxes.push_back(BoxOf(outer));
  const auto pairs = OverlappingBoxPairs(boxes);
  if (pairs.empty()) return;
  std::vector<ExactPolygonWithHoles> regions;
  regions.reserve(n);
  for (size_t k = 0; k < n; ++k) regions.push_back(MakeWithHoles(outers[k], holesOf[k]));
  std::vector<char> removed(n, 0);
  for (const auto& [i, j] : pairs) {
    // Both areas exact; a tie takes the earlier region as the larger one.
    const bool j_larger = outers[i].area() < outers[j].area();
    const size_t larger = j_larger ? j : i;
    const size_t smaller = j_larger ? i : j;
    if (isAContainsBDetectSuddenChange(regions[larger], regions[smaller])) removed[smaller] = 1;
  }
  size_t kept = 0;
  for (size_t k = 0; k < n; ++k) {
    if (removed[k]) continue;
    if (kept != k) {
      outers[kept] = std::move(outers[k]);
      holesOf[kept] = std::move(holesOf[k]);
      areas[kept] = areas[k];
    }
    ++kept;
  }
  outers.resize(kept);
  holesOf.resize(kept);
  areas.resize(kept);
}

void CollectRegionHoles(const ExactPolygon& outer, const std::vector<ExactPolygon>& polygons,
                        std::vector<ExactPolygon>& out) {
  if (polygons.empty()) return;
  std::vector<CGAL::Bbox_2> boxes;
  boxes.reserve(polygons.size());
  for (const ExactPolygon& polygon : polygons) boxes.push_back(BoxOf(polygon));
  const auto pairs = OverlappingBoxPairs(std::vector<CGAL::Bbox_2>{BoxOf(outer)}, boxes);
  std::vector<ExactPolygon> selected;
  for (const auto& pair : pairs) {
    if (isAContainsBDetectSuddenChange(outer, polygons[pair.second])) selected.push_back(polygons[pair.second]);
  }
  if (selected.empty()) return;
  std::vector<ExactPolygonWithHoles> pieces;
  // Every selected polygon passed the containment test's checks, so the union
  // gets valid input; an exception inside it leaves `out` as it was.
  const bool joined = SignalJumpGuard::Run([&] {
    CGAL::join(selected.begin(), selected.end(), std::back_inserter(pieces), CGAL::Tag_false(), 5u);
    return true;
  });
  if (!joined) return;
  for (const ExactPolygonWithHoles& piece : pieces) {
    ExactPolygon boundary = piece.outer_boundary();
    if (boundary.size() > 0 && !boundary.is_simple()) continue;
    if (boundary.size() > 0) boundary.reverse_orientation();
    out.push_back(std::move(boundary));
  }
}

// ---- Bounding-box pairs ----

std::vector<std::pair<size_t, size_t>> OverlappingBoxPairs(const std::vector<CGAL::Bbox_2>& first,
                                                           const std::vector<CGAL::Bbox_2>& second) {
  std::vector<std::pair<size_t, size_t>> pairs;
  std::vector<IndexedBox> a = IndexedBoxes(first);
  std::vector<IndexedBox> b = IndexedBoxes(second);
  if (a.empty() || b.empty()) return pairs;
  // Both passes of the bipartite search: each overlapping pair once, first
  // box from `a`. Closed boxes: touching boxes overlap.
  CGAL::box_intersection_d(a.begin(), a.end(), b.begin(), b.end(),
                           [&](const IndexedBox& x, const IndexedBox& y) { pairs.emplace_back(x.info(), y.info()); });
  SortUnique(pairs);
  return pairs;
}

std::vector<std::pair<size_t, size_t>> OverlappingBoxPairs(const std::vector<CGAL::Bbox_2>& boxes) {
  std::vector<std::pair<size_t, size_t>> pairs;
  std::vector<IndexedBox> all = IndexedBoxes(boxes);
  if (all.size() < 2) return pairs;
  CGAL::box_self_intersection_d(all.begin(), all.end(), [&](const IndexedBox& x, const IndexedBox& y) {
    if (x.info() == y.info()) return;
    pairs.emplace_back(std::min(x.info(), y.info()), std::max(x.info(), y.info()));
  });
  SortUnique(pairs);
  return pairs;
}

CGAL::Bbox_2 BoxOf(const SectionPolygon& polygon) {
  if (polygon.is_empty()) return CGAL::Bbox_2();
  return polygon.bbox();
}

CGAL::Bbox_2 BoxOf(const ExactPolygon& polygon) {
  if (polygon.is_empty()) return CGAL::Bbox_2();
  return polygon.bbox();
}

// ---- Nesting-level triangulation ----

namespace {

void FloodLevel(SectionTriangulation& triangulation, SectionTriangulation::Face_handle start, int level,
                std::list<SectionTriangulation::Edge>& border) {
  if (start->info().nestingLevel != -1) return;
  std::list<SectionTriangulation::Face_handle> queue;
  queue.push_back(start);
  while (!queue.empty()) {
    SectionTriangulation::Face_handle face = queue.front();
    queue.pop_front();
    if (face->info().nestingLevel != -1) continue;
    face->info().nestingLevel = level;
    for (int i = 0; i < 3; ++i) {
      SectionTriangulation::Face_handle neighbour = face->neighbor(i);
      if (neighbour->info().nestingLevel != -1) continue;
      if (triangulation.is_constrained(SectionTriangulation::Edge(face, i))) {
        border.emplace_back(face, i);
      } else {
        queue.push_back(neighbour);
      }
    }
  }
}

}  // namespace

void markDomains(SectionTriangulation& triangulation) {
  for (auto face = triangulation.all_faces_begin(); face != triangulation.all_faces_end(); ++face) {
    face->info().nestingLevel = -1;
  }
  // Below two dimensions the faces have no neighbours to walk.
  if (triangulation.dimension() != 2) return;
  std::list<SectionTriangulation::Edge> border;
  FloodLevel(triangulation, triangulation.infinite_face(), 0, border);
  while (!border.empty()) {
    const SectionTriangulation::Edge edge = border.front();
    border.pop_front();
    SectionTriangulation::Face_handle other = edge.first->neighbor(edge.second);
    if (other->info().nestingLevel == -1) {
      FloodLevel(triangulation, other, edge.first->info().nestingLevel + 1, border);
    }
  }
}

namespace {

// The soup of the domain triangles with points merged by first use, as
// merging the duplicate points of one point per corner and orienting the soup
// give it, when that is known without doing either: the triangulation's
// vertices have distinct coordinates, its faces are all counter-clockwise
// (so no triangle turns), and around every used vertex the domain is one fan
// (so no vertex is split). False, with the outputs undefined, otherwise.
bool DirectSoup(const SectionTriangulation& triangulation,
                const std::vector<SectionTriangulation::Face_handle>& domain, double z,
                std::vector<ModelConvert::Point>& points, std::vector<std::array<size_t, 3>>& triangles) {
  std::unordered_map<SectionTriangulation::Vertex_handle, size_t> index;
  index.reserve(domain.size() * 2);
  std::vector<SectionTriangulation::Vertex_handle> used;
  triangles.reserve(domain.size());
  for (const auto& face : domain) {
    std::array<size_t, 3> triangle;
    for (int i = 0; i < 3; ++i) {
      const auto v = face->vertex(i);
      const auto found = index.emplace(v, used.size());
      if (found.second) used.push_back(v);
      triangle[size_t(i)] = found.first->second;
    }
    triangles.push_back(triangle);
  }
  for (const auto& v : used) {
    // Domain faces around v form one fan when the domain is entered at most once.
    auto f = triangulation.incident_faces(v);
    const auto done = f;
    int entries = 0;
    bool previous = triangulation.is_infinite(f) ? false : f->info().InDomain();
    do {
      ++f;
      const bool in = !triangulation.is_infinite(f) && f->info().InDomain();
      if (in && !previous) ++entries;
      previous = in;
    } while (f != done);
    if (entries > 1) return false;
  }
  std::vector<Epick::Point_2> sorted;
  sorted.reserve(used.size());
  for (const auto& v : used) sorted.push_back(v->point());
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
  points.clear();
  points.reserve(used.size());
  for (const auto& v : used) points.emplace_back(v->point().x(), v->point().y(), z);
  return true;
}

// As polygon_soup_to_polygon_mesh builds it: every point a vertex, in
// order, then the faces one by one.
template <class Triangles>
void AddSoup(const std::vector<ModelConvert::Point>& points, const Triangles& triangles, SurfaceMesh& mesh) {
  CGAL::reserve(mesh, static_cast<SurfaceMesh::size_type>(points.size()),
                static_cast<SurfaceMesh::size_type>(2 * triangles.size()),
                static_cast<SurfaceMesh::size_type>(triangles.size()));
  std::vector<SurfaceMesh::Vertex_index> vertices;
  vertices.reserve(points.size());
  for (const auto& p : points) vertices.push_back(mesh.add_vertex(p));
  std::vector<SurfaceMesh::Vertex_index> corners(3);
  for (const auto& triangle : triangles) {
    corners.resize(triangle.size());
    for (size_t j = 0; j < triangle.size(); ++j) corners[j] = vertices[triangle[j]];
    CGAL::Euler::add_face(corners, mesh);
  }
}

}  // namespace

void triangulateSection(const std::vector<SectionPolygon>& contours, SurfaceMesh& mesh, double z) {
  SectionTriangulation triangulation;
  for (const SectionPolygon& contour : contours) {
    if (contour.size() < 2) continue;
    const bool finite = std::all_of(contour.vertices_begin(), contour.vertices_end(), [](const Epick::Point_2& p) {
      return std::isfinite(p.x()) && std::isfinite(p.y());
    });
    if (!finite) continue;
    triangulation.insert_constraint(contour.vertices_begin(), contour.vertices_end(), true);
  }
  markDomains(triangulation);
  if (triangulation.dimension() != 2) return;
  std::vector<SectionTriangulation::Face_handle> domain;
  for (auto face = triangulation.finite_faces_begin(); face != triangulation.finite_faces_end(); ++face) {
    if (face->info().InDomain()) domain.push_back(face);
  }
  if (domain.empty()) return;
  std::vector<ModelConvert::Point> points;
  std::vector<std::array<size_t, 3>> direct;
  if (DirectSoup(triangulation, domain, z, points, direct)) {
    AddSoup(points, direct, mesh);
  } else {
    points.clear();
    std::vector<std::vector<size_t>> triangles;
    for (const auto& face : domain) {
      const size_t k = points.size();
      for (int i = 0; i < 3; ++i) {
        const Epick::Point_2& p = face->vertex(i)->point();
        points.emplace_back(p.x(), p.y(), z);
      }
      triangles.push_back({k, k + 1, k + 2});
    }
    namespace PMP = CGAL::Polygon_mesh_processing;
    PMP::merge_duplicate_points_in_polygon_soup(points, triangles);
    PMP::orient_polygon_soup(points, triangles);
    AddSoup(points, triangles, mesh);
  }
}

// ---- Simplification ----

// The simplification runs in single precision, where squared distances of
// coordinates beyond this (mm) would overflow; such outlines are kept as
// they are.
constexpr double kMaxSimplifiedCoordinate = 1e15;

void simplifyContour(SectionPolygon& out, const SectionPolygon& in) {
  const bool usable = std::all_of(in.vertices_begin(), in.vertices_end(), [](const Epick::Point_2& p) {
    return std::fabs(p.x()) <= kMaxSimplifiedCoordinate && std::fabs(p.y()) <= kMaxSimplifiedCoordinate;
  });
  if (in.size() <= 100 || !usable) {
    out = in;
    return;
  }
  std::vector<cv::Point2f> points;
  points.reserve(in.size());
  for (auto it = in.vertices_begin(); it != in.vertices_end(); ++it) {
    points.emplace_back(static_cast<float>(it->x()), static_cast<float>(it->y()));
  }
  const double perimeter = cv::arcLength(points, true);
  std::vector<cv::Point2f> simplified;
  cv::approxPolyDP(points, simplified, 0.003 * perimeter, true);
  std::vector<Epick::Point_2> result;
  result.reserve(simplified.size());
  for (const cv::Point2f& p : simplified) result.emplace_back(p.x, p.y);
  out = SectionPolygon(result.begin(), result.end());
}

SectionPolygon SimplifySectionPolygon(const SectionPolygon& contour) {
  SectionPolygon out;
  simplifyContour(out, contour);
  return out;
}

}  // namespace printability
