// Mesh Booleans against CGAL's corefinement on the same input, and feature
// edges with face segmentation on a large tooth-like mesh.
#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Surface_mesh.h>

#include <chrono>
#include <cmath>

#include "core/base/core_settings.h"
#include "core/mesh/primitive_shapes.h"
#include "core/mesh/solid_check.h"
#include "core/repair/face_regions.h"
#include "core/repair/feature_edges.h"
#include "core/repair/mesh_boolean.h"

namespace {

using V3 = core::_Vector3<double>;
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;

// 2 * slices * (slices / 2) faces: 316 slices give 99,856.
core::Mesh Sphere(const V3& centre, int slices) {
  core::Mesh m;
  core::MakeSphereMesh(centre, 1.0, m, slices, slices / 2 + 1);
  m.ComputeFaceNormals(true, false);
  return m;
}

SurfaceMesh ToSurfaceMesh(const core::Mesh& m) {
  SurfaceMesh out;
  std::vector<SurfaceMesh::Vertex_index> vs;
  vs.reserve(m.GetVertices().size());
  for (const auto& p : m.GetVertices()) vs.push_back(out.add_vertex(Kernel::Point_3(p.x, p.y, p.z)));
  const auto& f = m.GetFaces();
  for (std::size_t i = 0; i + 2 < f.size(); i += 3) out.add_face(vs[f[i]], vs[f[i + 1]], vs[f[i + 2]]);
  return out;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Two unit spheres offset by half a radius. The offset direction is slightly
// off the x axis so that the latitude rings of the two spheres do not share
// planes (coplanar contacts are outside what the double-precision cut handles).
// Arguments: the process-wide parallelism for our side (0 keeps the setting;
// CGAL's corefinement runs on one thread either way) and the sphere's slice
// count (316: 99,856 faces; 800: 640,000 faces).
// checks_share: the part of our time spent checking the operands and the
// result as solids.
void BM_UnionTwoSpheres(benchmark::State& state) {
  const int previous = state.range(0) > 0 ? core::SetMaxParallelism(static_cast<int>(state.range(0))) : 0;
  const int slices = static_cast<int>(state.range(1));
  const core::Mesh a0 = Sphere(V3(0, 0, 0), slices);
  const core::Mesh b0 = Sphere(V3(1.0, 0.13, 0.07).Normalized() * 0.5, slices);
  const SurfaceMesh sa0 = ToSurfaceMesh(a0), sb0 = ToSurfaceMesh(b0);
  double ours = 0, cgal = 0, checks = 0;
  std::size_t failures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    core::Mesh a = a0, b = b0, result;
    SurfaceMesh sa = sa0, sb = sb0, out;
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    if (!core::MeshBooleanUnion(a, b, result)) ++failures;
    auto t1 = std::chrono::steady_clock::now();
    if (!CGAL::Polygon_mesh_processing::corefine_and_compute_union(sa, sb, out)) ++failures;
    auto t2 = std::chrono::steady_clock::now();
    ours += Seconds(t1 - t0);
    cgal += Seconds(t2 - t1);
    state.PauseTiming();
    auto t3 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(core::CheckSolid(a0).signedVolume + core::CheckSolid(b0).signedVolume +
                             core::CheckSolid(result).signedVolume);
    checks += Seconds(std::chrono::steady_clock::now() - t3);
    state.ResumeTiming();
    benchmark::DoNotOptimize(result.GetFaceCount());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = 1e3 * ours / n;
  state.counters["cgal_ms"] = 1e3 * cgal / n;
  state.counters["speedup_vs_cgal"] = cgal / ours;
  state.counters["checks_share"] = checks / ours;
  state.counters["failures"] = static_cast<double>(failures);
  state.counters["faces_per_s"] =
      benchmark::Counter(static_cast<double>(a0.GetFaceCount() + b0.GetFaceCount()) * n / ours);
  if (state.range(0) > 0) core::SetMaxParallelism(previous);
}
BENCHMARK(BM_UnionTwoSpheres)
    ->Args({0, 316})
    ->Args({1, 316})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_UnionTwoSpheres)
    ->Args({0, 800})
    ->Args({1, 800})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A crown-like solid: a sphere with four cusps, flattened at the bottom
// (a crease ring around a flat base), about 200,000 faces.
core::Mesh ToothLike() {
  core::Mesh m;
  core::MakeSphereMesh(V3(0, 0, 0), 1.0, m, 448, 224);
  for (auto& p : m.GetVertices()) {
    const double phi = std::atan2(p.y, p.x);
    const double s2 = p.x * p.x + p.y * p.y;
    p = p * (1 + 0.12 * std::cos(4 * phi) * s2 * (p.z > 0 ? p.z : 0));
    if (p.z < -0.3) p.z = -0.3;
  }
  m.InvalidateGeometry();
  m.ComputeFaceNormals(true, true);
  return m;
}

void BM_FeatureEdgesAndSegmentation(benchmark::State& state) {
  const core::Mesh base = ToothLike();
  std::size_t regions = 0;
  for (auto _ : state) {
    state.PauseTiming();
    core::Mesh m = base;
    state.ResumeTiming();
    std::vector<int> edges;
    core::DetectFeatureEdges(m, edges, 0.2, 0.01, 0.4, 0.9);
    std::vector<std::vector<int>> out;
    core::SegmentFaceRegions(m, edges, out, true, true, false, 0.005, 0.5, 0.4, 10);
    regions = out.size();
  }
  state.counters["faces_per_s"] = benchmark::Counter(static_cast<double>(base.GetFaceCount()),
                                                     benchmark::Counter::kIsIterationInvariantRate);
  state.counters["groups"] = static_cast<double>(regions);
}
BENCHMARK(BM_FeatureEdgesAndSegmentation)->Unit(benchmark::kMillisecond);

}  // namespace
