#include "tools/support/ops/mesh_support.h"

MeshSupport::MeshSupport(std::shared_ptr<params::support::MeshScaffoldSupportParams> record)
    : supportParams(std::move(record)) {
  CopyScaffoldParamsToSettings();
}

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

void MeshSupport::CopyScaffoldParamsToSettings() {
  if (supportParams && supportParams->meshArea) CopyAreaParamsToSupportArea(*supportParams->meshArea, supportArea);
}
