// The support base from synthetic foot points (feet/s), and the Delaunay
// kernel beside CGAL's Delaunay_triangulation_2 on the same random points
// (ratio = kernel time / CGAL time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include "printing/support/base/base_from_foot_points.h"
#include "printing/support/base/cd_wrapper.h"

namespace {

// The fixed seed gives the same feet on each run. The square's side grows with the root of n, so
// density stays constant: 1,000 feet fill about 63 x 63 mm, 10,000 fill 200 x 200 mm.
std::vector<core::_Vector2<double>> Feet(int n) {
  std::mt19937 rng(5);
  const double side = std::sqrt(double(n)) * 2.0;  // about one foot per 4 mm^2
  std::uniform_real_distribution<double> c(0, side);
  std::vector<core::_Vector2<double>> feet;
  for (int i = 0; i < n; ++i) feet.emplace_back(c(rng), c(rng));
  return feet;
}

void BM_BaseFromFootPoints(benchmark::State& state) {
  const auto feet = Feet(int(state.range(0)));
  for (auto _ : state) {
    core::Mesh out;
    const bool ok = GenerateBaseFromFootPoints(feet, 0, out, 1, 0.4, 0.2, 0.3, 0.4, 2.5, 1.0, 0.0);
    benchmark::DoNotOptimize(ok);
    // Read inside the loop because the mesh dies with each iteration; the last iteration's count
    // is the one reported.
    state.counters["faces"] = double(out.GetFaceCount());
  }
  // The count is for one iteration; this flag makes the library multiply it by the iterations
  // before dividing by time.
  state.counters["feet/s"] = benchmark::Counter(double(feet.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BaseFromFootPoints)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_DelaunayKernelVsCgal(benchmark::State& state) {
  const int n = int(state.range(0));
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> c(0, 1e5f);
  // Coordinates are interleaved, point i at 2 * i and 2 * i + 1; widening n first keeps the
  // doubling out of int.
  std::vector<float> xy(2 * std::size_t(n));
  for (float& v : xy) v = c(rng);
  using K = CGAL::Exact_predicates_inexact_constructions_kernel;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    // The kernel's span includes creating and freeing its wrapper, CGAL's the conversion of the
    // floats to its point type.
    auto t0 = std::chrono::steady_clock::now();
    printing::CDWrapper* k = printing::CDWrapper::create();
    int32_t count = 0;
    std::vector<int32_t> idx;
    printing::CDWrapper::Run(k, xy.data(), n, 2, 1, count, 1.0f, idx);
    printing::CDWrapper::Free(k);
    auto t1 = std::chrono::steady_clock::now();
    std::vector<K::Point_2> pts;
    pts.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) pts.emplace_back(xy[2 * i], xy[2 * i + 1]);
    CGAL::Delaunay_triangulation_2<K> dt(pts.begin(), pts.end());
    benchmark::DoNotOptimize(dt.number_of_faces());
    auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
  }
  // Summed times are divided, so 0.3 s against 0.2 s gives 1.5; above 1 the kernel is slower.
  state.counters["ratio_vs_cgal"] = theirs > 0 ? ours / theirs : 0;
  state.counters["points/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DelaunayKernelVsCgal)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
