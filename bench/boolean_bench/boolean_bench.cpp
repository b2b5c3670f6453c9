// The winding-number Boolean against CGAL's corefinement on the same input,
// the winding-number tree's inside test against CGAL's Side_of_triangle_mesh,
// and group files against plain part files.
#include <benchmark/benchmark.h>

#include <CGAL/AABB_face_graph_triangle_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/Surface_mesh.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <time.h>
#include <unistd.h>

#include "core/base/parallel.h"
#include "core/io/model_convert.h"
#include "tools/model_ops/group/mesh_group.h"
#include "tools/model_ops/mesh/mesh_solid_check.h"
#include "tools/model_ops/boolean/sl_boolean.h"
#include "core/geometry/winding_tree.h"

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

struct Mesh {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
};

// UV sphere: 2 * segments * (rings - 1) faces, outward.
Mesh UvSphere(int segments, int rings, const Eigen::RowVector3d& centre, double radius) {
  Mesh m;
  const int n = 2 + segments * (rings - 1);
  m.V.resize(n, 3);
  m.V.row(0) = centre + Eigen::RowVector3d(0, 0, radius);
  m.V.row(n - 1) = centre - Eigen::RowVector3d(0, 0, radius);
  for (int r = 1; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const double theta = M_PI * r / rings, phi = 2 * M_PI * s / segments;
      m.V.row(1 + (r - 1) * segments + s) =
          centre + radius * Eigen::RowVector3d(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                               std::cos(theta));
    }
  std::vector<Eigen::Vector3i> faces;
  auto id = [&](int r, int s) { return 1 + (r - 1) * segments + (s % segments); };
  for (int s = 0; s < segments; ++s) faces.emplace_back(0, id(1, s), id(1, s + 1));
  for (int r = 1; r + 1 < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      faces.emplace_back(id(r, s), id(r + 1, s), id(r + 1, s + 1));
      faces.emplace_back(id(r, s), id(r + 1, s + 1), id(r, s + 1));
    }
  for (int s = 0; s < segments; ++s) faces.emplace_back(n - 1, id(rings - 1, s + 1), id(rings - 1, s));
  m.F.resize(static_cast<int>(faces.size()), 3);
  for (int i = 0; i < m.F.rows(); ++i) m.F.row(i) = faces[i].transpose();
  return m;
}

// A crown-like solid of about 200,000 faces: four cusps on top, a flat base.
Mesh ToothLike() {
  Mesh m = UvSphere(448, 224, Eigen::RowVector3d::Zero(), 1.0);
  for (int i = 0; i < m.V.rows(); ++i) {
    Eigen::RowVector3d p = m.V.row(i);
    const double phi = std::atan2(p.y(), p.x()), s2 = p.x() * p.x() + p.y() * p.y();
    p *= 1 + 0.12 * std::cos(4 * phi) * s2 * std::max(p.z(), 0.0);
    if (p.z() < -0.3) p.z() = -0.3;
    m.V.row(i) = p;
  }
  return m;
}

SurfaceMesh ToSurfaceMesh(const Mesh& m) {
  SurfaceMesh out;
  std::vector<SurfaceMesh::Vertex_index> vs;
  for (int i = 0; i < m.V.rows(); ++i) vs.push_back(out.add_vertex(Kernel::Point_3(m.V(i, 0), m.V(i, 1), m.V(i, 2))));
  for (int f = 0; f < m.F.rows(); ++f) out.add_face(vs[m.F(f, 0)], vs[m.F(f, 1)], vs[m.F(f, 2)]);
  return out;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time of the calling thread: on a shared machine it leaves out the time
// other processes hold the core, where wall time does not.
double ThreadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

void RunBoolean(benchmark::State& state, const Mesh& a, const Mesh& b, int type) {
  const SurfaceMesh sa0 = ToSurfaceMesh(a), sb0 = ToSurfaceMesh(b);
  const std::vector<double> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  double ours = 0, cgal = 0;
  bool ours_closed = true, cgal_closed = true;
  int status = 0;
  for (auto _ : state) {
    Eigen::MatrixXd VA = a.V, VB = b.V, VC;
    Eigen::MatrixXi FC;
    std::vector<double> MC;
    model_ops::FastWindingNumberBVH ta, tb;
    SurfaceMesh sa = sa0, sb = sb0, out;
    auto t0 = std::chrono::steady_clock::now();
    status = static_cast<int>(model_ops::SlBoolean(VA, a.F, identity, VB, b.F, identity, type, VC, FC, MC, ta, tb));
    auto t1 = std::chrono::steady_clock::now();
    const bool ok = type == 0 ? PMP::corefine_and_compute_union(sa, sb, out)
                              : PMP::corefine_and_compute_difference(sa, sb, out);
    auto t2 = std::chrono::steady_clock::now();
    ours += Seconds(t1 - t0);
    cgal += Seconds(t2 - t1);
    ours_closed = ours_closed && status == 0 && model_ops::IsSolidMesh(VC, FC);
    cgal_closed = cgal_closed && ok && CGAL::is_closed(out);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = 1e3 * ours / n;
  state.counters["cgal_ms"] = 1e3 * cgal / n;
  state.counters["speedup_vs_cgal"] = cgal / ours;
  state.counters["ours_closed"] = ours_closed;
  state.counters["cgal_closed"] = cgal_closed;
  state.counters["status"] = status;
  state.counters["faces_per_s"] = static_cast<double>(a.F.rows() + b.F.rows()) * n / ours;
}

// Case 1: a 200,000-face tooth-like part minus a 2,000-face tag solid.
void BM_ToothMinusTag(benchmark::State& state) {
  const Mesh tooth = ToothLike();
  // 2 * 32 * 31 = 1,984 faces, sunk into the side of the crown.
  const Mesh tag = UvSphere(32, 32, Eigen::RowVector3d(0.93, 0.11, 0.05), 0.12);
  RunBoolean(state, tooth, tag, 1);
}
BENCHMARK(BM_ToothMinusTag)->Unit(benchmark::kMillisecond)->Iterations(2);

// Case 2: union of two 100,000-face spheres offset by half a radius.
void BM_UnionTwoSpheres(benchmark::State& state) {
  const Mesh a = UvSphere(317, 159, Eigen::RowVector3d::Zero(), 1.0);
  const Eigen::RowVector3d offset = Eigen::RowVector3d(1.0, 0.13, 0.07).normalized() * 0.5;
  const Mesh b = UvSphere(317, 159, offset, 1.0);
  RunBoolean(state, a, b, 0);
}
BENCHMARK(BM_UnionTwoSpheres)->Unit(benchmark::kMillisecond)->Iterations(2);

// Inside tests of 1M random points in the part's box. Argument: worker
// threads for our side (0: all); CGAL's test runs on one thread either way.
// Both sides include building their trees. Every point is compared with
// CGAL's answer (inside when |winding number| > 0.5), with no band left out
// around the surface: random points fall on it with probability zero, and a
// single disagreement fails the run. With one thread both sides run on this
// thread, so their CPU-time ratio is also given (steadier under load).
void BM_InsideTests(benchmark::State& state) {
  std::unique_ptr<core::ParallelScope> limit;
  const bool one_thread = state.range(0) == 1;
  if (state.range(0) > 0)
    limit = std::make_unique<core::ParallelScope>(static_cast<int>(state.range(0)));
  const Mesh tooth = ToothLike();
  const SurfaceMesh sm = ToSurfaceMesh(tooth);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.2, 1.2);
  Eigen::MatrixXd Q(1000000, 3);
  for (int i = 0; i < Q.rows(); ++i) Q.row(i) << u(rng), u(rng), u(rng);
  double ours = 0, cgal = 0, build = 0, ours_cpu = 0, cgal_cpu = 0;
  long disagree = 0;
  for (auto _ : state) {
    const double c0 = ThreadSeconds();
    auto t0 = std::chrono::steady_clock::now();
    model_ops::FastWindingNumberBVH tree;
    model_ops::BuildWindingTree(tooth.V, tooth.F, 2, tree);
    build += Seconds(std::chrono::steady_clock::now() - t0);
    Eigen::VectorXd W;
    model_ops::FastWindingNumber(tree, 2.0f, Q, W);
    auto t1 = std::chrono::steady_clock::now();
    const double c1 = ThreadSeconds();
    CGAL::Side_of_triangle_mesh<SurfaceMesh, Kernel> inside(sm);
    std::vector<char> cg(Q.rows());
    for (int i = 0; i < Q.rows(); ++i)
      cg[i] = inside(Kernel::Point_3(Q(i, 0), Q(i, 1), Q(i, 2))) == CGAL::ON_BOUNDED_SIDE;
    auto t2 = std::chrono::steady_clock::now();
    const double c2 = ThreadSeconds();
    ours += Seconds(t1 - t0);
    cgal += Seconds(t2 - t1);
    ours_cpu += c1 - c0;
    cgal_cpu += c2 - c1;
    disagree = 0;
    for (int i = 0; i < Q.rows(); ++i) disagree += (std::abs(W(i)) > 0.5) != (cg[i] != 0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_points_per_s"] = 1e6 * n / ours;
  state.counters["cgal_points_per_s"] = 1e6 * n / cgal;
  state.counters["speedup_vs_cgal"] = cgal / ours;
  if (one_thread) state.counters["speedup_vs_cgal_cpu"] = cgal_cpu / ours_cpu;
  state.counters["ours_build_ms"] = 1e3 * build / n;
  state.counters["disagreements"] = static_cast<double>(disagree);
  if (disagree != 0) state.SkipWithError("inside tests disagree with CGAL");
}
BENCHMARK(BM_InsideTests)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// Ten 100,000-face parts: one group file written and read back against ten
// plain part files written and read back with the same settings.
void BM_GroupFiles(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("boolean_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<Eigen::MatrixXd> Vs;
  std::vector<Eigen::MatrixXi> Fs;
  std::vector<MeshGroup::Matrix4> Ms;
  for (int i = 0; i < 10; ++i) {
    const Mesh m = UvSphere(317, 159, Eigen::RowVector3d(3.0 * i, 0, 0), 1.0);
    Vs.push_back(m.V);
    Fs.push_back(m.F);
    Ms.push_back(MeshGroup::Matrix4::Identity());
  }
  double group = 0, plain = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    const std::string path = (dir / "group.slm").string();
    MeshGroup::GroupAndSave(Vs, Fs, V, F, Ms, path);
    std::vector<Eigen::MatrixXd> outV;
    std::vector<Eigen::MatrixXi> outF;
    std::vector<MeshGroup::Matrix4> outM;
    MeshGroup::ExtractMeshes(path, outV, outF, outM);
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
      const std::string part = (dir / ("part" + std::to_string(i) + ".slm")).string();
      ModelConvert::WriteModel(part, Vs[i], Fs[i], "", true, 0, 22, true);
      Eigen::MatrixXd pv;
      Eigen::MatrixXi pf;
      std::string extras;
      ModelConvert::ReadModel(part, pv, pf, extras, false, false, true);
    }
    auto t2 = std::chrono::steady_clock::now();
    group += Seconds(t1 - t0);
    plain += Seconds(t2 - t1);
  }
  std::filesystem::remove_all(dir);
  state.counters["group_ms"] = 1e3 * group / state.iterations();
  state.counters["plain_ms"] = 1e3 * plain / state.iterations();
  state.counters["group_over_plain"] = group / plain;
}
BENCHMARK(BM_GroupFiles)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
