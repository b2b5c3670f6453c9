// Throughput of the convert tool on a 1,000,000-face STL, end to end as a
// subprocess (wall time, peak memory of the child), beside Assimp on the same
// file (also on a 1,000,000-face crown), and of the model parameters (box,
// volume, counts, convex hull) on the sphere in process.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <chrono>

#include "core/io/model_parameter.h"

extern char** environ;

namespace {

constexpr int kAround = 1000;  // segments around the sphere
constexpr int kRings = 501;    // latitude bands; the two polar bands give one triangle per segment
constexpr int64_t kFaces = 2LL * kAround * (kRings - 1);  // 1,000,000

struct Fixture {
  std::filesystem::path dir;
  std::string stl;
  std::string crownStl;
  std::string convert;
  int64_t faces = 0;
};

void PutFloat(std::string& out, float v) {
  char bytes[4];
  std::memcpy(bytes, &v, 4);
  out.append(bytes, 4);
}

// Deterministic noise in [0, 1) per grid point.
double Noise(int ring, int seg) {
  uint32_t h = static_cast<uint32_t>(ring) * 73856093u ^ static_cast<uint32_t>(seg) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return (h & 0xFFFFFF) / static_cast<double>(0x1000000);
}

// A closed, scan-like part written as binary STL: a sphere of radius 20 with
// low bumps and fine surface noise, so that (as in real scans) only part of
// the vertices lie on the convex hull. A perfect sphere, where every vertex is
// a hull vertex, is the worst case of the hull step.
// `crown`: a crown-sized part instead, the sphere of radius 5 with four cusps
// on top and a flat base below z = -1.5, closed at its seam: most of it is
// round, yet the base and the grooves between the cusps are no hull corners.
int64_t WriteSphere(const std::string& path, bool crown = false) {
  auto point = [crown](int ring, int seg) {
    const double theta = M_PI * ring / kRings, phi = 2 * M_PI * seg / kAround;
    const int s = seg % kAround;
    if (crown) {
      const double a = 2 * M_PI * s / kAround;
      const double x = std::sin(theta) * std::cos(a), y = std::sin(theta) * std::sin(a), z = std::cos(theta);
      const double cusp = 1 + 0.12 * std::cos(4 * std::atan2(y, x)) * (x * x + y * y) * std::max(z, 0.0);
      return std::array<double, 3>{5 * cusp * x, 5 * cusp * y, std::max(5 * cusp * z, -1.5)};
    }
    const double r = 20 * (1 + 0.03 * std::sin(5 * theta) * std::sin(7 * phi) + 0.002 * Noise(ring, s) * std::sin(theta));
    return std::array<double, 3>{r * std::sin(theta) * std::cos(phi), r * std::sin(theta) * std::sin(phi),
                                 r * std::cos(theta)};
  };
  std::vector<std::array<std::array<double, 3>, 3>> tris;
  tris.reserve(static_cast<size_t>(kFaces));
  for (int r = 0; r < kRings; ++r) {
    for (int s = 0; s < kAround; ++s) {
      const auto a = point(r, s), b = point(r + 1, s), c = point(r + 1, s + 1), d = point(r, s + 1);
      if (r > 0) tris.push_back({a, b, d});
      if (r + 1 < kRings) tris.push_back({b, c, d});
    }
  }
  std::string out(80, '\0');
  const auto count = static_cast<uint32_t>(tris.size());
  out.append(reinterpret_cast<const char*>(&count), 4);
  out.reserve(84 + 50 * tris.size());
  for (const auto& t : tris) {
    for (int k = 0; k < 3; ++k) PutFloat(out, 0.f);
    for (const auto& p : t)
      for (double v : p) PutFloat(out, static_cast<float>(v));
    out.append(2, '\0');
  }
  std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
  return static_cast<int64_t>(tris.size());
}

// Removes the generated files when the program ends.
struct FixtureCleanup {
  std::filesystem::path dir;
  ~FixtureCleanup() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

Fixture& GetFixture() {
  static FixtureCleanup cleanup;
  static Fixture f = [] {
    Fixture x;
    x.dir = std::filesystem::temp_directory_path() / ("convert_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(x.dir / "out");
    x.stl = (x.dir / "sphere.stl").string();
    x.faces = WriteSphere(x.stl);
    x.crownStl = (x.dir / "crown.stl").string();
    WriteSphere(x.crownStl, true);
    cleanup.dir = x.dir;
    x.convert = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "convert").string();
    for (const auto& [name, stl] : {std::pair<std::string, std::string>{"request.json", x.stl},
                                    std::pair<std::string, std::string>{"crown_request.json", x.crownStl}}) {
      std::ofstream(x.dir / name)
          << "{\"stepId\":\"1\",\"processCode\":\"B\",\"path\":\"" << (x.dir / "out").string()
          << "\",\"configPath\":\"\",\"logPath\":\"" << (x.dir / "convert.log").string()
          << "\",\"params\":{\"partInfo\":{\"partName\":\"s\",\"inFilePath\":\"" << stl
          << "\"},\"centerAsOrigin\":false,\"generateHull\":true,\"needDetection\":false,\"convertMode\":1,"
             "\"compressLevel\":6,\"outputStl\":0,\"posQuantizationBits\":22}}";
    }
    return x;
  }();
  return f;
}

// Runs the tool with its output discarded; the exit status, or -1.
int RunQuiet(const std::string& binary, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> all = {binary};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_ConvertStlToSlm(benchmark::State& state) {
  Fixture& f = GetFixture();
  for (auto _ : state) {
    if (RunQuiet(f.convert, {"--args", (f.dir / "request.json").string()}) != 0) {
      state.SkipWithError("convert did not run");
      return;
    }
  }
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  state.counters["faces/s"] =
      benchmark::Counter(static_cast<double>(f.faces), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["child_peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["slm_MB"] =
      static_cast<double>(std::filesystem::file_size(f.dir / "out" / "B-1.slm")) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ConvertStlToSlm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Wall and CPU (user + system) seconds and peak memory (MB) of one child process.
struct ChildRun {
  bool ok = false;
  double seconds = 0;
  double cpuSeconds = 0;
  double peakMB = 0;
};

ChildRun Waited(pid_t pid, std::chrono::steady_clock::time_point start) {
  ChildRun run;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return run;
}

// convert (STL to ".slm" with the hull) against Assimp reading the same STL
// and exporting it as GLB, each in a child process of its own: wall and CPU
// time and peak memory of both, and their ratios.
void ConvertVsAssimpGlb(benchmark::State& state, const std::string& stl, const std::string& request) {
  Fixture& f = GetFixture();
  const std::string glb = (f.dir / "assimp.glb").string();
  double ours = 0, peer = 0, oursCpu = 0, peerCpu = 0, oursMB = 0, peerMB = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> all = {f.convert, "--args", request};
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, f.convert.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    const ChildRun a = spawned == 0 ? Waited(pid, t0) : ChildRun();
    auto t1 = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
      Assimp::Importer importer;
      const aiScene* scene = importer.ReadFile(stl, aiProcess_JoinIdenticalVertices);
      Assimp::Exporter exporter;
      const bool done = scene && exporter.Export(scene, "glb2", glb) == aiReturn_SUCCESS;
      _exit(done ? 0 : 1);
    }
    const ChildRun b = child > 0 ? Waited(child, t1) : ChildRun();
    if (!a.ok || !b.ok) {
      state.SkipWithError(!a.ok ? "convert did not run" : "assimp export failed");
      return;
    }
    ours += a.seconds;
    peer += b.seconds;
    oursCpu += a.cpuSeconds;
    peerCpu += b.cpuSeconds;
    oursMB = std::max(oursMB, a.peakMB);
    peerMB = std::max(peerMB, b.peakMB);
  }
  const double it = static_cast<double>(state.iterations());
  state.counters["convert_s"] = ours / it;
  state.counters["assimp_s"] = peer / it;
  state.counters["convert/assimp_time"] = ours / peer;
  state.counters["convert_peak_MB"] = oursMB;
  state.counters["assimp_peak_MB"] = peerMB;
  state.counters["convert/assimp_memory"] = oursMB / peerMB;
  state.counters["convert_cpu_s"] = oursCpu / it;
  state.counters["assimp_cpu_s"] = peerCpu / it;
  state.counters["convert/assimp_cpu"] = oursCpu / peerCpu;
}

void BM_ConvertVsAssimpGlb(benchmark::State& state) {
  Fixture& f = GetFixture();
  ConvertVsAssimpGlb(state, f.stl, (f.dir / "request.json").string());
}
BENCHMARK(BM_ConvertVsAssimpGlb)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The crown: round enough that the hull's vertex bound does not rule out the
// part being its own hull, which its flat base and grooves then do.
void BM_ConvertVsAssimpGlbCrown(benchmark::State& state) {
  Fixture& f = GetFixture();
  ConvertVsAssimpGlb(state, f.crownStl, (f.dir / "crown_request.json").string());
}
BENCHMARK(BM_ConvertVsAssimpGlbCrown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_ModelParameter(benchmark::State& state) {
  Fixture& f = GetFixture();
  mp2::param_config config;
  config.enable_volume = config.enable_convex_hull = config.enable_bbox_dims = config.enable_v_and_f = true;
  config.center_mesh = true;
  config.convex_hull_path = (f.dir / "hull.slm").string();
  double volume = 0;
  for (auto _ : state) {
    mp2::result r;
    if (mp2::model_parameter_2(f.stl, config, r) != 0) {
      state.SkipWithError("model_parameter_2 failed");
      return;
    }
    volume = r.volume;
  }
  state.counters["faces/s"] =
      benchmark::Counter(static_cast<double>(f.faces), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["volume"] = volume;
}
BENCHMARK(BM_ModelParameter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
