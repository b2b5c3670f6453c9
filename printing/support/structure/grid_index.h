// Conversion of a real grid coordinate to an integer index that is safe for
// any input: values beyond the int32 range (or NaN) would make the cast
// undefined, so they become an index far outside every grid.
#pragma once

#include <cmath>
#include <cstdint>

namespace printing {

inline int32_t GridIndex(double v) {
  constexpr double kFar = 1e9;
  if (!(v > -kFar)) return -static_cast<int32_t>(kFar);
  if (!(v < kFar)) return static_cast<int32_t>(kFar);
  return static_cast<int32_t>(v);
}

}  // namespace printing
