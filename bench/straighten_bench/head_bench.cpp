// The head posture on generated hollow heads of about 133,000 and 520,000
// faces on one thread (goal: at most 1 s at 300,000 faces): the whole
// placement and its two costly steps, the volumetric repair of the copy (a
// fixed-depth grid, so its cost hardly grows with the head) and the planar
// region search on that copy. No Debian program finds a head's posture, so
// the figures are seconds per step.

#include <benchmark/benchmark.h>

#include <chrono>

#include "tests/straighten_head/head_fixtures.h"
#include "tools/straighten/head/head_matrix.h"
#include "tools/straighten/head/ring_plane.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

const head_fixtures::Mesh& Head(int subdivisions) {
  static const head_fixtures::Mesh six = head_fixtures::HollowHead(head_fixtures::HeadLayout(), 6);
  static const head_fixtures::Mesh seven = head_fixtures::HollowHead(head_fixtures::HeadLayout(), 7);
  return subdivisions == 6 ? six : seven;
}

void BM_HeadPosture(benchmark::State& state) {
  const head_fixtures::Mesh& head = Head(static_cast<int>(state.range(0)));
  double whole = 0, repair = 0, regions = 0;
  for (auto _ : state) {
    straighten_head::HeadMesh copy = head;
    std::array<double, 16> matrix{};
    std::string faces;
    const auto t0 = Clock::now();
    if (straighten_head::getBjdHeadMatrix(&copy, matrix, std::string(), faces) != 0) state.SkipWithError("no posture");
    const auto t1 = Clock::now();
    straighten_head::HeadMesh repaired;
    straighten_head::OctreeRepairSurfaceMesh(head, repaired, 7);
    const auto t2 = Clock::now();
    straighten_head::Transform ring(CGAL::IDENTITY);
    straighten_head::FindRingRegion(repaired, ring);
    const auto t3 = Clock::now();
    whole += Seconds(t0, t1);
    repair += Seconds(t1, t2);
    regions += Seconds(t2, t3);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["faces"] = static_cast<double>(head.number_of_faces());
  state.counters["posture_s"] = whole / runs;
  state.counters["repair_s"] = repair / runs;
  state.counters["regions_s"] = regions / runs;
}
BENCHMARK(BM_HeadPosture)->Arg(6)->Arg(7)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
