// The multi-factor pose search on a 200,000-face part at the default step of
// 15 degrees (576 candidates): candidates per second with all four factors
// (CPU silhouettes) and without the projection factor, on 1 and 16 threads;
// and the projection pass on the OpenGL context against its CPU form. There is
// no Debian peer: no packaged slicer offers an orientation search.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include <CGAL/convex_hull_3.h>

#include "core/base/core_settings.h"
#include "core/io/surface_mesh.h"
#include "core/mesh/mesh.h"
#include "tools/straighten/pose/multi_factor_pose.h"
#include "tools/straighten/pose/projection_area.h"

namespace {

using ModelConvert::FaceMatrix;
using ModelConvert::VertexMatrix;
using namespace straighten_pose;

// A bumpy torus of 2 * rings * sides faces, tilted so that no candidate is
// trivially best.
void Torus(int rings, int sides, VertexMatrix& V, FaceMatrix& F) {
  V.resize(static_cast<Eigen::Index>(rings) * sides, 3);
  F.resize(2 * static_cast<Eigen::Index>(rings) * sides, 3);
  for (int i = 0; i < rings; ++i) {
    const double u = 2 * M_PI * i / rings;
    for (int j = 0; j < sides; ++j) {
      const double v = 2 * M_PI * j / sides;
      const double r = 8 + 0.6 * std::sin(5 * u) * std::cos(3 * v);
      const double x = (30 + r * std::cos(v)) * std::cos(u), y = (18 + r * std::cos(v)) * std::sin(u);
      const double z = r * std::sin(v) + 4 * std::cos(2 * u);
      V.row(i * sides + j) << x, y * std::cos(0.3) - z * std::sin(0.3), y * std::sin(0.3) + z * std::cos(0.3);
    }
  }
  Eigen::Index f = 0;
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < sides; ++j) {
      const int a = i * sides + j, b = ((i + 1) % rings) * sides + j;
      const int c = ((i + 1) % rings) * sides + (j + 1) % sides, d = i * sides + (j + 1) % sides;
      F.row(f++) << a, b, c;
      F.row(f++) << a, c, d;
    }
  }
}

// The part and the convex hull that the host keeps beside it.
struct Part {
  VertexMatrix V, HV;
  FaceMatrix F, HF;
  Part() {
    Torus(500, 200, V, F);
    ModelConvert::SurfaceMesh mesh, hull;
    ModelConvert::CheckModel(V, F, mesh);
    CGAL::convex_hull_3(mesh.points().begin(), mesh.points().end(), hull);
    ModelConvert::SurfaceMeshToVF(hull, HV, HF);
  }
};

const Part& SharedPart() {
  static const Part part;
  return part;
}

// range(0): threads; range(1): 1 with the projection factor, 0 without;
// range(2): 1 with the part's hull given, 0 computed by the search.
void BM_PoseSearch(benchmark::State& state) {
  const Part& part = SharedPart();
  const VertexMatrix noHull(0, 3);
  const FaceMatrix noHullFaces(0, 3);
  const bool hullGiven = state.range(2) != 0;
  const int previous = core::SetMaxParallelism(static_cast<int>(state.range(0)));
  core::SetGpuEnabled(false);
  const std::array<double, 4> weights =
      state.range(1) ? std::array<double, 4>{0.4, 0.3, 0.2, 0.1} : std::array<double, 4>{0.4, 0.0, 0.2, 0.1};
  PoseMatrix out{};
  for (auto _ : state) {
    const PoseError code = MultiFactorPose(part.V, part.F, hullGiven ? part.HV : noHull,
                                           hullGiven ? part.HF : noHullFaces, IdentityPose(), out, 15, 30,
                                           {194, 118, 150}, weights);
    if (code != PoseError::kOk) state.SkipWithError("pose search failed");
    benchmark::DoNotOptimize(out);
  }
  core::SetMaxParallelism(previous);
  state.counters["faces"] = static_cast<double>(part.F.rows());
  state.counters["candidates/s"] = benchmark::Counter(576.0 * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PoseSearch)
    ->ArgsProduct({{1, 4, 16}, {1, 0}, {1}})
    ->Args({16, 0, 0})
    ->ArgNames({"threads", "projection", "hull"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The projection pass alone over 64 candidates (step 45): the OpenGL context
// (one candidate after another, main thread) against the CPU form on
// range(0) threads; "gpu/cpu" is the ratio of their times.
void BM_ProjectionGpuVsCpu(benchmark::State& state) {
  const Part& part = SharedPart();
  core::Mesh model;
  const Eigen::RowVector3d centre = (part.V.colwise().maxCoeff() + part.V.colwise().minCoeff()) / 2;
  double radius = 0;
  for (Eigen::Index r = 0; r < part.V.rows(); ++r) {
    const Eigen::RowVector3d p = part.V.row(r) - centre;
    model.AddVertex(p.x(), p.y(), p.z());
    radius = std::max(radius, p.norm());
  }
  for (Eigen::Index f = 0; f < part.F.rows(); ++f) model.AddFace(part.F(f, 0), part.F(f, 1), part.F(f, 2));
  std::vector<Eigen::Quaterniond> rotations;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) rotations.push_back(CandidateRotation(i, j, 45));
  const int previous = core::SetMaxParallelism(static_cast<int>(state.range(0)));
  double gpuSeconds = 0, cpuSeconds = 0;
  for (auto _ : state) {
    for (const bool gpu : {true, false}) {
      core::SetGpuEnabled(gpu);
      std::vector<double> areas(rotations.size(), 0.0);
      const auto start = std::chrono::steady_clock::now();
      if (!ProjectionAreas(model, radius, rotations, areas)) state.SkipWithError("projection failed");
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      (gpu ? gpuSeconds : cpuSeconds) += seconds;
      benchmark::DoNotOptimize(areas);
    }
  }
  core::SetGpuEnabled(false);
  core::SetMaxParallelism(previous);
  const double n = static_cast<double>(state.iterations()) * static_cast<double>(rotations.size());
  state.counters["gpu candidates/s"] = n / gpuSeconds;
  state.counters["cpu candidates/s"] = n / cpuSeconds;
  state.counters["gpu/cpu"] = gpuSeconds / cpuSeconds;
}
BENCHMARK(BM_ProjectionGpuVsCpu)->Arg(1)->Arg(16)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
