#pragma once
// MD5 digest (RFC 1321). Our own implementation: the library's check texts must
// not depend on the byte order that a dependency's digest accessor happens to use.
#include <array>
#include <cstddef>
#include <cstdint>

// libjobres is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

namespace jobres {

// The 16 digest bytes d0..d15 in RFC 1321 order.
std::array<uint8_t, 16> Md5Digest(const void* data, std::size_t size);

}  // namespace jobres

#pragma GCC visibility pop
