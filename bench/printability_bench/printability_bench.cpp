// The cup (basin trap) check on a part with 30 round pockets of varied depth
// (every third with a pillar standing in it, an island of its sections),
// step 0.05 over 40 mm: 800 levels. No Debian program finds resin traps, so
// the figures are levels per second, split into the slicing alone (against
// CGAL's slicer), one exact pocket overlap test, one reference point, the
// whole check without and with the cup mesh file. Run on one thread.

#include <benchmark/benchmark.h>

#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>
// The slicer's Boost graph edge records trip a false -Wmaybe-uninitialized
// inside libstdc++'s allocator once inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <CGAL/Polygon_mesh_slicer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <vector>

#include "tools/printability/checks/basin_trap.h"
#include "tools/printability/checks/level_slicer.h"

namespace {

using printability::SectionPolygon;
using printability::SurfaceMesh;
using Point = ModelConvert::Point;
namespace PMP = CGAL::Polygon_mesh_processing;

constexpr double kHeight = 40.0;
constexpr double kStep = 0.05;
constexpr int kSegments = 96;

struct Soup {
  std::vector<Point> points;
  std::vector<std::vector<size_t>> faces;
  size_t Add(double x, double y, double z) {
    points.emplace_back(x, y, z);
    return points.size() - 1;
  }
};

SectionPolygon Circle(double cx, double cy, double r) {
  SectionPolygon p;
  for (int i = 0; i < kSegments; ++i) {
    const double a = 2 * M_PI * i / kSegments;
    p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return p;
}

// A flat sheet of the contours' odd nesting levels at z.
void AddSheet(Soup& soup, const std::vector<SectionPolygon>& contours, double z) {
  SurfaceMesh sheet;
  printability::triangulateSection(contours, sheet, z);
  std::map<SurfaceMesh::Vertex_index, size_t> ids;
  for (auto v : sheet.vertices()) ids[v] = soup.Add(sheet.point(v).x(), sheet.point(v).y(), z);
  for (auto f : sheet.faces()) {
    std::vector<size_t> face;
    for (auto v : vertices_around_face(sheet.halfedge(f), sheet)) face.push_back(ids[v]);
    soup.faces.push_back(face);
  }
}

// Wall of a circle from z0 up to z1 in `rings` bands.
void AddWall(Soup& soup, double cx, double cy, double r, double z0, double z1, int rings) {
  std::vector<std::vector<size_t>> ring(rings + 1);
  for (int k = 0; k <= rings; ++k) {
    const double z = z0 + (z1 - z0) * k / rings;
    for (int i = 0; i < kSegments; ++i) {
      const double a = 2 * M_PI * i / kSegments;
      ring[k].push_back(soup.Add(cx + r * std::cos(a), cy + r * std::sin(a), z));
    }
  }
  for (int k = 0; k < rings; ++k) {
    for (int i = 0; i < kSegments; ++i) {
      const int j = (i + 1) % kSegments;
      soup.faces.push_back({ring[k][i], ring[k][j], ring[k + 1][j]});
      soup.faces.push_back({ring[k][i], ring[k + 1][j], ring[k + 1][i]});
    }
  }
}

// 60 x 50 x 40 block with 30 pockets open at the top; `ringStep` sets the
// wall tessellation and so the face count.
SurfaceMesh PocketPart(double ringStep) {
  Soup soup;
  std::vector<SectionPolygon> top = {SectionPolygon()};
  for (auto [x, y] : {std::pair{0.0, 0.0}, {60.0, 0.0}, {60.0, 50.0}, {0.0, 50.0}}) top[0].push_back({x, y});
  for (int k = 0; k < 30; ++k) {
    const double cx = 5 + 10 * (k % 6), cy = 5 + 10 * (k / 6);
    const double depth = 10 + 3 * (k % 7);
    const double floor = kHeight - depth;
    top.push_back(Circle(cx, cy, 3.0));
    AddWall(soup, cx, cy, 3.0, floor, kHeight, static_cast<int>(depth / ringStep));
    if (k % 3 == 0) {
      const double pillarTop = floor + depth / 2;
      AddSheet(soup, {Circle(cx, cy, 3.0), Circle(cx, cy, 1.0)}, floor);
      AddWall(soup, cx, cy, 1.0, floor, pillarTop, static_cast<int>(depth / 2 / ringStep));
      AddSheet(soup, {Circle(cx, cy, 1.0)}, pillarTop);
    } else {
      AddSheet(soup, {Circle(cx, cy, 3.0)}, floor);
    }
  }
  AddSheet(soup, top, kHeight);
  AddSheet(soup, {top[0]}, 0.0);
  const size_t c[8] = {soup.Add(0, 0, 0),  soup.Add(60, 0, 0),  soup.Add(60, 50, 0),  soup.Add(0, 50, 0),
                       soup.Add(0, 0, 40), soup.Add(60, 0, 40), soup.Add(60, 50, 40), soup.Add(0, 50, 40)};
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    soup.faces.push_back({c[i], c[j], c[j + 4]});
    soup.faces.push_back({c[i], c[j + 4], c[i + 4]});
  }
  PMP::merge_duplicate_points_in_polygon_soup(soup.points, soup.faces);
  PMP::orient_polygon_soup(soup.points, soup.faces);
  SurfaceMesh mesh;
  PMP::polygon_soup_to_polygon_mesh(soup.points, soup.faces, mesh);
  PMP::orient_to_bound_a_volume(mesh);
  return mesh;
}

const SurfaceMesh& Part(int which) {
  static const SurfaceMesh small = PocketPart(0.6);
  static const SurfaceMesh large = PocketPart(0.12);
  return which == 0 ? small : large;
}

constexpr int kLevels = static_cast<int>(kHeight / kStep) + 1;

void SetCounters(benchmark::State& state, int which) {
  state.counters["faces"] = static_cast<double>(Part(which).number_of_faces());
  state.counters["levels/s"] =
      benchmark::Counter(static_cast<double>(kLevels) * state.iterations(), benchmark::Counter::kIsRate);
}

// The sweep slicer the check uses against CGAL's Polygon_mesh_slicer on the
// same 801 heights: levels per second of each, the ratio, and the levels
// whose loops differ (same points bit for bit, as sets, per loop).
bool SameLoops(std::vector<std::vector<Point>> a, std::vector<std::vector<Point>> b) {
  auto canon = [](std::vector<std::vector<Point>>& lines) {
    for (auto& line : lines) {
      if (line.size() > 1 && line.front() == line.back()) line.pop_back();
      std::sort(line.begin(), line.end());
    }
    std::sort(lines.begin(), lines.end());
  };
  canon(a);
  canon(b);
  return a == b;
}

void BM_Slicing(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  double ours = 0, peer = 0;
  int differing = 0;
  Part(which);  // built outside the timing
  for (auto _ : state) {
    std::vector<std::vector<std::vector<Point>>> a(kLevels), b(kLevels);
    const auto t0 = std::chrono::steady_clock::now();
    printability::LevelSlicer sweep(Part(which));
    for (int i = 0; i < kLevels; ++i) sweep.Cut(i * kStep + 0.01, a[static_cast<size_t>(i)]);
    const auto t1 = std::chrono::steady_clock::now();
    CGAL::Polygon_mesh_slicer<SurfaceMesh, printability::Epick> slicer(Part(which));
    for (int i = 0; i < kLevels; ++i) {
      slicer(printability::Epick::Plane_3(0, 0, 1, -(i * kStep + 0.01)), std::back_inserter(b[static_cast<size_t>(i)]));
    }
    const auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    peer += std::chrono::duration<double>(t2 - t1).count();
    differing = 0;
    for (int i = 0; i < kLevels; ++i) differing += SameLoops(a[static_cast<size_t>(i)], b[static_cast<size_t>(i)]) ? 0 : 1;
  }
  SetCounters(state, which);
  state.counters["levels/s"] = static_cast<double>(kLevels) * static_cast<double>(state.iterations()) / ours;
  state.counters["cgal_levels/s"] = static_cast<double>(kLevels) * static_cast<double>(state.iterations()) / peer;
  state.counters["speed_ratio"] = peer / ours;
  state.counters["differing_levels"] = differing;
}
BENCHMARK(BM_Slicing)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DetectBasinTrap(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const bool withMesh = state.range(1) != 0;
  const std::string path = (std::filesystem::temp_directory_path() / "printability_bench_cup.slm").string();
  int32_t cups = 0;
  for (auto _ : state) {
    std::string text;
    cups = printability::DetectBasinTrap(Part(which), withMesh ? path : std::string(), text, kStep, 1.0);
    benchmark::DoNotOptimize(text);
  }
  state.counters["cups"] = cups;
  SetCounters(state, which);
  std::filesystem::remove(path);
}
BENCHMARK(BM_DetectBasinTrap)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Unit(benchmark::kMillisecond);

// One exact overlap test of two neighbouring levels' pocket contours (as the
// slicer gives them: corners and diagonal crossings).
void BM_ExactPocketOverlap(benchmark::State& state) {
  SectionPolygon a = Circle(5, 5, 3.0), b = Circle(5, 5, 3.0 + 1e-9);
  for (auto _ : state) benchmark::DoNotOptimize(printability::isAInsectBOutline(a, b));
  state.counters["tests/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExactPocketOverlap);

void BM_ReferencePoint(benchmark::State& state) {
  const SectionPolygon contour = Circle(5, 5, 3.0);
  const std::vector<SectionPolygon> island = {Circle(5, 5, 1.0)};
  double x = 0, y = 0;
  for (auto _ : state) {
    printability::BasinTrapSectionDistance(contour, state.range(0) ? &island : nullptr, state.range(0) ? 512 : 256,
                                           x, y);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_ReferencePoint)->Arg(0)->Arg(1);

}  // namespace
