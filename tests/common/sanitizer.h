// Whether the test binary runs under AddressSanitizer: tests that cap the
// address space or replace the allocator skip there, because ASan's shadow
// memory and its own operator new own both.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define RESIN_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RESIN_UNDER_ASAN 1
#endif
#endif

#ifdef RESIN_UNDER_ASAN
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

#ifdef RESIN_UNDER_ASAN
#include <sanitizer/lsan_interface.h>
#endif

// While one lives, what is allocated is left out of the leak check. Only for
// a third-party oracle that keeps memory its own close call does not free
// (admesh's repair keeps one table a facet); our own code never runs under it.
class LeakCheckPause {
 public:
  LeakCheckPause() {
#ifdef RESIN_UNDER_ASAN
    __lsan_disable();
#endif
  }
  ~LeakCheckPause() {
#ifdef RESIN_UNDER_ASAN
    __lsan_enable();
#endif
  }
  LeakCheckPause(const LeakCheckPause&) = delete;
  LeakCheckPause& operator=(const LeakCheckPause&) = delete;
};
