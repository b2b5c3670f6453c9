// Template part of parallel_bodies.h.
#pragma once

#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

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
  tbb::task_group_context context;
  tbb::parallel_for(tbb::blocked_range<int>(0, count, 1), body, tbb::auto_partitioner(), context);
}

}  // namespace printing
