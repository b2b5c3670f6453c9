// The OpenGL forms on Mesa's software renderer (llvmpipe) against the CPU
// forms on the same one-million-face sphere: LDNI voxelisation by sample code
// and the fourteen-view preview. llvmpipe renders on the CPU, so the ratio
// shows the cost of the GL path on this machine, not a GPU's speed.
#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/base/core_settings.h"
#include "ldni/ldni.h"
#include "render/rasterizer.h"
#include "tests/ldni/solid_meshes.h"

namespace {

core::Mesh& GpuBenchSphere() {
  static core::Mesh mesh = solid_meshes::Sphere({3.1, -2.7, 11.3}, 10.0, 1000, 501);
  return mesh;
}

core::Rasterizer* ReadyRasterizer() {
  core::SetGpuEnabled(true);
  core::Rasterizer& r = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  if (!r.IsReady() && !r.EnsureInit(false, true)) return nullptr;
  return &r;
}

double Seconds(const std::chrono::steady_clock::time_point& from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// range(0): GPU sample code (0 = built-in peeling path, 4 = TAA V1, 1004 = V2,
// 2004 = V3, 3001 / 3004 = V4, with one or four samples); range(1): the CPU
// generator's code with the same samples.
void BM_GpuVsCpuLDNI(benchmark::State& state) {
  core::Mesh& mesh = GpuBenchSphere();
  const core::Vector3d voxel(0.05, 0.05, 0.05);
  core::Rasterizer* r = ReadyRasterizer();
  if (!r) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  core::SetGpuEnabled(false);
  const auto cpuStart = std::chrono::steady_clock::now();
  core::LDNI reference;
  core::Rasterizer::GenerateLDNICpu(mesh, reference, voxel, core::Matrix4d(), static_cast<int>(state.range(1)), true,
                                    nullptr);
  const double cpuSeconds = Seconds(cpuStart);
  core::SetGpuEnabled(true);
  double gpuSeconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    core::LDNI ldni;
    if (!r->GenerateLDNI(mesh, ldni, voxel, core::Matrix4d(), 1, 1.0, true, nullptr, nullptr, nullptr,
                         static_cast<int>(state.range(0))))
      state.SkipWithError("GenerateLDNI failed");
    gpuSeconds += Seconds(start);
    benchmark::DoNotOptimize(ldni.GetElements().data());
  }
  core::SetGpuEnabled(false);
  state.counters["cpu_s"] = cpuSeconds;
  state.counters["gpu_over_cpu"] = gpuSeconds / static_cast<double>(state.iterations()) / cpuSeconds;
}
BENCHMARK(BM_GpuVsCpuLDNI)->Args({0, 1})->Args({4, 1104})->Args({1004, 1004})->Args({2004, 1104})->Args({3001, 1001})->Args({3004, 1004})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GpuVsCpuPreview(benchmark::State& state) {
  core::Mesh& mesh = GpuBenchSphere();
  std::vector<core::Entity*> entities{&mesh};
  core::Rasterizer* r = ReadyRasterizer();
  if (!r) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  const core::Vector4f colour(0.8f, 0.8f, 0.8f, 1.0f);
  core::SetGpuEnabled(false);
  std::vector<std::shared_ptr<core::Image>> images;
  const auto cpuStart = std::chrono::steady_clock::now();
  core::Rasterizer::GeneratePreviewsCpu(entities, 0x3FFF, images, colour, 1000, 0.05, 0.0);
  const double cpuSeconds = Seconds(cpuStart);
  core::SetGpuEnabled(true);
  double gpuSeconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!r->GeneratePreviews(entities, 0x3FFF, images, colour, 1000, 0.05, 0.0))
      state.SkipWithError("GeneratePreviews failed");
    gpuSeconds += Seconds(start);
    benchmark::DoNotOptimize(images.data());
  }
  core::SetGpuEnabled(false);
  state.counters["cpu_s"] = cpuSeconds;
  state.counters["gpu_over_cpu"] = gpuSeconds / static_cast<double>(state.iterations()) / cpuSeconds;
}
BENCHMARK(BM_GpuVsCpuPreview)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
