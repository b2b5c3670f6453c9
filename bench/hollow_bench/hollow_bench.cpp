// Wall offset of the hollow tool against OpenVDB's level-set hollowing on a
// 200,000-face bumpy 40 mm sphere, thickness 2.
//
// Counters: openvdb_ms (meshToSignedDistanceField with an interior band over
// the wall, then volumeToMesh at -thickness, same voxel size, on as many
// threads as ours),
// speedup_vs_openvdb, mean_wall_error_mm (mean |distance of our wall vertices
// to the part - 2|) and cavity_volume_ratio (ours / OpenVDB's). A wall that is
// not closed and oriented, or whose cavity volume differs from OpenVDB's by
// more than kVolumeTolerance, fails the run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <tbb/global_control.h>

#include <openvdb/openvdb.h>
#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/tools/VolumeToMesh.h>

#include "core/base/core_settings.h"
#include "tools/hollow/ops/mesh_offset.h"
#include "tools/hollow/ops/model_hollow.h"
#include "tools/shared/winding_tree.h"

namespace {

constexpr double kThickness = 2.0;
constexpr double kVolumeTolerance = 0.001;

double TriangleVolume(const double* a, const double* b, const double* c) {
  return (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0])) /
         6.0;
}

// Every directed edge met once by its reverse.
bool ClosedOriented(const ModelConvert::FaceMatrix& F) {
  std::vector<std::pair<std::int64_t, std::int64_t>> edges, reversed;
  for (Eigen::Index f = 0; f < F.rows(); ++f)
    for (int k = 0; k < 3; ++k) {
      edges.emplace_back(F(f, k), F(f, (k + 1) % 3));
      reversed.emplace_back(F(f, (k + 1) % 3), F(f, k));
    }
  std::sort(edges.begin(), edges.end());
  std::sort(reversed.begin(), reversed.end());
  return std::adjacent_find(edges.begin(), edges.end()) == edges.end() && edges == reversed;
}

struct PeerResult {
  double ms = 0;
  double volume = 0;
};

// UV sphere of radius 20 with smooth radial bumps: 2 * 448 * 223 faces.
void BumpySphere(ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F) {
  const int slices = 448, stacks = 224, rings = stacks - 1;
  V.resize(2 + rings * slices, 3);
  V.row(0) << 0, 0, 20;
  V.row(1) << 0, 0, -20;
  for (int i = 0; i < rings; ++i) {
    const double phi = M_PI * (i + 1) / stacks;
    for (int j = 0; j < slices; ++j) {
      const double th = 2 * M_PI * j / slices;
      const double r = 20 + 0.8 * std::sin(6 * th) * std::sin(5 * phi);
      V.row(2 + i * slices + j) << r * std::sin(phi) * std::cos(th), r * std::sin(phi) * std::sin(th),
          r * std::cos(phi);
    }
  }
  F.resize(2 * slices * rings, 3);
  int f = 0;
  auto at = [&](int i, int j) { return 2 + i * slices + (j % slices); };
  for (int j = 0; j < slices; ++j) F.row(f++) << 0, at(0, j), at(0, j + 1);
  for (int i = 0; i + 1 < rings; ++i)
    for (int j = 0; j < slices; ++j) {
      F.row(f++) << at(i, j), at(i + 1, j), at(i + 1, j + 1);
      F.row(f++) << at(i, j), at(i + 1, j + 1), at(i, j + 1);
    }
  for (int j = 0; j < slices; ++j) F.row(f++) << 1, at(rings - 1, j + 1), at(rings - 1, j);
}

PeerResult OpenVdbHollow(const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F, double voxel,
                        int threads) {
  openvdb::initialize();
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
  std::vector<openvdb::Vec3s> points(V.rows());
  std::vector<openvdb::Vec3I> tris(F.rows());
  for (Eigen::Index r = 0; r < V.rows(); ++r) points[r] = openvdb::Vec3s(V(r, 0), V(r, 1), V(r, 2));
  for (Eigen::Index r = 0; r < F.rows(); ++r) tris[r] = openvdb::Vec3I(F(r, 0), F(r, 1), F(r, 2));
  const auto start = std::chrono::steady_clock::now();
  const auto xf = openvdb::math::Transform::createLinearTransform(voxel);
  const float interior = static_cast<float>(kThickness / voxel + 2.0);
  auto grid = openvdb::tools::meshToSignedDistanceField<openvdb::FloatGrid>(*xf, points, tris, {}, 1.0f, interior);
  std::vector<openvdb::Vec3s> out_points;
  std::vector<openvdb::Vec3I> out_tris;
  std::vector<openvdb::Vec4I> out_quads;
  openvdb::tools::volumeToMesh(*grid, out_points, out_tris, out_quads, -kThickness);
  PeerResult result;
  result.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  auto corner = [&](unsigned i, double* p) {
    for (int k = 0; k < 3; ++k) p[k] = out_points[i][k];
  };
  double a[3], b[3], c[3], d[3];
  for (const auto& t : out_tris) {
    corner(t[0], a), corner(t[1], b), corner(t[2], c);
    result.volume += TriangleVolume(a, b, c);
  }
  for (const auto& q : out_quads) {
    corner(q[0], a), corner(q[1], b), corner(q[2], c), corner(q[3], d);
    result.volume += TriangleVolume(a, b, c) + TriangleVolume(a, c, d);
  }
  result.volume = std::fabs(result.volume);
  return result;
}

void BM_MeshOffset(benchmark::State& state) {
  const float quality = static_cast<float>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  core::SetMaxParallelism(threads);
  ModelConvert::VertexMatrix V, Vw;
  ModelConvert::FaceMatrix F, Fw;
  BumpySphere(V, F);
  const int density = static_cast<int>(std::ceil(quality * 100.0f));
  double ours_ms = 0;
  int runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(hollow_ops::MeshOffset(V, F, Vw, Fw, density, true, 2.0f, hollow_ops::kWallWindingAccuracy));
    ours_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ++runs;
  }
  const double voxel = (V.colwise().maxCoeff() - V.colwise().minCoeff()).maxCoeff() / (density - 3);
  const PeerResult peer = OpenVdbHollow(V, F, voxel, threads);
  const double peer_ms = peer.ms;
  double volume = 0;
  for (Eigen::Index f = 0; f < Fw.rows(); ++f) {
    double p[3][3];
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 3; ++i) p[k][i] = Vw(Fw(f, k), i);
    volume += TriangleVolume(p[0], p[1], p[2]);
  }
  model_ops::FastWindingNumberBVH tree;
  model_ops::BuildWindingTree(V, F, 2, tree);
  double error = 0;
  for (Eigen::Index r = 0; r < Vw.rows(); ++r)
    error += std::fabs(std::sqrt(model_ops::WindingTreeNearest(tree, Vw.row(r), std::numeric_limits<double>::infinity())) -
                       kThickness);
  state.counters["faces"] = static_cast<double>(F.rows());
  state.counters["wall_faces"] = static_cast<double>(Fw.rows());
  state.counters["voxel_mm"] = voxel;
  state.counters["mean_wall_error_mm"] = Vw.rows() ? error / Vw.rows() : 0;
  state.counters["openvdb_ms"] = peer_ms;
  state.counters["speedup_vs_openvdb"] = peer_ms / (ours_ms / runs);
  state.counters["cavity_volume_ratio"] = volume / peer.volume;
  if (!ClosedOriented(Fw)) state.SkipWithError("the wall is not closed and oriented");
  if (!(std::fabs(volume / peer.volume - 1) <= kVolumeTolerance))
    state.SkipWithError("the cavity volume differs from OpenVDB's");
}

BENCHMARK(BM_MeshOffset)->Args({2, 1})->Args({2, 16})->Args({3, 1})->Args({3, 16})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
