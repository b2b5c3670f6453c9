// Hollowing a crown-like model from the bottom and finding and levelling its
// base: a bumpy dome of about 200,000 faces on a flat round base.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/base/core_settings.h"
#include "core/mesh/mesh.h"
#include "dental/base_bottom.h"
#include "dental/dental_operation.h"

namespace {

// A dome of radius 5 mm over a flat disc at z = 0, cusps of up to 0.6 mm.
core::Mesh CrownOnBase(int slices, int stacks) {
  core::Mesh m;
  const double pi = 3.14159265358979323846;
  m.AddVertex(0, 0, 8.0);  // apex
  for (int s = 1; s <= stacks; ++s) {
    const double phi = 0.5 * pi * s / stacks;  // from the apex down to the rim
    for (int k = 0; k < slices; ++k) {
      const double theta = 2 * pi * k / slices;
      // At the rim sin(3 * phi) is -1, so the factor runs from 0.88 to 1.12 and the rim radius
      // from 4.4 to 5.6 mm.
      const double bump = 1.0 + 0.12 * std::sin(4 * theta) * std::sin(3 * phi);
      const double r = 5.0 * std::sin(phi) * bump;
      // The last ring gets an exact zero, since cos(pi / 2) is not exactly zero in floating point
      // and the base must be flat.
      m.AddVertex(r * std::cos(theta), r * std::sin(theta), s == stacks ? 0.0 : 8.0 * std::cos(phi) * bump);
    }
  }
  // Taken before the vertex is added, so it is that vertex's index: 1 + 400 * 250 = 100001 for the
  // crown used here.
  const int centre = static_cast<int>(m.GetVertexCount());
  m.AddVertex(0, 0, 0);
  // Ring s starts at 1, after the apex at index 0. The modulo closes the seam: with 400 slices,
  // ring(1, 400) is ring(1, 0), vertex 1.
  auto ring = [&](int s, int k) { return 1 + (s - 1) * slices + (k % slices); };
  for (int k = 0; k < slices; ++k) m.AddFace(0, ring(1, k), ring(1, k + 1));
  for (int s = 1; s < stacks; ++s) {
    for (int k = 0; k < slices; ++k) {
      m.AddFace(ring(s, k), ring(s + 1, k), ring(s + 1, k + 1));
      m.AddFace(ring(s, k), ring(s + 1, k + 1), ring(s, k + 1));
    }
  }
  // The order k + 1, k is the reverse of the dome's, so the base faces down and each rim edge is
  // used once in either direction.
  for (int k = 0; k < slices; ++k) m.AddFace(centre, ring(stacks, k + 1), ring(stacks, k));
  m.UpdateBoundingBox(true);
  return m;
}

core::Mesh& Crown() {
  static core::Mesh mesh = CrownOnBase(400, 250);
  return mesh;
}

// range(0): max parallelism.
void BM_HollowFromBottomSurface3(benchmark::State& state) {
  core::SetGpuEnabled(false);
  // The limit is global; the old value is kept and put back at the end, so later benchmarks do not
  // inherit this one.
  const int previous = core::SetMaxParallelism(static_cast<int>(state.range(0)));
  const double voxel = 0.05;
  for (auto _ : state) {
    core::Mesh out;
    if (!DentalOperation::HollowFromBottomSurface3(Crown(), out, false, false, false, 1.5, voxel)) {
      state.SkipWithError("hollowing failed");
    }
    benchmark::DoNotOptimize(out.GetFaces().data());
  }
  const auto& box = Crown().GetBoundingBox();
  // One column per voxel cell of the box's x-y extent, rounded up: 10.01 mm at 0.05 mm gives 201.
  const double columns = std::ceil((box.max.x - box.min.x) / voxel) * std::ceil((box.max.y - box.min.y) / voxel);
  // This flag multiplies by the iteration count itself, so the value passed is for one run.
  state.counters["columns/s"] = benchmark::Counter(columns, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["faces"] = static_cast<double>(Crown().GetFaceCount());
  core::SetMaxParallelism(previous);
}

void BM_FindBaseAndLevel(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh copy lets each iteration level the same unlevelled crown; the copy is part of the
    // measured time.
    core::Mesh m = Crown();
    std::vector<int> base;
    FindBaseBottomFaces(m, base, 0.94, 0.001);
    LevelMeshOnBase(m, nullptr);
    benchmark::DoNotOptimize(base.data());
  }
  state.counters["faces/s"] =
      benchmark::Counter(static_cast<double>(Crown().GetFaceCount()), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// The arguments are thread limits passed on as they are.
BENCHMARK(BM_HollowFromBottomSurface3)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindBaseAndLevel)->Unit(benchmark::kMillisecond)->UseRealTime();
