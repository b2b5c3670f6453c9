// The projected area measured on the pool of headless rendering contexts.

#include <gtest/gtest.h>

#include <CGAL/Polygon_mesh_processing/bbox.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/logger.h"
#include "tests/tools/model_ops/repair_fixtures.h"
#include "tools/split/ops/hidden_window_pool.h"

namespace {

using repair_fixtures::Mesh;
using repair_fixtures::Point;
using repair_fixtures::Soup;

// A flat w × h rectangle with its corner at (x, y, z): it fills its own box.
Mesh Rectangle(double w, double h, double x = 0, double y = 0, double z = 0) {
  Soup s;
  s.points = {Point(x, y, z), Point(x + w, y, z), Point(x + w, y + h, z), Point(x, y + h, z)};
  s.tris = {{0, 1, 2}, {0, 2, 3}};
  return s.ToMesh();
}

// A flat regular polygon of n sides around (x, y), radius r.
Mesh Disc(double r, int n, double x = 0, double y = 0) {
  Soup s;
  s.points.push_back(Point(x, y, 0));
  for (int k = 0; k < n; ++k) {
    const double a = 2 * M_PI * k / n;
    s.points.push_back(Point(x + r * std::cos(a), y + r * std::sin(a), 0));
  }
  for (uint32_t k = 0; k < static_cast<uint32_t>(n); ++k) s.tris.push_back({0, 1 + k, 1 + (k + 1) % n});
  return s.ToMesh();
}

double PolygonArea(double r, int n) { return 0.5 * n * r * r * std::sin(2 * M_PI / n); }

double Measure(Mesh& mesh) {
  const CGAL::Bbox_3 box = CGAL::Polygon_mesh_processing::bbox(mesh);
  return split_ops::HiddenWindowPool(mesh, box);
}

// A disc's outline is covered or missed by up to one ring of pixels.
double DiscTolerance(double r) { return 2 * M_PI * r * (2 * r / 1440.0); }

TEST(HiddenWindowPool, AreasOfShapesThatFillTheirBox) {
  struct Case {
    const char* name;
    Mesh mesh;
    double area;
  };
  Soup tallBox;
  tallBox.AddBox(0, 0, 0, 10, 5, 300);
  std::vector<Case> cases;
  cases.push_back({"10 x 5: 1440 x 720 pixels", Rectangle(10, 5), 50});
  cases.push_back({"5 x 10: 720 x 1440 pixels", Rectangle(5, 10), 50});
  cases.push_back({"3 x 7: 617 x 1440 pixels of unequal sides", Rectangle(3, 7), 21});
  cases.push_back({"far from the origin", Rectangle(4, 2, 1e5, -2e5, 3e4), 8});
  cases.push_back({"a closed box 300 high: Z does not matter", tallBox.ToMesh(), 50});
  for (auto& c : cases) {
    EXPECT_NEAR(Measure(c.mesh), c.area, 1e-9 * c.area) << c.name;
    EXPECT_EQ(c.mesh.number_of_faces(), 0u) << c.name << ": the mesh is emptied";
  }
}

TEST(HiddenWindowPool, DiscAgainstPiRSquared) {
  for (double r : {1.0, 37.5}) {
    Mesh disc = Disc(r, 720);
    EXPECT_NEAR(Measure(disc), PolygonArea(r, 720), DiscTolerance(r)) << "r = " << r;
    EXPECT_NEAR(PolygonArea(r, 720), M_PI * r * r, 1e-4 * r * r);
  }
}

TEST(HiddenWindowPool, FlatAndSliverBoxesMeasureZero) {
  // Y extent 1e-5 exactly: flat, the mesh is kept.
  Mesh flat = Rectangle(10, 1e-5);
  EXPECT_EQ(split_ops::HiddenWindowPool(flat, CGAL::Bbox_3(0, 0, 0, 10, 1e-5, 0)), 0.0);
  EXPECT_EQ(flat.number_of_faces(), 2u);
  Mesh thin = Rectangle(1e-6, 10);
  EXPECT_EQ(split_ops::HiddenWindowPool(thin, CGAL::Bbox_3(0, 0, 0, 1e-6, 10, 0)), 0.0);
  EXPECT_EQ(thin.number_of_faces(), 2u);
  // 100 x 0.05: the image would be 1440 x 0 pixels; not flat, so emptied.
  Mesh sliver = Rectangle(100, 0.05);
  EXPECT_EQ(split_ops::HiddenWindowPool(sliver, CGAL::Bbox_3(0, 0, 0, 100, 0.05, 0)), 0.0);
  EXPECT_EQ(sliver.number_of_faces(), 0u);
}

// Twice as many threads as contexts, each with its own mesh: the first sixteen
// borrowers get a context at once, the others wait for one to come back (six
// tries 200 ms apart, then 0). Whether a render ends within that wait depends
// on the machine (a sanitizer build under full load may not), so a call either
// gets its own exact area or, after six waiting lines, 0; at least the pool's
// sixteen render, and every borrowed context is given back.
TEST(HiddenWindowPool, ThirtyTwoThreadsMeasureAtOnce) {
  const std::filesystem::path log =
      std::filesystem::temp_directory_path() / ("pool_log_" + std::to_string(::getpid()) + ".txt");
  ASSERT_TRUE(core::Logger::OpenFile(log.wstring()));
  constexpr int kThreads = 32;
  std::vector<Mesh> meshes;
  std::vector<double> expected, tolerance;
  for (int t = 0; t < kThreads; ++t) {
    if (t % 4 == 3) {
      const double r = 1 + t;
      meshes.push_back(Disc(r, 360, 5 * t, -3 * t));
      expected.push_back(PolygonArea(r, 360));
      tolerance.push_back(DiscTolerance(r));
    } else {
      const double w = 1 + t % 7, h = 0.5 + t % 5;
      meshes.push_back(Rectangle(w, h, t, 2 * t, -t));
      expected.push_back(w * h);
      tolerance.push_back(1e-9 * w * h);
    }
  }
  std::vector<double> measured(kThreads, -2);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { measured[t] = Measure(meshes[t]); });
  for (auto& th : threads) th.join();
  int rendered = 0;
  for (int t = 0; t < kThreads; ++t) {
    if (measured[t] == 0) continue;  // no context came back in time
    EXPECT_NEAR(measured[t], expected[t], tolerance[t]) << "thread " << t;
    ++rendered;
  }
  EXPECT_GE(rendered, 16);

  core::Singleton<core::Logger>::Instance().Close();
  std::ifstream in(log);
  std::string line;
  int released = 0, waited = 0;
  while (std::getline(in, line)) {
    released += line.find("release a window") != std::string::npos;
    waited += line.find("waiting for a idle window") != std::string::npos;
  }
  std::filesystem::remove(log);
  EXPECT_EQ(released, rendered);
  EXPECT_GE(waited, 6 * (kThreads - rendered));
}

}  // namespace
