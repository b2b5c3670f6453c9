// The convex hull step of model parameters on its worst case, a perfect
// latitude-longitude sphere of 500,002 points where every point is a hull
// vertex: ours (hull written as STL) against CGAL's convex_hull_3 on the same
// points, and against Qhull run with its plain "Qt" options.
extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/convex_hull_3.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/io/model_parameter.h"

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;

// Poles plus rings x segments points, in float precision as an STL holds them.
Eigen::MatrixXd PerfectSphere(int around, int rings, double radius) {
  Eigen::MatrixXd V(2 + static_cast<Eigen::Index>(around) * (rings - 1), 3);
  V.row(0) << 0, 0, radius;
  V.row(1) << 0, 0, -radius;
  Eigen::Index row = 2;
  for (int r = 1; r < rings; ++r)
    for (int s = 0; s < around; ++s, ++row) {
      const double theta = M_PI * r / rings, phi = 2 * M_PI * s / around;
      V.row(row) << static_cast<float>(radius * std::sin(theta) * std::cos(phi)),
          static_cast<float>(radius * std::sin(theta) * std::sin(phi)), static_cast<float>(radius * std::cos(theta));
    }
  return V;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void BM_HullPerfectSphereVsCgal(benchmark::State& state) {
  const Eigen::MatrixXd V = PerfectSphere(1000, 501, 20.0);
  Eigen::MatrixXi F(1, 3);
  F << 0, 2, 3;
  const std::filesystem::path hull =
      std::filesystem::temp_directory_path() / ("hull_bench_" + std::to_string(getpid()) + ".stl");
  mp2::param_config config;
  config.enable_convex_hull = true;
  config.convex_hull_path = hull.string();
  std::vector<Kernel::Point_3> points;
  std::vector<double> coords;
  for (Eigen::Index i = 0; i < V.rows(); ++i) {
    points.emplace_back(V(i, 0), V(i, 1), V(i, 2));
    coords.insert(coords.end(), {V(i, 0), V(i, 1), V(i, 2)});
  }
  double tOurs = 0, tCgal = 0, tPlain = 0;
  std::size_t facesCgal = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    mp2::result r;
    if (mp2::model_parameter_2(V, F, config, r) != 0) state.SkipWithError("model_parameter_2 failed");
    auto t1 = std::chrono::steady_clock::now();
    {
      CGAL::Surface_mesh<Kernel::Point_3> mesh;
      CGAL::convex_hull_3(points.begin(), points.end(), mesh);
      facesCgal = mesh.number_of_faces();
    }
    auto t2 = std::chrono::steady_clock::now();
    {
      std::vector<double> work = coords;
      qhT qhStorage;
      qhT* qh = &qhStorage;
      qh_zero(qh, stderr);
      char options[] = "qhull Qt";
      qh_new_qhull(qh, 3, static_cast<int>(V.rows()), work.data(), False, options, nullptr, stderr);
      qh_freeqhull(qh, !qh_ALL);
      int curlong = 0, totlong = 0;
      qh_memfreeshort(qh, &curlong, &totlong);
    }
    auto t3 = std::chrono::steady_clock::now();
    tOurs += Seconds(t0, t1);
    tCgal += Seconds(t1, t2);
    tPlain += Seconds(t2, t3);
  }
  std::filesystem::remove(hull);
  const double it = static_cast<double>(state.iterations());
  state.counters["points"] = static_cast<double>(V.rows());
  state.counters["ours_s"] = tOurs / it;
  state.counters["cgal_s"] = tCgal / it;
  state.counters["qhull_Qt_s"] = tPlain / it;
  state.counters["ours/cgal"] = tOurs / tCgal;
  state.counters["ours/qhull_Qt"] = tOurs / tPlain;
  state.counters["faces_cgal"] = static_cast<double>(facesCgal);
}
BENCHMARK(BM_HullPerfectSphereVsCgal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
