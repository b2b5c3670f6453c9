// The one parallelism policy of the system: every parallel loop runs inside a
// ParallelScope, which limits oneTBB to core::GetMaxParallelism() workers for
// the scope's lifetime. A change of the setting during a loop does not affect it.
// This header (with parallel_buckets.h) is the only place that names oneTBB:
// loops, sorts, side-by-side jobs, reductions, task groups, per-thread scratch
// and the thread count all come from here (scripts/check_layers.sh checks it).
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/blocked_range2d.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "core/base/core_settings.h"

namespace core {

class ParallelScope {
 public:
  ParallelScope()
      : control_(tbb::global_control::max_allowed_parallelism,
                 static_cast<std::size_t>(GetMaxParallelism() < 1 ? 1 : GetMaxParallelism())) {}
  // A tighter limit for one stage (threads below 1 count as 1); the pool
  // takes the smallest limit of all scopes alive, so this never raises it.
  explicit ParallelScope(int threads)
      : control_(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads < 1 ? 1 : threads)) {}
  ParallelScope(const ParallelScope&) = delete;
  ParallelScope& operator=(const ParallelScope&) = delete;

 private:
  tbb::global_control control_;
};

using MaxParallelismControl = ParallelScope;

// ParallelFor without a scope of its own and without the serial shortcut, for
// many small loops under one ParallelScope the caller holds (a global control
// per loop would cost more than such a loop's work).
template <typename Body>
void ParallelForInScope(std::size_t n, std::size_t grain, Body&& body) {
  if (n == 0) return;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain ? grain : 1),
                    [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}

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
  ParallelForInScope(n, grain, body);
}

// ParallelFor one index at a time: body(i) for every i in [0, n), each index
// a task of its own (for few, large items), also for small n.
template <typename Index, typename Body>
void ParallelForEach(Index n, Body&& body) {
  if (!(Index(0) < n)) return;
  ParallelFor(
      static_cast<std::size_t>(n), 1,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) body(static_cast<Index>(i));
      },
      0);
}

// A half-open range of indices [begin, end), for loop bodies written as
// function objects that take their whole chunk.
template <typename Index>
class IndexRange {
 public:
  IndexRange(Index begin, Index end) : begin_(begin), end_(end) {}
  Index begin() const { return begin_; }
  Index end() const { return end_; }
  Index size() const { return end_ - begin_; }
  bool empty() const { return !(begin_ < end_); }

 private:
  Index begin_;
  Index end_;
};

// ParallelFor over [begin, end), always in parallel, for bodies written as
// function objects that take their chunk as an IndexRange<Index>.
template <typename Index, typename Body>
void ParallelForRange(Index begin, Index end, std::size_t grain, const Body& body) {
  if (!(begin < end)) return;
  ParallelFor(
      static_cast<std::size_t>(end - begin), grain,
      [&](std::size_t b, std::size_t e) {
        body(IndexRange<Index>(static_cast<Index>(begin + static_cast<Index>(b)),
                               static_cast<Index>(begin + static_cast<Index>(e))));
      },
      0);
}

// ParallelFor over a grid: body(xBegin, xEnd, yBegin, yEnd) for blocks that
// tile [x0, x1) x [y0, y1). The body must write only to per-cell outputs.
template <typename Body>
void ParallelFor2D(int x0, int x1, int y0, int y1, Body&& body) {
  if (x1 <= x0 || y1 <= y0) return;
  ParallelScope scope;
  tbb::parallel_for(tbb::blocked_range2d<int, int>(x0, x1, 1, y0, y1, 1),
                    [&](const tbb::blocked_range2d<int, int>& r) {
                      body(r.rows().begin(), r.rows().end(), r.cols().begin(), r.cols().end());
                    });
}

// Runs f() so that, while this thread waits inside it for parallel work, it
// takes only that work's tasks and never an outer task (which could start
// another job that waits on a lock or on per-thread scratch this one holds).
template <typename F>
decltype(auto) Isolated(F&& f) {
  return tbb::this_task_arena::isolate(std::forward<F>(f));
}

// ParallelFor, isolated (see Isolated) and in a task group of its own, so
// that an exception or a cancellation in an enclosing parallel job does not
// cut this loop short.
template <typename Body>
void ParallelForIsolated(std::size_t n, std::size_t grain, Body&& body, std::size_t serialBelow = 16384) {
  if (n == 0) return;
  if (n < serialBelow) {
    body(std::size_t(0), n);
    return;
  }
  ParallelScope scope;
  tbb::task_group_context context;
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, n, grain ? grain : 1),
        [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); }, tbb::auto_partitioner(),
        context);
  });
}

// Runs independent jobs at once (each on its own data; none may wait for
// another) and returns when all are done. Isolated: a thread done with its
// job waits by helping with the others' work only, never by taking up an
// outer task that would hold its return long after the jobs are done.
template <typename... Jobs>
void ParallelInvoke(Jobs&&... jobs) {
  static_assert(sizeof...(Jobs) >= 2, "ParallelInvoke runs two jobs or more");
  ParallelScope scope;
  Isolated([&] { tbb::parallel_invoke(std::forward<Jobs>(jobs)...); });
}

// Runs two independent jobs at once (each on its own data; neither may wait
// for the other) and returns when both are done.
template <typename First, typename Second>
void RunSideBySide(First&& first, Second&& second) {
  ParallelInvoke(std::forward<First>(first), std::forward<Second>(second));
}

// Sorts [first, last) in parallel. The sort is not stable: `less` must be a
// strict total order on the values (no two different values equivalent), or
// the order of equivalent values would depend on the scheduling.
template <typename RandomIt, typename Less = std::less<>>
void ParallelSort(RandomIt first, RandomIt last, Less less = Less()) {
  ParallelScope scope;
  tbb::parallel_sort(first, last, less);
}

template <typename Container, typename Less = std::less<>>
void ParallelSort(Container& values, Less less = Less()) {
  ParallelSort(std::begin(values), std::end(values), less);
}

// Reduces [0, n) in fixed chunks of `chunk` indices: partial k =
// map(k * chunk, min(n, (k + 1) * chunk), identity), then the partials are
// combined left to right, combine(combine(p0, p1), p2)... The chunks and the
// order of combining never depend on the thread count or the scheduling, so
// the result does not either (even for a combine that is not associative, as
// floating-point sums).
template <typename T, typename Map, typename Combine>
T ParallelReduce(std::size_t n, std::size_t chunk, T identity, Map&& map, Combine&& combine) {
  if (n == 0) return identity;
  if (chunk == 0) chunk = 1;
  const std::size_t chunks = (n + chunk - 1) / chunk;
  if (chunks == 1) return combine(identity, map(std::size_t(0), n, identity));
  // One slot per chunk, each a whole object (never a packed vector<bool> bit
  // that two workers would share a word of).
  struct Slot {
    T value;
  };
  std::vector<Slot> partial(chunks, Slot{identity});
  ParallelFor(
      chunks, 1,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k)
          partial[k].value = map(k * chunk, std::min(n, (k + 1) * chunk), identity);
      },
      0);
  T result = std::move(identity);
  for (Slot& p : partial) result = combine(std::move(result), std::move(p.value));
  return result;
}

// Runs body(begin, end, k) for each fixed chunk k of `chunk` indices of
// [0, n), in parallel. The chunks depend on n and `chunk` alone, so a body
// that writes slots of its own chunk gives the same result at any thread
// count.
template <typename Body>
void ForEachChunk(std::size_t n, std::size_t chunk, Body&& body) {
  if (n == 0) return;
  if (chunk == 0) chunk = 1;
  const std::size_t chunks = (n + chunk - 1) / chunk;
  ParallelFor(
      chunks, 1,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) body(k * chunk, std::min(n, (k + 1) * chunk), k);
      },
      2);
}

// For the fixed chunks of ForEachChunk: before[k] is how many indices i of
// the chunks ahead of chunk k have keep(i) (before[chunks] all of them), so
// that a second pass numbers chunk k's kept indices from before[k] on, in
// index order, whatever the threads.
template <typename Keep>
std::vector<std::size_t> CountBeforeChunks(std::size_t n, std::size_t chunk, Keep&& keep) {
  if (chunk == 0) chunk = 1;
  const std::size_t chunks = (n + chunk - 1) / chunk;
  std::vector<std::size_t> before(chunks + 1, 0);
  ForEachChunk(n, chunk, [&](std::size_t begin, std::size_t end, std::size_t k) {
    std::size_t count = 0;
    for (std::size_t i = begin; i < end; ++i) count += keep(i) ? 1 : 0;
    before[k + 1] = count;
  });
  for (std::size_t k = 0; k < chunks; ++k) before[k + 1] += before[k];
  return before;
}

// Jobs started now and waited for later (the caller keeps working meanwhile).
// Wait() rethrows a job's exception; the destructor waits too, for every way
// out of the caller's scope, and so must come after whatever the jobs use.
class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() {
    try {
      group_.wait();
    } catch (...) {
    }
  }
  template <typename F>
  void Run(F&& f) {
    group_.run(std::forward<F>(f));
  }
  void Wait() { group_.wait(); }

 private:
  tbb::task_group group_;
};

// Scratch of type T, one per worker thread that asks for it, each made by
// `make` on that thread's first Local(). The values outlive the loops that
// fill them; a loop body must not keep a reference to one past its chunk.
template <typename T>
class PerThread {
 public:
  template <typename Make>
  explicit PerThread(Make make) : values_(std::move(make)) {}
  T& Local() { return values_.local(); }

 private:
  tbb::enumerable_thread_specific<T> values_;
};

// How many threads a parallel loop started here can use at most: the setting,
// bounded by the threads of the pool (and the process limit), at least 1.
inline int ThreadCount() {
  return std::max(1, std::min(GetMaxParallelism(), tbb::this_task_arena::max_concurrency()));
}

}  // namespace core
