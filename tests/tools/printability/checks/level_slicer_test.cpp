// The sweep slicer against CGAL's Polygon_mesh_slicer: the same loops, with
// the same points and direction, wherever the planes cut, including planes
// through vertices, along edges and over faces lying in them.

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_slicer.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/tools/printability/checks/fixtures.h"
#include "tools/printability/checks/level_slicer.h"

namespace {

using namespace printability_fixtures;
using Line = std::vector<Point>;

// A closed line without its repeated end, started at its smallest point; an
// open line as it is. Direction is kept.
Line Canonical(Line line) {
  if (line.size() > 1 && line.front() == line.back()) {
    line.pop_back();
    std::rotate(line.begin(), std::min_element(line.begin(), line.end()), line.end());
    line.push_back(line.front());
  }
  return line;
}

std::vector<Line> Canonical(std::vector<Line> lines) {
  for (Line& line : lines) line = Canonical(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Two boxes stacked: a ledge at z = 2 lies in the plane of that cut.
Mesh SteppedBlock() {
  Mesh lower = ToMesh(Box(0, 0, 0, 4, 4, 2)), upper = ToMesh(Box(1, 1, 2, 3, 3, 4)), out;
  CGAL::Polygon_mesh_processing::corefine_and_compute_union(lower, upper, out);
  return out;
}

// Two square pyramids, apex up, and one square pyramid apex down on top of a
// box: planes through apexes, through a square of vertices, and a box with
// a border where its top face is missing.
Mesh Octahedron() {
  Soup s;
  s.points = {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
  s.faces = {{0, 2, 1}, {0, 3, 2}, {0, 4, 3}, {0, 1, 4}, {5, 1, 2}, {5, 2, 3}, {5, 3, 4}, {5, 4, 1}};
  return ToMesh(s);
}

Mesh OpenBox() {
  Soup s = Box(0, 0, 0, 2, 2, 2);
  s.faces.erase(s.faces.begin() + 2, s.faces.begin() + 4);  // no top
  return ToMesh(s);
}

TEST(LevelSlicer, CutsAsCgalSlicerDoesOnPlanesThroughVerticesEdgesAndFaces) {
  struct Case {
    std::string name;
    Mesh mesh;
    std::vector<double> heights;  // increasing
  };
  const std::vector<Case> cases = {
      {"stepped block", SteppedBlock(), {-1, 0, 0.5, 2, 2.5, 4, 5}},
      {"octahedron", Octahedron(), {-1, -0.5, 0, 0.25, 1}},
      {"open box", OpenBox(), {0, 1, 2}},
  };
  for (const Case& c : cases) {
    printability::LevelSlicer sweep(c.mesh);
    CGAL::Polygon_mesh_slicer<Mesh, CGAL::Epick> peer(c.mesh);
    for (double z : c.heights) {
      std::vector<Line> ours, theirs;
      sweep.Cut(z, ours);
      peer(CGAL::Epick::Plane_3(0, 0, 1, -z), std::back_inserter(theirs));
      EXPECT_EQ(Canonical(ours), Canonical(theirs)) << c.name << " at z = " << z;
    }
  }
}

TEST(LevelSlicer, HeightsGoingDownStartTheSweepAgain) {
  const Mesh mesh = SteppedBlock();
  printability::LevelSlicer sweep(mesh);
  std::vector<Line> first, again;
  sweep.Cut(1, first);
  sweep.Cut(3, again);
  sweep.Cut(1, again);
  EXPECT_EQ(Canonical(first), Canonical(again));
  ASSERT_EQ(first.size(), 1u);  // the 4 x 4 square
  EXPECT_EQ(first[0].front(), first[0].back());
}

}  // namespace
