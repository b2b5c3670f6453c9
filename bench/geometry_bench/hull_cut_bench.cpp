// Convex hulls, z cuts and the planar triangulation wrapper at production
// sizes, each beside the Debian libraries that do the same job on the same
// input. Every benchmark times all contestants in the same iteration and
// reports their seconds and the ratio ours / fastest peer as counters (a ratio
// survives a busy machine; an absolute time does not).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/convex_hull_3.h>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include "core/geometry/convex_hull.h"
#include "core/geometry/mesh_z_slicer.h"
#include "core/geometry/quality_triangulator_2d.h"
#include "core/mesh/mesh.h"

namespace {

using Clock = std::chrono::steady_clock;
using K = CGAL::Exact_predicates_inexact_constructions_kernel;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Closed UV sphere-like surface: r(theta, phi) gives the shape.
template <typename Radius>
core::Mesh Surface(int slices, int stacks, Radius r) {
  core::Mesh m;
  const double pi = 3.14159265358979323846;
  m.AddVertex(0, 0, r(0.0, 0.0));
  for (int i = 1; i < stacks; ++i) {
    const double th = pi * i / stacks;
    for (int j = 0; j < slices; ++j) {
      const double ph = 2 * pi * j / slices, rr = r(th, ph);
      m.AddVertex(rr * std::sin(th) * std::cos(ph), rr * std::sin(th) * std::sin(ph), rr * std::cos(th));
    }
  }
  m.AddVertex(0, 0, -r(pi, 0.0));
  const int south = m.GetVertexCount() - 1;
  auto ring = [&](int i, int j) { return 1 + (i - 1) * slices + (j % slices); };
  for (int j = 0; j < slices; ++j) m.AddFace(0, ring(1, j), ring(1, j + 1));
  for (int i = 1; i + 1 < stacks; ++i)
    for (int j = 0; j < slices; ++j) {
      m.AddFace(ring(i, j), ring(i + 1, j), ring(i + 1, j + 1));
      m.AddFace(ring(i, j), ring(i + 1, j + 1), ring(i, j + 1));
    }
  for (int j = 0; j < slices; ++j) m.AddFace(south, ring(stacks - 1, j + 1), ring(stacks - 1, j));
  return m;
}

// The same sphere at a tenth of the faces: with Sphere1M it shows how the
// hull's time grows with the input (near-linear for Qhull and CGAL).
const core::Mesh& Sphere100k() {
  static const core::Mesh m = Surface(316, 159, [](double, double) { return 10.0; });  // ~100,000 faces
  return m;
}

const core::Mesh& Sphere1M() {
  static const core::Mesh m = Surface(1000, 501, [](double, double) { return 10.0; });  // ~1,000,000 faces
  return m;
}

// A crown-like closed surface: cusps on top, a waist, a rounded root; most of
// its vertices lie inside the hull.
const core::Mesh& Tooth200k() {
  static const core::Mesh m = Surface(400, 251, [](double th, double ph) {
    return 5.0 + 0.8 * std::pow(std::max(0.0, std::cos(th)), 2) * std::cos(4 * ph) - 0.6 * std::sin(th) * std::sin(th) +
           0.1 * std::sin(7 * ph) * std::sin(3 * th);
  });
  return m;
}

void HullSideBySide(benchmark::State& state, const core::Mesh& source) {
  const auto& pts = source.GetVertices();
  std::vector<K::Point_3> cgalPoints;
  cgalPoints.reserve(pts.size());
  for (const auto& p : pts) cgalPoints.emplace_back(p.x, p.y, p.z);
  double ours = 0, cgal = 0, qhull = 0;
  size_t hullFaces = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    core::Mesh hull;
    core::ConvexHullMesh(source, hull);
    auto t1 = Clock::now();
    CGAL::Surface_mesh<K::Point_3> sm;
    CGAL::convex_hull_3(cgalPoints.begin(), cgalPoints.end(), sm);
    auto t2 = Clock::now();
    // Qhull's own triangulated convex hull (as qconvex Qt), no output.
    {
      qhT qh_qh;
      qhT* qh = &qh_qh;
      qh_zero(qh, stderr);
      char flags[] = "qhull Qt";
      qh_new_qhull(qh, 3, static_cast<int>(pts.size()), const_cast<double*>(&pts[0].x), False, flags, nullptr,
                   stderr);
      benchmark::DoNotOptimize(qh->num_facets);
      qh_freeqhull(qh, !qh_ALL);
      int curlong, totlong;
      qh_memfreeshort(qh, &curlong, &totlong);
    }
    auto t3 = Clock::now();
    ours += Seconds(t0, t1);
    cgal += Seconds(t1, t2);
    qhull += Seconds(t2, t3);
    hullFaces = hull.GetFaceCount();
    state.SetIterationTime(Seconds(t0, t1));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_s"] = ours / n;
  state.counters["cgal_s"] = cgal / n;
  state.counters["qhull_s"] = qhull / n;
  state.counters["ratio_vs_fastest_peer"] = ours / std::min(cgal, qhull);
  state.counters["ratio_vs_qhull"] = ours / qhull;
  state.counters["hull_faces"] = static_cast<double>(hullFaces);
  state.counters["input_faces"] = static_cast<double>(source.GetFaceCount());
}

void BM_ConvexHullSphere100k(benchmark::State& state) { HullSideBySide(state, Sphere100k()); }
void BM_ConvexHullSphere1M(benchmark::State& state) { HullSideBySide(state, Sphere1M()); }
void BM_ConvexHullTooth200k(benchmark::State& state) { HullSideBySide(state, Tooth200k()); }

void BM_CutAtZ1M(benchmark::State& state) {
  const core::Mesh& source = Sphere1M();
  size_t capFaces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    core::Mesh m;
    m.CopyGeometry(source);
    std::vector<int32_t> cap;
    MeshZSlicer slicer;
    slicer.SetCapFaceList(&cap);
    state.ResumeTiming();
    bool ok = slicer.CutAtZ(m, 1, 1.234);
    benchmark::DoNotOptimize(ok);
    capFaces = cap.size();
  }
  state.counters["cap_triangles/s"] =
      benchmark::Counter(static_cast<double>(capFaces) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["input_faces/s"] = benchmark::Counter(static_cast<double>(source.GetFaceCount()) * state.iterations(),
                                                       benchmark::Counter::kIsRate);
  state.counters["cap_triangles"] = static_cast<double>(capFaces);
}

// A star-shaped outline of 100,000 points with a wavy rim.
void Outline100k(std::vector<core::_Vector3<double>>& pts, core::IndexPairList& segs) {
  const int n = 100000;
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * pi * i / n, r = 20 + 3 * std::sin(37 * a) + std::sin(911 * a);
    pts.emplace_back(r * std::cos(a), r * std::sin(a), 0.5);
    segs.emplace_back(i, (i + 1) % n);
  }
}

void BM_CdtWrapperVsCgal100k(benchmark::State& state) {
  std::vector<core::_Vector3<double>> pts;
  core::IndexPairList segs;
  Outline100k(pts, segs);
  std::vector<K::Point_2> cgalPoints;
  for (const auto& p : pts) cgalPoints.emplace_back(p.x, p.y);
  std::vector<std::pair<std::size_t, std::size_t>> cgalSegs(segs.begin(), segs.end());
  double ours = 0, cgal = 0;
  size_t faces = 0;
  for (auto _ : state) {
    // The peer runs first in every iteration, so that neither side gets
    // memory the other just released.
    auto t0 = Clock::now();
    {
      CGAL::Constrained_Delaunay_triangulation_2<K> cdt;
      cdt.insert_constraints(cgalPoints.begin(), cgalPoints.end(), cgalSegs.begin(), cgalSegs.end());
      benchmark::DoNotOptimize(cdt.number_of_faces());
    }
    auto t1 = Clock::now();
    std::vector<core::_Vector3<double>> work = pts;
    std::vector<int32_t> tris;
    auto* t = core::QualityTriangulator2D::Create(work, segs, nullptr, nullptr, nullptr);
    t->Triangulate(tris, work);
    core::QualityTriangulator2D::Delete(t);
    auto t2 = Clock::now();
    cgal += Seconds(t0, t1);
    ours += Seconds(t1, t2);
    faces = tris.size() / 3;
    state.SetIterationTime(Seconds(t1, t2));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_s"] = ours / n;
  state.counters["cgal_cdt_s"] = cgal / n;
  state.counters["overhead_ratio"] = ours / cgal;
  state.counters["kept_triangles"] = static_cast<double>(faces);
}

}  // namespace

BENCHMARK(BM_ConvexHullSphere100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ConvexHullSphere1M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ConvexHullTooth200k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CutAtZ1M)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CdtWrapperVsCgal100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
