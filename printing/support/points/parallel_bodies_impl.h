// Template part of parallel_bodies.h.
#pragma once

#include "core/base/core_settings.h"
#include "core/base/parallel.h"

namespace printing {

template <typename Body>
void RunParallelBody(const SupportArea& area, int count, const Body& body) {
  core::SetMaxParallelism(area.GetParallelTimes());
  if (count <= 0) return;
  // ParallelScope reads the stored limit, which SetMaxParallelism keeps at 1 or
  // more, so a parallel times of 0 or below never reaches the global control.
  core::ParallelScope scope;
  core::ParallelForIsolated(
      static_cast<std::size_t>(count), 1,
      [&](std::size_t begin, std::size_t end) { body(core::IndexRange<int>(static_cast<int>(begin), static_cast<int>(end))); },
      0);
}

}  // namespace printing
