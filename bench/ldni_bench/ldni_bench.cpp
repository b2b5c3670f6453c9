// LDNI voxelisation and CPU preview of a generated closed mesh of about one
// million faces (a sphere of radius 10 mm) at 0.05 mm voxels, GPU off.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/base/core_settings.h"
#include "ldni/ldni.h"
#include "tests/ldni/solid_meshes.h"
#include "render/rasterizer.h"

namespace {

core::Mesh& MillionFaceSphere() {
  // 2 * 1000 * 500 = 1,000,000 triangles.
  static core::Mesh mesh = solid_meshes::Sphere({3.1, -2.7, 11.3}, 10.0, 1000, 501);
  return mesh;
}

// range(0): max parallelism (1 = single-threaded); range(1): CPU render mode;
// range(2): sample code (1 = one geometry pass, 1101 = one depth pass, 4 = four jittered passes).
void BM_GenerateLDNI(benchmark::State& state) {
  core::SetGpuEnabled(false);
  const int previousParallelism = core::SetMaxParallelism(static_cast<int>(state.range(0)));
  core::SetCpuRenderMode(static_cast<int>(state.range(1)));
  core::Mesh& mesh = MillionFaceSphere();
  core::Rasterizer& rasterizer = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  std::int64_t voxels = 0;
  for (auto _ : state) {
    core::LDNI ldni;
    const bool ok = rasterizer.GenerateLDNI(mesh, ldni, {0.05, 0.05, 0.05}, core::Matrix4d(), 1, 1.0, true, nullptr,
                                            nullptr, nullptr, static_cast<int>(state.range(2)));
    if (!ok) state.SkipWithError("GenerateLDNI failed");
    voxels = ldni.CountVoxels();
    benchmark::DoNotOptimize(voxels);
  }
  state.counters["faces/s"] =
      benchmark::Counter(static_cast<double>(mesh.GetFaceCount()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["voxels"] = static_cast<double>(voxels);
  core::SetMaxParallelism(previousParallelism);
}

void BM_CpuPreview(benchmark::State& state) {
  core::SetGpuEnabled(false);
  const int previousParallelism = core::SetMaxParallelism(static_cast<int>(state.range(0)));
  core::SetCpuRenderMode(static_cast<int>(state.range(1)));
  core::Mesh& mesh = MillionFaceSphere();
  std::vector<core::Entity*> entities{&mesh};
  core::Rasterizer& rasterizer = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  for (auto _ : state) {
    std::vector<std::shared_ptr<core::Image>> images;
    // All fourteen views at 0.05 mm, at most 1000 pixels a side.
    rasterizer.GeneratePreviews(entities, 0x3FFF, images, core::Vector4f(0.8f, 0.8f, 0.8f, 1.0f), 1000, 0.05, 0.0);
    benchmark::DoNotOptimize(images.data());
  }
  state.counters["faces/s"] = benchmark::Counter(static_cast<double>(mesh.GetFaceCount()) * 14,
                                                 benchmark::Counter::kIsIterationInvariantRate);
  core::SetMaxParallelism(previousParallelism);
}

}  // namespace

BENCHMARK(BM_GenerateLDNI)
    ->Args({1, 3, 1})
    ->Args({128, 3, 1})
    ->Args({1, 1, 1})
    ->Args({128, 3, 1101})
    ->Args({128, 3, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CpuPreview)->Args({1, 3})->Args({128, 3})->Unit(benchmark::kMillisecond)->UseRealTime();
