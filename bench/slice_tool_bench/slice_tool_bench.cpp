// The whole slice tool run (request intake, slicing, unpacking, q index and
// preview archive, estimates, final package) against PrusaSlicer 2.5's SLA
// export of the same part, interleaved, on a 200,000-face tooth-like solid, a
// 1,000,000-face sphere, a 200,000-face torus, a threaded rod lying on its side
// (205,120 faces) and an organic bunny-like part (115,920 faces), the last two
// from the shared bench parts: 2560 x 1440 pixels over 120 x 68 mm, 0.05 mm layers.
//
// Counters: wall time of both (s) and their ratio (peer / ours: above 1 means
// we are faster), peak resident memory of both (MiB) and its ratio (ours /
// peer), and the IoU of the binarised layer images (>= 128) at equal heights,
// over the layers where both have at least 1000 lit pixels (mean and minimum).
// The peer is installed by scripts/install-bench-peers.sh; without it only our
// figures are reported. Each case runs with the material package's motor peel
// off and on (on, the tool computes every layer's index value).
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/common/test_parts.h"
#include "core/io/glb_file_handler.h"
#include "core/io/stl_file_handler.h"
#include "core/io/wide_path.h"
#include "core/mesh/mesh.h"
#include "core/mesh/primitive_shapes.h"
#include "libs/jobres/res_common.h"
#include "libs/jobres/techbag_decrypt.h"
#include "sliceDto.pb.h"
// The request writers of the tool tests; only their binary path needs a folder.
#ifndef RESIN_BIN_DIR
#define RESIN_BIN_DIR "."
#endif
#include "tests/tools/tool_runner.h"

namespace {

namespace fs = std::filesystem;

const char* const kPrusa = "/usr/bin/prusa-slicer";

core::Mesh Sphere() {
  core::Mesh m;  // 2 * 1000 * 500 = 1,000,000 faces
  core::MakeSphereMesh(core::_Vector3<double>(60, 34, 10), 10.0, m, 1000, 501);
  return m;
}

core::Mesh Torus() {
  core::Torus t;  // 2 * 500 * 200 = 200,000 faces, a ring 40 mm across lying flat, 10 mm tall
  t.center = core::_Vector3<double>(60, 34, 5);
  t.majorRadius = 15.0;
  t.minorRadius = 5.0;
  core::Mesh m;
  core::MakeTorusMesh(t, m, 500, 200);
  return m;
}

core::Mesh Tooth() {
  core::Mesh m;  // 2 * 400 * 250 = 200,000 faces, a crown-like lumpy solid 10 mm tall
  core::MakeSphereMesh(core::_Vector3<double>(0, 0, 0), 1.0, m, 400, 251);
  for (auto& v : m.GetVertices()) {
    const double a = std::atan2(v.y, v.x);
    const double cusp = 1.0 + 0.12 * std::cos(4 * a) * std::max(0.0, v.z);
    v = core::_Vector3<double>(60 + 4.5 * v.x * cusp, 34 + 4.0 * v.y * cusp, 5.0 + 5.0 * v.z);
  }
  m.InvalidateGeometry();
  return m;
}

// The shared parts stand 5 mm above the platform; sliced, they stand on it
// with their box centred at (60, 34), where the peer's --center puts them, so
// that the layer images can be compared pixel for pixel.
core::Mesh OnPlatform(core::Mesh m) {
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (const auto& v : m.GetVertices()) {
    const double p[3] = {v.x, v.y, v.z};
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
  }
  const core::_Vector3<double> shift(60 - 0.5 * (lo[0] + hi[0]), 34 - 0.5 * (lo[1] + hi[1]), -lo[2]);
  for (auto& v : m.GetVertices()) v = v + shift;
  m.InvalidateGeometry();
  return m;
}

core::Mesh Screw() { return OnPlatform(bench_parts::ScrewMesh()); }

core::Mesh BunnyLike() { return OnPlatform(bench_parts::BunnyMesh()); }

std::string StoredOld(const std::string& text) {
  std::string stored;
  vantorix::decryptContentOldVersion(text, stored);
  return stored;
}

// A material package with one operating mode and a density. With motorPeel
// the mode peels with the motor, so the tool computes every layer's index
// value (the per-layer area step); otherwise the mode peels adaptively.
void WriteTechbag(const std::string& path, bool motorPeel) {
  std::vector<std::pair<std::string, std::string>> files;
  files.emplace_back("config.ini",
                     std::string("[info]\nmachine_num=M1\nmachine=Printer\nmaterial=Resin\napp=Dental\n"
                                 "layer_thickness=50\nversion=1.0\nversion_property=release\nmsg_cn=cn\nmsg_en=en\n"
                                 "color=grey\nppname=pp1\n[OperatingMode-1]\npeelMode=") +
                         (motorPeel ? "2" : "3") + "\nnAdaptive=1\nnEdgeFlood=0\n");
  files.emplace_back("normal.json",
                     StoredOld(R"({"BasicStrategy":{"Thickness":50,"BaseThickness":100,"Info":{"Density":1.1},
      "FirstExposeTime":3000,"LedExposeTime":2000,"BaseStartExposeTime":5000,"BaseEndExposeTime":2000,
      "SupportExposeTime":4000,"MotorParameters":[{"AreaLowerLimit":0,"AreaUpperLimit":100000,"WaitTime":800,
      "Z_AxisUp":[{"v":1000,"s":5000}],"Z_AxisDown":[{"v":1000,"s":500}]}]}})"));
  if (motorPeel)
    files.emplace_back("motor.json", StoredOld(R"({"MotorStrategy":{
      "MotorParameters_M":[{"MLowerLimit":0,"MUpperLimit":100000,"WaitTime":1000,
        "Z_AxisUp":[{"v":1000,"s":5000}],"Z_AxisDown":[{"v":1000,"s":5000}]}],
      "MotorParameters_MBase":[{"MLowerLimit":0,"MUpperLimit":100000,"WaitTime":2000,
        "Z_AxisUp":[{"v":1000,"s":5000}],"Z_AxisDown":[{"v":1000,"s":5000}]}]}})"));
  std::string checks;
  for (const auto& [name, content] : files) {
    std::string md5;
    ResCommon::GetMd5(md5, content.data(), content.size());
    checks += name + "=" + md5 + "\n";
  }
  files.emplace_back("checksum.md5", checks);
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_filename(a, path.c_str());
  for (const auto& [name, content] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

struct RunFigures {
  double seconds = 0.0;
  double peakMiB = 0.0;
  bool ok = false;
};

// Runs a program to its end on the first `cores` processors; its standard
// output goes to `output` (or is discarded), its standard error is discarded.
RunFigures Spawn(const std::vector<std::string>& argv, int cores, const std::string& output = "/dev/null") {
  RunFigures figures;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c = 0; c < cores && c < CPU_SETSIZE; ++c) CPU_SET(c, &set);
    sched_setaffinity(0, sizeof set, &set);
    FILE* out = std::fopen(output.c_str(), "w");
    FILE* null = std::fopen("/dev/null", "w");
    if (out) dup2(fileno(out), STDOUT_FILENO);
    if (null) dup2(fileno(null), STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  figures.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return figures;
}

// Layer images of a zip: layer index -> binarised image (255 lit).
std::map<int, cv::Mat> ReadLayers(const std::string& path, bool ours) {
  std::map<int, cv::Mat> layers;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  // The tool encrypts its package when the environment names a passphrase.
  if (const char* passphrase = std::getenv("RESIN_ARCHIVE_PASSPHRASE"); ours && passphrase && *passphrase)
    archive_read_add_passphrase(a, passphrase);
  if (archive_read_open_filename(a, path.c_str(), 1 << 16) != ARCHIVE_OK) {
    archive_read_free(a);
    return layers;
  }
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    const std::string name = archive_entry_pathname(entry);
    int index = -1;
    if (ours && name.size() == 14 && name[0] == 'S' && name.find("_P1.png") == 7) {
      index = std::stoi(name.substr(1, 6)) - 1;
    } else if (!ours && name.size() > 9 && name.compare(name.size() - 4, 4, ".png") == 0 &&
               name.find("thumbnail") == std::string::npos) {
      index = std::stoi(name.substr(name.size() - 9, 5));
    }
    if (index < 0) continue;
    std::vector<uchar> bytes;
    char buffer[1 << 16];
    la_ssize_t n;
    while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    if (n < 0 || bytes.empty()) continue;  // an entry that does not open is no layer
    cv::Mat grey = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
    if (grey.empty()) continue;
    cv::Mat binary;
    cv::threshold(grey, binary, 127, 255, cv::THRESH_BINARY);
    layers[index] = binary;
  }
  archive_read_free(a);
  return layers;
}

double IoU(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat both, either;
  cv::bitwise_and(a, b, both);
  cv::bitwise_or(a, b, either);
  const int u = cv::countNonZero(either);
  return u == 0 ? 1.0 : static_cast<double>(cv::countNonZero(both)) / u;
}

struct Comparison {
  double mean = 0.0, minimum = 1.0;
  int layers = 0, worstLayer = -1;
  double dx = 0.0, dy = 0.0;  // centroid of ours minus the peer's, middle layer, pixels
  cv::Point2d ours;           // centroid of ours, middle layer, pixels
  int flip = 2;               // cv::flip code applied to the peer's images (2: none)
};

cv::Point2d Centroid(const cv::Mat& image) {
  const cv::Moments m = cv::moments(image, true);
  return m.m00 > 0 ? cv::Point2d(m.m10 / m.m00, m.m01 / m.m00) : cv::Point2d();
}

// The peer's raster may be mirrored against ours; the flip that matches the
// middle layer best is used for every layer.
Comparison Compare(const std::map<int, cv::Mat>& ours, const std::map<int, cv::Mat>& peer) {
  Comparison c;
  std::vector<int> matched;
  for (const auto& [index, image] : ours) {
    auto it = peer.find(index);
    if (it == peer.end() || it->second.size() != image.size()) continue;
    if (cv::countNonZero(image) >= 1000 && cv::countNonZero(it->second) >= 1000) matched.push_back(index);
  }
  if (matched.empty()) return c;
  const int middle = matched[matched.size() / 2];
  int bestFlip = 2;  // none
  double best = IoU(ours.at(middle), peer.at(middle));
  for (int flip : {0, 1, -1}) {
    cv::Mat flipped;
    cv::flip(peer.at(middle), flipped, flip);
    const double v = IoU(ours.at(middle), flipped);
    if (v > best) best = v, bestFlip = flip;
  }
  double sum = 0.0;
  for (int index : matched) {
    cv::Mat other = peer.at(index);
    if (bestFlip != 2) cv::flip(peer.at(index), other, bestFlip);
    const double v = IoU(ours.at(index), other);
    sum += v;
    if (v < c.minimum) c.minimum = v, c.worstLayer = index;
    if (index == middle) {
      const cv::Point2d d = Centroid(ours.at(index)) - Centroid(other);
      c.dx = d.x;
      c.dy = d.y;
      c.ours = Centroid(ours.at(index));
    }
  }
  c.layers = static_cast<int>(matched.size());
  c.flip = bestFlip;
  c.mean = sum / c.layers;
  return c;
}

// Arguments: motor peel (0/1) and the number of processors the tool and the
// peer may run on (the tool's "Threads" setting too). Without the peer
// installed only our figures are reported.
void SliceRun(benchmark::State& state, core::Mesh (*make)()) {
  const bool motorPeel = state.range(0) != 0;
  const int cores = static_cast<int>(state.range(1));
  const bool withPeer = fs::exists(kPrusa);
  const fs::path dir = fs::temp_directory_path() / ("slice_tool_bench_" + std::to_string(getpid()));
  fs::create_directories(dir / "out");
  core::Mesh mesh = make();
  const std::string slm = (dir / "part.slm").string(), stl = (dir / "part.stl").string();
  core::GLBFileHandler().Write(Utf8ToWidePath(slm.c_str()), mesh);
  core::STLFileHandler().Write(Utf8ToWidePath(stl.c_str()), mesh);
  WriteTechbag((dir / "bag.pp").string(), motorPeel);

  SliceDto dto;
  auto* part = dto.add_partinfolist();
  part->set_partname("part");
  part->set_infilepath(slm);
  for (int k = 0; k < 16; ++k) part->add_adaptmatrix4(k % 5 == 0 ? 1.0 : 0.0);
  dto.set_techbagpath((dir / "bag.pp").string());
  dto.set_slicingfiguremode(1);
  dto.set_resolutionx(120.0 / 2560);
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"Platform size x", "120"}, {"Platform size y", "68"}, {"Platform size z", "200"},
           {"Image resolution x", "2560"}, {"Image resolution y", "1440"}, {"Layer thickness", "0.05"},
           {"Compression level", "1"}, {"Threads", std::to_string(cores)}}) {
    auto* entry = dto.add_slicerconfigs();
    entry->set_section("MACHINE SETTINGS");
    entry->set_key(key);
    entry->set_value(value);
  }
  tool_runner::RequestFields fields;
  fields.path = (dir / "out").string();
  fields.logPath = dir.string();
  const std::string request = (dir / "request.p").string();
  tool_runner::WritePRequest(request, tool_runner::MakePreCommon(fields, dto));
  // The slice tool beside this program (build/bin).
  const std::string slice = (fs::read_symlink("/proc/self/exe").parent_path() / "slice").string();
  const std::string sl1 = (dir / "out.sl1").string();
  const std::vector<std::string> prusa = {kPrusa, "--export-sla", "--printer-technology", "SLA",
                                          "--no-supports-enable", "--no-pad-enable", "--layer-height", "0.05",
                                          "--initial-layer-height", "0.05", "--display-orientation", "landscape",
                                          "--display-pixels-x", "2560", "--display-pixels-y", "1440",
                                          "--display-width", "120", "--display-height", "68", "--center", "60,34",
                                          stl, "-o", sl1};
  double oursSeconds = 0, peerSeconds = 0, oursMiB = 0, peerMiB = 0;
  std::map<std::string, double> steps;  // the tool's own step times, ms
  int runs = 0;
  const std::string resultLine = (dir / "result.json").string();
  for (auto _ : state) {
    const RunFigures ours = Spawn({slice, "--p", request}, cores, resultLine);
    RunFigures peer;
    if (withPeer) peer = Spawn(prusa, cores);
    else peer.ok = true;
    if (!ours.ok || !peer.ok) {
      state.SkipWithError(ours.ok ? "prusa-slicer failed" : "slice failed");
      break;
    }
    state.SetIterationTime(ours.seconds);
    oursSeconds += ours.seconds;
    peerSeconds += peer.seconds;
    oursMiB = std::max(oursMiB, ours.peakMiB);
    std::ifstream line(resultLine);
    const nlohmann::json result = nlohmann::json::parse(line, nullptr, false);
    if (result.is_object() && result.contains("data"))
      for (const char* key : {"readTime", "sliceTime", "calcQIndexTime", "compressTime", "sliceTotalTime"})
        steps[key] += result["data"].value(key, 0.0);
    peerMiB = std::max(peerMiB, peer.peakMiB);
    ++runs;
  }
  if (runs > 0) {
    state.counters["ours_s"] = oursSeconds / runs;
    state.counters["ours_MiB"] = oursMiB;
    state.counters["faces"] = static_cast<double>(mesh.GetFaceCount());
    // Our package must open (with the passphrase when one is set) and hold
    // every layer, peer or not.
    const std::map<int, cv::Mat> oursLayers = ReadLayers((dir / "out/P-7.slt").string(), true);
    state.counters["layers_read"] = static_cast<double>(oursLayers.size());
    if (withPeer) {
      const Comparison c = Compare(oursLayers, ReadLayers(sl1, false));
      state.counters["prusa_s"] = peerSeconds / runs;
      state.counters["speed_ratio"] = peerSeconds / oursSeconds;
      state.counters["prusa_MiB"] = peerMiB;
      state.counters["memory_ratio"] = oursMiB / peerMiB;
      state.counters["iou_mean"] = c.mean;
      state.counters["iou_min"] = c.minimum;
      state.counters["layers_compared"] = c.layers;
      state.counters["worst_layer"] = c.worstLayer;
      state.counters["centroid_dx_px"] = c.dx;
      state.counters["centroid_dy_px"] = c.dy;
      state.counters["ours_cx_px"] = c.ours.x;
      state.counters["ours_cy_px"] = c.ours.y;
      state.counters["peer_flip"] = c.flip;
    }
    for (const auto& [key, total] : steps) state.counters[key + "_ms"] = total / runs;
  }
  // SLICE_TOOL_BENCH_KEEP=1 keeps the run folder (request, parts, outputs) for profiling.
  if (!std::getenv("SLICE_TOOL_BENCH_KEEP")) fs::remove_all(dir);
}

// Motor peel off and on, at 1, 4 and 16 processors.
void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"motor_peel", "cores"})->ArgsProduct({{0, 1}, {1, 4, 16}});
  b->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(SliceRun, tooth_200k, Tooth)->Apply(Cases);
BENCHMARK_CAPTURE(SliceRun, sphere_1m, Sphere)->Apply(Cases);
BENCHMARK_CAPTURE(SliceRun, torus_200k, Torus)->Apply(Cases);
BENCHMARK_CAPTURE(SliceRun, screw_205k, Screw)->Apply(Cases);
BENCHMARK_CAPTURE(SliceRun, bunny_115k, BunnyLike)->Apply(Cases);

}  // namespace
