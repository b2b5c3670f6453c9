// Wall offset of the hollow tool against OpenVDB's level-set hollowing,
// thickness 2, on three parts: a 200,000-face bumpy 40 mm sphere (part 0), a
// 60 x 50 x 12 mm dental-arch-like bar with 14 bumps (part 1) and a
// 1,000,000-face bumpy sphere (part 2); BM_HollowProcess also runs a
// 4,000,000-face one (part 3).
//
// Counters: wall_faces and openvdb_faces (its quads counted as two
// triangles), face_ratio_vs_openvdb (ours / its), openvdb_ms (meshToSignedDistanceField with an interior band over
// the wall, then volumeToMesh at -thickness, same voxel size, on as many
// threads as ours),
// speedup_vs_openvdb, mean_wall_error_mm (mean |distance of our wall vertices
// to the part - 2|) and cavity_volume_ratio (ours / OpenVDB's). A wall that is
// not closed and oriented, or whose cavity volume differs from OpenVDB's by
// more than kVolumeTolerance, fails the run.
//
// BM_HollowProcess: the whole hollow tool run as a child process on the
// 1,000,000- or 4,000,000-face part stored as binary STL (read, offset, checks, write), beside
// the openvdb_hollow program (read STL, signed distance field, wall mesh, write
// STL) on the same file and voxel, both on the same CPUs (taskset). Counters:
// wall seconds and peak RSS (GNU time) of each, and the ratios ours / its.
// HOLLOW_BENCH_KEEP set keeps the run's folder (request, log, files) in /tmp;
// HOLLOW_BENCH_TOOL names another build of the tool to run instead.

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/common/child_process.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <openvdb/openvdb.h>
#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/tools/VolumeToMesh.h>

#include "core/base/core_settings.h"
#include "core/base/parallel.h"
#include "tools/hollow/ops/mesh_offset.h"
#include "tools/hollow/ops/model_hollow.h"
#include "core/geometry/winding_tree.h"

namespace {

constexpr double kThickness = 2.0;
constexpr double kVolumeTolerance = 0.01;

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
  double faces = 0;
};

// UV sphere of radius 20 with smooth radial bumps: 2 * slices * (stacks - 1)
// faces.
void BumpySphere(ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F, int slices = 448, int stacks = 224) {
  const int rings = stacks - 1;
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

// A dental-arch-like bar: a rounded cross-section 10 wide and 12 tall swept
// along a parabola 60 wide and 50 deep, 14 bumps along its top, flat ends;
// 2 * 600 * 64 faces on the sweep plus the two end fans.
void Arch(ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F) {
  const int steps = 600, around = 64;
  V.resize(steps * around + 2, 3);
  for (int i = 0; i < steps; ++i) {
    const double t = static_cast<double>(i) / (steps - 1), x = -30 + 60 * t, y = 50 * (1 - (x / 30) * (x / 30));
    // Unit tangent and in-plane normal of the path.
    const double dx = 1, dy = -100 * x / 900, len = std::hypot(dx, dy), tx = dx / len, ty = dy / len;
    const double nx = -ty, ny = tx;
    const double bump = 1.5 * std::pow(std::max(0.0, std::sin(14 * M_PI * t)), 2);
    for (int j = 0; j < around; ++j) {
      const double a = 2 * M_PI * j / around, c = std::cos(a), s = std::sin(a);
      // A superellipse: flat sides, rounded edges.
      const double u = 5 * std::copysign(std::pow(std::fabs(c), 0.5), c);
      const double w = 6 * std::copysign(std::pow(std::fabs(s), 0.5), s) + (s > 0 ? bump * s : 0);
      V.row(i * around + j) << x + u * nx, y + u * ny, 6 + w;
    }
  }
  const int first = steps * around, last = first + 1;
  V.row(first) = V.middleRows(0, around).colwise().mean();
  V.row(last) = V.middleRows((steps - 1) * around, around).colwise().mean();
  F.resize(2 * (steps - 1) * around + 2 * around, 3);
  int f = 0;
  auto at = [&](int i, int j) { return i * around + (j % around); };
  for (int i = 0; i + 1 < steps; ++i)
    for (int j = 0; j < around; ++j) {
      F.row(f++) << at(i, j), at(i + 1, j), at(i + 1, j + 1);
      F.row(f++) << at(i, j), at(i + 1, j + 1), at(i, j + 1);
    }
  for (int j = 0; j < around; ++j) {
    F.row(f++) << first, at(0, j), at(0, j + 1);
    F.row(f++) << last, at(steps - 1, j + 1), at(steps - 1, j);
  }
  double volume = 0;
  for (Eigen::Index r = 0; r < F.rows(); ++r) {
    double p[3][3];
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 3; ++i) p[k][i] = V(F(r, k), i);
    volume += TriangleVolume(p[0], p[1], p[2]);
  }
  if (volume < 0) F.col(1).swap(F.col(2));
}

void MakePart(int part, ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F) {
  if (part == 1) {
    Arch(V, F);
  } else if (part == 2) {
    BumpySphere(V, F, 1000, 501);
  } else if (part == 3) {
    BumpySphere(V, F, 2000, 1001);
  } else {
    BumpySphere(V, F);
  }
}

PeerResult OpenVdbHollow(const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F, double voxel,
                        int threads) {
  openvdb::initialize();
  core::ParallelScope limit(static_cast<int>(threads));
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
  result.faces = static_cast<double>(out_tris.size() + 2 * out_quads.size());
  return result;
}

void BM_MeshOffset(benchmark::State& state) {
  const float quality = static_cast<float>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  core::SetMaxParallelism(threads);
  ModelConvert::VertexMatrix V, Vw;
  ModelConvert::FaceMatrix F, Fw;
  MakePart(static_cast<int>(state.range(2)), V, F);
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
  state.counters["openvdb_faces"] = peer.faces;
  state.counters["face_ratio_vs_openvdb"] = static_cast<double>(Fw.rows()) / peer.faces;
  state.counters["openvdb_ms"] = peer_ms;
  state.counters["speedup_vs_openvdb"] = peer_ms / (ours_ms / runs);
  state.counters["cavity_volume_ratio"] = volume / peer.volume;
  if (!ClosedOriented(Fw)) state.SkipWithError("the wall is not closed and oriented");
  if (!(std::fabs(volume / peer.volume - 1) <= kVolumeTolerance)) {
    static std::string why;
    why = "the cavity volume differs from OpenVDB's: ratio " + std::to_string(volume / peer.volume) +
          (ClosedOriented(F) ? "" : " (the part is not closed)");
    state.SkipWithError(why.c_str());
  }
}

namespace fs = std::filesystem;

// `args` on CPUs 0 .. threads-1.
bench::ChildProcess RunChild(const fs::path& dir, int threads, const std::vector<std::string>& args) {
  return bench::RunTimedChild(args, (dir / "stdout.txt").string(), "0-" + std::to_string(threads - 1));
}

// Binary STL of the part, positions in single precision as the file holds
// them; V is rounded to them.
void WriteStl(const std::string& path, ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F) {
  std::vector<char> bytes(84 + 50 * std::size_t(F.rows()), 0);
  const std::uint32_t count = static_cast<std::uint32_t>(F.rows());
  std::memcpy(bytes.data() + 80, &count, 4);
  for (Eigen::Index f = 0; f < F.rows(); ++f)
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 3; ++i) {
        const float c = static_cast<float>(V(F(f, k), i));
        std::memcpy(bytes.data() + 84 + 50 * std::size_t(f) + 12 + 12 * k + 4 * i, &c, 4);
      }
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  V = V.cast<float>().cast<double>();
}

void BM_HollowProcess(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int partIndex = static_cast<int>(state.range(1));
  const fs::path dir = fs::temp_directory_path() / ("hollow_process_bench." + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  MakePart(partIndex, V, F);
  const std::string part = (dir / "part.stl").string();
  WriteStl(part, V, F);
  constexpr double kQuality = 2;
  const double voxel = hollow_ops::OffsetGridCell(V, static_cast<int>(std::ceil(kQuality * 100)));
  const std::string bin = fs::read_symlink("/proc/self/exe").parent_path().string();
  // HOLLOW_BENCH_TOOL: another build of the tool to time (an earlier one).
  const std::string tool = std::getenv("HOLLOW_BENCH_TOOL") ? std::getenv("HOLLOW_BENCH_TOOL") : bin + "/hollow";
  const std::string request = (dir / "request.json").string();
  std::ofstream(request) << R"({"stepId":"1","processCode":"H","path":")" << (dir / "out").string()
                         << R"(","configPath":"","logPath":")" << (dir / "hollow.log").string()
                         << R"(","params":{"partInfo":{"partName":"part","inFilePath":")" << part
                         << R"(","adaptMatrix4":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]},"thickness":)" << kThickness
                         << R"(,"quality":)" << kQuality << "}}";
  bench::ChildProcess ours, peer;
  for (auto _ : state) {
    ours = RunChild(dir, threads, {tool, "--args", request});
    peer = RunChild(dir, threads,
                    {bin + "/openvdb_hollow", part, (dir / "peer.stl").string(), std::to_string(voxel),
                     std::to_string(kThickness), std::to_string(threads)});
  }
  state.counters["faces"] = static_cast<double>(F.rows());
  state.counters["voxel_mm"] = voxel;
  state.counters["ours_s"] = ours.seconds;
  state.counters["ours_peak_mib"] = ours.peakMiB;
  state.counters["openvdb_s"] = peer.seconds;
  state.counters["openvdb_peak_mib"] = peer.peakMiB;
  state.counters["time_ratio_vs_openvdb"] = peer.seconds > 0 ? ours.seconds / peer.seconds : 0;
  state.counters["memory_ratio_vs_openvdb"] = peer.peakMiB > 0 ? ours.peakMiB / peer.peakMiB : 0;
  const bool ours_ok = ours.exitStatus == 0 && ours.firstLine.find("\"code\":0") != std::string::npos &&
                       fs::exists(dir / "out/H-1.slm");
  if (!std::getenv("HOLLOW_BENCH_KEEP")) fs::remove_all(dir);
  if (!ours_ok) state.SkipWithError(("the hollow tool failed: " + ours.firstLine).c_str());
  else if (peer.exitStatus != 0) state.SkipWithError("openvdb_hollow failed");
}

// {threads, part}.
BENCHMARK(BM_HollowProcess)->Args({16, 2})->Args({1, 2})->Args({16, 3})->Unit(benchmark::kMillisecond)->Iterations(1);

// {quality, threads, part}.
BENCHMARK(BM_MeshOffset)
    ->Args({2, 1, 0})
    ->Args({2, 16, 0})
    ->Args({3, 16, 0})
    ->Args({2, 16, 1})
    ->Args({3, 16, 1})
    ->Args({2, 16, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
