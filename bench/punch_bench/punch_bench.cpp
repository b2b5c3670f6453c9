// The whole punch (template preparation, hole and plug Booleans, plug pieces)
// on a 200,000-face part with 8 punched-through holes of a 64-segment
// cylinder, against CGAL's corefinement doing the same three jobs on the same
// prepared meshes: the union of the placed templates, the part minus the
// holes, the part inside the plug templates. Counters: the punch's and CGAL's
// times, their ratio (CGAL / punch) and the relative volume difference of the
// two punched parts; a run whose parts or plugs differ in volume from CGAL's
// by more than kSameVolume, or are not closed, fails.
#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/boost/graph/IO/OFF.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/base/parallel.h"
#include "core/io/model_convert.h"
#include "core/io/surface_mesh.h"
#include "tests/tools/punchhole/punch_fixtures.h"
#include "tools/punchhole/ops/hole_and_plug.h"
#include "tools/punchhole/ops/punch_hole.h"
#include "tools/punchhole/ops/punch_template.h"
#include "tools/model_ops/mesh/mesh_solid_check.h"
#include "tools/model_ops/boolean/sl_boolean.h"
#include "bench/common/child_process.h"
#include "bench/common/result_hash.h"

namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using SurfaceMesh = ModelConvert::SurfaceMesh;

using punch_fixtures::Mesh;
using punch_fixtures::SignedVolume;

// Largest relative volume difference taken as the same result.
constexpr double kSameVolume = 1e-9;

// UV sphere: 2 * segments * (rings - 1) faces, outward.
Mesh UvSphere(int segments, int rings, double radius) {
  Mesh m;
  const int n = 2 + segments * (rings - 1);
  m.V.resize(n, 3);
  m.V.row(0) << 0, 0, radius;
  m.V.row(n - 1) << 0, 0, -radius;
  for (int r = 1; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const double theta = M_PI * r / rings, phi = 2 * M_PI * (s + 0.37) / segments;
      m.V.row(1 + (r - 1) * segments + s) << radius * std::sin(theta) * std::cos(phi),
          radius * std::sin(theta) * std::sin(phi), radius * std::cos(theta);
    }
  m.F.resize(2 * segments * (rings - 1), 3);
  int f = 0;
  auto id = [&](int r, int s) { return 1 + (r - 1) * segments + (s % segments); };
  for (int s = 0; s < segments; ++s) m.F.row(f++) << 0, id(1, s), id(1, s + 1);
  for (int r = 1; r + 1 < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      m.F.row(f++) << id(r, s), id(r + 1, s), id(r + 1, s + 1);
      m.F.row(f++) << id(r, s), id(r + 1, s + 1), id(r, s + 1);
    }
  for (int s = 0; s < segments; ++s) m.F.row(f++) << n - 1, id(rings - 1, s + 1), id(rings - 1, s);
  return m;
}

SurfaceMesh ToSurface(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  SurfaceMesh s;
  std::vector<SurfaceMesh::Vertex_index> v;
  for (Eigen::Index i = 0; i < V.rows(); ++i) v.push_back(s.add_vertex({V(i, 0), V(i, 1), V(i, 2)}));
  for (Eigen::Index f = 0; f < F.rows(); ++f) s.add_face(v[F(f, 0)], v[F(f, 1)], v[F(f, 2)]);
  return s;
}

struct Fixture {
  Mesh part = UvSphere(500, 201, 20);  // 200,000 faces
  std::string templatePath;
  std::vector<std::vector<double>> poses;
  const std::vector<double> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // CGAL's inputs: the part and every pose's prepared hole and plug copy.
  SurfaceMesh cgalPart;
  std::vector<SurfaceMesh> holes, plugs;

  Fixture() {
    templatePath = (std::filesystem::temp_directory_path() / ("punch_bench_" + std::to_string(getpid()) + ".slm")).string();
    const Mesh cylinder = punch_fixtures::UnitCylinder(64);
    ModelConvert::WriteModel(templatePath, cylinder.V, cylinder.F, "", true, 6, 22, true);
    // Eight vertical holes of radius 1.5 on a ring, starting 1 above the sphere.
    for (int k = 0; k < 8; ++k) {
      const double a = 2 * M_PI * k / 8 + 0.1, x = 8 * std::cos(a), y = 8 * std::sin(a);
      const double top = std::sqrt(400 - x * x - y * y) + 1;
      poses.push_back({3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 6, 0, x, y, top - 3, 1});
    }
    SurfaceMesh tmpl;
    std::string extras;
    ModelConvert::ReadSurfaceMesh(templatePath, tmpl, extras, false, true);
    cgalPart = ToSurface(part.V, part.F);
    for (const auto& pose : poses) {
      model_ops::IglMesh M(part.V, part.F), H, G;
      punch::FastWindingNumberBVH tree;
      punch::PreparePunchTemplate(tmpl, M, H, G, identity, {pose}, punch::PoseScale(pose), true, 0.2f, tree);
      holes.push_back(ToSurface(H.V, H.F));
      plugs.push_back(ToSurface(G.V, G.F));
    }
  }
  ~Fixture() { std::filesystem::remove(templatePath); }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_PunchVsCorefinement(benchmark::State& state) {
  core::ParallelScope threads(static_cast<int>(state.range(0)));
  Fixture& fx = Shared();
  double punchSeconds = 0, cgalSeconds = 0, volumeDiff = 0, plugDiff = 0;
  bool closed = true;
  std::uint64_t outputHash = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    std::vector<Eigen::MatrixXd> plugVs;
    std::vector<Eigen::MatrixXi> plugFs;
    std::vector<double> outMatrix;
    auto t0 = Clock::now();
    const punch::PunchError code =
        punch::PunchHoleWithTemplates(fx.part.V, fx.part.F, V, F, plugVs, plugFs, fx.templatePath, fx.identity,
                                      fx.poses, outMatrix, true, true, 0.2f, 0);
    punchSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    if (code != punch::PunchError::kOk) {
      state.SkipWithError("punch failed");
      return;
    }

    // The outputs' bytes, so that runs at other thread counts can be compared.
    outputHash = bench_common::ResultHash(V, F);
    for (std::size_t k = 0; k < plugVs.size(); ++k) outputHash = bench_common::ResultHash(plugVs[k], plugFs[k], outputHash);

    t0 = Clock::now();
    SurfaceMesh holeUnion = fx.holes[0], plugUnion = fx.plugs[0];
    for (size_t k = 1; k < fx.holes.size(); ++k) {
      SurfaceMesh h = fx.holes[k], g = fx.plugs[k];
      PMP::corefine_and_compute_union(holeUnion, h, holeUnion);
      PMP::corefine_and_compute_union(plugUnion, g, plugUnion);
    }
    SurfaceMesh a = fx.cgalPart, b = fx.cgalPart, punched, plug;
    PMP::corefine_and_compute_difference(a, holeUnion, punched);
    PMP::corefine_and_compute_intersection(b, plugUnion, plug);
    cgalSeconds += std::chrono::duration<double>(Clock::now() - t0).count();

    Eigen::MatrixXd CV;
    Eigen::MatrixXi CF;
    ModelConvert::SurfaceMeshToVF(punched, CV, CF);
    const double ours = SignedVolume(V, F), theirs = SignedVolume(CV, CF);
    volumeDiff = std::abs(ours - theirs) / theirs;
    double plugVolume = 0;
    for (size_t k = 0; k < plugVs.size(); ++k) {
      plugVolume += SignedVolume(plugVs[k], plugFs[k]);
      closed = closed && model_ops::IsSolidMesh(plugVs[k], plugFs[k]);
    }
    plugDiff = std::abs(plugVolume - PMP::volume(plug)) / PMP::volume(plug);
    closed = closed && model_ops::IsSolidMesh(V, F) && model_ops::IsSolidMesh(CV, CF);
    // Both cut exactly; only the rounding of the new points may tell them apart.
    if (!closed || !(volumeDiff < kSameVolume) || !(plugDiff < kSameVolume)) {
      state.SkipWithError("the punch and CGAL disagree (volume or closedness)");
      return;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["punch_s"] = punchSeconds / n;
  state.counters["cgal_s"] = cgalSeconds / n;
  state.counters["cgal_over_punch"] = cgalSeconds / punchSeconds;
  state.counters["part_volume_rel_diff"] = volumeDiff;
  state.counters["plug_volume_rel_diff"] = plugDiff;
  state.counters["closed"] = closed ? 1 : 0;
  state.counters["faces_per_s"] = benchmark::Counter(static_cast<double>(fx.part.F.rows()) * n / punchSeconds);
  state.counters["output_hash"] = static_cast<double>(outputHash % 1000000u);  // six digits print whole
}
BENCHMARK(BM_PunchVsCorefinement)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(2);

// The whole punchhole tool as a child process (read, template preparation,
// cuts, plugs, hull, checks, files) on the same 200,000-face part (binary
// STL) and the same eight poses of the template, beside the cgal_punch
// program (read the part and the eight prepared holes and plugs, the same
// unions, cut and plug, write both results), both pinned to CPUs 0 ..
// threads-1. Counters: wall seconds and peak RSS (GNU time) of each and the
// ratios ours / its. PUNCH_BENCH_TOOL names another build of the tool;
// PUNCH_BENCH_KEEP set keeps the run's folder (request, log, files) in /tmp.
void BM_PunchProcess(benchmark::State& state) {
  namespace fs = std::filesystem;
  const int threads = static_cast<int>(state.range(0));
  Fixture& fx = Shared();
  const fs::path dir = fs::temp_directory_path() / ("punch_process_bench." + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  const std::string part = (dir / "part.stl").string();
  {
    std::vector<char> bytes(84 + 50 * std::size_t(fx.part.F.rows()), 0);
    const auto count = static_cast<std::uint32_t>(fx.part.F.rows());
    std::memcpy(bytes.data() + 80, &count, 4);
    for (Eigen::Index f = 0; f < fx.part.F.rows(); ++f)
      for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i) {
          const float c = static_cast<float>(fx.part.V(fx.part.F(f, k), i));
          std::memcpy(bytes.data() + 84 + 50 * std::size_t(f) + 12 + 12 * k + 4 * i, &c, 4);
        }
    std::ofstream(part, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<std::string> peerArgs;
  const std::string bin = fs::read_symlink("/proc/self/exe").parent_path().string();
  peerArgs = {bin + "/cgal_punch", part, (dir / "peer.stl").string(), (dir / "peer_plugs.stl").string()};
  for (std::size_t k = 0; k < fx.holes.size(); ++k) {
    for (const auto& [mesh, name] : {std::make_pair(&fx.holes[k], "hole"), std::make_pair(&fx.plugs[k], "plug")}) {
      const std::string path = (dir / (std::string(name) + std::to_string(k) + ".off")).string();
      std::ofstream out(path);
      out << std::setprecision(17);
      CGAL::IO::write_OFF(out, *mesh);
      peerArgs.push_back(path);
    }
  }
  // The template beside the request, so that a kept folder can be run again.
  const std::string templatePath = (dir / "template.slm").string();
  fs::copy_file(fx.templatePath, templatePath);
  std::ostringstream subs;
  subs << std::setprecision(17);
  for (std::size_t k = 0; k < fx.poses.size(); ++k) {
    subs << (k ? "," : "") << R"({"subPath":")" << templatePath << R"(","subMatrix4":[)";
    for (std::size_t i = 0; i < fx.poses[k].size(); ++i) subs << (i ? "," : "") << fx.poses[k][i];
    subs << "]}";
  }
  const std::string request = (dir / "request.json").string();
  std::ofstream(request) << R"({"stepId":"1","processCode":"P","path":")" << (dir / "out").string()
                         << R"(","configPath":"","logPath":")" << (dir / "punch.log").string()
                         << R"(","params":{"partInfo":{"partName":"part","inFilePath":")" << part
                         << R"(","adaptMatrix4":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]},"opModels":[{"modelIndex":-1,)"
                         << R"("subInfoList":[)" << subs.str()
                         << R"(]}],"isTryPunchThrough":true,"reservePlug":true,"holePlugOffset":0.2,"topExtension":0}})";
  const std::string tool = std::getenv("PUNCH_BENCH_TOOL") ? std::getenv("PUNCH_BENCH_TOOL") : bin + "/punchhole";
  const std::string cpus = "0-" + std::to_string(threads - 1);
  bench::ChildProcess ours, peer;
  for (auto _ : state) {
    ours = bench::RunTimedChild({tool, "--args", request}, (dir / "stdout.txt").string(), cpus);
    peer = bench::RunTimedChild(peerArgs, (dir / "peer_stdout.txt").string(), cpus);
  }
  state.counters["faces"] = static_cast<double>(fx.part.F.rows());
  state.counters["ours_s"] = ours.seconds;
  state.counters["ours_peak_mib"] = ours.peakMiB;
  state.counters["cgal_s"] = peer.seconds;
  state.counters["cgal_peak_mib"] = peer.peakMiB;
  state.counters["time_ratio_vs_cgal"] = peer.seconds > 0 ? ours.seconds / peer.seconds : 0;
  state.counters["memory_ratio_vs_cgal"] = peer.peakMiB > 0 ? ours.peakMiB / peer.peakMiB : 0;
  const bool ours_ok = ours.exitStatus == 0 && ours.firstLine.find("\"code\":0") != std::string::npos &&
                       fs::exists(dir / "out/P-1.slm");
  if (!std::getenv("PUNCH_BENCH_KEEP")) fs::remove_all(dir);
  if (!ours_ok) state.SkipWithError(("the punchhole tool failed: " + ours.firstLine).c_str());
  else if (peer.exitStatus != 0) state.SkipWithError("cgal_punch failed");
}
BENCHMARK(BM_PunchProcess)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(1);

// The punch's main cut alone: the 200,000-face part minus the union of the
// eight prepared hole templates, by the winding-number Boolean (the part's
// tree built afresh each time, as the punch does) against CGAL's
// corefinement difference of the same two meshes. Counters: both times, their
// ratio (CGAL / ours) and the relative volume difference of the results.
void BM_HoleBooleanVsCorefinement(benchmark::State& state) {
  core::ParallelScope threads(static_cast<int>(state.range(0)));
  Fixture& fx = Shared();
  static const model_ops::IglMesh holes = [&] {
    SurfaceMesh tmpl;
    std::string extras;
    ModelConvert::ReadSurfaceMesh(fx.templatePath, tmpl, extras, false, true);
    model_ops::IglMesh M(fx.part.V, fx.part.F), H, G;
    punch::FastWindingNumberBVH tree;
    punch::PreparePunchTemplate(tmpl, M, H, G, fx.identity, fx.poses, punch::PoseScale(fx.poses[0]), true, 0.2f,
                                tree);
    return H;
  }();
  const SurfaceMesh cgalHoles = ToSurface(holes.V, holes.F);
  double ours = 0, cgal = 0, volumeDiff = 0;
  bool closed = true;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    Eigen::MatrixXd VA = fx.part.V, VB = holes.V, VC;
    Eigen::MatrixXi FC;
    model_ops::FastWindingNumberBVH ta, tb;
    auto t0 = Clock::now();
    const model_ops::BooleanError code =
        model_ops::SlBooleanNoMatrix(VA, fx.part.F, VB, holes.F, model_ops::Difference, VC, FC, ta, tb);
    ours += std::chrono::duration<double>(Clock::now() - t0).count();
    if (code != model_ops::BooleanError::kOk) {
      state.SkipWithError("boolean failed");
      return;
    }
    SurfaceMesh a = fx.cgalPart, b = cgalHoles, out;
    t0 = Clock::now();
    PMP::corefine_and_compute_difference(a, b, out);
    cgal += std::chrono::duration<double>(Clock::now() - t0).count();
    Eigen::MatrixXd CV;
    Eigen::MatrixXi CF;
    ModelConvert::SurfaceMeshToVF(out, CV, CF);
    volumeDiff = std::abs(SignedVolume(VC, FC) - SignedVolume(CV, CF)) / SignedVolume(CV, CF);
    closed = closed && model_ops::IsSolidMesh(VC, FC);
    if (!closed || !(volumeDiff < kSameVolume)) {
      state.SkipWithError("the Boolean and CGAL disagree (volume or closedness)");
      return;
    }
  }
  state.counters["ours_s"] = ours / state.iterations();
  state.counters["cgal_s"] = cgal / state.iterations();
  state.counters["cgal_over_ours"] = cgal / ours;
  state.counters["volume_rel_diff"] = volumeDiff;
  state.counters["closed"] = closed ? 1 : 0;
}
BENCHMARK(BM_HoleBooleanVsCorefinement)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(2);

// Many small holes over the top of the 200,000-face part: template
// preparation (placing, fitting and uniting the copies) and the hole and plug
// cuts, as the punch runs them, for 100 and 500 holes of a 64-segment
// cylinder 0.6 wide on a grid of 1.1 spacing. Counters: the preparation's
// and the cuts' times, per hole.
void BM_ManyHoles(benchmark::State& state) {
  Fixture& fx = Shared();
  SurfaceMesh tmpl;
  std::string extras;
  ModelConvert::ReadSurfaceMesh(fx.templatePath, tmpl, extras, false, true);
  std::vector<std::vector<double>> poses;
  const auto wanted = static_cast<std::size_t>(state.range(0));
  for (int i = -13; i <= 13 && poses.size() < wanted; ++i)
    for (int j = -13; j <= 13 && poses.size() < wanted; ++j) {
      const double x = 1.1 * i + 0.05, y = 1.1 * j + 0.03;
      if (x * x + y * y > 14.5 * 14.5) continue;
      const double top = std::sqrt(400 - x * x - y * y) + 1;
      poses.push_back({0.6, 0, 0, 0, 0, 0.6, 0, 0, 0, 0, 6, 0, x, y, top - 3, 1});
    }
  double prepare = 0, cut = 0;
  std::uint64_t hash = bench_common::kHashStart;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    model_ops::IglMesh M(fx.part.V, fx.part.F), H, G;
    punch::FastWindingNumberBVH tree;
    auto t0 = Clock::now();
    const punch::PunchError prepared =
        punch::PreparePunchTemplate(tmpl, M, H, G, fx.identity, poses, punch::PoseScale(poses[0]), true, 0.2f, tree);
    auto t1 = Clock::now();
    Eigen::MatrixXd RV, PV;
    Eigen::MatrixXi RF, PF;
    const punch::PunchError punched =
        prepared != punch::PunchError::kOk
            ? prepared
            : punch::GenerateHoleAndPlug(M, H, G, fx.identity, RV, RF, PV, PF, true, tree);
    auto t2 = Clock::now();
    if (punched != punch::PunchError::kOk) {
      state.SkipWithError("punch failed");
      return;
    }
    prepare += std::chrono::duration<double>(t1 - t0).count();
    cut += std::chrono::duration<double>(t2 - t1).count();
    // The outputs' bytes, so that runs of other builds can be compared.
    hash = bench_common::ResultHash(PV, PF, bench_common::ResultHash(RV, RF));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["holes"] = static_cast<double>(poses.size());
  state.counters["prepare_ms"] = 1e3 * prepare / n;
  state.counters["cut_ms"] = 1e3 * cut / n;
  state.counters["ms_per_hole"] = 1e3 * (prepare + cut) / n / static_cast<double>(poses.size());
  state.counters["output_hash"] = static_cast<double>(hash % 1000000u);  // six digits print whole
}
BENCHMARK(BM_ManyHoles)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);

// A template of one flat polygon of `corners` corners (a 1.9 MB OBJ at
// 65,536), which the OBJ reader fans into triangles about its first corner:
// read into the template mesh ours (flat build), and by the surface-mesh
// reading (CGAL's soup conversion, face by face) as the peer in the same run.
// The two meshes must match index for index. The run fails when ours takes
// more than two seconds.
void BM_PolygonFanTemplate(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const int corners = static_cast<int>(state.range(0));
  const std::string path =
      (std::filesystem::temp_directory_path() / ("punch_bench_fan_" + std::to_string(getpid()) + ".obj")).string();
  {
    std::FILE* file = std::fopen(path.c_str(), "w");
    for (int i = 0; i < corners; ++i) {
      const double a = 2 * M_PI * i / corners, r = i % 2 == 0 ? 10.0 : 9.5;
      std::fprintf(file, "v %.6f %.6f 0\n", r * std::cos(a), r * std::sin(a));
    }
    std::fprintf(file, "f");
    for (int i = 1; i <= corners; ++i) std::fprintf(file, " %d", i);
    std::fprintf(file, "\n");
    std::fclose(file);
  }
  double ours = 0, peer = 0;
  for (auto _ : state) {
    SurfaceMesh mine, theirs;
    std::string extras;
    auto t0 = Clock::now();
    const int a = punch::ReadTemplateMesh(path, mine, extras);
    auto t1 = Clock::now();
    const int b = ModelConvert::ReadSurfaceMesh(path, theirs, extras, false, true);
    auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    peer += std::chrono::duration<double>(t2 - t1).count();
    bool same = a == 0 && b == 0 && mine.number_of_halfedges() == theirs.number_of_halfedges() &&
                mine.number_of_faces() == theirs.number_of_faces();
    for (SurfaceMesh::Halfedge_index h : mine.halfedges()) {
      if (!same) break;
      same = mine.next(h) == theirs.next(h) && mine.target(h) == theirs.target(h) &&
             mine.face(h) == theirs.face(h);
    }
    if (!same) state.SkipWithError("the two template meshes differ");
    state.counters["faces"] = static_cast<double>(mine.number_of_faces());
  }
  std::filesystem::remove(path);
  const double n = static_cast<double>(state.iterations());
  if (ours / n > 2.0) state.SkipWithError("the fan template took more than two seconds to read");
  state.counters["ours_s"] = ours / n;
  state.counters["surface_mesh_reading_s"] = peer / n;
  state.counters["speed_ratio"] = ours > 0 ? peer / ours : 0.0;
}
BENCHMARK(BM_PolygonFanTemplate)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
