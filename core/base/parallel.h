// The one parallelism policy of the system: every parallel loop runs inside a
// ParallelScope, which limits oneTBB to core::GetMaxParallelism() workers for
// the scope's lifetime. A change of the setting during a loop does not affect it.
#pragma once

#include <cstddef>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "core/base/core_settings.h"

namespace core {

class ParallelScope {
 public:
  ParallelScope()
      : control_(tbb::global_control::max_allowed_parallelism,
                 static_cast<std::size_t>(GetMaxParallelism() < 1 ? 1 : GetMaxParallelism())) {}
  ParallelScope(const ParallelScope&) = delete;
  ParallelScope& operator=(const ParallelScope&) = delete;

 private:
  tbb::global_control control_;
};

using MaxParallelismControl = ParallelScope;

// Runs body(begin, end) over [0, n) in chunks. Below `serialBelow` elements the
// body runs once on the calling thread, sparing the scheduler for small inputs.
// The body must write only to disjoint per-index outputs, so that the result
// never depends on how the range was split.
template <typename Body>
void ParallelFor(std::size_t n, std::size_t grain, Body&& body, std::size_t serialBelow = 16384) {
  if (n == 0) return;
  if (n < serialBelow) {
    body(std::size_t(0), n);
    return;
  }
  ParallelScope scope;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain ? grain : 1),
                    [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}

// Runs two independent jobs at once (each on its own data; neither may wait
// for the other) and returns when both are done.
template <typename First, typename Second>
void RunSideBySide(First&& first, Second&& second) {
  ParallelFor(
      2, 1,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t job = begin; job < end; ++job) {
          if (job == 0) {
            first();
          } else {
            second();
          }
        }
      },
      0);
}

}  // namespace core
