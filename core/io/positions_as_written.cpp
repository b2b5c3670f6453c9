#include "core/io/positions_as_written.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/base/parallel.h"

namespace core_io {

namespace {

// The codec's rounding of one offset to its step: floor(offset * inverse + 0.5)
// in float arithmetic; an out-of-range sum gives INT32_MIN as the codec writes it.
std::int32_t QuantiseOffset(float offset, float inverse_step) {
  const float s = offset * inverse_step + 0.5f;
  if (!(s >= -2147483648.f && s < 2147483648.f)) return std::numeric_limits<std::int32_t>::min();
  return s >= 0.f ? static_cast<std::int32_t>(s) : static_cast<std::int32_t>(std::floor(s));
}

// The box of the used rows in single precision, as the writer quantises them;
// false when no row is used. Ties keep the earliest row's value (the sign of a
// zero), so the chunks combine left to right as one pass in row order would;
// a part with a coordinate that is not finite takes that one pass itself,
// since a NaN compares with nothing and its place in the pass decides.
bool UsedBoxAsFloats(const Eigen::MatrixXd& V, const std::vector<std::uint8_t>& used, float lo[3], float hi[3]) {
  struct Box {
    bool any = false;
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  };
  auto add = [](Box& box, const float v[3]) {
    for (int c = 0; c < 3; ++c) {
      box.lo[c] = box.any ? std::min(box.lo[c], v[c]) : v[c];
      box.hi[c] = box.any ? std::max(box.hi[c], v[c]) : v[c];
    }
    box.any = true;
  };
  auto rows = [&](std::size_t begin, std::size_t end, Box box) {
    for (std::size_t r = begin; r < end; ++r) {
      if (!used[r]) continue;
      const auto i = static_cast<Eigen::Index>(r);
      const float v[3] = {static_cast<float>(V(i, 0)), static_cast<float>(V(i, 1)), static_cast<float>(V(i, 2))};
      add(box, v);
    }
    return box;
  };
  const auto n = static_cast<std::size_t>(V.rows());
  const Box box = V.allFinite() ? core::ParallelReduce(n, std::size_t{1} << 16, Box{}, rows,
                                                       [&](Box a, const Box& b) {
                                                         if (!b.any) return a;
                                                         if (!a.any) return b;
                                                         add(a, b.lo);
                                                         add(a, b.hi);
                                                         return a;
                                                       })
                                : rows(0, n, Box{});
  if (!box.any) return false;
  for (int c = 0; c < 3; ++c) lo[c] = box.lo[c], hi[c] = box.hi[c];
  return true;
}

}  // namespace

std::vector<std::uint8_t> UsedRows(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  const auto n = static_cast<std::size_t>(V.rows());
  // Faces of two chunks may name one row: both store to it, which is well
  // defined for atomics only.
  std::vector<std::atomic<std::uint8_t>> marks(n);
  core::ParallelFor(static_cast<std::size_t>(F.size()), std::size_t{1} << 16, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const int v = F.data()[i];
      if (v >= 0 && v < V.rows()) marks[static_cast<std::size_t>(v)].store(1, std::memory_order_relaxed);
    }
  });
  std::vector<std::uint8_t> used(n);
  core::ParallelFor(n, std::size_t{1} << 16, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) used[r] = marks[r].load(std::memory_order_relaxed);
  });
  return used;
}


double QuantisationStep(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, int position_bits) {
  if (position_bits < 1 || position_bits > 30 || V.cols() != 3) return 0.0;
  const std::vector<std::uint8_t> used = UsedRows(V, F);
  float lo[3], hi[3];
  if (!UsedBoxAsFloats(V, used, lo, hi)) return 0.0;
  float range = 0.f;
  for (int c = 0; c < 3; ++c) range = std::max(range, hi[c] - lo[c]);
  if (range == 0.f || !std::isfinite(range)) return 0.0;
  return static_cast<double>(range / static_cast<float>((1u << position_bits) - 1));
}

Eigen::MatrixXd PositionsAsWritten(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, int position_bits) {
  Eigen::MatrixXd Q(V.rows(), 3);
  const auto n = static_cast<std::size_t>(V.rows());
  core::ParallelFor(n, 8192, [&](std::size_t begin, std::size_t end) {
    for (auto r = static_cast<Eigen::Index>(begin); r < static_cast<Eigen::Index>(end); ++r)
      for (int c = 0; c < 3; ++c) Q(r, c) = static_cast<float>(V(r, c));
  });
  if (position_bits < 1 || position_bits > 30 || V.cols() != 3) return Q;
  const std::vector<std::uint8_t> used = UsedRows(V, F);
  float lo[3], hi[3];
  if (!UsedBoxAsFloats(V, used, lo, hi)) return Q;
  float range = 0.f;
  for (int c = 0; c < 3; ++c) range = std::max(range, hi[c] - lo[c]);
  // All points equal: a unit range quantises every one of them to zero.
  if (range == 0.f) range = 1.f;
  if (!std::isfinite(range)) return Q;
  const std::int32_t top = static_cast<std::int32_t>((1u << position_bits) - 1);
  const float inverse_step = static_cast<float>(top) / range;
  const float step = range / static_cast<float>(top);
  core::ParallelFor(n, 8192, [&](std::size_t begin, std::size_t end) {
    for (auto r = static_cast<Eigen::Index>(begin); r < static_cast<Eigen::Index>(end); ++r) {
      if (!used[static_cast<std::size_t>(r)]) continue;
      for (int c = 0; c < 3; ++c) {
        const std::int32_t q = QuantiseOffset(static_cast<float>(Q(r, c)) - lo[c], inverse_step);
        Q(r, c) = static_cast<float>(q) * step + lo[c];
      }
    }
  });
  return Q;
}

}  // namespace core_io
