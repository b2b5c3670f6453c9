// The whole support tool run as a child process on a 200,000-face tooth-like
// part and a 1,000,000-face sphere, both lifted 5 mm and stored as "slm".
// Counters: wall seconds and faces/s of the run, the child's peak RSS (wait4),
// its result code, the anchor points it wrote (supported and failed) and the
// share of the downward surface within 3 mm of a supported point. Peer, when `prusa-slicer` is on
// the PATH (installed only by the benchmark peer setup): PrusaSlicer's SLA
// supports and pad on the same mesh as STL, timed from its log line "10%
// Slicing model" to "30% Slicing supports", with that line's peak memory; the
// ratios ours / peer are counters. The tool's own stage times (points,
// structure and base, whole run) come from its log.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/prusa_sla_peer.h"
#include <nlohmann/json.hpp>

#include "core/io/glb_file_handler.h"
#include "core/io/stl_file_handler.h"
#include "core/io/wide_path.h"
#include "core/mesh.h"
#include "core/primitive_shapes.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using V3 = core::_Vector3<double>;

core::Mesh SphereMesh() {
  // 2 * 1000 * 500 = 1,000,000 faces, lowest point at z = 5.
  core::Mesh m;
  core::MakeSphereMesh(V3(60, 34, 15.0), 10.0, m, 1000, 501);
  return m;
}

core::Mesh ToothMesh() {
  // A crown-like lumpy solid 10 mm tall: 2 * 400 * 250 = 200,000 faces, lifted 5 mm.
  core::Mesh m;
  core::MakeSphereMesh(V3(0, 0, 0), 1.0, m, 400, 251);
  for (auto& v : m.GetVertices()) {
    const double a = std::atan2(v.y, v.x);
    const double cusp = 1.0 + 0.12 * std::cos(4 * a) * std::max(0.0, v.z);
    v = V3(60 + 4.5 * v.x * cusp, 34 + 4.0 * v.y * cusp, 10.0 + 5.0 * v.z);
  }
  return m;
}

std::string BinDir() {
  return fs::read_symlink("/proc/self/exe").parent_path().string();
}

json Settings() {
  return json::parse(R"({
    "platformSizeX": 120, "platformSizeY": 68, "platformSizeZ": 150,
    "voxelSizeX": 0.1, "voxelSizeY": 0.1, "voxelSizeZ": 0.05,
    "meshAreaBoundaryOffset": 0.9, "meshAreaBoundarySupportSpacing": 2.0,
    "meshAreaCriticalAngle": 60, "meshAreaEnhancedAngle": 70,
    "meshAreaEnhancedAreaFilterSpacing": 0.15, "meshAreaInternalSupportSpacing": 3.0,
    "meshAreaMinimumLowestPointSpacing": 0.5, "meshAreaSupportResolution": 0.068,
    "meshAreabHangingEdge": true, "meshAreabLocalLowestPoint": true, "meshAreabLocalLowerPointFace": true,
    "meshAreaMinAuxiliarySurfaceArea": 2.0, "meshAreaParallelTimes": 16,
    "meshAreaLayerThickness": 0.05, "meshAreaLayerCount": 1,
    "scaffoldBaseBoundaryOffsetDown": 0.5, "scaffoldBaseBoundaryOffsetUp": 1.0, "scaffoldBaseHeight": 1.5,
    "scaffoldBaseSampleInterval": 6.0, "scaffoldBaseSampleRadius": 1.0,
    "scaffoldPWFResolutionXY": 2, "scaffoldPWFResolutionZ": 1,
    "scaffoldShapeFindIntervalAngle": 5, "scaffoldShapeFindMaxAngle": 30,
    "scaffoldSupportSmallestBendAngle": 60, "scaffoldSupportTopLength": 0.5, "scaffoldSupportTopRatio": 0.4,
    "scaffoldSupportWidth": 0.3, "scaffoldSupportWidthSmallestRatio": 0.5, "scaffoldBaseGeneration": true,
    "scaffoldSupportAwayDisFromWall": 0.3, "scaffoldSupportNarrowRegionFactor": 1.0,
    "scaffoldSupportNarrowRegionDistanceThreshold": 1.0, "scaffoldSupportNarrowRegionMininumWidth": 0.15,
    "scaffoldShapeAngleLimit": 60, "scaffoldSupportTopConnectToleranceRatio": 0.675,
    "scaffoldSupportSmallestNarrowLength": 1.0, "scaffoldMaxFlowingTime": 3,
    "scaffoldMaxFirstFlowingLayerCount": 1, "shellType": 0})");
}

struct ChildRun {
  double seconds = 0;
  double peakMiB = 0;
  int code = -1;
  double anchors = 0;
  double failed = 0;
  std::vector<V3> supported;  // positions of the anchor points that got a support
  // Stage milliseconds from the tool log: points, structure and base, whole run.
  double pointsMs = 0, structureMs = 0, runMs = 0;
};

// The number after `label` on the first tool log line that holds it; 0 when none.
double LoggedMilliseconds(const std::string& log, const std::string& label) {
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(label);
    if (at != std::string::npos) return std::atof(line.c_str() + at + label.size());
  }
  return 0;
}

ChildRun RunSupport(const fs::path& dir, const std::string& part) {
  ChildRun run;
  fs::remove_all(dir / "out");
  fs::create_directories(dir / "out");
  json params = Settings();
  params["partInfoList"] = json::array({{{"partName", "part"}, {"inFilePath", part},
                                         {"adaptMatrix4", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}}});
  const json request = {{"stepId", "1"}, {"processCode", "B"}, {"path", (dir / "out").string()},
                        {"configPath", ""}, {"logPath", (dir / "support.log").string()}, {"params", params}};
  const std::string requestPath = (dir / "request.json").string();
  std::ofstream(requestPath) << request.dump();
  const std::string outPath = (dir / "line.txt").string();

  std::string binary = BinDir() + "/support";
  std::vector<std::string> args = {binary, "--args", requestPath};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  std::ifstream line(outPath);
  std::string text;
  std::getline(line, text);
  try {
    run.code = json::parse(text).at("code").get<int>();
  } catch (const std::exception&) {
    run.code = -1;
  }
  const std::string log = (dir / "support.log").string();
  run.pointsMs = LoggedMilliseconds(log, "anchor pts_points cost: ");
  run.structureMs = LoggedMilliseconds(log, "Generate pwf support cost: ");
  run.runMs = LoggedMilliseconds(log, "add support use: ");
  std::ifstream full((dir / "out/B-1-full.json").string());
  if (full) {
    try {
      const json points = json::parse(full);
      run.anchors = static_cast<double>(points.size());
      for (const json& p : points) run.supported.emplace_back(p[0].get<double>(), p[1].get<double>(), p[2].get<double>());
    } catch (const std::exception&) {
    }
  }
  std::ifstream failed((dir / "out/B-1-failed.json").string());
  if (failed) {
    try {
      run.failed = static_cast<double>(json::parse(failed).size());
    } catch (const std::exception&) {
    }
  }
  return run;
}

// Share of the downward surface (normal z below -0.5) whose face centroids
// lie within 3 mm of a supported point, weighted by face area (the parts are
// finely meshed, so centroids sample them well).
double Coverage(const core::Mesh& mesh, const std::vector<V3>& tips) {
  const auto& v = mesh.GetVertices();
  const auto& f = mesh.GetFaces();
  double total = 0, covered = 0;
  for (std::size_t i = 0; i + 2 < f.size(); i += 3) {
    const V3 a = v[f[i]], b = v[f[i + 1]], c = v[f[i + 2]];
    const V3 n = (b - a).Cross(c - a);
    const double area = 0.5 * n.Length();
    if (area <= 0 || n.z / (2 * area) >= -0.5) continue;
    const V3 centroid = (a + b + c) / 3.0;
    total += area;
    for (const V3& t : tips)
      if ((t - centroid).SquaredLength() <= 9.0) {
        covered += area;
        break;
      }
  }
  return total > 0 ? covered / total : 1.0;
}

using bench_peer::PeerResult;

// PrusaSlicer's supports and pad: from "10% Slicing model" to "30% Slicing
// supports", with the peak memory printed on the second line.
PeerResult RunPeer(const fs::path& dir, const std::string& stl, const std::string& tag) {
  return bench_peer::RunPrusaSla(stl, (dir / (tag + ".sl1")).string(), "10% Slicing model", "30% Slicing supports");
}

void SupportRun(benchmark::State& state, core::Mesh (*make)(), const char* tag) {
  const fs::path dir = fs::temp_directory_path() / ("support_tool_bench_" + std::to_string(::getpid()) + "_" + tag);
  fs::create_directories(dir);
  const core::Mesh mesh = make();
  const std::string slm = (dir / (std::string(tag) + ".slm")).string();
  const std::string stl = (dir / (std::string(tag) + ".stl")).string();
  core::GLBFileHandler().Write(::Utf8ToWidePath(slm.c_str()), mesh);
  core::STLFileHandler().Write(::Utf8ToWidePath(stl.c_str()), mesh);

  double seconds = 0, peak = 0;
  ChildRun last;
  for (auto _ : state) {
    last = RunSupport(dir, slm);
    seconds += last.seconds;
    peak = std::max(peak, last.peakMiB);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["run_s"] = seconds / iterations;
  state.counters["faces/s"] =
      benchmark::Counter(static_cast<double>(mesh.GetFaceCount()) * iterations, benchmark::Counter::kIsRate);
  state.counters["child_peak_MiB"] = peak;
  state.counters["result_code"] = last.code;
  state.counters["anchor_points"] = last.anchors;
  state.counters["failed_points"] = last.failed;
  state.counters["coverage_3mm"] = Coverage(mesh, last.supported);
  state.counters["points_s"] = last.pointsMs / 1000.0;
  state.counters["structure_base_s"] = last.structureMs / 1000.0;
  state.counters["tool_run_s"] = last.runMs / 1000.0;
  const PeerResult peer = RunPeer(dir, stl, tag);
  if (peer.ran && peer.seconds > 0) {
    state.counters["peer_supports_s"] = peer.seconds;
    state.counters["time_ratio_vs_peer"] = seconds / iterations / peer.seconds;
    if (peer.peakMiB > 0) {
      state.counters["peer_peak_MiB"] = peer.peakMiB;
      state.counters["rss_ratio_vs_peer"] = peak / peer.peakMiB;
    }
  }
  fs::remove_all(dir);
}

void BM_SupportToolTooth200k(benchmark::State& state) { SupportRun(state, ToothMesh, "tooth"); }
void BM_SupportToolSphere1M(benchmark::State& state) { SupportRun(state, SphereMesh, "sphere"); }

BENCHMARK(BM_SupportToolTooth200k)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SupportToolSphere1M)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
