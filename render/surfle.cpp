/*
 * Lays out variable-length runs of records, one run per pixel, in a single array, with an offset
 * and a count for each pixel.
 */
#include "render/surfle.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace core {

// Counts {2, 0, -1, 3} give offsets 0, 2, 2, 2 and stored counts 2, 0, 0, 3, then 6 records, and
// return 3.
template <typename Record>
std::uint32_t SurfleBuffer<Record>::Allocate(const std::vector<int>& pixelCounts) {
  offsets.clear();
  counts.clear();
  offsets.reserve(pixelCounts.size());
  counts.reserve(pixelCounts.size());
  std::uint64_t sum = 0;
  std::uint32_t largest = 0;
  for (int c : pixelCounts) {
    const std::uint32_t n = c > 0 ? static_cast<std::uint32_t>(c) : 0u;
    offsets.push_back(static_cast<std::uint32_t>(sum));
    counts.push_back(n);
    sum += n;
    // One spare record follows the runs, and offsets are 32-bit.
    if (sum >= std::numeric_limits<std::uint32_t>::max())
      throw std::length_error("SurfleBuffer::Allocate: more samples than 32-bit offsets address");
    largest = std::max(largest, n);
  }
  // Clearing first makes resize reset every record instead of keeping old ones.
  surfles.clear();
  surfles.resize(static_cast<std::size_t>(sum) + 1);
  return largest;
}

// The template body is only visible here, so another record type needs its own line.
template struct SurfleBuffer<ZSurfle>;
template struct SurfleBuffer<GSurfle>;

}  // namespace core
