// Throughput of the mesh foundation on a closed torus of about 1,000,000 faces:
// derived data (adjacency + components), normals and in-place transforms.
#include <vector>

#include <benchmark/benchmark.h>

#include "core/base/core_settings.h"
#include "core/mesh/mesh.h"
#include "core/mesh/primitive_shapes.h"

namespace {

// Runs the mesh operations on private copies of one shared torus, which is built on the first call
// and handed out by const reference, so that no loop can change the input of another benchmark.
// What a measured step needs beforehand, such as the face normals, is computed before the loop.
// The loop then repeats the step on the same copy, and SetFaceRate turns the finished run into a
// rate.
const core::Mesh& LargeTorus() {
  static const core::Mesh mesh = [] {
    core::Mesh m;
    core::Torus t;
    t.majorRadius = 30;
    t.minorRadius = 10;
    core::MakeTorusMesh(t, m, 1000, 500);  // 500,000 vertices, 1,000,000 faces
    return m;
  }();
  return mesh;
}

void SetFaceRate(benchmark::State& state, const core::Mesh& m) {
  // kIsRate only divides by the elapsed time, so the faces are multiplied by the passes here: 10
  // passes over 1,000,000 faces in 0.5 s give 20,000,000 faces/s. Call it after the loop, when the
  // iteration count is final.
  state.counters["faces/s"] = benchmark::Counter(static_cast<double>(m.GetFaceCount()) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}

void BM_DerivedData(benchmark::State& state) {
  core::Mesh m;
  m.CopyGeometry(LargeTorus());
  std::vector<std::vector<int>> components;
  for (auto _ : state) {
    // Without this, a pass after the first would start with the adjacency of the pass before.
    m.ClearDerivedData();
    m.BuildAdjacency(false, false);
    m.GetConnectedComponents(components);
    benchmark::DoNotOptimize(components.data());
  }
  SetFaceRate(state, m);
}

void BM_BuildAdjacency(benchmark::State& state) {
  core::Mesh m;
  m.CopyGeometry(LargeTorus());
  for (auto _ : state) {
    m.BuildAdjacency(true, false);
    benchmark::DoNotOptimize(m.GetEdges().data());
  }
  SetFaceRate(state, m);
}

void BM_Normals(benchmark::State& state) {
  core::Mesh m;
  m.CopyGeometry(LargeTorus());
  for (auto _ : state) {
    m.ComputeFaceNormals(true, true);
    m.ComputeVertexNormals(true, 0);
    benchmark::DoNotOptimize(m.GetVertexNormals().data());
  }
  SetFaceRate(state, m);
}

void BM_Transform(benchmark::State& state) {
  core::Mesh m;
  m.CopyGeometry(LargeTorus());
  m.ComputeFaceNormals(true, false);
  // The loop applies this to the same vertices again and again without a reset, so it has to be a
  // rigid motion: a scale factor would grow or shrink the torus with the number of passes.
  const core::Matrix4d rotate = core::Matrix4d::Rotation(core::Vector3d(1, 2, 3), 1e-3) *
                                core::Matrix4d::Translation(0.01, 0, 0);
  for (auto _ : state) {
    m.Transform(rotate);  // vertices, box and the built face normals
    benchmark::DoNotOptimize(m.GetVertices().data());
  }
  SetFaceRate(state, m);
}

void BM_Translate(benchmark::State& state) {
  core::Mesh m;
  m.CopyGeometry(LargeTorus());
  for (auto _ : state) {
    m.Translate(0.001, 0, 0);
    benchmark::DoNotOptimize(m.GetVertices().data());
  }
  SetFaceRate(state, m);
}

BENCHMARK(BM_DerivedData)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildAdjacency)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Normals)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Transform)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Translate)->Unit(benchmark::kMillisecond)->UseRealTime();

// The area-weighted vertex normals alone (face normals built), at the given
// parallelism: one pass over the faces on one thread, vertex blocks on more.
void BM_AreaWeightedVertexNormals(benchmark::State& state) {
  core::Mesh m;
  m.CopyGeometry(LargeTorus());
  m.ComputeFaceNormals(true, false);
  // The setting outlives this function, so it is put back after the loop for the benchmarks that
  // follow.
  const int saved = core::GetMaxParallelism();
  core::SetMaxParallelism(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    m.ComputeVertexNormals(true, 0);
    benchmark::DoNotOptimize(m.GetVertexNormals().data());
  }
  core::SetMaxParallelism(saved);
  SetFaceRate(state, m);
}

BENCHMARK(BM_AreaWeightedVertexNormals)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
