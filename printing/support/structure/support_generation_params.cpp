/*
 * Keeps the limits of a support parameter record and looks up width ratios in three tables, keyed
 * by index, by tilt angle and by length. The limits hold only for values passed through the
 * setters, since the fields are public and can be written directly. The index and angle tables
 * exclude each other through their enable calls, while the length zones have a flag of their own.
 * A lookup that finds no entry gives 1.0, which leaves a width unscaled. Two calls derive values
 * from the stored tip length, so that length has to be set first.
 */
#include "printing/support/structure/support_generation_params.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.1415926535897;

// NaN passes through unchanged, because both comparisons are false for it.
double Clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

// The copy constructor is defaulted but this list is written by hand, so a new field must be added
// here too or assignment leaves its old value in place. The flags are copied directly because the
// enable calls would switch the other table off.
SupportGenerationParams& SupportGenerationParams::operator=(const SupportGenerationParams& o) {
  if (this == &o) return *this;
  const bool typeOn = o.useTypeWidthRatios, bendOn = o.useBendAngleRatios, zonesOn = o.useWidthRatioLengthZones;
  typeWidthRatios = o.typeWidthRatios;
  bendAngleRatios = o.bendAngleRatios;
  widthRatioLengthZones = o.widthRatioLengthZones;
  ldniVoxelSizeX = o.ldniVoxelSizeX;
  ldniVoxelSizeY = o.ldniVoxelSizeY;
  ldniVoxelSizeZ = o.ldniVoxelSizeZ;
  pwfResolutionXY = o.pwfResolutionXY;
  pwfResolutionZ = o.pwfResolutionZ;
  useTypeWidthRatios = typeOn;
  useBendAngleRatios = bendOn;
  useWidthRatioLengthZones = zonesOn;
  supportAwayDisFromWall = o.supportAwayDisFromWall;
  supportWidth = o.supportWidth;
  supportRemoveDeletedPoint = o.supportRemoveDeletedPoint;
  supportWidthSmallestRatio = o.supportWidthSmallestRatio;
  supportSmallestNarrowLength = o.supportSmallestNarrowLength;
  supportSmallestBendAngle = o.supportSmallestBendAngle;
  supportCriticalRetain = o.supportCriticalRetain;
  supportTopEnclosure = o.supportTopEnclosure;
  supportTopEnclosureRadius = o.supportTopEnclosureRadius;
  supportTopLength = o.supportTopLength;
  useTopRegionFloor = o.useTopRegionFloor;
  topRegionFloor = o.topRegionFloor;
  supportTopRatio = o.supportTopRatio;
  supportTopCompensation = o.supportTopCompensation;
  supportTopConnectToleranceRatio = o.supportTopConnectToleranceRatio;
  supportTopConnectLength = o.supportTopConnectLength;
  supportNarrowRegionDistanceThreshold = o.supportNarrowRegionDistanceThreshold;
  supportNarrowRegionFactor = o.supportNarrowRegionFactor;
  supportNarrowRegionMinimumWidth = o.supportNarrowRegionMinimumWidth;
  maxLandingDistance = o.maxLandingDistance;
  minClearanceRatio = o.minClearanceRatio;
  shapeFindIntervalAngle = o.shapeFindIntervalAngle;
  shapeFindMaxAngle = o.shapeFindMaxAngle;
  shapeAngleLimitCos = o.shapeAngleLimitCos;
  maxFlowingTime = o.maxFlowingTime;
  maxFirstFlowingLayerCount = o.maxFirstFlowingLayerCount;
  simplifyRootPart = o.simplifyRootPart;
  baseGeneration = o.baseGeneration;
  baseBoundaryOffsetUp = o.baseBoundaryOffsetUp;
  baseBoundaryOffsetDown = o.baseBoundaryOffsetDown;
  baseSampleType = o.baseSampleType;
  baseSampleRadius = o.baseSampleRadius;
  baseSampleInterval = o.baseSampleInterval;
  baseHeight = o.baseHeight;
  baseBuildMode = o.baseBuildMode;
  baseExtraOffset = o.baseExtraOffset;
  basePlatformX = o.basePlatformX;
  basePlatformY = o.basePlatformY;
  snapAnchorsToModel = o.snapAnchorsToModel;
  exportSupportPaths = o.exportSupportPaths;
  thinContactScaling = o.thinContactScaling;
  return *this;
}

void SupportGenerationParams::SetSupportWidthSmallestRatio(double v) { supportWidthSmallestRatio = Clamp(v, 0, 0.9); }

void SupportGenerationParams::SetSupportSmallestNarrowLength(double v) { supportSmallestNarrowLength = v < 0 ? 0 : v; }

void SupportGenerationParams::SetSupportSmallestBendAngle(double v) { supportSmallestBendAngle = Clamp(v, 45, 89.9); }

void SupportGenerationParams::SetSupportTopConnectToleranceRatio(double v) {
  supportTopConnectToleranceRatio = Clamp(v, 0, 1);
}

void SupportGenerationParams::SetSupportNarrowRegionFactor(double v) { supportNarrowRegionFactor = v < 0.1 ? 0.1 : v; }

void SupportGenerationParams::SetShapeFindIntervalAngle(double v) { shapeFindIntervalAngle = Clamp(v, 1, 45); }

void SupportGenerationParams::SetShapeFindMaxAngle(double v) { shapeFindMaxAngle = Clamp(v, 0, 45); }

void SupportGenerationParams::SetShapeAngleLimit(double degrees) {
  // The upper limit of 89.9 keeps the cosine above zero; 60 degrees is stored as 0.5.
  shapeAngleLimitCos = std::cos(Clamp(degrees, 0, 89.9) * kPi / 180.0);
}

void SupportGenerationParams::SetSimplifyRootPart(int32_t v) { simplifyRootPart = std::min(std::max(v, 0), 2); }

void SupportGenerationParams::AddWidthRatioLengthZone(double minLength, double maxLength, double radiusRatio) {
  if (minLength < maxLength) widthRatioLengthZones.push_back({minLength, maxLength, radiusRatio});
}

// Entries already in the list keep their values; only added ones start at 1.0.
void SupportGenerationParams::SizeBendRatioTable() { typeWidthRatios.resize(9, 1.0); }

void SupportGenerationParams::EnableBendRatioTable(bool on) {
  // Only the flag is cleared, so the angle rows survive and apply again once that table is
  // re-enabled.
  if (useBendAngleRatios) useBendAngleRatios = false;
  useTypeWidthRatios = on;
  SizeBendRatioTable();
}

void SupportGenerationParams::SetBendRatios(double a, double b, double c) {
  // The table has to be enabled first; otherwise the call changes nothing.
  if (!useTypeWidthRatios) return;
  a = Clamp(a, 0, 1);
  b = Clamp(b, 0, 1);
  c = Clamp(c, 0, 1);
  typeWidthRatios = {a, b, a, b, a, b, a, c, c};
}

void SupportGenerationParams::ResetBendRatios() {
  if (!useTypeWidthRatios) return;
  typeWidthRatios = {1.0, 0.85, 1.0, 0.85, 1.0, 0.85, 1.0, 0.75, 0.75};
}

double SupportGenerationParams::GetBendRatio(int32_t index) const {
  // The size test covers a flag set directly on the field while the list is still shorter than
  // nine.
  if (!useTypeWidthRatios || index < 0 || index > 8 || static_cast<std::size_t>(index) >= typeWidthRatios.size())
    return 1.0;
  return typeWidthRatios[static_cast<std::size_t>(index)];
}

void SupportGenerationParams::EnableAngleZones(bool on) {
  if (useTypeWidthRatios) useTypeWidthRatios = false;
  useBendAngleRatios = on;
}

void SupportGenerationParams::AddAngleZone(double minAngle, double maxAngle, double ratio) {
  // Trimming comes before the test: (-5, 20) is stored as (0, 20), while (90, 120) shrinks to (90,
  // 90) and is dropped.
  if (minAngle < 0) minAngle = 0;
  if (maxAngle > 90) maxAngle = 90;
  if (minAngle < maxAngle) bendAngleRatios.push_back({minAngle, maxAngle, ratio});
}

// Rows are half-open, so a tilt of exactly 10 gets 0.85, and 45 or more matches no row and gets
// 1.0. The enable flag stays as it was.
void SupportGenerationParams::ResetBendAngleTable() {
  bendAngleRatios.clear();
  AddAngleZone(0, 10, 1.0);
  AddAngleZone(10, 25, 0.85);
  AddAngleZone(25, 45, 0.7);
}

double SupportGenerationParams::GetAngleRatio(double angle) const {
  // Searching from the back lets a later row override an earlier one: with (20, 30, 0.5) added
  // after a reset, 22 degrees gives 0.5 instead of 0.85. The enable flag is not consulted here.
  for (auto it = bendAngleRatios.rbegin(); it != bendAngleRatios.rend(); ++it)
    if (it->minAngle <= angle && angle < it->maxAngle) return it->ratio;
  return 1.0;
}

void SupportGenerationParams::ResetWidthRatioZones() {
  widthRatioLengthZones.clear();
  // The rows are fixed from the tip length at this moment, so a later change of it needs another
  // call. A length of 1.0 gives 0.5 on [2.5, 5), 0.75 on [5, 10) and 1.0 on [10, 100); zero or
  // less leaves the table empty.
  const double t = supportTopLength;
  AddWidthRatioLengthZone(2.5 * t, 5 * t, 0.5);
  AddWidthRatioLengthZone(5 * t, 10 * t, 0.75);
  AddWidthRatioLengthZone(10 * t, 100 * t, 1.0);
}

double SupportGenerationParams::GetWidthRatio(double length) const {
  // Lengths below the first zone also fall through to 1.0: with the zones for a tip length of 1.0,
  // 2 gives 1.0 but 3 gives 0.5.
  for (auto it = widthRatioLengthZones.rbegin(); it != widthRatioLengthZones.rend(); ++it)
    if (it->minLength <= length && length < it->maxLength) return it->radiusRatio;
  return 1.0;
}

// The cap is applied once, so shortening the tip later does not lower the stored connect length.
void SupportGenerationParams::SetTopLengthLimit(double v) { supportTopConnectLength = std::min(supportTopLength, v); }

void SupportGenerationParams::SetPointRatioLimit(double v) { minClearanceRatio = Clamp(v, 0, 1); }

double SupportGenerationParams::GetShapeAngleLimit() const {
  // The absolute value folds a negative cosine back below 90 degrees, so -0.5 reads as 60. The
  // default 0.717 reads as about 44.2.
  return std::acos(std::fabs(shapeAngleLimitCos)) * 180.0 / kPi;
}
