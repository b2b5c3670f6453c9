// The parameter record of the support structure generator. Plain data with
// clamping setters; the generator copies the whole record and reads only its
// copy. Lengths are in the part's unit (millimetres), angles in degrees.
#pragma once

#include <cstdint>
#include <vector>

class SupportGenerationParams {
 public:
  // A row of the bend-angle table: width ratio for tilts in [minAngle, maxAngle).
  struct AngleZone {
    double minAngle = 0, maxAngle = 0, ratio = 1;
  };
  // A row of the length-zone table: radius ratio for lengths in [minLength, maxLength).
  struct LengthZone {
    double minLength = 0, maxLength = 0, radiusRatio = 1;
  };

  SupportGenerationParams() = default;
  SupportGenerationParams(const SupportGenerationParams&) = default;
  // Field by field, lists by value; assigning a record to itself keeps it.
  SupportGenerationParams& operator=(const SupportGenerationParams& o);

  // ---- Setters of the fields the support request feeds ----
  void SetInternal0(double v) { ldniVoxelSizeX = v; }
  void SetInternal1(double v) { ldniVoxelSizeY = v; }
  void SetInternal2(double v) { ldniVoxelSizeZ = v; }
  void SetPWFResolutionXY(double v) { pwfResolutionXY = v; }
  void SetPWFResolutionZ(double v) { pwfResolutionZ = v; }
  void SetSupportAwayDisFromWall(double v) { supportAwayDisFromWall = v; }
  void SetSupportWidth(double v) { supportWidth = v; }
  void SetSupportRemoveDeletedPoint(bool v) { supportRemoveDeletedPoint = v; }
  void SetSupportWidthSmallestRatio(double v);      // clamped to [0, 0.9]
  void SetSupportSmallestNarrowLength(double v);    // negative becomes 0
  void SetSupportSmallestBendAngle(double v);       // clamped to [45, 89.9]
  void SetSupportCriticalRetain(bool v) { supportCriticalRetain = v; }
  void SetSupportTopEnclosure(int32_t v) { supportTopEnclosure = v > 0 ? 1 : 0; }
  void SetSupportTopEnclosureRadius(double v) { supportTopEnclosureRadius = v; }
  void SetSupportTopLength(double v) { supportTopLength = v; }
  void SetSupportTopRatio(double v) { supportTopRatio = v; }
  void SetSupportTopCompensation(double v) { supportTopCompensation = v; }
  void SetSupportTopConnectToleranceRatio(double v);  // clamped to [0, 1]
  void SetSupportNarrowRegionDistanceThreshold(double v) { supportNarrowRegionDistanceThreshold = v; }
  void SetSupportNarrowRegionFactor(double v);        // below 0.1 becomes 0.1
  void SetSupportNarrowRegionMinimumWidth(double v) { supportNarrowRegionMinimumWidth = v; }
  void SetShapeFindIntervalAngle(double v);           // clamped to [1, 45]
  void SetShapeFindMaxAngle(double v);                // clamped to [0, 45]
  // Stores the cosine of the angle clamped to [0, 89.9] degrees.
  void SetShapeAngleLimit(double degrees);
  void SetMaxFlowingTime(int32_t v) { maxFlowingTime = v; }
  void SetMaxFirstFlowingLayerCount(int32_t v) { maxFirstFlowingLayerCount = v; }
  void SetSimplifyRootPart(int32_t v);                // clamped to 0..2
  void SetBaseGeneration(bool v) { baseGeneration = v; }
  void SetBaseBoundaryOffsetUp(double v) { baseBoundaryOffsetUp = v; }
  void SetBaseBoundaryOffsetDown(double v) { baseBoundaryOffsetDown = v; }
  void SetBaseSampleType(int32_t v) { baseSampleType = v > 0 ? 1 : 0; }
  void SetBaseSampleRadius(double v) { baseSampleRadius = v; }
  void SetBaseSampleInterval(double v) { baseSampleInterval = v; }
  void SetBaseHeight(double v) { baseHeight = v; }
  void SetSinglePartSupportWidthRatioLengthZoneUse(bool v) { useWidthRatioLengthZones = v; }
  // Appended only when minLength < maxLength.
  void AddWidthRatioLengthZone(double minLength, double maxLength, double radiusRatio);

  // ---- Fields the request does not feed ----
  // Per-type width ratios (`typeWidthRatios`); switching them on switches the
  // bend-angle table off and sizes the list to nine entries (new ones 1.0).
  void EnableBendRatioTable(bool on);
  void SizeBendRatioTable();
  bool IsBendRatioTableEnabled() const { return useTypeWidthRatios; }
  // Only while the per-type ratios are on: a, b, a, b, a, b, a, c, c (each clamped to [0, 1]).
  void SetBendRatios(double a, double b, double c);
  void ResetBendRatios();
  // 1.0 when the per-type ratios are off or the index is outside 0..8.
  double GetBendRatio(int32_t index) const;

  // The bend-angle table (`bendAngleRatios`); switching it on switches the per-type ratios off.
  void EnableAngleZones(bool on);
  bool AreAngleZonesEnabled() const { return useBendAngleRatios; }
  // minAngle raised to 0, maxAngle lowered to 90; appended only when then minAngle < maxAngle.
  void AddAngleZone(double minAngle, double maxAngle, double ratio);
  void ResetBendAngleTable();  // (0, 10, 1.0), (10, 25, 0.85), (25, 45, 0.7)
  void ClearAngleZones() { bendAngleRatios.clear(); }
  // The last matching row wins; 1.0 when none matches.
  double GetAngleRatio(double angle) const;

  // (2.5L, 5L, 0.5), (5L, 10L, 0.75), (10L, 100L, 1.0) with L the tip length.
  void ResetWidthRatioZones();
  void ClearWidthRatioZones() { widthRatioLengthZones.clear(); }
  double GetWidthRatio(double length) const;
  bool GetSinglePartSupportWidthRatioLengthZoneUse() const { return useWidthRatioLengthZones; }

  void SetThinTipScaling(bool v) { useTopRegionFloor = v; }
  bool GetThinTipScaling() const { return useTopRegionFloor; }
  void SetThinTipLowerBound(double v) { topRegionFloor = v; }
  double GetThinTipLowerBound() const { return topRegionFloor; }
  // The smaller of the stored tip length and the value.
  void SetTopLengthLimit(double v);
  void SetPointDistanceLimit(double v) { maxLandingDistance = v; }
  double GetPointDistanceLimit() const { return maxLandingDistance; }
  void SetPointRatioLimit(double v);  // clamped to [0, 1]
  double GetPointRatioLimit() const { return minClearanceRatio; }
  void SetBaseMode(int32_t v) { baseBuildMode = v < 0 ? 0 : v; }
  int32_t GetBaseMode() const { return baseBuildMode; }
  void SetBaseExtraOffset(double v) { baseExtraOffset = v < 0 ? 0 : v; }
  double GetBaseExtraOffset() const { return baseExtraOffset; }
  // Above 0: the base outline stays inside [0, x] x [0, y] of the platform.
  void SetBasePlatformLimit(double x, double y) {
    basePlatformX = x > 0 ? x : 0;
    basePlatformY = y > 0 ? y : 0;
  }
  void SetSwitchA(bool v) { snapAnchorsToModel = v; }
  void SetSwitchB(bool v) { exportSupportPaths = v; }
  bool GetSwitchB() const { return exportSupportPaths; }

  // ---- Read accessors ----
  double GetSupportAwayDisFromWall() const { return supportAwayDisFromWall; }
  double GetSupportWidth() const { return supportWidth; }
  int32_t GetSupportTopEnclosure() const { return supportTopEnclosure; }
  double GetSupportTopConnectToleranceRatio() const { return supportTopConnectToleranceRatio; }
  double GetShapeFindIntervalAngle() const { return shapeFindIntervalAngle; }
  double GetShapeFindMaxAngle() const { return shapeFindMaxAngle; }
  double GetShapeAngleLimitCos() const { return shapeAngleLimitCos; }
  // The angle back from the stored cosine: acos(|cos|) in degrees.
  double GetShapeAngleLimit() const;
  int32_t GetMaxFlowingTime() const { return maxFlowingTime; }
  int32_t GetSimplifyRootPart() const { return simplifyRootPart; }
  double GetBaseHeight() const { return baseHeight; }
  int32_t GetBaseSampleType() const { return baseSampleType; }
  bool GetBaseGeneration() const { return baseGeneration; }
  bool GetSupportRemoveDeletedPoint() const { return supportRemoveDeletedPoint; }
  double GetSupportNarrowRegionDistanceThreshold() const { return supportNarrowRegionDistanceThreshold; }
  double GetSupportNarrowRegionFactor() const { return supportNarrowRegionFactor; }
  double GetSupportNarrowRegionMinimumWidth() const { return supportNarrowRegionMinimumWidth; }
  double GetLdniVoxelSizeX() const { return ldniVoxelSizeX; }
  double GetLdniVoxelSizeY() const { return ldniVoxelSizeY; }
  double GetLdniVoxelSizeZ() const { return ldniVoxelSizeZ; }
  double GetSupportSmallestBendAngle() const { return supportSmallestBendAngle; }
  double GetSupportWidthSmallestRatio() const { return supportWidthSmallestRatio; }

  // ---- Fields, in declaration order ----
  double ldniVoxelSizeX = 0.075;
  double ldniVoxelSizeY = 0.075;
  double ldniVoxelSizeZ = 0.05;
  double pwfResolutionXY = 5.0;
  double pwfResolutionZ = 5.0;
  bool useTypeWidthRatios = false;
  std::vector<double> typeWidthRatios;
  bool useBendAngleRatios = false;
  std::vector<AngleZone> bendAngleRatios;
  bool useWidthRatioLengthZones = false;
  std::vector<LengthZone> widthRatioLengthZones;
  double supportAwayDisFromWall = 0.5;
  double supportWidth = 0.45;
  bool supportRemoveDeletedPoint = true;
  double supportWidthSmallestRatio = 0.2;
  double supportSmallestNarrowLength = 1.0;
  double supportSmallestBendAngle = 45.0;
  bool supportCriticalRetain = true;
  int32_t supportTopEnclosure = 0;
  double supportTopEnclosureRadius = 0.145;
  double supportTopLength = 1.0;
  bool useTopRegionFloor = false;
  double topRegionFloor = 0.0;
  double supportTopRatio = 0.3;
  double supportTopCompensation = 0.2;
  double supportTopConnectToleranceRatio = 0.675;
  double supportTopConnectLength = 0.3;
  double supportNarrowRegionDistanceThreshold = 0.4;
  double supportNarrowRegionFactor = 0.5;
  double supportNarrowRegionMinimumWidth = 0.0;
  double maxLandingDistance = 30.0;
  double minClearanceRatio = 0.5;
  double shapeFindIntervalAngle = 5.0;
  double shapeFindMaxAngle = 15.0;
  double shapeAngleLimitCos = 0.717;
  int32_t maxFlowingTime = 3;
  int32_t maxFirstFlowingLayerCount = 1;
  int32_t simplifyRootPart = 1;
  bool baseGeneration = true;
  double baseBoundaryOffsetUp = 1.0;
  double baseBoundaryOffsetDown = 0.5;
  int32_t baseSampleType = 0;
  double baseSampleRadius = 1.0;
  double baseSampleInterval = 6.0;
  double baseHeight = 1.5;
  int32_t baseBuildMode = 1;
  double baseExtraOffset = 0.0;
  double basePlatformX = 0, basePlatformY = 0;  // 0: no limit
  bool snapAnchorsToModel = false;
  bool exportSupportPaths = false;
  // Non-zero: the thin-contact probe scales each support's radius where the
  // part is thin above its contact. No request key sets it.
  int32_t thinContactScaling = 0;
};
