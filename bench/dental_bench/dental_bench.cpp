// Support-free hollowing of a tooth-like solid at 0.05 mm voxels and 1.5 mm
// walls, single thread and all cores, beside the plain offset hollowing of
// the same solid. No Debian library shapes a cavity for support-free
// printing; the plain offset hollowing is the reference for the ratio.
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "core/base/core_settings.h"
#include "core/base/parallel.h"
#include "dental/ldni_offset_hollow.h"
#include "dental/support_free_hollow.h"
#include "ldni/ldni.h"
#include "render/rasterizer.h"
#include "tests/ldni/solid_meshes.h"

namespace {

// At this size a 10 mm span is 200 columns.
constexpr double kVoxel = 0.05;
// Both hollowings use this wall, which is 1.5 / 0.05 = 30 voxels thick.
constexpr double kWall = 1.5;

// A crown-sized sphere (radius 5 mm) with cusps, flattened below z = -3 into a base.
const core::LDNI& ToothLdni() {
  // Built once, on the first call, and shared by every later one. Both benchmarks call this before
  // their timed loop, so meshing and rasterizing stay out of the results.
  static core::LDNI ldni = [] {
    core::Mesh m = solid_meshes::Sphere({0, 0, 0}, 5.0, 316, 317);
    for (auto& v : m.GetVertices()) {
      const double r = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
      const double theta = std::atan2(v.y, v.x), phi = std::acos(v.z / r);
      // Scales the vertex along its own radius, so the angles still hold. At theta = 22.5 and phi
      // = 30 degrees both sines are 1 and the radius grows from 5 to 5.6; below the equator the
      // swing is at most 3.6 %.
      v = v * (1.0 + 0.12 * std::sin(4 * theta) * std::sin(3 * phi) * (v.z > 0 ? 1.0 : 0.3));
      // Comes after the scaling, so that the cusps cannot disturb the flat base; x and y are kept.
      if (v.z < -3.0) v.z = -3.0;
    }
    // The vertices were moved in place, so the box has to be recomputed before rasterizing.
    m.UpdateBoundingBox(true);
    core::SetGpuEnabled(false);
    core::LDNI l;
    core::Rasterizer& r = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
    r.GenerateLDNI(m, l, {kVoxel, kVoxel, kVoxel}, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr, nullptr, 1);
    return l;
  }();
  return ldni;
}

SupportFreeHollowParams Params() {
  SupportFreeHollowParams p;
  p.voxelSizeX = p.voxelSizeY = p.voxelSizeZ = kVoxel;
  p.wallThickness = kWall;
  p.lateralStep = kVoxel;
  p.overlapRatio = 0.3;
  p.ventRadius = 0.3;
  return p;
}

// Mean seconds of the plain hollowing, indexed by range(0): 0 for one thread, 1 for all cores.
// Zero means that it has not been measured.
double plainSeconds[2] = {0, 0};

// range(0) is a switch, not a thread count.
int Threads(const benchmark::State& state) {
  return state.range(0) ? static_cast<int>(std::thread::hardware_concurrency()) : 1;
}

void BM_PlainOffsetHollow(benchmark::State& state) {
  const core::LDNI& tooth = ToothLdni();
  core::ParallelScope threads(Threads(state));
  core::SetMaxParallelism(Threads(state));
  LDNIOffsetParams block;
  block.voxelSize = {kVoxel, kVoxel, kVoxel};
  block.distance = -kWall;
  block.mode = 1;
  double total = 0;
  for (auto _ : state) {
    // Copied before t0, so total leaves the copy out; columns/s uses the library's own clock and
    // includes it.
    core::LDNI l = tooth;
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(LDNIOffsetHollow(l, block, true, nullptr, nullptr));
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  // The library may call this function several times with growing iteration counts; the last
  // call's mean is the one that stays.
  plainSeconds[state.range(0)] = total / static_cast<double>(state.iterations());
  state.counters["columns/s"] = benchmark::Counter(static_cast<double>(tooth.sizeX) * tooth.sizeY * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}

void BM_SupportFreeHollow(benchmark::State& state) {
  const core::LDNI& tooth = ToothLdni();
  core::ParallelScope threads(Threads(state));
  core::SetMaxParallelism(Threads(state));
  const SupportFreeHollowParams p = Params();
  double total = 0;
  for (auto _ : state) {
    core::LDNI l = tooth;
    std::string error;
    const auto t0 = std::chrono::steady_clock::now();
    if (!VoxelSupportFreeHollow(p, l, error)) state.SkipWithError(error.c_str());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double seconds = total / static_cast<double>(state.iterations());
  state.counters["columns/s"] = benchmark::Counter(static_cast<double>(tooth.sizeX) * tooth.sizeY * state.iterations(),
                                                   benchmark::Counter::kIsRate);
  // Needs the plain run with the same argument earlier in this process; if a filter leaves that
  // out, the counter is omitted. 3 s against 1.5 s gives 2.
  if (plainSeconds[state.range(0)] > 0) state.counters["time_vs_plain"] = seconds / plainSeconds[state.range(0)];
}

}  // namespace

// Registered before the support-free benchmark, which reads plainSeconds. Real time is used
// because the main thread's CPU time would miss work done on other threads.
BENCHMARK(BM_PlainOffsetHollow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SupportFreeHollow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
