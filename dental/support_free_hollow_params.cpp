#include "dental/support_free_hollow_params.h"

#include <algorithm>
#include <cmath>

#include "ldni/sphere_union.h"

namespace {

constexpr double kCountLimit = 1e9;

bool Positive(double v) { return std::isfinite(v) && v > 0.0; }
bool NonNegative(double v) { return std::isfinite(v) && v >= 0.0; }
bool CountFits(double v) { return std::isfinite(v) && v >= 0.0 && v < kCountLimit; }

}  // namespace

int SupportFreeHollowParams::RoundCount(double value) {
  if (!(value >= 0.0)) return 0;
  if (value >= kCountLimit) return static_cast<int>(kCountLimit);
  return static_cast<int>(value + 0.5);
}

std::string SupportFreeHollowParams::Validate() const {
  if (!Positive(voxelSizeX) || !Positive(voxelSizeY) || !Positive(voxelSizeZ)) return "Voxel size must be positive";
  if (!Positive(wallThickness)) return "Wall thickness must be positive";
  if (!NonNegative(lateralStep) || !NonNegative(ventRadius) || !NonNegative(closeVolume) ||
      !NonNegative(closeHeight) || !std::isfinite(overlapRatio)) {
    return "Hollowing lengths must not be negative";
  }
  if (!CountFits(closeHeight / voxelSizeZ) || !CountFits(closeVolume / (voxelSizeX * voxelSizeY * voxelSizeZ)) ||
      !(ventRadius / voxelSizeX < 4096.0) || !(lateralStep / voxelSizeX < 2048.0) ||
      !(wallThickness / std::min({voxelSizeX, voxelSizeY, voxelSizeZ}) <= core::SphereStencil::kMaxRadiusCells)) {
    return "Hollowing lengths too large for the voxel size";
  }
  return {};
}
