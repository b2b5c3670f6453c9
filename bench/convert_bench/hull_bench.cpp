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
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/base/core_settings.h"
#include "core/io/convex_hull_3d.h"
#include "core/io/model_convert.h"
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

// ---- Our hull against Qhull and CGAL on the same points ----

// A UV sphere r 10 of `stacks` x 2 stacks quads (500: 1M faces), written to a
// model file with 22-bit positions and read back, as a tool reads the part it
// writes the hull of: quantisation dents rows inward by less than a step, so
// the mesh is not its own hull.
Eigen::MatrixXd QuantisedSphere(int stacks, Eigen::MatrixXi& F) {
  const int slices = 2 * stacks;
  Eigen::MatrixXd V(2 + static_cast<Eigen::Index>(stacks - 1) * slices, 3);
  V.row(0) << 0, 0, 10;
  V.row(1) << 0, 0, -10;
  for (int i = 1; i < stacks; ++i)
    for (int j = 0; j < slices; ++j) {
      const double phi = M_PI * i / stacks, theta = 2 * M_PI * (j + 0.37) / slices;
      V.row(2 + static_cast<Eigen::Index>(i - 1) * slices + j) << 10 * std::sin(phi) * std::cos(theta),
          10 * std::sin(phi) * std::sin(theta), 10 * std::cos(phi);
    }
  auto at = [&](int i, int j) { return i == 0 ? 0 : i == stacks ? 1 : 2 + (i - 1) * slices + j % slices; };
  std::vector<std::array<int, 3>> faces;
  for (int i = 0; i < stacks; ++i)
    for (int j = 0; j < slices; ++j) {
      const int a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      if (i != 0) faces.push_back({a, b, d});
      if (i != stacks - 1) faces.push_back({d, b, c});
    }
  Eigen::MatrixXi G(static_cast<Eigen::Index>(faces.size()), 3);
  for (size_t f = 0; f < faces.size(); ++f) G.row(static_cast<Eigen::Index>(f)) << faces[f][0], faces[f][1], faces[f][2];
  const std::string path =
      (std::filesystem::temp_directory_path() / ("hull_bench_sphere_" + std::to_string(getpid()) + ".slm")).string();
  Eigen::MatrixXd R;
  std::string extras;
  if (ModelConvert::WriteModel(path, V, G, "", true, 6, 22, true) != 0 ||
      ModelConvert::ReadModel(path, R, F, extras, true, false, true) != 0) {
    R.resize(0, 3);
  }
  std::filesystem::remove(path);
  return R;
}

// Argument: the part. 0: the quantised 1M-face sphere (about 500k points, all
// but a few on the hull); 1: 1M points in a ball (nearly all inside); 2: the
// perfect latitude-longitude sphere of 500,002 float points (exactly coplanar
// quads). ours_s is the model parameters' hull (core_io::ConvexHull3D after
// the own-hull test where the part has faces), ours_1thread_s the same on one
// thread, hull_only_s core_io::ConvexHull3D alone, qhull_s Qhull run on the points as the hull used to be built
// ("Qt Q5"), cgal_s CGAL's convex_hull_3.
void BM_HullOursVsQhull(benchmark::State& state) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F(0, 3);
  const int part = static_cast<int>(state.range(0));
  if (part == 0) {
    V = QuantisedSphere(500, F);
  } else if (part == 1) {
    std::mt19937 rng(75);
    std::uniform_real_distribution<double> unit(-1, 1);
    V.resize(1000000, 3);
    for (Eigen::Index i = 0; i < V.rows();) {
      const double x = unit(rng), y = unit(rng), z = unit(rng);
      if (x * x + y * y + z * z < 1) V.row(i++) << 10 * x, 10 * y, 10 * z;
    }
  } else {
    V = PerfectSphere(1000, 501, 20.0);
  }
  if (V.rows() == 0) {
    state.SkipWithError("the sphere's model file could not be written or read");
    return;
  }
  std::vector<Kernel::Point_3> points;
  std::vector<double> coords;
  for (Eigen::Index i = 0; i < V.rows(); ++i) {
    points.emplace_back(V(i, 0), V(i, 1), V(i, 2));
    coords.insert(coords.end(), {V(i, 0), V(i, 1), V(i, 2)});
  }
  auto ours = [&](Eigen::MatrixXi& HF) {
    Eigen::MatrixXd HV;
    if (F.rows() > 0) {
      mp2::ConvexHull(V, F, HV, HF);
    } else {
      mp2::ConvexHull(V, HV, HF);
    }
  };
  double tOurs = 0, tOne = 0, tCore = 0, tQhull = 0, tCgal = 0;
  size_t facesOurs = 0, facesQhull = 0, facesCgal = 0;
  bool sameOnOneThread = true;
  const int threads = core::GetMaxParallelism();
  for (auto _ : state) {
    Eigen::MatrixXi HF, HF1;
    auto t0 = std::chrono::steady_clock::now();
    ours(HF);
    auto t1 = std::chrono::steady_clock::now();
    core::SetMaxParallelism(1);
    ours(HF1);
    core::SetMaxParallelism(threads);
    auto t2 = std::chrono::steady_clock::now();
    {
      std::vector<double> work = coords;
      qhT qhStorage;
      qhT* qh = &qhStorage;
      qh_zero(qh, stderr);
      char options[] = "qhull Qt Q5";
      qh_new_qhull(qh, 3, static_cast<int>(V.rows()), work.data(), False, options, nullptr, stderr);
      facesQhull = static_cast<size_t>(qh->num_facets);
      qh_freeqhull(qh, !qh_ALL);
      int curlong = 0, totlong = 0;
      qh_memfreeshort(qh, &curlong, &totlong);
    }
    auto t3 = std::chrono::steady_clock::now();
    {
      std::vector<std::array<int32_t, 3>> faces;
      core_io::ConvexHull3D(coords.data(), static_cast<size_t>(V.rows()), faces);
    }
    auto t3b = std::chrono::steady_clock::now();
    {
      CGAL::Surface_mesh<Kernel::Point_3> mesh;
      CGAL::convex_hull_3(points.begin(), points.end(), mesh);
      facesCgal = mesh.number_of_faces();
    }
    auto t4 = std::chrono::steady_clock::now();
    tOurs += Seconds(t0, t1);
    tOne += Seconds(t1, t2);
    tQhull += Seconds(t2, t3);
    tCore += Seconds(t3, t3b);
    tCgal += Seconds(t3b, t4);
    facesOurs = static_cast<size_t>(HF.rows());
    sameOnOneThread = sameOnOneThread && HF == HF1;
  }
  const double it = static_cast<double>(state.iterations());
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  state.counters["points"] = static_cast<double>(V.rows());
  state.counters["load1"] = load[0];
  state.counters["ours_s"] = tOurs / it;
  state.counters["ours_1thread_s"] = tOne / it;
  state.counters["hull_only_s"] = tCore / it;
  state.counters["qhull_s"] = tQhull / it;
  state.counters["cgal_s"] = tCgal / it;
  state.counters["qhull_over_ours"] = tQhull / tOurs;
  state.counters["cgal_over_ours"] = tCgal / tOurs;
  state.counters["faces_ours"] = static_cast<double>(facesOurs);
  state.counters["faces_qhull"] = static_cast<double>(facesQhull);
  state.counters["faces_cgal"] = static_cast<double>(facesCgal);
  state.counters["same_on_1_thread"] = sameOnOneThread ? 1 : 0;
  static const char* const kParts[] = {"quantised 1M-face sphere", "1M points in a ball", "perfect 500k sphere"};
  state.SetLabel(kParts[state.range(0)]);
}
BENCHMARK(BM_HullOursVsQhull)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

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
