// The sectional check: polygon operations, cap and slab meshes, section
// regions, sudden-change strictness, body merges and the whole detector on
// generated parts.
#include <gtest/gtest.h>

#include <CGAL/Polygon_mesh_processing/bbox.h>
#include <CGAL/box_intersection_d.h>
#include <CGAL/Polygon_mesh_processing/compute_normal.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/base/core_settings.h"
#include "core/io/model_convert.h"
#include "fixtures.h"
#include "tools/printability/checks/level_slicer.h"
#include "tools/printability/checks/section_meshes.h"
#include "tools/printability/checks/section_polygons.h"
#include "tools/printability/checks/sudden_change.h"

namespace {

using namespace printability;
namespace PMP = CGAL::Polygon_mesh_processing;
using printability_fixtures::Box;
using printability_fixtures::Join;
using printability_fixtures::TempDir;
using printability_fixtures::ToMesh;
using EPoint = Epeck::Point_2;

ExactPolygon Rect(double x0, double y0, double x1, double y1, bool clockwise = false) {
  ExactPolygon p;
  p.push_back(EPoint(x0, y0));
  p.push_back(EPoint(x1, y0));
  p.push_back(EPoint(x1, y1));
  p.push_back(EPoint(x0, y1));
  if (clockwise) p.reverse_orientation();
  return p;
}

ExactPolygonWithHoles WithHoles(const ExactPolygon& outer, std::vector<ExactPolygon> holes = {}) {
  return ExactPolygonWithHoles(outer, holes.begin(), holes.end());
}

double Area(const ExactPolygonWithHoles& p) {
  double a = CGAL::to_double(p.outer_boundary().area());
  for (auto h = p.holes_begin(); h != p.holes_end(); ++h) a += CGAL::to_double(h->area());
  return a;
}

double MeshArea(const SurfaceMesh& mesh) { return mesh.number_of_faces() ? PMP::area(mesh) : 0.0; }

// ---- Polygon operations ----

TEST(SectionOverlap, DifferenceTable) {
  const auto A = WithHoles(Rect(0, 0, 10, 10));
  struct Case {
    const char* name;
    std::vector<ExactPolygonWithHoles> Bs;
    size_t pieces;
    size_t holesOfFirst;
    double area;
  };
  const Case cases[] = {
      {"B contains A", {WithHoles(Rect(-1, -1, 11, 11))}, 0, 0, 0},
      {"B inside adds a hole", {WithHoles(Rect(4, 4, 6, 6))}, 1, 1, 96},
      {"B across cuts in two", {WithHoles(Rect(4, -1, 6, 11))}, 2, 0, 80},
      {"edge contact keeps A", {WithHoles(Rect(10, 0, 20, 10))}, 1, 0, 100},
      {"B by B", {WithHoles(Rect(4, -1, 6, 11)), WithHoles(Rect(-1, 4, 11, 6))}, 4, 0, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ExactPolygonWithHoles> out{WithHoles(Rect(50, 50, 51, 51))};
    getDifference(A, c.Bs, out);
    ASSERT_EQ(out.size(), c.pieces);
    double area = 0;
    for (const auto& p : out) area += Area(p);
    EXPECT_DOUBLE_EQ(area, c.area);
    if (c.pieces) {
      EXPECT_EQ(out[0].number_of_holes(), c.holesOfFirst);
    }
  }
  // No B: A is appended after what out held.
  std::vector<ExactPolygonWithHoles> out{WithHoles(Rect(50, 50, 51, 51))};
  getDifference(A, {}, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].outer_boundary(), A.outer_boundary());
}

TEST(SectionOverlap, IntersectionTableAndInvalidInput) {
  const auto A = WithHoles(Rect(0, 0, 10, 10), {Rect(4, 4, 6, 6, true)});
  struct Case {
    const char* name;
    std::vector<ExactPolygonWithHoles> Bs;
    size_t pieces;
    double area;
  };
  const auto B = WithHoles(Rect(5, 0, 15, 10));
  const Case cases[] = {
      {"two equal Bs give the overlap twice", {B, B}, 2, 2 * (50 - 2)},
      {"disjoint", {WithHoles(Rect(20, 20, 30, 30))}, 0, 0},
      {"edge contact", {WithHoles(Rect(10, 0, 20, 10))}, 0, 0},
      {"B in A's hole", {WithHoles(Rect(4.5, 4.5, 5.5, 5.5))}, 0, 0},
      {"no B", {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ExactPolygonWithHoles> out{WithHoles(Rect(50, 50, 51, 51))};
    getIntersection(A, c.Bs, out);
    ASSERT_EQ(out.size(), c.pieces);
    double area = 0;
    for (const auto& p : out) area += Area(p);
    EXPECT_DOUBLE_EQ(area, c.area);
  }
  // An unusable polygon (a clockwise outer boundary, a bow tie) answers as a
  // caught fault: out keeps what it held.
  ExactPolygon bowTie;
  for (auto [x, y] : {std::pair{0, 0}, {10, 10}, {10, 0}, {0, 10}}) bowTie.push_back(EPoint(x, y));
  for (const auto& bad : {WithHoles(Rect(0, 0, 5, 5, true)), WithHoles(bowTie)}) {
    std::vector<ExactPolygonWithHoles> out{WithHoles(Rect(50, 50, 51, 51))};
    getIntersection(A, {bad}, out);
    EXPECT_EQ(out.size(), 1u);
    getDifference(bad, {B}, out);
    EXPECT_EQ(out.size(), 1u);
  }
}

TEST(SectionOverlap, CallbackNeedsRealOverlap) {
  // Two interlocking L shapes: their boxes overlap, their areas do not.
  ExactPolygon l1, l2;
  for (auto [x, y] : {std::pair{0, 0}, {10, 0}, {10, 2}, {2, 2}, {2, 10}, {0, 10}}) l1.push_back(EPoint(x, y));
  for (auto [x, y] : {std::pair{3, 3}, {12, 3}, {12, 12}, {10, 12}, {10, 5}, {3, 5}}) l2.push_back(EPoint(x, y));
  const std::vector<ExactPolygon> candidates{l2, Rect(1, 1, 3, 3), Rect(20, 20, 21, 21), Rect(2, 2, 4, 4)};
  // Rect(2, 2, 4, 4) only touches l1 at the corner (2, 2)... and along no edge of positive length.
  EXPECT_EQ(OverlappingSectionPolygons(l1, candidates), std::vector<int32_t>({1}));

  std::vector<SectionBox> query{SectionBox(l1.bbox())};
  std::vector<SectionBox> boxes{SectionBox(l2.bbox()), SectionBox(Rect(1, 1, 3, 3).bbox())};
  const std::map<std::size_t, int32_t> polygonOfBox{{boxes[0].id(), 0}, {boxes[1].id(), 1}};
  std::vector<int32_t> found;
  SectionOverlapContext context{query, polygonOfBox, l1, candidates, found};
  SectionOverlapCallback(context, boxes[0].id(), query[0].id());
  EXPECT_TRUE(found.empty());
  SectionOverlapCallback(context, query[0].id(), boxes[1].id());
  EXPECT_EQ(found, std::vector<int32_t>({1}));
}

// ---- Caps and slabs ----

TEST(SectionMeshes, CapsSlabsAndMarker) {
  SurfaceMesh slab;
  BuildRegionsSlab({Rect(0, 0, 10, 10)}, slab, +1, 5, 2);
  EXPECT_EQ(slab.number_of_faces(), 2u + 8u);
  EXPECT_EQ(slab.number_of_vertices(), 4u + 8u);
  const CGAL::Bbox_3 box = PMP::bbox(slab);
  EXPECT_EQ(box.zmin(), 5);
  EXPECT_EQ(box.zmax(), 7);

  struct Case {
    const char* name;
    std::vector<ExactPolygon> polygons;
    double area;
  };
  const Case cases[] = {
      {"ring", {Rect(0, 0, 10, 10), Rect(2, 2, 8, 8, true)}, 100 - 36},
      {"island in the hole filled again", {Rect(0, 0, 10, 10), Rect(2, 2, 8, 8, true), Rect(4, 4, 6, 6)}, 64 + 4},
      {"orientation from nesting, not winding", {Rect(0, 0, 10, 10, true), Rect(2, 2, 8, 8)}, 64},
      {"nothing", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int orientation : {+1, -1}) {
      SurfaceMesh cap;
      BuildRegionsSlab(c.polygons, cap, orientation, 3, 0.0);
      EXPECT_NEAR(MeshArea(cap), c.area, 1e-9);
      for (auto f : cap.faces()) {
        EXPECT_EQ(PMP::compute_face_normal(f, cap).z(), double(orientation));
      }
    }
  }
  SurfaceMesh up;
  BuildRegionsCap({Rect(0, 0, 1, 1)}, up, 2);
  for (auto f : up.faces()) EXPECT_GT(PMP::compute_face_normal(f, up).z(), 0);

  const SurfaceMesh marker = ChangeMarkerMesh();
  ASSERT_EQ(marker.number_of_faces(), 1u);
  std::vector<SurfaceMesh::Point> corners;
  for (auto v : marker.vertices_around_face(marker.halfedge(*marker.faces().begin()))) corners.push_back(marker.point(v));
  EXPECT_EQ(corners, (std::vector<SurfaceMesh::Point>{{0, 0, -100000000.0}, {1, 0, -100000000.0}, {0, 1, -100000000.0}}));
}

// The cap built as CGAL's soup conversion builds it from the same
// triangulation: one point per corner, duplicates merged, the soup oriented
// (which splits a vertex where two filled parts touch) and made a mesh.
SurfaceMesh CapThroughSoup(const std::vector<SectionPolygon>& contours, double z) {
  SectionTriangulation triangulation;
  for (const auto& c : contours) triangulation.insert_constraint(c.vertices_begin(), c.vertices_end(), true);
  MarkNestingLevels(triangulation);
  std::vector<ModelConvert::Point> points;
  std::vector<std::vector<size_t>> triangles;
  for (auto f = triangulation.finite_faces_begin(); f != triangulation.finite_faces_end(); ++f) {
    if (!f->info().InDomain()) continue;
    const size_t k = points.size();
    for (int i = 0; i < 3; ++i) points.emplace_back(f->vertex(i)->point().x(), f->vertex(i)->point().y(), z);
    triangles.push_back({k, k + 1, k + 2});
  }
  PMP::merge_duplicate_points_in_polygon_soup(points, triangles);
  PMP::orient_polygon_soup(points, triangles);
  SurfaceMesh mesh;
  PMP::polygon_soup_to_polygon_mesh(points, triangles, mesh);
  return mesh;
}

// Vertex points in order, then each face's corners from its halfedge.
std::vector<SurfaceMesh::Point> Layout(const SurfaceMesh& mesh) {
  std::vector<SurfaceMesh::Point> out;
  for (auto v : mesh.vertices()) out.push_back(mesh.point(v));
  for (auto f : mesh.faces()) {
    for (auto v : mesh.vertices_around_face(mesh.halfedge(f))) out.push_back(mesh.point(v));
  }
  return out;
}

TEST(SectionMeshes, CapsAreTheSoupConversionsMesh) {
  auto square = [](double x0, double y0, double x1, double y1) {
    SectionPolygon p;
    for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) p.push_back({x, y});
    return p;
  };
  SectionPolygon notch;  // concave, with a vertex on the hole's corner below
  for (auto [x, y] : {std::pair{0.0, 0.0}, {10.0, 0.0}, {10.0, 10.0}, {5.0, 4.0}, {0.0, 10.0}}) notch.push_back({x, y});
  struct Case {
    const char* name;
    std::vector<SectionPolygon> contours;
  };
  const Case cases[] = {
      {"ring", {square(0, 0, 10, 10), square(2, 2, 8, 8)}},
      {"island in the hole", {square(0, 0, 10, 10), square(2, 2, 8, 8), square(4, 4, 6, 6)}},
      {"concave", {notch}},
      {"two squares touching at a corner", {square(0, 0, 1, 1), square(1, 1, 2, 2)}},
      {"hole touching the boundary at a corner", {square(0, 0, 10, 10), square(5, 0, 7, 2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SurfaceMesh cap;
    triangulateSection(c.contours, cap, 2.5);
    ASSERT_GT(cap.number_of_faces(), 0u);
    EXPECT_EQ(Layout(cap), Layout(CapThroughSoup(c.contours, 2.5)));
  }
}

// ---- Section regions ----

std::vector<ModelConvert::Point> Closed(const std::vector<std::pair<double, double>>& xy) {
  std::vector<ModelConvert::Point> line;
  for (auto [x, y] : xy) line.emplace_back(x, y, 1);
  line.push_back(line.front());
  return line;
}

std::vector<std::pair<double, double>> Square(double x0, double y0, double x1, double y1, bool clockwise = false) {
  std::vector<std::pair<double, double>> s{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  if (clockwise) std::reverse(s.begin() + 1, s.end());
  return s;
}

// A figure eight of n points: two lobes crossing at the origin.
std::vector<std::pair<double, double>> FigureEight(int n) {
  std::vector<std::pair<double, double>> pts;
  for (int i = 0; i < n; ++i) {
    const double t = 2 * M_PI * i / n + 0.01;
    pts.emplace_back(10 * std::sin(t), 5 * std::sin(t) * std::cos(t));
  }
  return pts;
}

TEST(SectionRegions, BuildTable) {
  struct Case {
    const char* name;
    std::vector<std::vector<ModelConvert::Point>> polylines;
    SectionKind kind;
    std::vector<double> areas;
  };
  const Case cases[] = {
      {"nothing", {}, SectionKind::kNoRegion, {}},
      {"two points ignored", {{{0, 0, 1}, {1, 0, 1}}}, SectionKind::kNoRegion, {}},
      {"lone hole dropped", {Closed(Square(0, 0, 1, 1, true))}, SectionKind::kNoRegion, {}},
      {"region with hole", {Closed(Square(0, 0, 10, 10)), Closed(Square(2, 2, 8, 8, true))}, SectionKind::kRegions,
       {64}},
      {"nested region removed", {Closed(Square(0, 0, 10, 10)), Closed(Square(2, 2, 8, 8))}, SectionKind::kRegions,
       {100}},
      {"order kept", {Closed(Square(20, 0, 21, 1)), Closed(Square(0, 0, 2, 2))}, SectionKind::kRegions, {1, 4}},
      {"short figure eight skips", {Closed(Square(20, 0, 21, 1)), Closed(FigureEight(100))},
       SectionKind::kNotSimple, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SectionState state;
    EXPECT_EQ(BuildSectionState(c.polylines, state), c.kind);
    if (c.kind == SectionKind::kRegions) {
      ASSERT_EQ(state.areas.size(), c.areas.size());
      for (size_t k = 0; k < c.areas.size(); ++k) EXPECT_DOUBLE_EQ(state.areas[k], c.areas[k]);
      EXPECT_EQ(state.bodyIds, std::vector<int32_t>(c.areas.size(), -1));
    }
  }
}

TEST(SectionRegions, LongNonSimpleContourIsSimplified) {
  // 101+ points: Douglas-Peucker at 0.3 % of the perimeter on a square whose
  // bottom side has a tiny self-crossing loop.
  std::vector<std::pair<double, double>> pts;
  for (int i = 0; i < 40; ++i) pts.emplace_back(i * 0.25, 0);
  for (int i = 0; i < 40; ++i) pts.emplace_back(10, i * 0.25);
  for (int i = 0; i < 40; ++i) pts.emplace_back(10 - i * 0.25, 10);
  for (int i = 0; i < 40; ++i) pts.emplace_back(0, 10 - i * 0.25);
  // A tiny loop after (5, 0) that crosses itself, far below the tolerance.
  pts.insert(pts.begin() + 21, {{5.2, 0.01}, {5.2, -0.01}, {5.05, 0.01}});
  SectionPolygon contour;
  for (auto [x, y] : pts) contour.push_back(Epick::Point_2(x, y));
  ASSERT_FALSE(contour.is_simple());
  SectionState state;
  ASSERT_EQ(BuildSectionState({Closed(pts)}, state), SectionKind::kRegions);
  EXPECT_NEAR(state.areas[0], 100, 0.5);
}

// ---- Tracker: sudden changes and bodies ----

SectionState Regions(const std::vector<std::pair<ExactPolygon, std::vector<ExactPolygon>>>& regions) {
  SectionState s;
  for (const auto& [outer, holes] : regions) {
    s.outers.push_back(outer);
    s.holesOf.push_back(holes);
    s.areas.push_back(std::fabs(Area(WithHoles(outer, holes))));
    s.bodyIds.push_back(-1);
  }
  return s;
}

TEST(SuddenChange, StrictThresholdAndFirstMode) {
  // First mode: area exactly mutationDelta is no change; above it a pair
  // {marker, 0}, {slab, area}.
  SectionTracker exact(1, 4, 1000);
  exact.AddSection(SectionKind::kRegions, Regions({{Rect(0, 0, 2, 2), {}}}), 1);
  EXPECT_TRUE(exact.Changes().empty());

  SectionTracker first(1, 3.5, 1000);
  first.AddSection(SectionKind::kRegions, Regions({{Rect(0, 0, 2, 2), {}}}), 1);
  ASSERT_EQ(first.Changes().size(), 2u);
  EXPECT_EQ(first.Changes()[0].area, 0);
  EXPECT_EQ(PMP::bbox(first.Changes()[0].mesh).zmin(), -100000000.0);
  EXPECT_EQ(first.Changes()[1].area, 4);
  EXPECT_EQ(first.Changes()[1].mesh.number_of_faces(), 10u);

  // Compare mode: new area exactly mutationDelta is no change either.
  SectionTracker compare(1, 5, 1000);
  compare.AddSection(SectionKind::kRegions, Regions({{Rect(0, 0, 1, 1), {}}}), 1);  // 1 ≤ 5
  compare.AddSection(SectionKind::kRegions, Regions({{Rect(0, 0, 1, 6), {}}}), 2);  // new 5
  EXPECT_TRUE(compare.Changes().empty());
  compare.AddSection(SectionKind::kRegions, Regions({{Rect(0, 0, 2, 6), {}}}), 3);  // new 6
  ASSERT_EQ(compare.Changes().size(), 2u);
  EXPECT_EQ(compare.Changes()[0].area, 6);
  EXPECT_EQ(compare.Changes()[1].area, 12);
}

TEST(SuddenChange, ReportOrderBasesAndEmptyPositions) {
  SectionTracker t(1, 0.15, 1000);
  // Two pillars below, one slab across both: one base holding both slabs.
  t.AddSection(SectionKind::kRegions, Regions({{Rect(0, 0, 1, 1), {}}, {Rect(4, 0, 5, 1), {}}}), 1);
  t.AddSection(SectionKind::kRegions, Regions({{Rect(0, 0, 5, 1), {}}}), 2);
  // Then a region that grows only by two slivers of 0.1 each (≤ 0.2): still a
  // change, its new part's mesh empty, its position the box centre halfway up.
  t.AddSection(SectionKind::kRegions, Regions({{Rect(-0.1, 0, 5.1, 1), {}}}), 3);
  std::vector<SurfaceMesh> meshes;
  const nlohmann::json report = t.ChangeReport(meshes);
  ASSERT_EQ(report.size(), 4u);
  ASSERT_EQ(meshes.size(), 8u);
  // d: the slab's 3, the two first-mode pillars of 1 in recording order, the slivers' 0.2.
  EXPECT_DOUBLE_EQ(report[0]["Area"].get<double>(), 3);
  EXPECT_DOUBLE_EQ(report[1]["Area"].get<double>(), 1);
  EXPECT_DOUBLE_EQ(report[1]["Pos"][0].get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(report[2]["Pos"][0].get<double>(), 4.5);
  EXPECT_NEAR(report[3]["Area"].get<double>(), 0.2, 1e-9);
  EXPECT_EQ(meshes[3].number_of_faces(), 10u);
  // The slab's base: both pillar slabs, pointing down, from z = 1.
  EXPECT_EQ(meshes[0].number_of_faces(), 20u);
  EXPECT_EQ(PMP::bbox(meshes[0]).zmin(), 1);
  EXPECT_EQ(meshes[7].number_of_faces(), 0u);
  EXPECT_NEAR(report[3]["Pos"][0].get<double>(), 2.5, 1e-12);
  EXPECT_NEAR(report[3]["Pos"][1].get<double>(), 0.5, 1e-12);
  EXPECT_EQ(report[3]["Pos"][2].get<double>(), 3.5);
  // No pair: null.
  std::vector<SurfaceMesh> none;
  EXPECT_TRUE(SectionTracker(1, 1, 1).ChangeReport(none).is_null());
}

TEST(SuddenChange, SkippedSectionsAndGaps) {
  SectionTracker t(1, 0.5, 1000);
  t.AddSection(SectionKind::kRegions, Regions({{Rect(0, 0, 1, 1), {}}}), 1);  // first mode: change
  t.AddSection(SectionKind::kNotSimple, SectionState(), 2);
  t.AddSection(SectionKind::kRegions, Regions({{Rect(0, 0, 3, 3), {}}}), 3);  // untested
  t.AddSection(SectionKind::kRegions, Regions({{Rect(0, 0, 3, 3), {}}}), 4);  // compared: same
  EXPECT_EQ(t.Changes().size(), 2u);
  t.AddSection(SectionKind::kNoRegion, SectionState(), 5);                   // a gap
  t.AddSection(SectionKind::kRegions, Regions({{Rect(0, 0, 1, 1), {}}}), 6);  // first mode again
  EXPECT_EQ(t.Changes().size(), 4u);
}

TEST(SolidBodies, ThresholdsVolumesAndHeights) {
  // solidDelta 4.1: a region of exactly 4.1 starts a body (first mode), one of
  // 4 does not; in compare mode 4 (0.1 below) continues a body or starts one,
  // 3.9 (0.2 below) does neither.
  SectionTracker t(0.5, 1000, 4.1);
  t.AddSection(SectionKind::kRegions, Regions({{Rect(0, 0, 1, 4.1), {}}, {Rect(10, 0, 11, 4), {}}}), 1);
  EXPECT_EQ(t.Bodies().size(), 1u);
  t.AddSection(SectionKind::kRegions, Regions({{Rect(0, 0, 2, 2), {}}, {Rect(10, 0, 11, 4), {}}}), 1.5);
  t.AddSection(SectionKind::kRegions, Regions({{Rect(0, 0, 1, 3.9), {}}}), 2);
  ASSERT_EQ(t.Bodies().size(), 2u);
  std::vector<SurfaceMesh> meshes;
  const nlohmann::json report = t.BodyReport(meshes);
  ASSERT_EQ(report.size(), 2u);
  EXPECT_DOUBLE_EQ(report[0]["volume"].get<double>(), 0.5 * 4.1 + 0.5 * 4);
  EXPECT_DOUBLE_EQ(report[0]["height"].get<double>(), 0.5);
  EXPECT_EQ(report[0]["pos"], nlohmann::json::array({0.5, 2.05, 1.0}));
  EXPECT_EQ(meshes[0].number_of_faces(), 4u);  // two caps
  EXPECT_DOUBLE_EQ(report[1]["volume"].get<double>(), 2);
  EXPECT_EQ(report[1]["height"].get<double>(), 0);  // one section
  EXPECT_EQ(report[1]["pos"], nlohmann::json::array({10.5, 2.0, 1.5}));
}

TEST(SolidBodies, MergesKeepTheFirstAndResolveSurvivors) {
  SectionTracker t(1, 1000, 1);
  // Section 1: bodies A (0) and B (1).
  t.AddSection(SectionKind::kRegions, Regions({{Rect(0, 0, 2, 2), {}}, {Rect(4, 0, 10, 2), {}}}), 1);
  // Section 2: A continues; B continues in two regions.
  t.AddSection(SectionKind::kRegions,
               Regions({{Rect(0, 0, 2, 2), {}}, {Rect(4, 0, 6, 2), {}}, {Rect(8, 0, 10, 2), {}}}), 2);
  // Section 3: one region over A and B's left part merges B into A (the first
  // accepted body survives); a later region on B's right part reaches B
  // through a previous region that still carries its id: B lives on in A, so
  // that cap and area go to A and are reported.
  t.AddSection(SectionKind::kRegions, Regions({{Rect(0, 0, 6, 1), {}}, {Rect(8, 0, 10, 2), {}}}), 3);
  EXPECT_EQ(t.RemovedBodies(), std::set<int32_t>({1}));
  ASSERT_EQ(t.Bodies().size(), 2u);
  std::vector<SurfaceMesh> meshes;
  const nlohmann::json report = t.BodyReport(meshes);
  ASSERT_EQ(report.size(), 1u);
  // A 4 + 4, B 12 + 4 + 4 merged once, then 6 and 4 in section 3.
  EXPECT_DOUBLE_EQ(report[0]["volume"].get<double>(), 4 + 4 + 12 + 4 + 4 + 6 + 4);
  EXPECT_EQ(report[0]["pos"], nlohmann::json::array({1.0, 1.0, 1.0}));
  EXPECT_DOUBLE_EQ(report[0]["height"].get<double>(), 2);
  EXPECT_EQ(meshes[0].number_of_faces(), 2u * 7);
}

// Two bodies below, one region above over both: the body of the first
// candidate in CGAL's box-search report order survives, whichever order the
// regions below are listed in, so a part and its mirror image keep the same
// survivor.
TEST(SolidBodies, MergeSurvivorFollowsTheBoxSearchOrder) {
  const ExactPolygon left = Rect(0, 0, 4, 2), right = Rect(6, 0, 10, 2), above = Rect(0, 0, 10, 2);
  std::vector<size_t> firsts;
  for (bool leftFirst : {true, false}) {
    SCOPED_TRACE(leftFirst);
    const std::vector<ExactPolygon> below = leftFirst ? std::vector<ExactPolygon>{left, right}
                                                      : std::vector<ExactPolygon>{right, left};
    // The oracle: CGAL's report order for these boxes.
    std::vector<SectionBox> boxes{SectionBox(below[0].bbox()), SectionBox(below[1].bbox())};
    const std::size_t id0 = boxes[0].id();
    std::vector<SectionBox> query{SectionBox(above.bbox())};
    std::vector<std::size_t> reported;
    CGAL::box_intersection_d(boxes.begin(), boxes.end(), query.begin(), query.end(),
                             [&](const SectionBox& a, const SectionBox& b) {
                               reported.push_back((a.id() == query.front().id() ? b.id() : a.id()) == id0 ? 0 : 1);
                             });
    ASSERT_EQ(reported.size(), 2u);
    firsts.push_back(reported[0]);

    SectionTracker t(1, 1000, 1);
    t.AddSection(SectionKind::kRegions, Regions({{below[0], {}}, {below[1], {}}}), 1);
    t.AddSection(SectionKind::kRegions, Regions({{above, {}}}), 2);
    // Bodies are numbered by the regions below; the other one is merged away.
    EXPECT_EQ(t.RemovedBodies(), std::set<int32_t>({int32_t(1 - reported[0])}));
  }
  // The report order follows the boxes, not the list: the same box comes first.
  EXPECT_NE(firsts[0], firsts[1]);
}

// ---- The detector on parts ----

struct SectionRun {
  int code = -9;
  std::string mutation = "untouched", solid = "untouched";
  std::string mutationPath, solidPath;
};

SectionRun Detect(const printability_fixtures::Soup& soup, const std::string& name, double step, double delta,
                  double solidDelta) {
  SectionRun r;
  r.mutationPath = (TempDir() / (name + "-mutation.slm")).string();
  r.solidPath = (TempDir() / (name + "-ssbody.slm")).string();
  r.code = DetectSuddenChangeCore(ToMesh(soup), r.mutationPath, r.mutation, r.solidPath, r.solid, step, delta,
                                  solidDelta);
  return r;
}

TEST(SectionDetector, SlabOnPillar) {
  // A 10 x 10 x 2 slab on a 2 x 2 x 5 pillar (two shells meeting at z = 5).
  const auto part = Join({Box(4, 4, 0, 6, 6, 5), Box(0, 0, 5, 10, 10, 7)});
  const double step = 0.3;
  const SectionRun r = Detect(part, "slab_on_pillar", step, 1, 50);
  ASSERT_EQ(r.code, 0);
  const auto changes = nlohmann::json::parse(r.mutation)["sdChange"];
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_NEAR(changes[0]["Area"].get<double>(), 100 - 4, 1e-6);
  EXPECT_NEAR(changes[1]["Area"].get<double>(), 4, 1e-6);  // the pillar's lowest section
  EXPECT_TRUE(std::filesystem::exists(r.mutationPath));

  // The slab sections by hand: n = trunc(7 / 0.3 + 1), planes at i·step, the
  // last one 0.0002 lower; those inside the slab form one body.
  const int n = int(7 / step + 1.0);
  std::vector<double> slabZ;
  for (int i = 1; i < n; ++i) {
    const double z = i * step - (i == n - 1 ? 0.0002 : 0.0);
    if (z > 5 && z < 7) slabZ.push_back(z);
  }
  const auto bodies = nlohmann::json::parse(r.solid)["superSolid"];
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NEAR(bodies[0]["volume"].get<double>(), step * 100 * slabZ.size(), 1e-6);
  EXPECT_NEAR(bodies[0]["height"].get<double>(), slabZ.back() - slabZ.front(), 1e-9);
  EXPECT_EQ(bodies[0]["pos"], nlohmann::json::array({5.0, 5.0, slabZ.front()}));
  EXPECT_TRUE(std::filesystem::exists(r.solidPath));
}

TEST(SectionDetector, TopPlaneAtAWholeStepStillCuts) {
  // A 6 mm block at step 1: planes at 1 … 5 and 6 − 0.0002, all cutting it, so
  // one body of six caps from z = 1 to z = 5.9998.
  const SectionRun r = Detect(Box(0, 0, 0, 4, 4, 6), "whole_steps", 1, 100, 10);
  ASSERT_EQ(r.code, 0);
  const auto bodies = nlohmann::json::parse(r.solid)["superSolid"];
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NEAR(bodies[0]["volume"].get<double>(), 6 * 16.0, 1e-9);
  EXPECT_NEAR(bodies[0]["height"].get<double>(), 6 - 0.0002 - 1, 1e-9);
  EXPECT_EQ(r.mutation, R"({"sdChange":null})");
  EXPECT_FALSE(std::filesystem::exists(r.mutationPath));
}

TEST(SectionDetector, LowPartsBadArgumentsAndEmptyMeshes) {
  const SectionRun low = Detect(Box(0, 0, 0, 10, 10, 0.2), "low_part", 0.3, 1, 1);
  EXPECT_EQ(low.code, 0);
  EXPECT_EQ(low.mutation, R"({"sdChange":null})");
  EXPECT_EQ(low.solid, R"({"superSolid":null})");
  EXPECT_FALSE(std::filesystem::exists(low.mutationPath));
  EXPECT_FALSE(std::filesystem::exists(low.solidPath));

  struct Case {
    double step, delta, solidDelta;
    int code;
  };
  const Case cases[] = {{0, 1, 1, -100},       {-1, 1, 1, -100},     {NAN, 1, 1, -100},
                        {INFINITY, 1, 1, -100}, {1, NAN, 1, -100},    {1, 1, INFINITY, -100},
                        {1e-7, 1, 1, -100}};  // 10^8 sections
  for (const Case& c : cases) {
    const SectionRun r = Detect(Box(0, 0, 0, 10, 10, 10), "bad_args", c.step, c.delta, c.solidDelta);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.mutation, "untouched");
  }
  const SectionRun empty = Detect(printability_fixtures::Soup(), "empty", 1, 1, 1);
  EXPECT_EQ(empty.code, -1);
  EXPECT_EQ(empty.solid, "untouched");

  std::string m, s;
  EXPECT_EQ(detectSuddenChange("", "a.slm", m, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, "b.slm", s, 1, 1, 1), -100);
  EXPECT_EQ(detectSuddenChange("missing.obj", "a.slm", m, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, "b.slm", s, 0, 1, 1),
            -100);
  EXPECT_EQ(detectSuddenChange("/nonexistent/part.obj", "a.slm", m, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, "b.slm",
                               s, 1, 1, 1),
            -1);
}

TEST(SectionDetector, FileEntryPlacesThePart) {
  // The pillar-and-slab part stored lying on its side and stood up by its
  // matrix (a rotation about x): the same single slab change.
  auto part = Join({Box(4, 0, 4, 6, 5, 6), Box(0, 5, 0, 10, 7, 10)});  // y plays the role of z
  const std::string path = printability_fixtures::WriteObj(part, "lying_part.obj");
  const AffineMatrix12 standUp = {1, 0, 0, 0, 0, 0, -1, 20, 0, 1, 0, 0};  // (x, y, z) → (x, 20 − z, y)
  std::string m, s;
  ASSERT_EQ(detectSuddenChange(path, (TempDir() / "lying-mutation.slm").string(), m, standUp,
                               (TempDir() / "lying-ssbody.slm").string(), s, 0.3, 1, 50),
            0);
  const auto changes = nlohmann::json::parse(m)["sdChange"];
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_NEAR(changes[0]["Area"].get<double>(), 96, 1e-6);
}

// ---- Work done ahead, in parallel ----

// Two pillars (bodies) under a slab that merges them and stands on them, and
// a block starting between the first two batches of sections: the files and
// texts are the same at every thread count and the same as feeding the
// tracker one section at a time, with nothing prepared ahead.
TEST(SectionDetector, SameResultAtEveryThreadCountAndSectionBySection) {
  const auto soup = Join({Box(0, 0, 0, 2, 2, 7), Box(6, 0, 0, 8, 2, 7), Box(-1, -1, 7, 9, 5, 9),
                          Box(3, 1, 9, 5, 3, 12), Box(20, 0, 6.45, 24, 4, 12)});
  const double step = 0.1, delta = 1, solidDelta = 3;
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  std::vector<std::array<std::string, 4>> runs;
  for (int threads : {1, 4, 16}) {
    const int previous = core::SetMaxParallelism(threads);
    const SectionRun r = Detect(soup, "threads" + std::to_string(threads), step, delta, solidDelta);
    core::SetMaxParallelism(previous);
    ASSERT_EQ(r.code, 0);
    runs.push_back({r.mutation, r.solid, bytes(r.mutationPath), bytes(r.solidPath)});
  }
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
  EXPECT_GE(nlohmann::json::parse(runs[0][0])["sdChange"].size(), 3u);
  EXPECT_GE(nlohmann::json::parse(runs[0][1])["superSolid"].size(), 2u);

  const SurfaceMesh mesh = ToMesh(soup);
  const CGAL::Bbox_3 box = PMP::bbox(mesh);
  const int64_t n = SectionCount(box.zmin(), box.zmax(), step);
  ASSERT_GT(n, 100);  // more than one batch
  SectionTracker tracker(step, delta, solidDelta);
  LevelSlicer slicer(mesh);
  std::vector<std::vector<ModelConvert::Point>> lines;
  for (int64_t i = 1; i < n; ++i) {
    const double z = box.zmin() + double(i) * step - (i == n - 1 ? 0.0002 : 0.0);
    slicer.Cut(z, lines);
    SectionState state;
    const SectionKind kind = BuildSectionState(lines, state);
    tracker.AddSection(kind, std::move(state), z);
  }
  std::vector<SurfaceMesh> changeMeshes, bodyMeshes;
  const std::string mutation = nlohmann::json{{"sdChange", tracker.ChangeReport(changeMeshes)}}.dump();
  const std::string solid = nlohmann::json{{"superSolid", tracker.BodyReport(bodyMeshes)}}.dump();
  EXPECT_EQ(mutation, runs[0][0]);
  EXPECT_EQ(solid, runs[0][1]);
  const std::string mutationPath = (TempDir() / "by-section-mutation.slm").string();
  const std::string solidPath = (TempDir() / "by-section-ssbody.slm").string();
  ASSERT_GE(ModelConvert::WriteScene(mutationPath, changeMeshes, mutation, true, 6, 22), 0);
  ASSERT_GE(ModelConvert::WriteScene(solidPath, bodyMeshes, solid, true, 6, 22), 0);
  EXPECT_EQ(bytes(mutationPath), runs[0][2]);
  EXPECT_EQ(bytes(solidPath), runs[0][3]);
}

}  // namespace
