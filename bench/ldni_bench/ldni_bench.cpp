// LDNI voxelisation and CPU preview of a generated closed mesh of about one
// million faces (a sphere of radius 10 mm) at 0.05 mm voxels, GPU off.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/base/core_settings.h"
#include "ldni/ldni.h"
#include "tests/ldni/solid_meshes.h"
#include "render/rasterizer.h"
#include "ldni/gen_ldni_taa.h"
#include "render/cpu_ldni_rasterizer.h"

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

namespace {

// About the support tool's part size: 115,600 faces over a 30 mm sphere.
core::Mesh& SupportSizedSphere() {
  static core::Mesh mesh = solid_meshes::Sphere({0.4, -0.3, 16.0}, 15.0, 340, 171);
  return mesh;
}

// The geometry pass of the support tool's face column grid (0.068 mm columns,
// 0.05 mm layers) under render mode 3. range(0): max parallelism; range(1): 0
// through a render mesh (Setup + RenderGSurfles), 1 straight from the mesh.
void BM_GeometryPass(benchmark::State& state) {
  core::SetGpuEnabled(false);
  const int previousParallelism = core::SetMaxParallelism(static_cast<int>(state.range(0)));
  core::SetCpuRenderMode(3);
  core::Mesh& mesh = SupportSizedSphere();
  const core::Vector3d voxel(0.068, 0.068, 0.05);
  const core::Matrix4d identity;
  const core::TaaGrid grid = core::GenLdniTAA::ComputeGrid(core::GenLdniTAA::WorkingBound(mesh, identity, nullptr), voxel);
  core::Matrix4f centre;
  core::GenLdniTAA::ComputeSampleTransform(core::GenLdniTAA::ViewParams(grid, voxel, identity), centre, nullptr);
  core::Matrix4d transform;
  for (int k = 0; k < 16; ++k) transform.m[k] = centre.m[k];
  const float zScale = static_cast<float>(grid.size[2] + grid.zShift);
  std::size_t records = 0;
  for (auto _ : state) {
    core::GSurfleBuffer buffer;
    if (state.range(1) == 0) {
      core::CpuLdniRasterizer rasterizer;
      rasterizer.Setup(mesh, grid.size[0], grid.size[1], 1, zScale, false);
      rasterizer.RenderGSurfles(transform, buffer);
    } else {
      core::CpuLdniRasterizer::RenderMeshGSurfles(mesh, transform, grid.size[0], grid.size[1], zScale, buffer);
    }
    records = buffer.surfles.size();
    benchmark::DoNotOptimize(buffer.surfles.data());
  }
  state.counters["records"] = static_cast<double>(records);
  core::SetMaxParallelism(previousParallelism);
}

// Both voxelisations of the support tool's part: the face column grid of the
// point stage and the geometry LDNI (0.1 mm) of the structure stage, mode 3.
// range(0): max parallelism.
void BM_SupportVoxelisations(benchmark::State& state) {
  core::SetGpuEnabled(false);
  const int previousParallelism = core::SetMaxParallelism(static_cast<int>(state.range(0)));
  core::SetCpuRenderMode(3);
  core::Mesh& mesh = SupportSizedSphere();
  core::Rasterizer& rasterizer = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  for (auto _ : state) {
    core::VoxelGShell shell;
    core::LDNI ldni;
    const bool ok = rasterizer.GenVoxelGShellCpu(mesh, shell, {0.068, 0.068, 0.05}, core::Matrix4d(), nullptr) &&
                    rasterizer.GenerateLDNICpu(mesh, ldni, {0.1, 0.1, 0.05}, core::Matrix4d(), 1, true, nullptr);
    if (!ok) state.SkipWithError("voxelisation failed");
    benchmark::DoNotOptimize(ldni.GetElements().data());
  }
  core::SetMaxParallelism(previousParallelism);
}

}  // namespace

BENCHMARK(BM_GeometryPass)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({16, 0})
    ->Args({16, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SupportVoxelisations)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
