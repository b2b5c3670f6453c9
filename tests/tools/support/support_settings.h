// The support settings that the tool tests and the support benchmark send, with
// the values of the demo's request and every setting the generator checks.
#pragma once

#include <nlohmann/json.hpp>

namespace support_settings {

// Parses the text anew on each call, so a caller can change its copy without affecting others. The
// list of parts is absent and must be added: Request() does that and lowers meshAreaParallelTimes
// from 16 to 4, and a test's own changes are merged over the result last. A syntax slip in the
// text shows up only at run time, as a parse exception. The rod tests also read scaffoldBaseHeight
// back to judge the feet: with 1.5 and a tolerance of 0.1, a foot at or below 1.6 counts as
// standing on the base.
inline nlohmann::json Standard() {
  return nlohmann::json::parse(R"({
    "platformSizeX": 120, "platformSizeY": 68, "platformSizeZ": 150,
    "voxelSizeX": 0.1, "voxelSizeY": 0.1, "voxelSizeZ": 0.05,
    "meshAreaBoundaryOffset": 0.9, "meshAreaBoundarySupportSpacing": 2.0,
    "meshAreaCriticalAngle": 60, "meshAreaEnhancedAngle": 70,
    "meshAreaEnhancedAreaFilterSpacing": 0.15, "meshAreaInternalSupportSpacing": 3.0,
    "meshAreaMinimumLowestPointSpacing": 0.5, "meshAreaSupportResolution": 0.068,
    "meshAreabHangingEdge": true, "meshAreabLocalLowestPoint": true, "meshAreabLocalLowerPointFace": true,
    "meshAreaMinAuxiliarySurfaceArea": 2.0, "meshAreaParallelTimes": 16,
    "meshAreaLayerThickness": 0.05, "meshAreaLayerCount": 1,
    "scaffoldBaseBoundaryOffsetDown": 0.5, "scaffoldBaseBoundaryOffsetUp": 1.0, "scaffoldBaseHeight": 1.5,
    "scaffoldBaseSampleInterval": 6.0, "scaffoldBaseSampleRadius": 1.0,
    "scaffoldPWFResolutionXY": 2, "scaffoldPWFResolutionZ": 1,
    "scaffoldShapeFindIntervalAngle": 5, "scaffoldShapeFindMaxAngle": 30,
    "scaffoldSupportSmallestBendAngle": 60, "scaffoldSupportTopLength": 0.5, "scaffoldSupportTopRatio": 0.4,
    "scaffoldSupportWidth": 0.3, "scaffoldSupportWidthSmallestRatio": 0.5, "scaffoldBaseGeneration": true,
    "scaffoldSupportAwayDisFromWall": 0.3, "scaffoldSupportNarrowRegionFactor": 1.0,
    "scaffoldSupportNarrowRegionDistanceThreshold": 1.0, "scaffoldSupportNarrowRegionMininumWidth": 0.15,
    "scaffoldShapeAngleLimit": 60, "scaffoldSupportTopConnectToleranceRatio": 0.675,
    "scaffoldSupportSmallestNarrowLength": 1.0, "scaffoldMaxFlowingTime": 3,
    "scaffoldMaxFirstFlowingLayerCount": 1, "shellType": 0})");
}

}  // namespace support_settings
