// Slicing runs into 2560 x 1440 PNG layer archives at 0.05 mm layers: a
// 1,000,000-face sphere and a 200,000-face tooth-like solid, on one thread
// and on all cores. Peer: OpenCV's anti-aliased polygon fill plus its PNG
// encoder on the same analytic sphere sections (rasterize and encode only).
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <filesystem>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "core/base/core_settings.h"
#include "core/io/config_file_handler.h"
#include "core/mesh/mesh.h"
#include "core/mesh/primitive_shapes.h"
#include "core/io/png_handler.h"
#include "printing/slice/layer_png_encoder.h"
#include "printing/slice/mesh_slicer.h"

namespace {

// The mesh and the peer's analytic sections both use this radius, so the two sides always describe
// the same sphere.
constexpr double kRadius = 10.0;  // sphere: 400 layers

// The mesh is built on the first call and kept in a function static, so the later thread counts
// reuse it. Centre (96, 54) is the middle of the 192 x 108 mm platform, and a centre height equal
// to the radius puts the lowest point at z = 0.
const core::Mesh& Sphere() {
  // 2 * 1000 * 500 = 1,000,000 faces.
  static core::Mesh mesh = [] {
    core::Mesh m;
    core::MakeSphereMesh(core::_Vector3<double>(96, 54, kRadius), kRadius, m, 1000, 501);
    m.ComputeFaceNormals(true, false);
    return m;
  }();
  return mesh;
}

const core::Mesh& Tooth() {
  // A crown-like lumpy solid 10 mm tall: 2 * 400 * 250 = 200,000 faces.
  static core::Mesh mesh = [] {
    core::Mesh m;
    core::MakeSphereMesh(core::_Vector3<double>(0, 0, 0), 1.0, m, 400, 251);
    // Each unit-sphere vertex is scaled into place and widened by a four-lobed cusp that grows
    // with height; below the equator max(0, z) is 0, so the cusp factor stays 1. For example (0.8,
    // 0, 0.6) has a = 0 and cusp 1.072, and lands at x = 60 + 4.5 * 0.8 * 1.072 = 63.86, z = 8.
    for (auto& v : m.GetVertices()) {
      const double a = std::atan2(v.y, v.x);
      const double cusp = 1.0 + 0.12 * std::cos(4 * a) * std::max(0.0, v.z);
      v = core::_Vector3<double>(60 + 4.5 * v.x * cusp, 40 + 4.0 * v.y * cusp, 5.0 + 5.0 * v.z);
    }
    // The vertices were rewritten in place, so this comes before the normals are computed from the
    // new positions.
    m.InvalidateGeometry();
    m.ComputeFaceNormals(true, false);
    return m;
  }();
  return mesh;
}

// The platform and the image give square pixels: 192 / 2560 = 108 / 1440 = 0.075 mm.
// PeerLayersPerSecond repeats that pixel size and the 0.05 mm layer as literals, so a change here
// has to be made there too.
ConfigFileHandler Settings(int threads) {
  ConfigFileHandler c(1);
  c.AddSection("MACHINE SETTINGS");
  c.SetString("Layer thickness", "0.05", "MACHINE SETTINGS");
  c.SetString("Platform size x", "192", "MACHINE SETTINGS");
  c.SetString("Platform size y", "108", "MACHINE SETTINGS");
  c.SetString("Platform size z", "200", "MACHINE SETTINGS");
  c.SetString("Image resolution x", "2560", "MACHINE SETTINGS");
  c.SetString("Image resolution y", "1440", "MACHINE SETTINGS");
  c.SetString("Threads", std::to_string(threads).c_str(), "MACHINE SETTINGS");
  c.SetString("PNG Fast", "true", "MACHINE SETTINGS");
  c.SetString("Max memory", "512", "MACHINE SETTINGS");
  c.AddSection("PRVIEW");
  c.SetString("Max image size", "256", "PRVIEW");
  return c;
}

// On Linux ru_maxrss is in KiB and is the high-water mark of the whole process. It never falls, so
// a later case reports at least the peak of the cases before it.
double PeakRssMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

int Threads(const benchmark::State& state) {
  return state.range(0) ? static_cast<int>(state.range(0)) : static_cast<int>(std::thread::hardware_concurrency());
}

// Analytic sphere sections filled and PNG-encoded with OpenCV: layers/s.
double PeerLayersPerSecond(int threads) {
  const int layers = static_cast<int>(2 * kRadius / 0.05);
  // The cap holds only while this object lives, so it must exist before the loop starts and is
  // lifted on return.
  tbb::global_control control(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
  const auto start = std::chrono::steady_clock::now();
  tbb::parallel_for(0, layers, [&](int k) {
    cv::Mat img(1440, 2560, CV_8UC1, cv::Scalar(0));
    // Sections are taken at mid-layer: k = 0 gives z = -9.975 and a radius of about 0.707 mm, or
    // 9.4 pixels. The max keeps the square root's argument from going below zero.
    const double z = (k + 0.5) * 0.05 - kRadius;
    const double r = std::sqrt(std::max(0.0, kRadius * kRadius - z * z)) / 0.075;
    std::vector<cv::Point> poly;
    for (int i = 0; i < 1000; ++i) {
      const double a = 2 * M_PI * i / 1000;
      // Coordinates are fixed point with 4 fractional bits, which is why they are multiplied by 16
      // and fillPoly gets shift 4. At k = 200 the rightmost point, 1413.33, is stored as 22613.
      // The two factors must change together.
      poly.emplace_back(static_cast<int>((1280 + r * std::cos(a)) * 16), static_cast<int>((720 + r * std::sin(a)) * 16));
    }
    cv::fillPoly(img, std::vector<std::vector<cv::Point>>{poly}, cv::Scalar(255), cv::LINE_AA, 4);
    std::vector<uchar> png;
    cv::imencode(".png", img, png, {cv::IMWRITE_PNG_COMPRESSION, 3});
    benchmark::DoNotOptimize(png.data());
  });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return layers / seconds;
}

void SliceMesh(benchmark::State& state, const core::Mesh& source, bool withPeer) {
  core::SetGpuEnabled(false);
  const int threads = Threads(state);
  const auto dir = std::filesystem::temp_directory_path() / "slice_bench";
  std::filesystem::create_directories(dir);
  int layers = 0;
  for (auto _ : state) {
    // The mesh copy, the slicer and its settings are made with the clock stopped, so only Slice is
    // timed.
    state.PauseTiming();
    core::Mesh copy = source;
    printing::MeshSlicer slicer;
    auto c = Settings(threads);
    slicer.SetConfig(c);
    state.ResumeTiming();
    if (!slicer.Slice((dir / "job.zip").wstring(), {&copy}, nullptr, nullptr, true))
      state.SkipWithError("slicing failed");
    layers = slicer.LayerCount();
  }
  state.counters["layers"] = layers;
  // This counter kind multiplies by the iterations and divides by the elapsed time: 400 layers in
  // a 2 s iteration read as 200.
  state.counters["layers/s"] = benchmark::Counter(layers, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
  if (withPeer) {
    const double peer = PeerLayersPerSecond(threads);
    state.counters["peer_opencv_layers/s"] = peer;
    // layers / peer is the time the peer needs for the same layers, and the rate divides it by our
    // time, so above 1 the slicer is faster. With a peer at 800 layers/s and a slice of 2 s, the
    // ratio is 0.5 / 2 = 0.25.
    state.counters["ratio_vs_peer"] = benchmark::Counter(layers / peer, benchmark::Counter::kIsIterationInvariantRate);
  }
  std::filesystem::remove_all(dir);
}

void BM_SliceSphere1M(benchmark::State& state) { SliceMesh(state, Sphere(), true); }
void BM_SliceTooth200k(benchmark::State& state) { SliceMesh(state, Tooth(), false); }

// range(0): threads (0 = all cores).
BENCHMARK(BM_SliceSphere1M)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Real time makes the rate counters divide by wall time; the CPU time of the main thread would
// leave out work done on other threads.
BENCHMARK(BM_SliceTooth200k)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// One 2560 x 1440 layer (a disc of radius 500 pixels) through the layer PNG
// encoder and through libpng via PNGHandler (fast mode): layers/s and ratio.
std::vector<unsigned char> DiscLayer() {
  std::vector<unsigned char> img(size_t(2560) * 1440, 0);
  for (int y = 0; y < 1440; ++y)
    for (int x = 0; x < 2560; ++x) {
      const double d = std::hypot(x - 1280.0, y - 720.0);
      // The rim is one pixel of half grey: on the row y = 720, x = 1778 (d = 498) is 255, x = 1779
      // (d = 499) is 128 and x = 1780 (d = 500) is 0.
      img[size_t(y) * 2560 + x] = d < 499 ? 255 : (d < 500 ? 128 : 0);
    }
  return img;
}

void BM_EncodeLayerPng(benchmark::State& state) {
  const auto img = DiscLayer();
  std::vector<unsigned char> png;
  for (auto _ : state) {
    printing::EncodeLayerPng(img.data(), 2560, 1440, png);
    benchmark::DoNotOptimize(png.data());
  }
  const auto start = std::chrono::steady_clock::now();
  int peerRuns = 0;
  size_t peerBytes = 0;
  // The peer runs after the benchmark loop on its own clock, so its time does not enter the
  // reported one. The limit is tested before each run, so the last run may pass 0.3 s; the rate
  // below reads the clock again and counts that overrun.
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < 0.3) {
    size_t size = 0;
    std::unique_ptr<unsigned char[]> buffer(PNGHandler().ExportToMemory(img.data(), 2560, 1440, 1, size, true));
    peerBytes = size;
    ++peerRuns;
  }
  const double peer = peerRuns / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["layers/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes"] = static_cast<double>(png.size());
  state.counters["peer_libpng_layers/s"] = peer;
  state.counters["peer_bytes"] = static_cast<double>(peerBytes);
  // 1 / peer is the peer's time for one layer; divided by our time per layer it is above 1 when
  // our encoder is faster.
  state.counters["ratio_vs_peer"] = benchmark::Counter(1.0 / peer, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EncodeLayerPng)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
