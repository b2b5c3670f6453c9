#pragma once
// Parameter records of the support tool and their two intake forms: the
// MeshScaffoldSupportDto message ("--p") and its JSON form ("--args", keys
// named as the message's fields).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/part_info.h"
#include "preCommon.pb.h"

namespace params {
namespace support {

// Limits of the start-up checks (mm, counts). Spacings and resolutions are
// measured against the platform they could fill.
constexpr double kMaxSupportWidth = 10.0;
constexpr double kMaxSupportLength = 50.0;
constexpr double kMaxPlatformSize = 2000.0;
constexpr double kMaxParallelTimes = 64;
constexpr double kMaxAreaLayerCount = 1000;
constexpr double kMaxFlowingTime = 2147483647;  // the path search is bounded by the lattice's layers
constexpr double kMaxFirstFlowingLayers = 1000;
// A downward region of a lifted part is held only when tips stand close
// enough: wider spacings, or a boundary row drawn further in, thin a plate of
// hundreds of mm² to a handful of tips (mm).
constexpr double kMaxTipSpacing = 10.0;
constexpr double kMaxBoundaryOffset = 5.0;
constexpr double kMaxSupportPoints = 1e6;    // platform area / spacing^2
constexpr double kMaxSurfaceSamples = 4e6;   // platform area / resolution^2
constexpr double kMaxVoxelColumns = 64e6;
constexpr double kMaxVoxelLayers = 1e5;
constexpr double kMaxPathGridNodes = 64.0 * 1024 * 1024;
constexpr double kMaxArcSegments = 10000;
constexpr double kMaxHoleResolution = 100000;  // the shell generator's own limit

// Settings of the support area analysis (the message's "meshArea" fields).
struct MeshArea {
  bool bHangingEdge = false;
  bool bLocalLowestPoint = false;
  bool bLocalLowerPointFace = false;
  double CriticalAngle = 0;
  double InternalSupportSpacing = 0;
  double BoundarySupportSpacing = 0;
  double BoundaryOffset = 0;
  double EnhancedAreaFilterSpacing = 0;
  double MinimumLowestPointSpacing = 0;
  double SupportResolution = 0;
  bool bLowestPointEnhancement = false;
  double LowestPointEnhancementHeight = 0;
  double LowestPointEnhancementSpacing = 0;
  double EnhancedAngle = 0;
  std::uint32_t ParallelTimes = 0;
  double MinAuxiliarySurfaceArea = 0;
  double LayerThickness = 0;
  double LayerCount = 0;  // a double, as in the message
  bool KdtreeIntersect = false;
};

struct WidthRatioZone {
  double minLength = 0;
  double maxLength = 0;
  double radiusRatio = 0;
};

// Settings of the support structure and its base (the "scaffold" fields).
// Spellings follow the message.
struct ScaffoldParam {
  double BaseBoundaryOffsetDown = 0;
  double BaseBoundaryOffsetUp = 0;
  double BaseHeight = 0;
  double BaseSampleInterval = 0;
  double BaseSampleRadius = 0;
  std::uint32_t BaseSampleType = 0;
  bool BaseGeneration = false;
  double BaseExpand = 0;  // kept only; no step reads it
  std::uint32_t MaxFirstFlowingLayerCount = 0;
  std::uint32_t MaxFlowingTime = 0;
  double PWFResolutionXY = 0;
  double PWFResolutionZ = 0;
  double ShapeFindIntervalAngle = 0;
  double ShapeFindMaxAngle = 0;
  std::uint32_t SimplifyRootPart = 0;
  bool SupportRemoveDeletedPoint = false;
  double SupportTopCompensation = 0;
  double SupportTopConnectToleranceRatio = 0;
  std::uint32_t SupportTopEnclosure = 0;
  double SupportTopEnclosureRaidus = 0;
  double SupportTopLength = 0;
  double SupportTopRatio = 0;
  double SupportWidth = 0;
  double SupportWidthSmallestRatio = 0;
  double SupportSmallestNarrowLength = 0;
  bool SupportCriticalRatain = false;
  double SupportSmallestBendAngle = 0;
  bool SinglePartSupportWidthRatioLengthZoneUse = false;
  std::vector<WidthRatioZone> widthRatioZones;  // in message order, unfiltered
  double SupportAwayDisFromWall = 0.5;
  double SupportNarrowRegionFactor = 1.0;
  double SupportNarrowRegionDistanceThreshold = 1.0;
  double SupportNarrowRegionMininumWidth = 0.15;
  double ShapeAngleLimit = 60.0;  // degrees
  // Largest share of anchor points that may get no support before the run
  // fails; only the optional "scaffoldMaxFailedAnchorShare" field changes it.
  double MaxFailedAnchorShare = 0.05;
  // Grid cell of the generator; no request field sets them.
  double cellSizeX = 0.1;
  double cellSizeY = 0.1;
  double cellSizeZ = 0.05;
};

}  // namespace support

namespace shells {

struct ShapeParams {
  virtual ~ShapeParams() = default;
};

struct ArchParams : ShapeParams {
  int segments = 20;
  double arcDistToTop = 2.0;
  double arcDistToBottom = 0.0;
  double arcDistToLeftEdge = 2.0;
  double arcDistToRightEdge = 2.0;
};

struct HoleParams : ShapeParams {
  double holeRadius = 5.0;
  int holeResolution = 16;
  double holeMinDistanceBetweenHoles = 1.01;
  double holeMinDistanceFromEdge = 1.01;
};

struct ShellsParameter {
  int shellType = 0;  // 0 arc shell, 1 hole shell
  std::shared_ptr<ShapeParams> shape;  // ArchParams for type 0, HoleParams for type 1
  double shell_thickness = 1.0;
  double distance_side_model_to_shell = 1.0;
  double distance_top_model_to_shell = 1.0;
  double distance_base_board_extends = 1.5;  // logged only
  // The request carried the settings object of its type ("arcShell" for 0,
  // "holeShell" for 1); without it every shell value reads 0.
  bool shapeGiven = false;
};

}  // namespace shells

namespace support {

struct MeshScaffoldSupportParams {
  bool useGPU = false;
  bool anchorOneSupport = false;
  bool generateBase = false;
  bool rebuild = false;
  std::array<double, 3> platformSize{0, 0, 0};
  std::array<double, 3> voxelSize{0, 0, 0};
  std::uint32_t shellType = 0;
  std::shared_ptr<MeshArea> meshArea;
  std::shared_ptr<ScaffoldParam> scaffoldParam;
  std::shared_ptr<shells::ShellsParameter> shellsParameter;
  std::vector<std::shared_ptr<params::PartInfo>> partInfoList;
};

}  // namespace support
}  // namespace params

// "--p": unpacks the MeshScaffoldSupportDto in request.params into the record.
// False when params holds another message or does not parse, when a part
// fails ConvertPartInfo (the parts before it stay), or for a shellType other
// than 0 or 1 (everything else already filled).
bool LoadSupportParamsFromProto(params::support::MeshScaffoldSupportParams& record, const PreCommon& request);

// "--args": the whole record from the JSON "params" object, keys named as the
// message's fields ("arcShell", "holeShell" and each zone of
// "scaffoldSinglePartSupportWidthRatioLengthZone" are objects, "partInfoList"
// an array of part objects). A missing scalar reads as 0 or false, as an
// omitted proto3 field does; the area, scaffold and shell records are created
// only when at least one of their keys is present, so that start-up can refuse
// a request without them. A non-object `params` leaves the record untouched.
// Mistyped values throw the JSON library's errors; a shellType other than 0 or
// 1 throws std::runtime_error(kParamsUnpackFailedText), as the "--p" form fails.
// Returns true.
bool LoadSupportParamsFromJson(params::support::MeshScaffoldSupportParams& record, const nlohmann::json& params);

// Checks what later steps divide by, loop over or allocate from. Empty when
// the record can run; otherwise the name of the first offending field (its
// message name) and why. The voxel size is checked apart (error -604).
std::string FindIllegalSupportParam(const params::support::MeshScaffoldSupportParams& record);

// True when every voxel size component is finite and above 0.
bool IsUsableVoxelSize(const std::array<double, 3>& voxelSize);

// A flat JSON array of 16 numbers as four rows of four floats (element i to
// row i / 4, column i % 4); booleans count as 1 or 0. Other elements throw the
// library's type error 302. Not used by the support run.
params::MatrixRowsF ReadMatrix4RowsFromJson(const nlohmann::json& value);
