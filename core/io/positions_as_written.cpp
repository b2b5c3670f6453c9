#include "core/io/positions_as_written.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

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
// false when no row is used.
bool UsedBoxAsFloats(const Eigen::MatrixXd& V, const std::vector<std::uint8_t>& used, float lo[3], float hi[3]) {
  bool any = false;
  for (Eigen::Index r = 0; r < V.rows(); ++r) {
    if (!used[static_cast<std::size_t>(r)]) continue;
    for (int c = 0; c < 3; ++c) {
      const float v = static_cast<float>(V(r, c));
      lo[c] = any ? std::min(lo[c], v) : v;
      hi[c] = any ? std::max(hi[c], v) : v;
    }
    any = true;
  }
  return any;
}

}  // namespace

std::vector<std::uint8_t> UsedRows(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  std::vector<std::uint8_t> used(static_cast<std::size_t>(V.rows()), 0);
  for (Eigen::Index i = 0; i < F.size(); ++i) {
    const int v = F.data()[i];
    if (v >= 0 && v < V.rows()) used[static_cast<std::size_t>(v)] = 1;
  }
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
  for (Eigen::Index r = 0; r < V.rows(); ++r)
    for (int c = 0; c < 3; ++c) Q(r, c) = static_cast<float>(V(r, c));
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
  for (Eigen::Index r = 0; r < V.rows(); ++r) {
    if (!used[static_cast<std::size_t>(r)]) continue;
    for (int c = 0; c < 3; ++c) {
      const std::int32_t q = QuantiseOffset(static_cast<float>(Q(r, c)) - lo[c], inverse_step);
      Q(r, c) = static_cast<float>(q) * step + lo[c];
    }
  }
  return Q;
}

}  // namespace core_io
