// The head posture on generated hollow heads of about 133,000, 330,000 and
// 520,000 faces on one thread (goal: at most 1 s at 300,000 faces): the whole
// placement and its two costly steps, the volumetric repair of the copy (a
// fixed-depth grid, so its cost grows slowly with the head) and the planar
// region search on that copy. The region search runs beside CGAL's region
// growing on the same copy (cgal_ratio: CGAL's time / ours), and a run whose
// regions differ from CGAL's fails. No Debian program finds a head's posture,
// so the whole placement is in seconds.

#include <benchmark/benchmark.h>

#include <chrono>

#include "tests/tools/straighten/head/cgal_plane_regions.h"
#include "tests/tools/straighten/head/head_fixtures.h"
#include "tools/straighten/head/head_matrix.h"
#include "tools/straighten/head/plane_regions.h"
#include "tools/straighten/head/ring_plane.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Heads by the icosphere subdivisions of the outer sphere and of the cavity.
const head_fixtures::Mesh& Head(int outer, int cavity) {
  static const head_fixtures::Mesh small = head_fixtures::HollowHead(head_fixtures::HeadLayout(), 6, 6);
  static const head_fixtures::Mesh middle = head_fixtures::HollowHead(head_fixtures::HeadLayout(), 7, 6);
  static const head_fixtures::Mesh large = head_fixtures::HollowHead(head_fixtures::HeadLayout(), 7, 7);
  if (outer == 6) return small;
  return cavity == 6 ? middle : large;
}

void BM_HeadPosture(benchmark::State& state) {
  const head_fixtures::Mesh& head = Head(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  straighten_head::PlaneRegionLimits limits;  // the ring search's
  limits.maxDistance = 0.2;
  limits.maxAngle = 45;
  limits.minFaces = 5;
  double whole = 0, repair = 0, regions = 0, peer = 0;
  for (auto _ : state) {
    straighten_head::HeadMesh copy = head;
    std::array<double, 16> matrix{};
    std::string faces;
    const auto t0 = Clock::now();
    if (straighten_head::getBjdHeadMatrix(&copy, matrix, std::string(), faces) != straighten_head::HeadError::kOk)
      state.SkipWithError("no posture");
    const auto t1 = Clock::now();
    straighten_head::HeadMesh repaired;
    straighten_head::OctreeRepairSurfaceMesh(head, repaired, 7);
    const auto t2 = Clock::now();
    const auto ours = straighten_head::GrowPlaneRegions(repaired, limits);
    const auto t3 = Clock::now();
    const auto cgal = head_fixtures::CgalPlaneRegions(repaired, limits);
    const auto t4 = Clock::now();
    if (ours != cgal) state.SkipWithError("regions differ from CGAL's");
    whole += Seconds(t0, t1);
    repair += Seconds(t1, t2);
    regions += Seconds(t2, t3);
    peer += Seconds(t3, t4);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["faces"] = static_cast<double>(head.number_of_faces());
  state.counters["posture_s"] = whole / runs;
  state.counters["repair_s"] = repair / runs;
  state.counters["regions_s"] = regions / runs;
  state.counters["cgal_regions_s"] = peer / runs;
  state.counters["cgal_ratio"] = peer / regions;
}
BENCHMARK(BM_HeadPosture)->Args({6, 6})->Args({7, 6})->Args({7, 7})->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
