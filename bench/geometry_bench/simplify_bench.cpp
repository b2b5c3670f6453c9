// Quadric simplification of a 199,692-face tooth-like mesh down to 20,000
// faces with both simplifiers, side by side with CGAL's Surface_mesh_simplification
// under its Garland-Heckbert plane policies on the same input; and the voxel
// offset of a 1,002,252-face tooth-like mesh (faces/s and peak memory).
//
// Counters: "collapses/s" (vertices removed per second) and, for our
// simplifiers, "x_cgal" = our collapse rate / CGAL's collapse rate measured in
// the same process right after ours.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <array>
#include <map>
#include <string>

#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/Count_stop_predicate.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/GarlandHeckbert_plane_policies.h>
#include <CGAL/Surface_mesh_simplification/edge_collapse.h>

#include "core/geometry/fast_simplifier.h"
#include "core/geometry/mesh_edit_drivers.h"
#include "core/geometry/qem_simplifier.h"
#include "core/mesh/mesh.h"

namespace {

constexpr int kTargetFaces = 20000;

// The tooth shape on the unit sphere direction d: a squashed blob (about 10 x
// 11 x 8 units) with four cusps on the crown and gentle ripples.
core::Vector3d ToothPoint(core::Vector3d d) {
  d.Normalize();
  const double ph = std::atan2(d.y, d.x);
  const double up = std::max(0.0, d.z);
  const double cusps = 0.18 * up * up * std::pow(std::fabs(std::cos(2.0 * ph)), 3.0);
  const double ripple = 0.02 * std::sin(9.0 * ph) * std::sin(7.0 * d.z);
  const double r = 1.0 + cusps + ripple;
  return core::Vector3d(5.0 * r * d.x, 5.5 * r * d.y, 4.0 * r * d.z);
}

// A closed tooth-like mesh of 12 * n^2 faces with valence 6 almost everywhere
// (as scans have): an n x n grid on each face of a cube, every vertex pushed
// onto the tooth shape along its direction from the centre.
core::Mesh ToothMesh(int n) {
  core::Mesh m;
  std::map<std::array<int, 3>, int32_t> index;  // cube lattice point -> vertex
  auto vertex = [&](int x, int y, int z) {
    auto [it, inserted] = index.try_emplace({x, y, z}, m.GetVertexCount());
    if (inserted) {
      const double h = 0.5 * n;
      m.AddVertex(ToothPoint(core::Vector3d(x - h, y - h, z - h)));
    }
    return it->second;
  };
  // Each cube face: origin corner, two in-plane axes (right-handed outward).
  struct Side {
    int o[3], u[3], v[3];
  };
  const Side sides[6] = {{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{0, 0, n}, {1, 0, 0}, {0, 1, 0}},
                         {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, n, 0}, {0, 0, 1}, {1, 0, 0}},
                         {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{n, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  m.ReserveFaces(12 * static_cast<std::size_t>(n) * n);
  for (const Side& s : sides) {
    auto at = [&](int i, int j) {
      return vertex(s.o[0] + i * s.u[0] + j * s.v[0], s.o[1] + i * s.u[1] + j * s.v[1],
                    s.o[2] + i * s.u[2] + j * s.v[2]);
    };
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const int32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
        // Alternate the diagonal so that no direction is preferred.
        if ((i + j) % 2 == 0) {
          m.AddFace(a, b, c);
          m.AddFace(a, c, d);
        } else {
          m.AddFace(a, b, d);
          m.AddFace(b, c, d);
        }
      }
  }
  m.ComputeFaceNormals(true, false);
  return m;
}

const core::Mesh& Tooth200k() {
  static const core::Mesh mesh = ToothMesh(129);  // 199,692 faces
  return mesh;
}

using Kernel = CGAL::Simple_cartesian<double>;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;
namespace SMS = CGAL::Surface_mesh_simplification;

SurfaceMesh ToSurfaceMesh(const core::Mesh& m) {
  SurfaceMesh sm;
  std::vector<SurfaceMesh::Vertex_index> v;
  v.reserve(static_cast<std::size_t>(m.GetVertexCount()));
  for (const auto& p : m.GetVertices()) v.push_back(sm.add_vertex(Kernel::Point_3(p.x, p.y, p.z)));
  const auto& f = m.GetFaces();
  for (std::size_t i = 0; i < f.size(); i += 3) sm.add_face(v[f[i]], v[f[i + 1]], v[f[i + 2]]);
  return sm;
}

// Vertices removed per second by CGAL's Garland-Heckbert edge collapse.
double CgalRun(SurfaceMesh& sm) {
  using Policies = SMS::GarlandHeckbert_plane_policies<SurfaceMesh, Kernel>;
  Policies policies(sm);
  // A closed triangle mesh has 1.5 edges per face.
  SMS::Count_stop_predicate<SurfaceMesh> stop(static_cast<std::size_t>(kTargetFaces) * 3 / 2);
  const auto before = sm.number_of_vertices();
  const auto t0 = std::chrono::steady_clock::now();
  SMS::edge_collapse(sm, stop,
                     CGAL::parameters::get_cost(policies.get_cost())
                         .get_placement(policies.get_placement()));
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return static_cast<double>(before - sm.number_of_vertices()) / s;
}

// CGAL's rate on the same input, measured afresh right after our run so that
// both see the same machine load.
double CgalCollapseRate() {
  SurfaceMesh sm = ToSurfaceMesh(Tooth200k());
  return CgalRun(sm);
}

void BM_SimplifyCgalGarlandHeckbert(benchmark::State& state) {
  double removed = 0, faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SurfaceMesh sm = ToSurfaceMesh(Tooth200k());
    const auto before = sm.number_of_vertices();
    state.ResumeTiming();
    using Policies = SMS::GarlandHeckbert_plane_policies<SurfaceMesh, Kernel>;
    Policies policies(sm);
    SMS::Count_stop_predicate<SurfaceMesh> stop(static_cast<std::size_t>(kTargetFaces) * 3 / 2);
    SMS::edge_collapse(sm, stop,
                       CGAL::parameters::get_cost(policies.get_cost())
                           .get_placement(policies.get_placement()));
    removed += static_cast<double>(before - sm.number_of_vertices());
    faces = static_cast<double>(sm.number_of_faces());
  }
  state.counters["collapses/s"] = benchmark::Counter(removed, benchmark::Counter::kIsRate);
  state.counters["faces_out"] = faces;
}
BENCHMARK(BM_SimplifyCgalGarlandHeckbert)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SimplifyCSimplifier(benchmark::State& state) {
  double removed = 0, faces = 0, seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    core::Mesh m = Tooth200k();
    const int32_t before = m.GetVertexCount();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    core::QEM::CSimplifier s;
    s.LoadMesh(&m, false, nullptr);
    double bound = 1e30;
    s.Simplify(kTargetFaces, bound, nullptr, nullptr, 0.0);
    s.WriteBack(m);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    removed += before - m.GetVertexCount();
    faces = static_cast<double>(m.GetFaceCount());
  }
  state.counters["collapses/s"] = benchmark::Counter(removed, benchmark::Counter::kIsRate);
  state.counters["faces_out"] = faces;
  state.counters["x_cgal"] = removed / seconds / CgalCollapseRate();
}

void BM_SimplifyCFastSimplifier(benchmark::State& state) {
  double removed = 0, faces = 0, seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    core::Mesh m = Tooth200k();
    const int32_t before = m.GetVertexCount();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    core::QEM::CFastSimplifier s;
    s.Build(m);
    core::QEM::CFastSimplifier::Options o;
    o.maxCost = 1e30f;
    o.vertexTarget = -1;
    o.faceTarget = kTargetFaces;
    s.Run(o);
    s.WriteBack(m);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    removed += before - m.GetVertexCount();
    faces = static_cast<double>(m.GetFaceCount());
  }
  state.counters["collapses/s"] = benchmark::Counter(removed, benchmark::Counter::kIsRate);
  state.counters["faces_out"] = faces;
  state.counters["x_cgal"] = removed / seconds / CgalCollapseRate();
}

BENCHMARK(BM_SimplifyCSimplifier)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimplifyCFastSimplifier)->Unit(benchmark::kMillisecond)->UseRealTime();

// A /proc/self/status field in MiB: "VmHWM:" (peak resident memory since
// the last reset of the high-water mark) or "VmRSS:".
double StatusMiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024.0;
  return 0;
}
void ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// Thick voxel offset (unsigned band, shells on the wrong side removed) of a
// 1,000,000-face tooth at voxel 0.05 and offset 0.2.
void BM_VoxelOffset1M(benchmark::State& state) {
  static const core::Mesh tooth = ToothMesh(289);  // 1,002,252 faces
  double peak = 0, facesOut = 0;
  for (auto _ : state) {
    state.PauseTiming();
    core::Mesh in = tooth;
    core::Mesh out;
    const double base = StatusMiB("VmRSS:");
    ResetPeak();
    state.ResumeTiming();
    core::OffsetMeshByVoxels(in, out, true, false, 0, false, 0.2, 0.05);
    state.PauseTiming();
    peak = std::max(peak, StatusMiB("VmHWM:") - base);
    facesOut = static_cast<double>(out.GetFaceCount());
    state.ResumeTiming();
  }
  state.counters["faces/s"] = benchmark::Counter(static_cast<double>(tooth.GetFaceCount()),
                                                 benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_extra_MiB"] = peak;
  state.counters["faces_out"] = facesOut;
}
BENCHMARK(BM_VoxelOffset1M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
