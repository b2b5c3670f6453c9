// Spatial structures at production sizes: the triangle ray tree (build and
// 1,000,000 random casts over about 1,000,000 faces), the point k-d tree
// (build and radius queries over 1,000,000 points) and vertex welding of a
// 1,000,000-face soup.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "core/kd_tree.h"
#include "core/mesh.h"
#include "core/mesh_ray_tree.h"
#include "core/parallel.h"
#include "core/vertex_hash.h"

namespace {

using V3 = core::Vector3d;

// A closed, wavy UV sphere of radius about 10 with slices * stacks * 2 faces.
const core::Mesh& WavySphere() {
  static const core::Mesh mesh = [] {
    const int slices = 1000, stacks = 500;  // 999,000 faces
    core::Mesh m;
    m.ReserveVertices(static_cast<std::size_t>(slices) * stacks + 2);
    m.ReserveFaces(2 * static_cast<std::size_t>(slices) * stacks);
    m.AddVertex(0, 0, 10);
    for (int i = 1; i < stacks; ++i) {
      const double th = M_PI * i / stacks;
      for (int j = 0; j < slices; ++j) {
        const double ph = 2 * M_PI * j / slices;
        const double r = 10 + 0.3 * std::sin(7 * th) * std::cos(5 * ph);
        m.AddVertex(r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph),
                    r * std::cos(th));
      }
    }
    m.AddVertex(0, 0, -10);
    const int south = 1 + (stacks - 1) * slices;
    for (int j = 0; j < slices; ++j) m.AddFace(0, 1 + j, 1 + (j + 1) % slices);
    for (int i = 0; i < stacks - 2; ++i)
      for (int j = 0; j < slices; ++j) {
        const int a = 1 + i * slices + j, b = 1 + i * slices + (j + 1) % slices;
        m.AddFace(a, a + slices, b + slices);
        m.AddFace(a, b + slices, b);
      }
    for (int j = 0; j < slices; ++j)
      m.AddFace(1 + (stacks - 2) * slices + j, south, 1 + (stacks - 2) * slices + (j + 1) % slices);
    return m;
  }();
  return mesh;
}

std::vector<V3> RandomPoints(std::size_t n, double extent, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-extent, extent);
  std::vector<V3> p(n);
  for (auto& q : p) q = V3(u(rng), u(rng), u(rng));
  return p;
}

void BM_RayTreeBuild(benchmark::State& state) {
  const core::Mesh& m = WavySphere();
  for (auto _ : state) {
    core::MeshRayTree tree;
    tree.Build(m);
    benchmark::DoNotOptimize(tree.GetNodes().size());
  }
  state.counters["faces/s"] = benchmark::Counter(
      static_cast<double>(m.GetFaceCount()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RayTreeBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Rays from random points inside the sphere in random directions: every ray
// hits. The casts run in parallel, as the support analysis runs them.
void BM_RayTreeCast(benchmark::State& state) {
  static core::MeshRayTree tree;
  if (tree.Empty()) tree.Build(WavySphere());
  const std::size_t rays = 1000000;
  static const std::vector<V3> origins = RandomPoints(rays, 5, 1);
  static const std::vector<V3> dirs = RandomPoints(rays, 1, 2);
  std::vector<double> dist(rays);
  const bool parallel = state.range(0) != 0;
  for (auto _ : state) {
    auto body = [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) {
        double t = 0;
        tree.RayCast(origins[i], dirs[i], t, 1.1920928955078125e-07);
        dist[i] = t;
      }
    };
    if (parallel)
      core::ParallelFor(rays, 4096, body);
    else
      body(0, rays);
    benchmark::DoNotOptimize(dist.data());
  }
  state.counters["rays/s"] =
      benchmark::Counter(static_cast<double>(rays), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RayTreeCast)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_KdTreeBuild(benchmark::State& state) {
  static const std::vector<V3> pts = RandomPoints(1000000, 10, 3);
  for (auto _ : state) {
    core::KDTree tree(3);
    tree.Construct(pts);
    benchmark::DoNotOptimize(tree.GetPointCount());
  }
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(pts.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_KdTreeBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One RadiusSearchAt per point (the welding pattern of the mesh readers), with
// a radius that finds about 4 neighbours on average.
void BM_KdTreeRadiusSearchAt(benchmark::State& state) {
  static const std::vector<V3> pts = RandomPoints(1000000, 10, 3);
  static core::KDTree tree(3);
  if (tree.Empty()) tree.Construct(pts);
  const bool parallel = state.range(0) != 0;
  const double radius = 0.2;  // density 1e6 / 8000 per unit^3: ~4.2 points per ball
  std::vector<std::size_t> found(pts.size());
  for (auto _ : state) {
    auto body = [&](std::size_t b, std::size_t e) {
      std::vector<int32_t> out;
      for (std::size_t i = b; i < e; ++i) {
        tree.RadiusSearchAt(static_cast<int32_t>(i), out, radius);
        found[i] = out.size();
      }
    };
    if (parallel)
      core::ParallelFor(pts.size(), 4096, body);
    else
      body(0, pts.size());
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(pts.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_KdTreeRadiusSearchAt)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_WeldSoup(benchmark::State& state) {
  const core::Mesh& m = WavySphere();
  core::Mesh soup;
  soup.ReserveVertices(3 * m.GetFaceCount());
  soup.ReserveFaces(m.GetFaceCount());
  for (std::size_t f = 0; f < m.GetFaceCount(); ++f) {
    for (int k = 0; k < 3; ++k) soup.AddVertex(m.GetCorner(f, k));
    const int b = 3 * static_cast<int>(f);
    soup.AddFace(b, b + 1, b + 2);
  }
  for (auto _ : state) {
    state.PauseTiming();
    core::Mesh work = soup;
    state.ResumeTiming();
    HashTable table(work, 1.1920928955078125e-6);
    table.WeldMesh(work);
    benchmark::DoNotOptimize(work.GetVertexCount());
  }
  state.counters["faces/s"] = benchmark::Counter(static_cast<double>(soup.GetFaceCount()),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WeldSoup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
