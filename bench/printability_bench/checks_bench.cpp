// The printability checks against their Debian peers on the same input: the
// wall thickness against CGAL's shape-diameter function (sdf_values, default
// rays and post-processing) on one and on all threads; the edge checks on a
// million faces and the sectional check at 200,000 and 1,000,000 faces on
// 1, 4 and 16 threads (sections/s, the ratio of the two sizes, and CGAL's
// slicer cutting the same sections, the one step the peer does alike).

#include <benchmark/benchmark.h>

// The slicer's Boost graph edge records trip a false -Wmaybe-uninitialized
// inside libstdc++'s allocator once inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <CGAL/Polygon_mesh_processing/bbox.h>
#include <CGAL/Polygon_mesh_processing/detect_features.h>
#include <CGAL/Polygon_mesh_slicer.h>
#include <CGAL/mesh_segmentation.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

#include "core/base/core_settings.h"
#include "tools/printability/checks/level_slicer.h"
#include "tools/printability/checks/over_resolution.h"
#include "tools/printability/checks/sharp_edges.h"
#include "tools/printability/checks/sudden_change.h"
#include "tools/printability/checks/thickness.h"
#include "tools/model_ops/files/surface_mesh_loader.h"

namespace {

using Mesh = ModelConvert::SurfaceMesh;
using Point = ModelConvert::Point;
using Clock = std::chrono::steady_clock;

// A closed torus of 2·n·m triangles, ring radius R, tube radius r, with a
// ripple so that neighbouring faces are not coplanar.
Mesh Torus(int n, int m, double R, double r) {
  Mesh mesh;
  std::vector<Mesh::Vertex_index> v;
  for (int i = 0; i < n; ++i) {
    const double u = 2 * M_PI * i / n;
    for (int j = 0; j < m; ++j) {
      const double w = 2 * M_PI * j / m;
      const double rr = r * (1.0 + 0.05 * std::sin(7 * u) * std::sin(5 * w));
      v.push_back(mesh.add_vertex(Point((R + rr * std::cos(w)) * std::cos(u), (R + rr * std::cos(w)) * std::sin(u),
                                        rr * std::sin(w))));
    }
  }
  auto at = [&](int i, int j) { return v[size_t((i % n) * m + (j % m))]; };
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) {
      mesh.add_face(at(i, j), at(i + 1, j), at(i + 1, j + 1));
      mesh.add_face(at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
  }
  return mesh;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Thickness of a 200,000-face torus (tube 3 mm thick at most 6, threshold 1),
// ours on state.range(0) threads against sdf_values.
void BM_ThicknessVsSdf(benchmark::State& state) {
  const Mesh mesh = Torus(500, 200, 20, 3);
  const int threads = int(state.range(0));
  const int previous = core::SetMaxParallelism(threads);
  double ours = 0, peer = 0;
  for (auto _ : state) {
    std::string out;
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(printability::ThicknessByRays(mesh, out, {}, {}, 1.0));
    const auto t1 = Clock::now();
    Mesh copy = mesh;
    auto sdf = copy.add_property_map<Mesh::Face_index, double>("f:sdf", 0.0).first;
    CGAL::sdf_values(copy, sdf);
    const auto t2 = Clock::now();
    ours += Seconds(t0, t1);
    peer += Seconds(t1, t2);
  }
  core::SetMaxParallelism(previous);
  const double runs = double(state.iterations());
  state.counters["ours_s"] = ours / runs;
  state.counters["sdf_values_s"] = peer / runs;
  state.counters["speed_ratio"] = peer / ours;
  state.counters["faces_per_s"] = double(mesh.number_of_faces()) * runs / ours;
}
BENCHMARK(BM_ThicknessVsSdf)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond);

// Both edge checks on a 1,000,000-face torus (goal: ≤ 0.5 s each).
void BM_EdgeChecks(benchmark::State& state) {
  Mesh mesh = Torus(1000, 500, 20, 3);
  double overRes = 0, sharp = 0;
  for (auto _ : state) {
    int32_t a = 0, b = 0, c = 0;
    std::string text;
    const auto t0 = Clock::now();
    printability::FindOverResolutionEdges(mesh, a, b, text, 30, 10, 0.05);
    const auto t1 = Clock::now();
    printability::DetectSharpEdges(mesh, false, c, text, 90);
    const auto t2 = Clock::now();
    overRes += Seconds(t0, t1);
    sharp += Seconds(t1, t2);
  }
  const double runs = double(state.iterations());
  state.counters["over_resolution_s"] = overRes / runs;
  state.counters["sharp_edges_s"] = sharp / runs;
  state.counters["faces"] = double(mesh.number_of_faces());
}
BENCHMARK(BM_EdgeChecks)->Iterations(3)->Unit(benchmark::kMillisecond);

// Ten closed wavy towers of 2·n·m side triangles (plus caps) on a 4 x 3 grid,
// each section cutting ten regions.
Mesh Towers(int n, int m, double height) {
  Mesh mesh;
  for (int t = 0; t < 10; ++t) {
    const double cx = 12.0 * (t % 4), cy = 12.0 * (t / 4);
    std::vector<Mesh::Vertex_index> v;
    for (int j = 0; j <= m; ++j) {
      const double z = height * j / m;
      for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        const double r = 4.0 * (1.0 + 0.1 * std::sin(6 * a + t) * std::cos(z * 0.3));
        v.push_back(mesh.add_vertex(Point(cx + r * std::cos(a), cy + r * std::sin(a), z)));
      }
    }
    auto at = [&](int i, int j) { return v[size_t(j * n + (i % n))]; };
    for (int j = 0; j < m; ++j) {
      for (int i = 0; i < n; ++i) {
        mesh.add_face(at(i, j), at(i + 1, j), at(i + 1, j + 1));
        mesh.add_face(at(i, j), at(i + 1, j + 1), at(i, j + 1));
      }
    }
    const auto bottom = mesh.add_vertex(Point(cx, cy, 0));
    const auto top = mesh.add_vertex(Point(cx, cy, height));
    for (int i = 0; i < n; ++i) {
      mesh.add_face(bottom, at(i + 1, 0), at(i, 0));
      mesh.add_face(top, at(i, m), at(i + 1, m));
    }
  }
  return mesh;
}

// FNV-1a over the check's two JSON texts and its two mesh files, so that
// runs of different builds can be compared for byte-identical results.
uint32_t Fnv(uint32_t h, const std::string& bytes) {
  for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
  return h;
}

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct SectionRun {
  double seconds = 0;
  uint32_t hash = 2166136261u;
};

SectionRun RunSections(const Mesh& mesh, const std::string& tag) {
  const auto dir = std::filesystem::temp_directory_path();
  const auto mutation = dir / ("bench-mutation-" + tag + ".slm");
  const auto solid = dir / ("bench-ssbody-" + tag + ".slm");
  std::filesystem::remove(mutation);
  std::filesystem::remove(solid);
  std::string m, s;
  SectionRun run;
  const auto t0 = Clock::now();
  printability::DetectSuddenChangeCore(mesh, mutation.string(), m, solid.string(), s, 0.5, 1.0, 10.0);
  run.seconds = Seconds(t0, Clock::now());
  for (const std::string& part : {m, s, FileBytes(mutation), FileBytes(solid)}) run.hash = Fnv(run.hash, part);
  return run;
}

// CGAL's Polygon_mesh_slicer cutting the check's 99 heights: the part of the
// job the peer does the same way, for the ratio.
double CgalSlicingSeconds(const Mesh& mesh) {
  const CGAL::Bbox_3 box = CGAL::Polygon_mesh_processing::bbox(mesh);
  const int n = int((box.zmax() - box.zmin()) / 0.5 + 1.0);
  const auto t0 = Clock::now();
  CGAL::Polygon_mesh_slicer<Mesh, CGAL::Epick> slicer(mesh);
  for (int i = 1; i < n; ++i) {
    std::vector<std::vector<Point>> lines;
    slicer(CGAL::Epick::Plane_3(0, 0, 1, -(box.zmin() + i * 0.5 - (i == n - 1 ? 0.0002 : 0.0))),
           std::back_inserter(lines));
    benchmark::DoNotOptimize(lines);
  }
  return Seconds(t0, Clock::now());
}

// The sectional check on state.range(0) threads, 99 sections of ten regions
// each, at about 200,000 and 1,000,000 faces (goals: ≥ 100 sections/s at
// 200k, the 1M run ≤ 5.5× the 200k run's time), against CGAL's slicer
// cutting the same sections (the slicing alone: the peer has no check).
// output_hash_* must be the same on every thread count and build.
void BM_Sections(benchmark::State& state) {
  const Mesh small = Towers(200, 50, 50);
  const Mesh large = Towers(500, 100, 50);
  const int previous = core::SetMaxParallelism(int(state.range(0)));
  double smallTime = 0, largeTime = 0, peerTime = 0;
  uint32_t smallHash = 0, largeHash = 0;
  for (auto _ : state) {
    const SectionRun a = RunSections(small, "small");
    const SectionRun b = RunSections(large, "large");
    peerTime += CgalSlicingSeconds(small);
    smallTime += a.seconds;
    largeTime += b.seconds;
    smallHash = a.hash;
    largeHash = b.hash;
  }
  core::SetMaxParallelism(previous);
  const double runs = double(state.iterations());
  state.counters["faces_small"] = double(small.number_of_faces());
  state.counters["faces_large"] = double(large.number_of_faces());
  state.counters["sections_per_s_small"] = 99.0 * runs / smallTime;
  state.counters["sections_per_s_large"] = 99.0 * runs / largeTime;
  state.counters["cgal_slicer_sections_per_s_small"] = 99.0 * runs / peerTime;
  state.counters["check_vs_cgal_slicing"] = peerTime / smallTime;
  state.counters["large_over_small"] = largeTime / smallTime;
  // Six decimal digits: the counter print shows them all.
  state.counters["output_hash_small"] = double(smallHash % 1000000u);
  state.counters["output_hash_large"] = double(largeHash % 1000000u);
}
BENCHMARK(BM_Sections)->Arg(1)->Arg(4)->Arg(16)->Iterations(3)->Unit(benchmark::kSecond);

using Polylines = std::vector<std::vector<Point>>;

// Signed area of a polyline's xy, and its points in a fixed order: two cuts
// agree when they hold the same loops, whatever order and start they have.
struct LoopKey {
  double area;
  std::vector<std::array<double, 3>> points;
};

std::vector<LoopKey> Keys(const Polylines& lines) {
  std::vector<LoopKey> keys;
  for (const auto& line : lines) {
    LoopKey key{0, {}};
    for (size_t i = 0; i + 1 < line.size(); ++i) {
      key.area += line[i].x() * line[i + 1].y() - line[i + 1].x() * line[i].y();
      key.points.push_back({line[i].x(), line[i].y(), line[i].z()});
    }
    key.area *= 0.5;
    std::sort(key.points.begin(), key.points.end());
    keys.push_back(std::move(key));
  }
  std::sort(keys.begin(), keys.end(), [](const LoopKey& a, const LoopKey& b) { return a.points < b.points; });
  return keys;
}

bool SameCut(const Polylines& ours, const Polylines& peer) {
  const auto a = Keys(ours), b = Keys(peer);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].points != b[i].points) return false;
    if (std::fabs(a[i].area - b[i].area) > 1e-9 * std::max(1.0, std::fabs(b[i].area))) return false;
  }
  return true;
}

// The sweep slicer against CGAL's Polygon_mesh_slicer cutting the same
// heights of the sectional check (step 0.5, so that half the planes run
// through the towers' vertex rings): time of each, their ratio, and the
// levels whose loops differ (points bit for bit, signed areas to 1e-9).
void BM_SweepVsCgalSlicer(benchmark::State& state) {
  const Mesh mesh = state.range(0) == 0 ? Towers(200, 50, 50) : Towers(500, 100, 50);
  const CGAL::Bbox_3 box = CGAL::Polygon_mesh_processing::bbox(mesh);
  const double step = 0.5;
  const int n = int((box.zmax() - box.zmin()) / step + 1.0);
  double ours = 0, peer = 0;
  int differing = 0;
  for (auto _ : state) {
    std::vector<Polylines> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
    const auto t0 = Clock::now();
    printability::LevelSlicer sweep(mesh);
    for (int i = 1; i < n; ++i) sweep.Cut(box.zmin() + i * step - (i == n - 1 ? 0.0002 : 0.0), a[size_t(i)]);
    const auto t1 = Clock::now();
    CGAL::Polygon_mesh_slicer<Mesh, CGAL::Epick> slicer(mesh);
    for (int i = 1; i < n; ++i) {
      const double z = box.zmin() + i * step - (i == n - 1 ? 0.0002 : 0.0);
      slicer(CGAL::Epick::Plane_3(0, 0, 1, -z), std::back_inserter(b[size_t(i)]));
    }
    const auto t2 = Clock::now();
    ours += Seconds(t0, t1);
    peer += Seconds(t1, t2);
    differing = 0;
    for (int i = 1; i < n; ++i) differing += SameCut(a[size_t(i)], b[size_t(i)]) ? 0 : 1;
  }
  const double runs = double(state.iterations());
  state.counters["faces"] = double(mesh.number_of_faces());
  state.counters["sweep_levels_per_s"] = (n - 1) * runs / ours;
  state.counters["cgal_levels_per_s"] = (n - 1) * runs / peer;
  state.counters["speed_ratio"] = peer / ours;
  state.counters["differing_levels"] = differing;
}
BENCHMARK(BM_SweepVsCgalSlicer)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// One flat polygon of `corners` corners fanned about its first corner into
// corners - 2 triangles, as the OBJ reader splits a face: a circle (range 1
// = 0) or a star of radii 10 and 9.5 (1), whose fan folds over itself so that
// nearly every edge at the shared corner is sharp. The wall thickness (with
// the fan's triangles as the file's polygons) and the over-resolution check
// on it; CGAL's sharp-edge marking, the over-resolution check's first step,
// is the peer. The run fails when either check takes more than five seconds.
void BM_PolygonFanChecks(benchmark::State& state) {
  const auto corners = static_cast<uint32_t>(state.range(0));
  const bool star = state.range(1) != 0;
  std::vector<Point> points;
  for (uint32_t i = 0; i < corners; ++i) {
    const double a = 2 * M_PI * i / corners, r = star && i % 2 == 1 ? 9.5 : 10.0;
    points.emplace_back(r * std::cos(a), r * std::sin(a), 0);
  }
  std::vector<std::array<uint32_t, 3>> tris;
  std::vector<std::vector<int>> polygons;
  for (uint32_t i = 1; i + 1 < corners; ++i) {
    tris.push_back({0, i, i + 1});
    polygons.push_back({0, int(i), int(i + 1)});
  }
  Mesh mesh;
  if (!model_ops::BuildClosedTriangleMesh(points, tris, mesh, true)) {
    state.SkipWithError("the fan was refused");
    return;
  }
  double thickness = 0, overRes = 0, peer = 0;
  for (auto _ : state) {
    std::string out;
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(printability::ThicknessByRays(mesh, out, points, polygons, 0.5));
    const auto t1 = Clock::now();
    int32_t a = 0, b = 0;
    std::string text;
    printability::FindOverResolutionEdges(mesh, a, b, text, 30, 10, 0.05);
    const auto t2 = Clock::now();
    auto sharp = mesh.add_property_map<Mesh::Edge_index, bool>("e:bench_sharp", false).first;
    CGAL::Polygon_mesh_processing::detect_sharp_edges(mesh, 30, sharp);
    mesh.remove_property_map(sharp);
    const auto t3 = Clock::now();
    thickness += Seconds(t0, t1);
    overRes += Seconds(t1, t2);
    peer += Seconds(t2, t3);
    state.counters["over_resolution_edges"] = a;
  }
  const double runs = double(state.iterations());
  if (thickness / runs > 5.0 || overRes / runs > 5.0) state.SkipWithError("a check took more than five seconds");
  state.counters["faces"] = double(mesh.number_of_faces());
  state.counters["thickness_s"] = thickness / runs;
  state.counters["over_resolution_s"] = overRes / runs;
  state.counters["detect_sharp_edges_s"] = peer / runs;
}
BENCHMARK(BM_PolygonFanChecks)
    ->Args({4096, 0})
    ->Args({65536, 0})
    ->Args({65536, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
