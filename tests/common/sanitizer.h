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
