// The support area pipeline on a 200,000-face tooth-like solid and a
// 1,000,000-face sphere, both lifted 5 mm, with the ray-cast tree prebuilt,
// at parallel times 1 and 16. Counters: faces/s, the processor time of the
// main stages (from the core log), and the peak RSS of a forked child that
// runs one pipeline. Peer: PrusaSlicer's SLA support point generation on the
// same mesh as STL, when `prusa-slicer` is on the PATH (installed only by the
// benchmark peer setup): its time from the log line "10% Slicing model" to
// "25% Generating support tree" and that line's peak memory; the ratios
// ours / peer are reported as counters, and so are the wall times of the
// sampling stages "WholeModelUniformSampling5" and "WholeModelThinWallSampling"
// (thin-wall thickness 0.5) over the peer's point generation time. A further
// benchmark traces the boundary chains of a 3000 x 3000 label image; two more
// thin and trace a label the size of a large downward region.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/common/prusa_sla_peer.h"
#include "core/base/core_settings.h"
#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/image/image.h"
#include "core/io/stl_file_handler.h"
#include "core/io/wide_path.h"
#include "core/mesh/primitive_shapes.h"
#include "core/spatial/mesh_ray_tree.h"
#include "printing/support/points/auto_support_points.h"
#include "printing/support/points/support_area.h"
#include "core/mesh/solid_check.h"
#include "core/io/mesh_weld.h"
#include "printing/support/structure/floating_shells.h"
#include "printing/support/structure/support_generation.h"

namespace {

using V3 = core::_Vector3<double>;

core::Mesh Prepared(core::Mesh m) {
  m.InvalidateTopology();
  m.ComputeFaceNormals(true, true);
  return m;
}

const core::Mesh& Sphere() {
  // 2 * 1000 * 500 = 1,000,000 faces, lowest point at z = 5.
  static const core::Mesh mesh = [] {
    core::Mesh m;
    core::MakeSphereMesh(V3(96, 54, 15.0), 10.0, m, 1000, 501);
    return Prepared(std::move(m));
  }();
  return mesh;
}

const core::Mesh& Tooth() {
  // A crown-like lumpy solid 10 mm tall: 2 * 400 * 250 = 200,000 faces, lifted 5 mm.
  static const core::Mesh mesh = [] {
    core::Mesh m;
    core::MakeSphereMesh(V3(0, 0, 0), 1.0, m, 400, 251);
    for (auto& v : m.GetVertices()) {
      const double a = std::atan2(v.y, v.x);
      const double cusp = 1.0 + 0.12 * std::cos(4 * a) * std::max(0.0, v.z);
      v = V3(60 + 4.5 * v.x * cusp, 40 + 4.0 * v.y * cusp, 10.0 + 5.0 * v.z);
    }
    return Prepared(std::move(m));
  }();
  return mesh;
}

struct Timings {
  std::map<std::string, double> stages;  // label -> processor seconds
};

// Runs the pipeline on a copy of the mesh with the prebuilt tree (the record
// is dropped without ClearResults, which would clear the tree).
void RunOnce(const core::Mesh& part, core::MeshRayTree& tree, int threads) {
  core::Mesh mesh = part;
  printing::SupportArea area;
  area.SetParallelTimes(threads);
  area.SetThinWallThickness(0.5);
  area.SetMesh(&mesh);
  area.SupportAreaPipeline(&tree);
  benchmark::DoNotOptimize(area.GetSupportPoints().data());
}

// Wall seconds of the two sampling stages, each run once more on a record the
// pipeline has just finished (its overhang and marked faces in place).
std::map<std::string, double> SamplingStageWall(const core::Mesh& part, core::MeshRayTree& tree, int threads) {
  core::Mesh mesh = part;
  printing::SupportArea area;
  area.SetParallelTimes(threads);
  area.SetThinWallThickness(0.5);
  area.SetMesh(&mesh);
  area.SupportAreaPipeline(&tree);
  std::map<std::string, double> out;
  auto t0 = std::chrono::steady_clock::now();
  area.WholeModelThinWallSampling(area.GetSupportResolution());
  out["WholeModelThinWallSampling"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  t0 = std::chrono::steady_clock::now();
  area.MarkAuxiliaryFace();
  out["WholeModelUniformSampling5"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return out;
}

double CurrentRssMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct ChildMemory {
  double peakMiB = -1.0;   // the child's peak RSS, inherited pages included
  double addedMiB = -1.0;  // that peak minus the RSS the child started with
};

// Runs the pipeline once in a forked child and measures its memory.
ChildMemory ChildPeakRss(const core::Mesh& part, core::MeshRayTree& tree, int threads) {
  int fds[2];
  ChildMemory r;
  if (pipe(fds) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const double base = CurrentRssMiB();
    RunOnce(part, tree, threads);
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const double added = static_cast<double>(u.ru_maxrss) / 1024.0 - base;
    ssize_t ignored = write(fds[1], &added, sizeof added);
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  int status = 0;
  rusage usage{};
  double added = -1.0;
  if (pid > 0 && read(fds[0], &added, sizeof added) == static_cast<ssize_t>(sizeof added)) r.addedMiB = added;
  close(fds[0]);
  if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) return r;
  r.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return r;
}

std::map<std::string, double> ParseStageLog(const std::filesystem::path& log) {
  std::map<std::string, double> out;
  std::ifstream in(log);
  std::string line;
  static const std::regex re(R"(: (\S.*?) ([0-9]+\.[0-9]+) s$)");
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_search(line, m, re)) out[m[1]] += std::stod(m[2]);
  return out;
}

using bench_peer::PeerResult;

// PrusaSlicer on the mesh as STL: the time between two of its log lines (by
// default "10% Slicing model" and "25% Generating support tree": its support
// points come from those slices) and the peak memory printed on the second.
PeerResult RunPeer(const core::Mesh& part, const std::string& tag,
                   const std::string& startMarker = "10% Slicing model",
                   const std::string& endMarker = "25% Generating support tree") {
  PeerResult r;
  if (std::system("command -v prusa-slicer > /dev/null 2>&1") != 0) return r;
  const auto dir = std::filesystem::temp_directory_path() / ("support_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto stl = dir / (tag + ".stl");
  core::STLFileHandler().Write(::Utf8ToWidePath(stl.string().c_str()), part);
  r = bench_peer::RunPrusaSla(stl.string(), (dir / (tag + ".sl1")).string(), startMarker, endMarker);
  std::filesystem::remove_all(dir);
  return r;
}

void Pipeline(benchmark::State& state, const core::Mesh& part, const char* tag) {
  const int threads = static_cast<int>(state.range(0));
  core::MeshRayTree tree;
  tree.Build(part);
  const auto log = std::filesystem::temp_directory_path() /
                   ("support_bench_" + std::to_string(::getpid()) + "_" + tag + ".log");
  auto& logger = core::Singleton<core::Logger>::Instance();
  logger.Open(log.wstring(), std::ios_base::openmode(0), true);
  double seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    RunOnce(part, tree, threads);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  logger.Close();
  const double iterations = static_cast<double>(state.iterations());
  const std::map<std::string, double> stages = ParseStageLog(log);
  for (const auto& [label, s] : stages) state.counters["cpu_s " + label] = s / iterations;
  std::filesystem::remove(log);
  state.counters["faces/s"] =
      benchmark::Counter(static_cast<double>(part.GetFaceCount()) * iterations, benchmark::Counter::kIsRate);
  const std::map<std::string, double> wall = SamplingStageWall(part, tree, threads);
  for (const auto& [label, w] : wall) state.counters["wall_s " + label] = w;
  const ChildMemory mem = ChildPeakRss(part, tree, threads);
  state.counters["child_peak_MiB"] = mem.peakMiB;
  state.counters["pipeline_added_MiB"] = mem.addedMiB;
  const double rss = mem.peakMiB;
  if (threads >= 16) {
    const PeerResult peer = RunPeer(part, tag);
    if (peer.ran && peer.seconds > 0.0) {
      state.counters["peer_points_s"] = peer.seconds;
      state.counters["time_ratio_vs_peer"] = seconds / iterations / peer.seconds;
      if (peer.peakMiB > 0.0) state.counters["rss_ratio_vs_peer"] = rss / peer.peakMiB;
      for (const auto& [label, w] : wall) state.counters["stage_wall_ratio_vs_peer " + label] = w / peer.seconds;
    }
  }
}

void BM_SupportPipelineTooth200k(benchmark::State& state) { Pipeline(state, Tooth(), "tooth"); }

// A 3000 x 3000 label image: a large disc with a ring of round holes, so that
// the tracer walks one outer and many inner outlines.
void BM_TraceBoundaryChains3000(benchmark::State& state) {
  const int n = 3000;
  core::Image label(n, n, 1);
  label.SetZero();
  for (int x = 0; x < n; ++x)
    for (int y = 0; y < n; ++y) {
      const double dx = x - 1500.0, dy = y - 1500.0;
      if (dx * dx + dy * dy > 1400.0 * 1400.0) continue;
      bool hole = false;
      for (int k = 0; k < 24 && !hole; ++k) {
        const double a = k * 2 * M_PI / 24, hx = dx - 900 * std::cos(a), hy = dy - 900 * std::sin(a);
        hole = hx * hx + hy * hy < 80.0 * 80.0;
      }
      if (!hole) label.SetValue(x, y, 255);
    }
  printing::SupportArea area;
  std::vector<std::vector<int64_t>> chains;
  for (auto _ : state) {
    area.TraceBoundaryChains(label, chains);
    benchmark::DoNotOptimize(chains.data());
  }
  state.counters["chains"] = static_cast<double>(chains.size());
  state.counters["pixels/s"] =
      benchmark::Counter(static_cast<double>(n) * n * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// A region-sized label (about the largest downward region of a bunny-like
// part at the default pixel size): a 420 x 230 ellipse with three round holes.
core::Image RegionLabel() {
  const int w = 420, h = 230;
  core::Image label(w, h, 1);
  label.SetZero();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double dx = (x - 210.0) / 205.0, dy = (y - 115.0) / 110.0;
      if (dx * dx + dy * dy > 1.0) continue;
      bool hole = false;
      for (int k = 0; k < 3 && !hole; ++k) {
        const double hx = x - (110.0 + 100.0 * k), hy = y - 115.0;
        hole = hx * hx + hy * hy < 20.0 * 20.0;
      }
      if (!hole) label.SetValue(x, y, 255);
    }
  return label;
}

// Thinning of the region label to its skeleton, as the inner-ring walk does.
void BM_RegionThinning(benchmark::State& state) {
  const core::Image label = RegionLabel();
  core::Image work;
  for (auto _ : state) {
    work = label;
    work.Thinning();
    benchmark::DoNotOptimize(work.GetData());
  }
}

// The ring tracer (closing, walk, chain joining) on the region label.
void BM_RegionTraceBoundaryPixels(benchmark::State& state) {
  const core::Image label = RegionLabel();
  core::Image work;
  std::vector<std::vector<int64_t>> chains;
  for (auto _ : state) {
    work = label;
    printing::SupportArea::TraceBoundaryPixels(work, chains);
    benchmark::DoNotOptimize(chains.data());
  }
  state.counters["chains"] = static_cast<double>(chains.size());
}

void BM_SupportPipelineSphere1M(benchmark::State& state) { Pipeline(state, Sphere(), "sphere"); }

// The whole automatic driver (preparation, tree, pipeline, anchors) on a
// copy of the part; counters: anchors made and, when the peer ran, the time
// ratio ours / peer.
void AutoPoints(benchmark::State& state, const core::Mesh& part, const char* tag) {
  const int threads = static_cast<int>(state.range(0));
  double seconds = 0.0;
  std::size_t anchors = 0;
  for (auto _ : state) {
    std::vector<core::Mesh> meshes{part};
    printing::SupportArea area;
    area.SetParallelTimes(threads);
    printing::PointListTriple lists;
    std::vector<std::vector<printing::AnchorPoint>> out;
    const auto t0 = std::chrono::steady_clock::now();
    printing::GenerateAutoSupportPoints(lists, meshes, &area, V3(0.05, 0.05, 0.05), out);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    anchors = out.empty() ? 0 : out[0].size();
  }
  state.counters["anchors"] = static_cast<double>(anchors);
  if (threads >= 16) {
    const PeerResult peer = RunPeer(part, tag);
    if (peer.ran && peer.seconds > 0.0)
      state.counters["time_ratio_vs_peer"] = seconds / static_cast<double>(state.iterations()) / peer.seconds;
  }
}

void BM_AutoSupportPointsTooth200k(benchmark::State& state) { AutoPoints(state, Tooth(), "tooth"); }
void BM_AutoSupportPointsSphere1M(benchmark::State& state) { AutoPoints(state, Sphere(), "sphere"); }

BENCHMARK(BM_SupportPipelineTooth200k)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SupportPipelineSphere1M)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AutoSupportPointsTooth200k)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AutoSupportPointsSphere1M)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TraceBoundaryChains3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegionThinning)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegionTraceBoundaryPixels)->Unit(benchmark::kMicrosecond);

// ---- Support structure generation ----
//
// GeneratePWS on the lifted parts with their automatic anchors (made once,
// outside the timing) and with 1k / 10k synthetic anchors on the underside.
// Counters: triangles/s of the part, anchors, failed anchors, the peak RSS of
// a forked child that runs one pass, and, when the peer is installed, the
// ratios against PrusaSlicer's support tree stage (log "25% Generating
// support tree" to "30% Generating pad", memory from that line).

std::vector<printing::AnchorPoint> AutomaticAnchors(const core::Mesh& part) {
  std::vector<core::Mesh> meshes{part};
  printing::SupportArea area;
  area.SetParallelTimes(16);
  printing::PointListTriple lists;
  std::vector<std::vector<printing::AnchorPoint>> out;
  printing::GenerateAutoSupportPoints(lists, meshes, &area, V3(0.1, 0.1, 0.1), out);
  return out.empty() ? std::vector<printing::AnchorPoint>{} : out[0];
}

// About `count` anchors where upward rays on a square grid under the part
// first meet it.
std::vector<printing::AnchorPoint> SyntheticAnchors(const core::Mesh& part, std::size_t count) {
  core::MeshRayTree tree;
  tree.Build(part);
  const core::BoundingBox& box = part.GetBoundingBox();
  const double area = (box.max.x - box.min.x) * (box.max.y - box.min.y) * M_PI / 4;
  const double step = std::sqrt(area / static_cast<double>(count));
  std::vector<printing::AnchorPoint> out;
  for (double x = box.min.x + step / 2; x < box.max.x && out.size() < count; x += step)
    for (double y = box.min.y + step / 2; y < box.max.y && out.size() < count; y += step) {
      std::vector<double> d;
      std::vector<int> f;
      if (!tree.RayCastAll(V3(x, y, box.min.z - 1), V3(0, 0, 1), d, f, 0)) continue;
      printing::AnchorPoint a;
      a.SetPosition(x, y, box.min.z - 1 + *std::min_element(d.begin(), d.end()));
      out.push_back(a);
    }
  return out;
}

SupportGenerationParams StructureParams() {
  SupportGenerationParams p;
  p.SetInternal0(0.1);
  p.SetInternal1(0.1);
  p.SetInternal2(0.05);
  p.SetPWFResolutionXY(2.0);
  p.SetPWFResolutionZ(2.0);
  p.SetSupportWidth(0.4);
  return p;
}

std::size_t RunStructure(const core::Mesh& part, const std::vector<printing::AnchorPoint>& anchors,
                         std::size_t* failed = nullptr) {
  core::Mesh copy = part;
  SupportGeneration g;
  g.InitSupportGeneration(StructureParams());
  std::vector<core::Entity*> models{&copy};
  std::vector<std::shared_ptr<core::Mesh>> out;
  std::vector<std::vector<printing::AnchorPoint>> lists{anchors};
  g.GeneratePWS(models, out, &lists);
  if (failed) *failed = g.GetFailedAnchors().empty() ? 0 : g.GetFailedAnchors()[0].size();
  return out.empty() ? 0 : out[0]->GetFaceCount();
}

double StructureChildPeakMiB(const core::Mesh& part, const std::vector<printing::AnchorPoint>& anchors) {
  const pid_t pid = fork();
  if (pid == 0) {
    RunStructure(part, anchors);
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void Structure(benchmark::State& state, const core::Mesh& part, const char* tag,
               const std::vector<printing::AnchorPoint>& anchors) {
  core::SetGpuEnabled(false);
  double seconds = 0.0;
  std::size_t failed = 0, faces = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    faces = RunStructure(part, anchors, &failed);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["anchors"] = static_cast<double>(anchors.size());
  state.counters["failed_anchors"] = static_cast<double>(failed);
  state.counters["support_faces"] = static_cast<double>(faces);
  state.counters["triangles/s"] =
      benchmark::Counter(static_cast<double>(part.GetFaceCount()) * iterations, benchmark::Counter::kIsRate);
  const double rss = StructureChildPeakMiB(part, anchors);
  state.counters["child_peak_MiB"] = rss;
  const PeerResult peer = RunPeer(part, tag, "25% Generating support tree", "30% Generating pad");
  if (peer.ran && peer.seconds > 0.0) {
    state.counters["peer_tree_s"] = peer.seconds;
    state.counters["time_ratio_vs_peer"] = seconds / iterations / peer.seconds;
    if (peer.peakMiB > 0.0) state.counters["rss_ratio_vs_peer"] = rss / peer.peakMiB;
  }
}

void BM_GeneratePWSTooth200kAuto(benchmark::State& state) {
  static const auto anchors = AutomaticAnchors(Tooth());
  Structure(state, Tooth(), "tooth", anchors);
}
void BM_GeneratePWSSphere1MAuto(benchmark::State& state) {
  static const auto anchors = AutomaticAnchors(Sphere());
  Structure(state, Sphere(), "sphere", anchors);
}
void BM_GeneratePWSTooth200kSynthetic(benchmark::State& state) {
  Structure(state, Tooth(), "tooth", SyntheticAnchors(Tooth(), static_cast<std::size_t>(state.range(0))));
}
void BM_GeneratePWSSphere1MSynthetic(benchmark::State& state) {
  Structure(state, Sphere(), "sphere", SyntheticAnchors(Sphere(), static_cast<std::size_t>(state.range(0))));
}

BENCHMARK(BM_GeneratePWSTooth200kAuto)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GeneratePWSSphere1MAuto)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GeneratePWSTooth200kSynthetic)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GeneratePWSSphere1MSynthetic)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Support mesh assembly ----
//
// The structure stage's assembly on a bunny-sized support soup (about 230k
// vertices, most of them seam vertices): a scaffold of full joints whose arms
// meet their neighbours', columns of joints standing on the base, tips
// hanging from a slab of part above it and loose tips in the air; built by
// the part builders, then face normals, the seam weld, the floating-piece
// filter against the part mesh and the solid check, as GeneratePWS runs them.
// Arg: threads.
void BM_SupportAssemblyLatticeSoup(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int before = core::GetMaxParallelism();
  core::SetMaxParallelism(threads);
  SupportGeneration g;
  g.InitSupportGeneration(StructureParams());
  g.gridOrigin = V3(0, 0, 0);
  const V3 step = g.templateStep * 2.0;
  constexpr int kNodes = 14, kLayers = 6;
  const double top = step.z * kLayers;
  core::Mesh part;
  core::MakeBoxMesh(core::BoundingBox(V3(-1, -1, top + 1), V3(step.x * kNodes, step.y * kNodes, top + 3)), part);
  std::vector<V3> anchors;
  std::size_t vertices = 0, kept = 0;
  // Milliseconds per step, summed over the iterations.
  double stepMs[4] = {0, 0, 0, 0};
  auto lap = [](std::chrono::steady_clock::time_point& t) {
    const auto now = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - t).count();
    t = now;
    return ms;
  };
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    core::Mesh mesh;
    std::vector<uint8_t> seams;
    for (int z = 0; z < kLayers; ++z)
      for (int y = 0; y < kNodes; ++y)
        for (int x = 0; x < kNodes; ++x) {
          const V3 p(x * step.x, y * step.y, (z + 0.5) * step.z);
          g.AddNodeJoint(mesh, p, x + 1 < kNodes, x > 0, y + 1 < kNodes, y > 0, z + 1 < kLayers, true);
          g.AddNodeJoint(mesh, p, x > 0, x + 1 < kNodes, y > 0, y + 1 < kNodes, true, false);
        }
    seams.assign(static_cast<std::size_t>(mesh.GetVertexCount()), 1);
    anchors.clear();
    for (int y = 0; y < kNodes; ++y)
      for (int x = 0; x < kNodes; ++x) {
        const V3 p(x * step.x + 0.5 * step.x, y * step.y + 0.5 * step.y, top);
        if ((x + y) % 3 == 0) g.AddTip(mesh, p, p + V3(0, 0, 1.2));  // into the part
        else if ((x + y) % 3 == 1) g.AddTip(mesh, p + V3(0, 0, -0.5), p + V3(0, 0, 0.5));  // loose
        else g.AddPillarSegment(mesh, V3(p.x, p.y, 0), V3(p.x, p.y, 2 * step.z));  // on the base
        anchors.push_back(p + V3(0, 0, 1.2));
      }
    seams.resize(static_cast<std::size_t>(mesh.GetVertexCount()), 0);
    vertices = static_cast<std::size_t>(mesh.GetVertexCount());
    stepMs[0] += lap(t);
    mesh.ComputeFaceNormals(true, false);
    core::WeldOptions weld(core::WeldMode::kWithinTolerance, 1.1920928955078125e-07);
    weld.only = &seams;
    weld.freshMesh = true;
    core::WeldVertices(mesh, weld);
    stepMs[1] += lap(t);
    printing::DropFloatingShells(mesh, 0.0, &part, 0.05, {}, anchors, 1.0, 0.05);
    stepMs[2] += lap(t);
    mesh.UpdateBoundingBox(true);
    benchmark::DoNotOptimize(core::CheckSolid(mesh).IsSolidOrEmpty());
    stepMs[3] += lap(t);
    kept = static_cast<std::size_t>(mesh.GetVertexCount());
  }
  core::SetMaxParallelism(before);
  const char* steps[4] = {"build_ms", "normals_weld_ms", "drop_ms", "solid_ms"};
  for (int k = 0; k < 4; ++k) state.counters[steps[k]] = stepMs[k] / static_cast<double>(state.iterations());
  state.counters["soup_vertices"] = static_cast<double>(vertices);
  state.counters["kept_vertices"] = static_cast<double>(kept);
}

BENCHMARK(BM_SupportAssemblyLatticeSoup)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tooth as a triangle soup (three fresh corners per face, as a reader
// delivers a part): the preparation's weld and face normal pass.
void BM_PrepareSupportMeshToothSoup(benchmark::State& state) {
  static const core::Mesh soup = [] {
    const core::Mesh& t = Tooth();
    core::Mesh m;
    for (std::size_t f = 0; f < t.GetFaceCount(); ++f) {
      for (int k = 0; k < 3; ++k) m.AddVertex(t.GetCorner(static_cast<int>(f), k));
      const int32_t b = static_cast<int32_t>(3 * f);
      m.AddFace(b, b + 1, b + 2);
    }
    return m;
  }();
  core::SetMaxParallelism(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    core::Mesh mesh = soup;
    state.ResumeTiming();
    printing::PrepareSupportMesh(mesh);
    benchmark::DoNotOptimize(mesh.GetVertices().data());
  }
}

// The pipeline with the column grid instead of the tree: the grid is built
// beside the edges and edge lengths.
void BM_SupportPipelineColumnGridTooth200k(benchmark::State& state) {
  core::SetGpuEnabled(false);
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    core::Mesh mesh = Tooth();
    printing::SupportArea area;
    area.SetParallelTimes(threads);
    area.SetKdtreeIntersect(false);
    core::MeshRayTree none;
    area.SetMesh(&mesh);
    area.SupportAreaPipeline(&none);
    benchmark::DoNotOptimize(area.GetSupportPoints().data());
  }
}

// One large downward region through the ring calculation: the tooth's lower
// half as a single region, on a record the pipeline has prepared. The rings'
// skeletons are thinned ahead by second tasks.
void BM_RegionSupportToothUnderside(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  core::MeshRayTree tree;
  tree.Build(Tooth());
  core::Mesh mesh = Tooth();
  printing::SupportArea area;
  area.SetParallelTimes(threads);
  area.SetMesh(&mesh);
  area.SupportAreaPipeline(&tree);
  printing::IndexList region;
  const auto& normals = mesh.GetFaceNormals();
  for (int f = 0; f < static_cast<int>(mesh.GetFaceCount()); ++f)
    if (normals[f].z < -0.3) region.push_back(f);
  core::SetMaxParallelism(threads);
  std::size_t points = 0;
  for (auto _ : state) {
    const auto trunk = area.CalculateRegionSupport(region, 0, 1);
    points = trunk.points.size();
  }
  state.counters["faces"] = static_cast<double>(region.size());
  state.counters["points"] = static_cast<double>(points);
}

BENCHMARK(BM_PrepareSupportMeshToothSoup)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SupportPipelineColumnGridTooth200k)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RegionSupportToothUnderside)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
