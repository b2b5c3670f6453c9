// The sanitizer build's leak check must see a leak made inside a parallel loop
// body: the suppressions name third-party frames only, and a loop body always
// runs under oneTBB's frames. Meaningful in the AddressSanitizer build run with
// the project's suppressions (scripts/test.sh --sanitize); skipped elsewhere.
#include <gtest/gtest.h>

#include <cstdlib>

#include <tbb/parallel_for.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RESIN_TEST_HAS_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RESIN_TEST_HAS_LSAN 1
#endif

#ifdef RESIN_TEST_HAS_LSAN
#include <sanitizer/lsan_interface.h>
#include <unistd.h>
#endif

namespace {

#ifdef RESIN_TEST_HAS_LSAN
void* volatile g_sink = nullptr;

// Leaks from many loop bodies (a few pointers may linger in registers or on a
// worker's stack and count as reachable) and exits with the check's verdict.
[[noreturn]] void LeakInsideParallelForAndCheck() {
  tbb::parallel_for(0, 4096, [](int) {
    g_sink = std::malloc(48);
    g_sink = nullptr;
  });
  _exit(__lsan_do_recoverable_leak_check());
}
#endif

TEST(LeakCheck, LeakInsideAParallelLoopBodyIsReported) {
#ifndef RESIN_TEST_HAS_LSAN
  GTEST_SKIP() << "needs the AddressSanitizer build";
#else
  // A fresh process (re-executed, not forked: oneTBB's threads do not survive
  // a fork) so that the leaks stay out of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LeakInsideParallelForAndCheck(), testing::ExitedWithCode(1), "detected memory leaks");
#endif
}

}  // namespace
