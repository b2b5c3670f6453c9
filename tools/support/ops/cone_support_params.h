#pragma once
// The cone support requests of the support tool (AddConeSupportDto,
// AddConeSupportByPointDto) and the support deletion request
// (DelSupportByIndexsDto): their records, readers, and the anchor and bridge
// settings filled from them. No step of the support run uses them.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/part_info.h"
#include "preCommon.pb.h"

// Name (message field without its "anchor"/"bridge" prefix), type in the
// record (as in the message), type in the settings, settings default.
#define RESIN_ANCHOR_FIELDS(X) \
  X(ExtraRecoatingPointDistance, double, double, 25.0) \
  X(ExtraRecoatingPointHeightLimit, double, double, -1.0) \
  X(GenerateContourAnchorPointFirst, bool, bool, true) \
  X(MinimalAnchorPointDistance, double, double, 1.0) \
  X(NoSupportOffset, std::uint32_t, double, 4.0) \
  X(NoSupportOffsetDepth, std::uint32_t, double, 1.0) \
  X(RadiusOfMassCenter, double, double, 3.0) \
  X(SaveAnchorPoints, bool, bool, false) \
  X(SelfSupportWidth, double, double, 1.25) \
  X(SnapAnchorPointToBoundary, bool, bool, true) \
  X(SnapDistanceToBoundary, double, double, 0.5) \
  X(SupportContourWidth, double, double, -1.0) \
  X(SupportCornerWidth, double, double, 2.5) \
  X(SupportWidth, double, double, 2.0) \
  X(ThinWalFixlValue, double, double, -1.0) \
  X(ThinWallDownFaceAngle, double, double, 30.0) \
  X(ThinWallExpand, double, double, 1.0) \
  X(ThinWallOffset, double, double, 1.0) \
  X(ThinWallPointInterval, double, double, 7.0) \
  X(ThinWallThickness, double, double, 4.0)

#define RESIN_BRIDGE_FIELDS(X) \
  X(AddBaseTruss, bool, bool, true) \
  X(BaseBoundaryOffsetDown, double, double, 0.5) \
  X(BaseBoundaryOffsetUp, double, double, 1.0) \
  X(BaseHeight, double, double, 1.5) \
  X(BasePillarMergeThreshold, std::uint32_t, double, 0.7) \
  X(BaseSampleInterval, double, double, 6.0) \
  X(BaseSampleRadius, double, double, 1.0) \
  X(BaseSampleType, std::uint32_t, int, 0) \
  X(BaseSolidifySample, bool, bool, true) \
  X(BaseTrussHeight, double, double, 1.0) \
  X(BaseTrussInfillType, std::uint32_t, int, 0) \
  X(BaseTrussWidthRatio, std::uint32_t, double, 0.2) \
  X(CheckForHalfCrossTip, bool, bool, true) \
  X(ContactPointWidthRatio, double, double, -1.0) \
  X(CrossTipRatio, double, double, 0.0001) \
  X(CrossTipWithCylinderTrunk, bool, bool, false) \
  X(CrossWidth, double, double, 0.2) \
  X(ExpansionHeight, double, double, 0.0) \
  X(ExpansionHeightRatio, double, double, -1.0) \
  X(FilterMaxUpZDiffAngle, double, double, -1.0) \
  X(FilterMinRadius, double, double, -1.0) \
  X(FilterMinStraightHeight, double, double, -1.0) \
  X(FilterPart2MinLen, double, double, -1.0) \
  X(ForceHalfCrossTip, bool, bool, true) \
  X(GenBaseBoard, bool, bool, false) \
  X(LeastPenetrationHeight, std::uint32_t, int, 1) \
  X(LongestPointOffset, double, double, 3.0) \
  X(LongestTruss, double, double, 15.0) \
  X(NumberScanningDirections, std::uint32_t, int, 8) \
  X(PillarHalfWidth, double, double, 0.6) \
  X(PillarTopHeight, double, double, 0.5) \
  X(PillarTopRatio, double, double, 0.4) \
  X(SeparateBaseTruss, bool, bool, false) \
  X(SeparatedBaseTrussLength, double, double, -1.0) \
  X(SlantTrussAngle, double, double, 45.0) \
  X(SlantTrussAtMostConnectNum, double, int, 3) \
  X(SlantTrussRadius, double, double, 0.6) \
  X(SlantTrussXYLeastDistance, double, double, 20.0) \
  X(SlantTrussZLeastDistance, double, double, 5.0) \
  X(SlantTrussZMax, double, double, 20.0) \
  X(SlantTrussZMin, double, double, 0.0) \
  X(SupportMeshMerge, bool, bool, false) \
  X(TrussThicknessRatio, double, double, 0.6) \
  X(TrussZInterval, double, double, 12.5) \
  X(UseBridge, bool, bool, false) \
  X(UseCylinderPillar, bool, bool, false) \
  X(UseSlantTruss, bool, bool, false) \
  X(VerticalFirst, bool, bool, true) \
  X(ZCompensation, double, double, 0.5) \
  X(ZCompensationForSingleZPointRegion, double, double, 2.0)

namespace params {
namespace support {

struct AnchorParams {
#define X(name, recordType, settingsType, settingsDefault) recordType name = 0;
  RESIN_ANCHOR_FIELDS(X)
#undef X
};

struct BridgeParams {
#define X(name, recordType, settingsType, settingsDefault) recordType name = 0;
  RESIN_BRIDGE_FIELDS(X)
#undef X
};

struct ConeSupportParams {
  bool useGPU = false;
  bool anchorOneSupport = false;
  std::array<double, 3> platformSize{0, 0, 0};
  std::array<double, 3> voxelSize{0, 0, 0};
  std::shared_ptr<AnchorParams> anchorParams;
  std::shared_ptr<BridgeParams> bridgeParams;
  std::vector<std::shared_ptr<params::PartInfo>> partInfoList;
};

struct ConeSupportByPointParams {
  bool useGPU = false;
  bool anchorOneSupport = false;
  std::array<double, 3> platformSize{0, 0, 0};
  std::array<double, 3> voxelSize{0, 0, 0};
  std::array<double, 3> resolution{0, 0, 0};
  double thinkness = 0;
  std::shared_ptr<AnchorParams> anchorParams;
  std::shared_ptr<BridgeParams> bridgeParams;
  std::vector<std::shared_ptr<params::PartInfo>> partInfoList;
};

}  // namespace support
}  // namespace params

// Settings of anchor point generation; one getter and one setter per member,
// storing the value unchanged.
class AnchorSettings {
 public:
#define X(name, recordType, settingsType, settingsDefault) \
  settingsType Get##name() const { return name##_; }        \
  void Set##name(settingsType v) { name##_ = v; }
  RESIN_ANCHOR_FIELDS(X)
#undef X

 private:
#define X(name, recordType, settingsType, settingsDefault) settingsType name##_ = settingsDefault;
  RESIN_ANCHOR_FIELDS(X)
#undef X
};

// Settings of bridge (truss) support generation, as AnchorSettings.
class BridgeSettings {
 public:
#define X(name, recordType, settingsType, settingsDefault) \
  settingsType Get##name() const { return name##_; }        \
  void Set##name(settingsType v) { name##_ = v; }
  RESIN_BRIDGE_FIELDS(X)
#undef X

 private:
#define X(name, recordType, settingsType, settingsDefault) settingsType name##_ = settingsDefault;
  RESIN_BRIDGE_FIELDS(X)
#undef X
};

// "--p" readers: false when params holds another message or does not parse,
// or when a part fails ConvertPartInfo (the parts before it stay). Every field
// is copied unchecked.
bool LoadConeSupportParamsFromProto(params::support::ConeSupportParams& record, const PreCommon& request);
bool LoadConeSupportByPointParamsFromProto(params::support::ConeSupportByPointParams& record,
                                           const PreCommon& request);
bool LoadDelSupportPartsFromProto(std::vector<std::shared_ptr<params::PartInfo>>& parts, const PreCommon& request);

// "--args" readers: only "partInfoList" of an object `params`; always true,
// the JSON library's errors pass.
bool LoadConeSupportParamsFromJson(params::support::ConeSupportParams& record, const nlohmann::json& params);
bool LoadConeSupportByPointParamsFromJson(params::support::ConeSupportByPointParams& record,
                                          const nlohmann::json& params);
bool LoadDelSupportPartsFromJson(std::vector<std::shared_ptr<params::PartInfo>>& parts, const nlohmann::json& params);

// Fills both settings from the record's anchorParams and bridgeParams (both
// required): unsigned counts to double or int, the connect count truncated.
void CopyConeParamsToSettings(const params::support::ConeSupportParams& record,
                              const std::shared_ptr<AnchorSettings>& anchor,
                              const std::shared_ptr<BridgeSettings>& bridge);
