/*
 * Gives the signed distance from a world point to a cylinder's side: x and y in its frame, less
 * the radius.
 */
#include "ldni/sdf_to_ldni.h"

namespace core {

float SdfCylinder::Distance(float x, float y, float z) const {
  const float* m = transform;
  float px = m[0] * x + m[4] * y + m[8] * z + m[12];
  float py = m[1] * x + m[5] * y + m[9] * z + m[13];
  constexpr float kTol = 1.0f / 8388608.0f;  // 2^-23
  const bool affine = std::fabs(m[3]) <= kTol && std::fabs(m[7]) <= kTol && std::fabs(m[11]) <= kTol &&
                      std::fabs(m[15] - 1.0f) <= kTol;
  // Within the tolerance w counts as 1 and the division is skipped.
  if (!affine) {
    const float w = m[3] * x + m[7] * y + m[11] * z + m[15];
    px /= w;
    py /= w;
  }
  return std::sqrt(px * px + py * py) - radius;
}

}  // namespace core
