/*
 * Moves the values of a mesh support request into the two objects that hold the settings, a
 * SupportArea and a SupportGenerationParams. MeshSupport does this once in its constructor, with
 * the whole scaffold record, for its own members. CopyScaffoldParamsToTargets does it for objects
 * the caller supplies, but copies only the leading scaffold rows and keeps the area's own k-d tree
 * flag. Both routes share the same helpers, so a change in a helper reaches both.
 */
#include "tools/support/ops/mesh_support.h"

MeshSupport::MeshSupport(std::shared_ptr<params::support::MeshScaffoldSupportParams> record)
    : supportParams(std::move(record)) {
  // The copy reads the member supportParams, since the constructor's argument has been moved from
  // by now. A null record is accepted and leaves both settings objects as constructed.
  CopyScaffoldParamsToSettings();
}

// Overwrites every listed setting of the target, whatever it held before. A caller that wants to
// keep one must save it first and set it again afterwards, as CopyScaffoldParamsToTargets does.
void CopyAreaParamsToSupportArea(const params::support::MeshArea& area, printing::SupportArea& target) {
  target.SetHangingEdge(area.bHangingEdge);
  target.SetLocalLowestPoint(area.bLocalLowestPoint);
  target.SetLocalLowerPointFace(area.bLocalLowerPointFace);
  target.SetCriticalAngle(area.CriticalAngle);
  target.SetInternalSupportSpacing(area.InternalSupportSpacing);
  target.SetBoundarySupportSpacing(area.BoundarySupportSpacing);
  target.SetBoundaryOffset(area.BoundaryOffset);
  target.SetEnhancedAreaFilterSpacing(area.EnhancedAreaFilterSpacing);
  target.SetMinimumLowestPointSpacing(area.MinimumLowestPointSpacing);
  target.SetSupportResolution(area.SupportResolution);
  target.SetMinAuxiliarySurfaceArea(area.MinAuxiliarySurfaceArea);
  // Counts beyond int's range stay at the largest int instead of wrapping.
  target.SetParallelTimes(area.ParallelTimes > 0x7fffffffu ? 0x7fffffff : static_cast<int>(area.ParallelTimes));
  target.SetLayerThickness(area.LayerThickness);
  target.SetLayerCount(area.LayerCount);
  target.SetLowestPointEnhancement(area.bLowestPointEnhancement);
  target.SetLowestPointEnhancementHeight(area.LowestPointEnhancementHeight);
  target.SetLowestPointEnhancementSpacing(area.LowestPointEnhancementSpacing);
  target.SetEnhancedAngle(area.EnhancedAngle);
  target.SetKdtreeIntersect(area.KdtreeIntersect);
}

namespace {

// Unsigned counts of the message as the signed 32-bit values the setters take.
int32_t AsInt32(std::uint32_t v) { return static_cast<int32_t>(v); }

// Scaffold rows down to SupportWidthSmallestRatio, in table order.
void CopyLeadingScaffoldRows(const params::support::ScaffoldParam& s, SupportGenerationParams& g) {
  // A row added here reaches both copy routes; one added in CopyScaffoldParamsToGeneration reaches
  // only the full copy.
  g.SetBaseBoundaryOffsetDown(s.BaseBoundaryOffsetDown);
  g.SetBaseBoundaryOffsetUp(s.BaseBoundaryOffsetUp);
  g.SetBaseHeight(s.BaseHeight);
  g.SetBaseSampleInterval(s.BaseSampleInterval);
  g.SetBaseSampleRadius(s.BaseSampleRadius);
  // AsInt32 has no upper cap, so 4294967295 arrives as -1; the two capped counts below are treated
  // differently.
  g.SetBaseSampleType(AsInt32(s.BaseSampleType));
  // Counts above int's range would turn negative; they stay at its largest value.
  g.SetMaxFirstFlowingLayerCount(s.MaxFirstFlowingLayerCount > 0x7fffffffu ? 0x7fffffff
                                                                           : AsInt32(s.MaxFirstFlowingLayerCount));
  // Capped like the layer count: 3000000000 becomes 2147483647.
  g.SetMaxFlowingTime(s.MaxFlowingTime > 0x7fffffffu ? 0x7fffffff : AsInt32(s.MaxFlowingTime));
  g.SetPWFResolutionXY(s.PWFResolutionXY);
  g.SetPWFResolutionZ(s.PWFResolutionZ);
  g.SetSimplifyRootPart(AsInt32(s.SimplifyRootPart));
  // Some record members are spelled differently from their setters, here SupportCriticalRatain and
  // SetSupportCriticalRetain, so search for both when tracing a value.
  g.SetSupportCriticalRetain(s.SupportCriticalRatain);
  g.SetSupportSmallestBendAngle(s.SupportSmallestBendAngle);
  g.SetSupportSmallestNarrowLength(s.SupportSmallestNarrowLength);
  g.SetSupportTopCompensation(s.SupportTopCompensation);
  g.SetSupportTopEnclosure(AsInt32(s.SupportTopEnclosure));
  g.SetSupportTopEnclosureRadius(s.SupportTopEnclosureRaidus);
  g.SetSupportTopLength(s.SupportTopLength);
  g.SetSupportTopRatio(s.SupportTopRatio);
  g.SetSupportWidth(s.SupportWidth);
  g.SetSupportWidthSmallestRatio(s.SupportWidthSmallestRatio);
}

}  // namespace

void CopyScaffoldParamsToGeneration(const params::support::ScaffoldParam& s, SupportGenerationParams& g) {
  CopyLeadingScaffoldRows(s, g);
  g.SetSupportTopConnectToleranceRatio(s.SupportTopConnectToleranceRatio);
  g.SetShapeFindIntervalAngle(s.ShapeFindIntervalAngle);
  g.SetShapeFindMaxAngle(s.ShapeFindMaxAngle);
  g.SetSupportRemoveDeletedPoint(s.SupportRemoveDeletedPoint);
  g.SetBaseGeneration(s.BaseGeneration);
  // The three cell sizes go into numbered slots in x, y, z order; swapping two lines would swap
  // axes without a compile error.
  g.SetInternal0(s.cellSizeX);
  g.SetInternal1(s.cellSizeY);
  g.SetInternal2(s.cellSizeZ);
  g.SetSinglePartSupportWidthRatioLengthZoneUse(s.SinglePartSupportWidthRatioLengthZoneUse);
  // Zones are handed over one at a time in list order; with an empty list no call is made.
  for (const auto& zone : s.widthRatioZones) g.AddWidthRatioLengthZone(zone.minLength, zone.maxLength, zone.radiusRatio);
  g.SetSupportAwayDisFromWall(s.SupportAwayDisFromWall);
  g.SetSupportNarrowRegionFactor(s.SupportNarrowRegionFactor);
  g.SetSupportNarrowRegionDistanceThreshold(s.SupportNarrowRegionDistanceThreshold);
  g.SetSupportNarrowRegionMinimumWidth(s.SupportNarrowRegionMininumWidth);
  g.SetShapeAngleLimit(s.ShapeAngleLimit);
}

void CopyScaffoldParamsToTargets(const params::support::MeshScaffoldSupportParams& record,
                                 printing::SupportArea& area, SupportGenerationParams& generation) {
  if (record.meshArea) {
    // The flag has to be read before the copy, which overwrites it. With true in the target and
    // false in the record, the copy writes false and the last call puts true back.
    const bool kdtree = area.GetKdtreeIntersect();
    CopyAreaParamsToSupportArea(*record.meshArea, area);
    area.SetKdtreeIntersect(kdtree);
  }
  // Cell sizes, width ratio zones and the other later rows are not copied here, so `generation`
  // keeps its own values for them. The platform limit is not set on this route either.
  if (record.scaffoldParam) CopyLeadingScaffoldRows(*record.scaffoldParam, generation);
}

void MeshSupport::CopyScaffoldParamsToSettings() {
  if (!supportParams) return;
  // The area and scaffold records are each optional; a null one leaves its settings at their
  // constructed values.
  if (supportParams->meshArea) CopyAreaParamsToSupportArea(*supportParams->meshArea, supportArea);
  if (supportParams->scaffoldParam) CopyScaffoldParamsToGeneration(*supportParams->scaffoldParam, generationParams);
  // This runs even when both records are null, so the platform limit depends only on there being a
  // request record.
  generationParams.SetBasePlatformLimit(supportParams->platformSize[0], supportParams->platformSize[1]);
}
