// LDNI union and subtraction of two 1000 x 1000 pixel grids with four runs per
// pixel, and the run adjacency of such a grid.
#include <benchmark/benchmark.h>

#include "core/base/core_settings.h"
#include "ldni/ldni.h"
#include "ldni/ldni_component_labeler.h"

namespace {

constexpr int kSide = 1000;
constexpr int kLayers = 200;

// Four runs per pixel whose layers drift with the pixel, so that neighbouring
// columns overlap partly and the placed grid cuts and merges runs.
core::LDNI StripedGrid(int phase) {
  core::LDNI l(kSide, kSide, kLayers);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      core::LDNI::RangeElement* head = nullptr;
      core::LDNI::RangeElement** link = &head;
      const int shift = (x * 7 + y * 3 + phase) % 13;
      for (int k = 0; k < 4; ++k) {
        *link = core::LDNI::RangeElement::Create(k * 45 + shift, k * 45 + shift + 20 + (x + y + phase) % 9);
        link = &(*link)->next;
      }
      l.SetPixelElements(x, y, head);
    }
  return l;
}

const core::LDNI& GridA() {
  static const core::LDNI grid = StripedGrid(0);
  return grid;
}

const core::LDNI& GridB() {
  static const core::LDNI grid = StripedGrid(5);
  return grid;
}

// range(0): max parallelism; range(1): 0 union, 1 subtraction.
void BM_LdniPlacedBoolean(benchmark::State& state) {
  const int previous = core::SetMaxParallelism(static_cast<int>(state.range(0)));
  const core::LDNI& b = GridB();
  for (auto _ : state) {
    state.PauseTiming();
    core::LDNI a = GridA();
    state.ResumeTiming();
    if (state.range(1) == 0)
      core::LDNI::UnionAt(a, kSide, kSide, b, kSide, kSide, 3, -2, 4);
    else
      core::LDNI::SubtractAt(a, kSide, kSide, b, kSide, kSide, 3, -2, 4);
    benchmark::DoNotOptimize(a.GetElements().data());
    state.PauseTiming();
    a.Clear();  // freeing is not part of the operation
    state.ResumeTiming();
  }
  core::SetMaxParallelism(previous);
  state.counters["pixels/s"] =
      benchmark::Counter(static_cast<double>(kSide) * kSide * state.iterations(), benchmark::Counter::kIsRate);
}

// range(0): max parallelism.
void BM_LdniRunAdjacency(benchmark::State& state) {
  const core::LDNI& a = GridA();
  const int previous = core::SetMaxParallelism(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    core::LDNIComponentLabeler labeler(&a, -1);
    labeler.Label();
    benchmark::DoNotOptimize(labeler.neighbours.size());
  }
  core::SetMaxParallelism(previous);
  state.counters["runs/s"] =
      benchmark::Counter(4.0 * kSide * kSide * state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_LdniPlacedBoolean)
    ->Args({1, 0})
    ->Args({16, 0})
    ->Args({1, 1})
    ->Args({16, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LdniRunAdjacency)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
