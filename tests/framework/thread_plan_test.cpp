// The worker count the intake allows under an address-space limit, checked in
// a child process (the cap and the limit last for the rest of a process): the
// count is what fits in the limit beside the address space in use and the
// reservations, never more than the pool's default, at least 1, and it binds
// the thread pool.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <tbb/global_control.h>

#include "framework/memory_budget.h"
#include "tests/common/sanitizer.h"

namespace {

// Sets the soft address-space limit, at most the hard one.
bool SetSoftLimit(std::uint64_t bytes) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0) return false;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(bytes)
                                                   : std::min(limit.rlim_max, static_cast<rlim_t>(bytes));
  return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

bool Unlimited() {
  struct rlimit limit {};
  return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY;
}

std::size_t PoolLimit() {
  return tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
}

// Exits 0 when every expectation holds, otherwise with the number of the
// first that fails.
[[noreturn]] void CheckPlans() {
  if (Unlimited() && memory_budget::LimitThreadsToAddressSpace(0).limited) std::_Exit(1);
  // A limit far above anything in use: the pool's default, and the sizes.
  if (!SetSoftLimit(std::uint64_t{1} << 40)) std::_Exit(2);
  const memory_budget::ThreadPlan wide = memory_budget::LimitThreadsToAddressSpace(0);
  if (!wide.limited || wide.threads != wide.defaultThreads || PoolLimit() != std::size_t(wide.threads)) std::_Exit(3);
  if (wide.perWorkerBytes < memory_budget::kThreadHeapBytes) std::_Exit(4);
  // Room for two and a half workers beside what is in use and kept: two.
  const std::uint64_t room = wide.inUseBytes + wide.reservedBytes + wide.perWorkerBytes * 5 / 2;
  if (!SetSoftLimit(room)) std::_Exit(5);
  const memory_budget::ThreadPlan two = memory_budget::LimitThreadsToAddressSpace(0);
  const int expected = std::min(3, wide.defaultThreads);
  if (two.threads != expected || PoolLimit() != std::size_t(expected)) std::_Exit(6);
  // The request's estimate takes the same room: no worker at all.
  const memory_budget::ThreadPlan none = memory_budget::LimitThreadsToAddressSpace(wide.perWorkerBytes * 3);
  if (none.threads != 1 || PoolLimit() != 1) std::_Exit(7);
  std::_Exit(0);
}

TEST(ThreadPlan, WorkersFitWhatTheAddressLimitLeaves) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's shadow memory alone exceeds the address-space cap";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CheckPlans(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
