// The convex hull step of model parameters on its worst case, a perfect
// latitude-longitude sphere of 500,002 points where every point is a hull
// vertex: ours (hull written as STL) against CGAL's convex_hull_3 on the same
// points, and against Qhull run with its plain "Qt" options. Then the face
// order of that hull's ".slm" file, replayed against read off the bitstream.
extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/convex_hull_3.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/io/model_parameter.h"
#include "libs/meshcodec/face_order.h"
#include "libs/meshcodec/glb_container.h"
#include "libs/meshcodec/gltf_encoder.h"
#include "libs/meshcodec/triangle_soup_mesh_builder.h"

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;

// Poles plus rings x segments points, in float precision as an STL holds them.
Eigen::MatrixXd PerfectSphere(int around, int rings, double radius) {
  Eigen::MatrixXd V(2 + static_cast<Eigen::Index>(around) * (rings - 1), 3);
  V.row(0) << 0, 0, radius;
  V.row(1) << 0, 0, -radius;
  Eigen::Index row = 2;
  for (int r = 1; r < rings; ++r)
    for (int s = 0; s < around; ++s, ++row) {
      const double theta = M_PI * r / rings, phi = 2 * M_PI * s / around;
      V.row(row) << static_cast<float>(radius * std::sin(theta) * std::cos(phi)),
          static_cast<float>(radius * std::sin(theta) * std::sin(phi)), static_cast<float>(radius * std::cos(theta));
    }
  return V;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void BM_HullPerfectSphereVsCgal(benchmark::State& state) {
  const Eigen::MatrixXd V = PerfectSphere(1000, 501, 20.0);
  Eigen::MatrixXi F(1, 3);
  F << 0, 2, 3;
  const std::filesystem::path hull =
      std::filesystem::temp_directory_path() / ("hull_bench_" + std::to_string(getpid()) + ".stl");
  mp2::param_config config;
  config.enable_convex_hull = true;
  config.convex_hull_path = hull.string();
  std::vector<Kernel::Point_3> points;
  std::vector<double> coords;
  for (Eigen::Index i = 0; i < V.rows(); ++i) {
    points.emplace_back(V(i, 0), V(i, 1), V(i, 2));
    coords.insert(coords.end(), {V(i, 0), V(i, 1), V(i, 2)});
  }
  double tOurs = 0, tCgal = 0, tPlain = 0;
  std::size_t facesCgal = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    mp2::result r;
    if (mp2::model_parameter_2(V, F, config, r) != 0) state.SkipWithError("model_parameter_2 failed");
    auto t1 = std::chrono::steady_clock::now();
    {
      CGAL::Surface_mesh<Kernel::Point_3> mesh;
      CGAL::convex_hull_3(points.begin(), points.end(), mesh);
      facesCgal = mesh.number_of_faces();
    }
    auto t2 = std::chrono::steady_clock::now();
    {
      std::vector<double> work = coords;
      qhT qhStorage;
      qhT* qh = &qhStorage;
      qh_zero(qh, stderr);
      char options[] = "qhull Qt";
      qh_new_qhull(qh, 3, static_cast<int>(V.rows()), work.data(), False, options, nullptr, stderr);
      qh_freeqhull(qh, !qh_ALL);
      int curlong = 0, totlong = 0;
      qh_memfreeshort(qh, &curlong, &totlong);
    }
    auto t3 = std::chrono::steady_clock::now();
    tOurs += Seconds(t0, t1);
    tCgal += Seconds(t1, t2);
    tPlain += Seconds(t2, t3);
  }
  std::filesystem::remove(hull);
  const double it = static_cast<double>(state.iterations());
  state.counters["points"] = static_cast<double>(V.rows());
  state.counters["ours_s"] = tOurs / it;
  state.counters["cgal_s"] = tCgal / it;
  state.counters["qhull_Qt_s"] = tPlain / it;
  state.counters["ours/cgal"] = tOurs / tCgal;
  state.counters["ours/qhull_Qt"] = tOurs / tPlain;
  state.counters["faces_cgal"] = static_cast<double>(facesCgal);
}
BENCHMARK(BM_HullPerfectSphereVsCgal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- Face order of a hull file: the encoder's traversal replayed on the faces
// against reading it off the bitstream (decode and match), on the hull of the
// sphere above (1,000,000 faces) at the hull file's compression level 6. ----

void BM_HullFaceOrderReplayVsDecode(benchmark::State& state) {
  constexpr int kAround = 1000, kRings = 501;
  const Eigen::MatrixXd V = PerfectSphere(kAround, kRings, 20.0);
  auto at = [](int r, int s) { return 2 + (r - 1) * kAround + s % kAround; };
  std::vector<std::array<int, 3>> faces;
  for (int s = 0; s < kAround; ++s) {
    faces.push_back({0, at(1, s), at(1, s + 1)});
    faces.push_back({1, at(kRings - 1, s + 1), at(kRings - 1, s)});
    for (int r = 1; r + 1 < kRings; ++r) {
      faces.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1)});
      faces.push_back({at(r, s), at(r + 1, s + 1), at(r, s + 1)});
    }
  }
  draco_sl::TriangleSoupMeshBuilder builder;
  builder.Start(static_cast<int>(faces.size()));
  const int att = builder.AddAttribute(draco_sl::GeometryAttribute::POSITION, 3, draco_sl::DT_FLOAT32);
  for (size_t f = 0; f < faces.size(); ++f) {
    float p[3][3];
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) p[k][c] = static_cast<float>(V(faces[f][static_cast<size_t>(k)], c));
    builder.SetAttributeValuesForFace(att, draco_sl::FaceIndex(static_cast<uint32_t>(f)), p[0], p[1], p[2]);
  }
  auto mesh = builder.Finalize();
  mesh->SetCompressionEnabled(true);
  draco_sl::DracoCompressionOptions options;
  options.compression_level = 6;
  options.quantization_position.SetQuantizationBits(22);
  mesh->SetCompressionOptions(options);
  draco_sl::EncoderBuffer glb;
  if (!draco_sl::GltfEncoder().EncodeToBuffer(*mesh, &glb, "", false).ok()) {
    state.SkipWithError("encoding failed");
    return;
  }
  draco_sl::GlbChunks chunks;
  if (!draco_sl::SplitGlb(glb.data(), glb.size(), &chunks).ok()) {
    state.SkipWithError("no container");
    return;
  }
  double tReplay = 0, tDecode = 0;
  bool same = true;
  for (auto _ : state) {
    std::vector<int> replayed, decoded;
    auto t0 = std::chrono::steady_clock::now();
    const bool replays = draco_sl::ReplayFaceOrder(*mesh, 4, &replayed);
    auto t1 = std::chrono::steady_clock::now();
    const bool read = draco_sl::DeriveFaceOrderFromBitstream(*mesh, chunks.bin.data(), chunks.bin.size(), 4, &decoded).ok();
    auto t2 = std::chrono::steady_clock::now();
    same = same && replays && read && replayed == decoded;
    tReplay += Seconds(t0, t1);
    tDecode += Seconds(t1, t2);
  }
  const double it = static_cast<double>(state.iterations());
  state.counters["faces"] = static_cast<double>(faces.size());
  state.counters["replay_s"] = tReplay / it;
  state.counters["decode_s"] = tDecode / it;
  state.counters["replay/decode"] = tReplay / tDecode;
  state.counters["same_list"] = same ? 1 : 0;
}
BENCHMARK(BM_HullFaceOrderReplayVsDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
