// A 64-bit FNV-1a hash of a mesh result's bytes, so that runs of other builds
// or thread counts can be compared by their benchmark counters.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>

namespace bench_common {

inline constexpr std::uint64_t kHashStart = 14695981039346656037ull;

// Continues `hash` over the vertex and face matrices' bytes.
inline std::uint64_t ResultHash(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                                std::uint64_t hash = kHashStart) {
  auto mix = [&hash](const void* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      hash ^= static_cast<const unsigned char*>(bytes)[i];
      hash *= 1099511628211ull;
    }
  };
  mix(V.data(), sizeof(double) * static_cast<std::size_t>(V.size()));
  mix(F.data(), sizeof(int) * static_cast<std::size_t>(F.size()));
  return hash;
}

}  // namespace bench_common
