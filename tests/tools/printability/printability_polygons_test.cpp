// Two section helpers of the basin-trap check that the check itself does not
// call: the text dump of a polygon with holes, and the contour retraced
// through a raster (the outline of a 2-pixel polyline, so within about one
// cell of the input), which falls back to a copy outside the raster limits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

#include "tools/printability/checks/basin_trap.h"
#include "tools/printability/checks/section_polygons.h"
#include "tests/tools/printability/polygon_fixture.h"

namespace fs = std::filesystem;

namespace {

using printability::ExactPolygon;
using printability::SectionPolygon;

using printability_fixture::Rect;

ExactPolygon Exact(const SectionPolygon& p) {
  ExactPolygon out;
  printability::toEpeckPolygon(p, out);
  return out;
}

TEST(PrintabilityPolygons, WritePolygonWithHoles) {
  const fs::path dir = fs::temp_directory_path() / ("printability_polygons_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "polygon.txt").string();
  SectionPolygon triangle;
  triangle.push_back({6, 6});
  triangle.push_back({8, 6});
  triangle.push_back({7, 8});
  // CGAL's text form: the vertex count, then each vertex's coordinates, each
  // item followed by a blank.
  struct Case {
    const char* name;
    std::vector<ExactPolygon> holes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"noHoles", {}, "4 0 0 10 0 10 10 0 10 \n"},
      {"twoHoles", {Exact(Rect(1, 1, 3, 2)), Exact(triangle)},
       "4 0 0 10 0 10 10 0 10 \n4 1 1 3 1 3 2 1 2 \n3 6 6 8 6 7 8 \n"},
  };
  for (const Case& c : cases) {
    std::ofstream(path) << "stale content that is truncated away\n";
    printability::writePolygonWithHoles(Exact(Rect(0, 0, 10, 10)), c.holes, path.c_str());
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.expected) << c.name;
  }
  // A path that cannot be opened is not reported.
  EXPECT_NO_THROW(printability::writePolygonWithHoles(Exact(Rect(0, 0, 1, 1)), {},
                                                      (dir / "missing" / "p.txt").string().c_str()));
  fs::remove_all(dir);
}

TEST(PrintabilityPolygons, RetraceContour) {
  struct Case {
    const char* name;
    SectionPolygon input;
    double scaleX, scaleY;
    bool copied;
  };
  SectionPolygon point;
  point.push_back({3, 3});
  const std::vector<Case> cases = {
      {"square", Rect(0, 0, 10, 10), 1, 1, false},
      {"fineRaster", Rect(-2, 5, 1, 7), 20, 10, false},
      {"tooWide", Rect(0, 0, 10, 10), 1000, 1, true},
      {"tooFlat", Rect(0, 0, 10, 0.01), 1, 1, true},
      {"singlePoint", point, 1, 1, true},
      {"empty", SectionPolygon(), 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SectionPolygon out;
    printability::retraceContour(c.input, out, c.scaleX, c.scaleY);
    if (c.copied) {
      EXPECT_EQ(out.size(), c.input.size());
      EXPECT_TRUE(std::equal(out.vertices_begin(), out.vertices_end(), c.input.vertices_begin()));
      continue;
    }
    ASSERT_GE(out.size(), 4u);
    const auto in = c.input.bbox(), got = out.bbox();
    const double cellX = 1.0 / c.scaleX, cellY = 1.0 / c.scaleY;
    EXPECT_NEAR(got.xmin(), in.xmin(), 1.5 * cellX);
    EXPECT_NEAR(got.xmax(), in.xmax(), 1.5 * cellX);
    EXPECT_NEAR(got.ymin(), in.ymin(), 1.5 * cellY);
    EXPECT_NEAR(got.ymax(), in.ymax(), 1.5 * cellY);
    EXPECT_NEAR(std::abs(out.area()), std::abs(c.input.area()), 2.5 * (in.xmax() - in.xmin() + in.ymax() - in.ymin()) *
                                                                   std::max(cellX, cellY));
  }
}

}  // namespace
