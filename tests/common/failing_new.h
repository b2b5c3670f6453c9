// A global operator new that fails on request, for tests of what code does
// when an allocation throws bad_alloc.
//
// Include it from exactly one source file of a test binary of its own: it
// replaces the allocator of the whole binary. AddressSanitizer owns operator
// new and checks every pairing with delete (and third-party containers leak
// the blocks of an operation cut short by bad_alloc), so under it the
// allocator is left alone; tests check RESIN_UNDER_ASAN and skip.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/common/sanitizer.h"

namespace failing_new {
// Allocation number `failAt` (counted from arming) throws bad_alloc; 0 = off.
// Only a thread that sets `countsAllocations` counts and fails: the test's
// own thread runs its share of every parallel body, while a pool thread's
// allocation may come from the thread library itself outside any task, where
// an exception ends the process.
inline std::atomic<long> failAt{0};
inline std::atomic<long> allocations{0};
inline thread_local bool countsAllocations = false;
}  // namespace failing_new

#ifndef RESIN_UNDER_ASAN
void* operator new(std::size_t size) {
  const long target = failing_new::failAt.load(std::memory_order_relaxed);
  if (target > 0 && failing_new::countsAllocations &&
      failing_new::allocations.fetch_add(1, std::memory_order_relaxed) + 1 == target) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The standard library asks for some buffers without exceptions (the scratch
// of a stable sort) and works on without them when refused; those requests are
// left out of the count, so that every counted failure is one the code sees.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif
