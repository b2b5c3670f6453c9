/*
 * Fills a MeshScaffoldSupportParams record from a request, given either as a protobuf message or
 * as a JSON object, and then tests whether the record can be run. The two loaders share tables
 * that tie a field name to a record member, and both hand their shell values to MakeShellRecords.
 * The loaders convert rather than judge: an omitted number arrives as 0, and range limits are left
 * to FindIllegalSupportParam. That function therefore belongs after a loader and before any use of
 * the values. Its tests build on each other, from missing records through the platform size to
 * limits derived from it, so their order matters.
 */
#include "tools/support/ops/support_params.h"

#include <cmath>
#include <stdexcept>
#include <variant>

#include <google/protobuf/descriptor.h>

#include "framework/common_param.h"
#include "framework/json_number.h"
#include "framework/request_fields.h"
#include "framework/request_reader.h"
#include "framework/tool_logger.h"
#include "meshScaffoldSupportDto.pb.h"

namespace {

using params::support::MeshArea;
using params::support::MeshScaffoldSupportParams;
using params::support::ScaffoldParam;
using nlohmann::json;

// One scalar field of the message and the record member it fills. Both intake
// forms walk the same tables, so they cannot disagree on a name or a type.
template <typename Record>
struct ScalarField {
  // Serves as the protobuf field name, the JSON key and the name shown in error texts, so it has
  // to match the request format letter for letter.
  const char* name;
  // The alternative held follows from the type of the member named in the table row, and the
  // visitors below pick the matching reader from it. A member of any other type does not compile
  // here until an alternative and a reader for it are added.
  std::variant<double Record::*, bool Record::*, std::uint32_t Record::*> member;
};

// A row added here is enough for both loaders and for the finite-number check, but range limits
// are listed separately in FindIllegalSupportParam. The row order decides which of several
// non-finite values is reported.
const ScalarField<MeshArea> kAreaFields[] = {
    {"meshAreabHangingEdge", &MeshArea::bHangingEdge},
    {"meshAreabLocalLowestPoint", &MeshArea::bLocalLowestPoint},
    {"meshAreabLocalLowerPointFace", &MeshArea::bLocalLowerPointFace},
    {"meshAreaCriticalAngle", &MeshArea::CriticalAngle},
    {"meshAreaInternalSupportSpacing", &MeshArea::InternalSupportSpacing},
    {"meshAreaBoundarySupportSpacing", &MeshArea::BoundarySupportSpacing},
    {"meshAreaBoundaryOffset", &MeshArea::BoundaryOffset},
    {"meshAreaEnhancedAreaFilterSpacing", &MeshArea::EnhancedAreaFilterSpacing},
    {"meshAreaMinimumLowestPointSpacing", &MeshArea::MinimumLowestPointSpacing},
    {"meshAreaSupportResolution", &MeshArea::SupportResolution},
    {"meshAreabLowestPointEnhancement", &MeshArea::bLowestPointEnhancement},
    {"meshAreaLowestPointEnhancementHeight", &MeshArea::LowestPointEnhancementHeight},
    {"meshAreaLowestPointEnhancementSpacing", &MeshArea::LowestPointEnhancementSpacing},
    {"meshAreaEnhancedAngle", &MeshArea::EnhancedAngle},
    {"meshAreaParallelTimes", &MeshArea::ParallelTimes},
    {"meshAreaMinAuxiliarySurfaceArea", &MeshArea::MinAuxiliarySurfaceArea},
    {"meshAreaLayerThickness", &MeshArea::LayerThickness},
    {"meshAreaLayerCount", &MeshArea::LayerCount},
    {"meshAreaKdtreeIntersect", &MeshArea::KdtreeIntersect},
};

// Spellings such as Raidus, Ratain and Mininum belong to the request format. Changing one only
// here makes FillFromMessage throw and makes the JSON loader read 0 for the key that clients send.
// MaxFailedAnchorShare is kept out of the table because an omitted share must keep the record's
// own default instead of becoming 0.
const ScalarField<ScaffoldParam> kScaffoldFields[] = {
    {"scaffoldBaseBoundaryOffsetDown", &ScaffoldParam::BaseBoundaryOffsetDown},
    {"scaffoldBaseBoundaryOffsetUp", &ScaffoldParam::BaseBoundaryOffsetUp},
    {"scaffoldBaseHeight", &ScaffoldParam::BaseHeight},
    {"scaffoldBaseSampleInterval", &ScaffoldParam::BaseSampleInterval},
    {"scaffoldBaseSampleRadius", &ScaffoldParam::BaseSampleRadius},
    {"scaffoldBaseSampleType", &ScaffoldParam::BaseSampleType},
    {"scaffoldBaseGeneration", &ScaffoldParam::BaseGeneration},
    {"scaffoldBaseExpand", &ScaffoldParam::BaseExpand},
    {"scaffoldMaxFirstFlowingLayerCount", &ScaffoldParam::MaxFirstFlowingLayerCount},
    {"scaffoldMaxFlowingTime", &ScaffoldParam::MaxFlowingTime},
    {"scaffoldPWFResolutionXY", &ScaffoldParam::PWFResolutionXY},
    {"scaffoldPWFResolutionZ", &ScaffoldParam::PWFResolutionZ},
    {"scaffoldShapeFindIntervalAngle", &ScaffoldParam::ShapeFindIntervalAngle},
    {"scaffoldShapeFindMaxAngle", &ScaffoldParam::ShapeFindMaxAngle},
    {"scaffoldSimplifyRootPart", &ScaffoldParam::SimplifyRootPart},
    {"scaffoldSupportRemoveDeletedPoint", &ScaffoldParam::SupportRemoveDeletedPoint},
    {"scaffoldSupportTopCompensation", &ScaffoldParam::SupportTopCompensation},
    {"scaffoldSupportTopConnectToleranceRatio", &ScaffoldParam::SupportTopConnectToleranceRatio},
    {"scaffoldSupportTopEnclosure", &ScaffoldParam::SupportTopEnclosure},
    {"scaffoldSupportTopEnclosureRaidus", &ScaffoldParam::SupportTopEnclosureRaidus},
    {"scaffoldSupportTopLength", &ScaffoldParam::SupportTopLength},
    {"scaffoldSupportTopRatio", &ScaffoldParam::SupportTopRatio},
    {"scaffoldSupportWidth", &ScaffoldParam::SupportWidth},
    {"scaffoldSupportWidthSmallestRatio", &ScaffoldParam::SupportWidthSmallestRatio},
    {"scaffoldSupportSmallestNarrowLength", &ScaffoldParam::SupportSmallestNarrowLength},
    {"scaffoldSupportCriticalRatain", &ScaffoldParam::SupportCriticalRatain},
    {"scaffoldSupportSmallestBendAngle", &ScaffoldParam::SupportSmallestBendAngle},
    {"scaffoldSinglePartSupportWidthRatioLengthZoneUse", &ScaffoldParam::SinglePartSupportWidthRatioLengthZoneUse},
    {"scaffoldSupportAwayDisFromWall", &ScaffoldParam::SupportAwayDisFromWall},
    {"scaffoldSupportNarrowRegionFactor", &ScaffoldParam::SupportNarrowRegionFactor},
    {"scaffoldSupportNarrowRegionDistanceThreshold", &ScaffoldParam::SupportNarrowRegionDistanceThreshold},
    {"scaffoldSupportNarrowRegionMininumWidth", &ScaffoldParam::SupportNarrowRegionMininumWidth},
    {"scaffoldShapeAngleLimit", &ScaffoldParam::ShapeAngleLimit},
};

// Names a list of records, not a scalar, so it has no row in kScaffoldFields. AnyKeyPresent does
// not see it, and the JSON loader has to test for it separately.
const char* const kZonesField = "scaffoldSinglePartSupportWidthRatioLengthZone";

// Looks each row up by name through protobuf reflection, so the message needs no hand-written
// accessor call per field. The array reference lets the compiler deduce N, so a table can grow
// without a count to maintain.
template <typename Record, std::size_t N>
void FillFromMessage(Record& record, const ScalarField<Record> (&fields)[N], const google::protobuf::Message& message) {
  const auto* descriptor = message.GetDescriptor();
  const auto* reflection = message.GetReflection();
  for (const auto& field : fields) {
    const auto* fd = descriptor->FindFieldByName(field.name);
    // A missing name means that the table and the message definition disagree, which no request
    // can cause, hence a logic_error and not a false return.
    if (fd == nullptr) throw std::logic_error(std::string("no message field ") + field.name);
    std::visit(
        [&](auto member) {
          using T = std::remove_reference_t<decltype(record.*member)>;
          // The type of record.*member is a reference, and without remove_reference_t neither
          // comparison would match, so doubles and bools would fall through to the uint32 branch.
          if constexpr (std::is_same_v<T, double>) {
            // Reflection getters are strict about type: calling GetDouble on a field that is not a
            // double is a fatal usage error in protobuf. The member type in the record must
            // therefore equal the field type in the message.
            record.*member = reflection->GetDouble(message, fd);
          } else if constexpr (std::is_same_v<T, bool>) {
            record.*member = reflection->GetBool(message, fd);
          } else {
            record.*member = reflection->GetUInt32(message, fd);
          }
        },
        field.member);
  }
}

// A default-constructed json is null. It lives at namespace scope because MemberOrAbsent returns a
// reference to it.
const json kAbsent;

// Lets callers test is_null() once for both a missing key and a key explicitly set to null. The
// result refers into the given object or to kAbsent, so it must not outlive the object.
const json& MemberOrAbsent(const json& object, const char* key) {
  const json* member = intake::Find(object, key);
  return member == nullptr ? kAbsent : *member;
}

// An absent member reads as 0 or false, as an omitted proto3 field does.
double JsonDouble(const json& object, const char* key) { return intake::GetOr<double>(object, key, 0.0); }

std::uint32_t JsonUInt32(const json& object, const char* key) {
  return intake::GetOr<std::uint32_t>(object, key, 0u);
}

bool JsonBool(const json& object, const char* key) { return intake::GetOr<bool>(object, key, false); }

// Tests for the presence of a key, not for its value: a key sent as 0 or false still counts.
template <typename Record, std::size_t N>
bool AnyKeyPresent(const json& object, const ScalarField<Record> (&fields)[N]) {
  for (const auto& field : fields)
    if (intake::Find(object, field.name) != nullptr) return true;
  return false;
}

// Every row is written, also when its key is missing, so whatever the record held before is
// replaced by 0 or false. This is why the JSON loader calls it only after AnyKeyPresent or the
// zones key has shown that the group was sent.
template <typename Record, std::size_t N>
void FillFromJson(Record& record, const ScalarField<Record> (&fields)[N], const json& object) {
  for (const auto& field : fields) {
    std::visit(
        [&](auto member) {
          using T = std::remove_reference_t<decltype(record.*member)>;
          if constexpr (std::is_same_v<T, double>) {
            record.*member = JsonDouble(object, field.name);
          } else if constexpr (std::is_same_v<T, bool>) {
            record.*member = JsonBool(object, field.name);
          } else {
            record.*member = JsonUInt32(object, field.name);
          }
        },
        field.member);
  }
}

// The shell records of shellType 0 (arc) or 1 (hole) from the shell values;
// false for any other type.
struct ShellValues {
  // These three apply to both shell types. The members after them belong to either the arc or the
  // hole, and those of the type not requested stay 0.
  double wall = 0, side = 0, top = 0;
  double left = 0, right = 0, arcTop = 0, bottom = 0;
  std::uint32_t segments = 0;
  double radius = 0, fromEdge = 0, between = 0;
  std::uint32_t resolution = 0;
  bool given = false;  // the settings object of the type was in the request
};

// Both loaders end their shell intake here, so the record looks the same whichever form the
// request had. The dynamic type of shape always agrees with shellType, and FindIllegalSupportParam
// relies on that when it casts shape.
bool MakeShellRecords(MeshScaffoldSupportParams& record, std::uint32_t shellType, const ShellValues& v) {
  record.shellType = shellType;
  auto shells = std::make_shared<params::shells::ShellsParameter>();
  // The record shares ownership from this point, so the assignments below through shells also
  // change the record.
  record.shellsParameter = shells;
  shells->shellType = static_cast<int>(shellType);
  // For a type such as 2 the record is left with a shells object that has no shape. The caller has
  // to treat false as a rejected request and not go on with the record.
  if (shellType != 0 && shellType != 1) return false;
  // Kept because the shape object is created either way: a request without shell settings yields
  // the same zeros as one that sends zeros, and only this flag tells them apart.
  shells->shapeGiven = v.given;
  shells->shell_thickness = v.wall;
  shells->distance_side_model_to_shell = v.side;
  shells->distance_top_model_to_shell = v.top;
  if (shellType == 1) {
    auto hole = std::make_shared<params::shells::HoleParams>();
    hole->holeRadius = v.radius;
    hole->holeMinDistanceFromEdge = v.fromEdge;
    hole->holeMinDistanceBetweenHoles = v.between;
    // A count of 2^31 or more turns negative here, which start-up refuses.
    hole->holeResolution = static_cast<int>(v.resolution);
    shells->shape = hole;
  } else {
    auto arc = std::make_shared<params::shells::ArchParams>();
    arc->arcDistToLeftEdge = v.left;
    arc->arcDistToRightEdge = v.right;
    arc->arcDistToTop = v.arcTop;
    arc->arcDistToBottom = v.bottom;
    arc->segments = static_cast<int>(v.segments);
    shells->shape = arc;
  }
  return true;
}

bool Finite(double v) { return std::isfinite(v); }

// The upper end is always included, only the lower one varies. A ratio of 1.5 against 0 to 1 with
// an open low end ends in "must lie in (0, 1] (got 1.5)".
std::string FormatRange(const char* name, double value, double low, double high, bool lowOpen) {
  return FormatString("%s must lie in %s%g, %g] (got %g)", name, lowOpen ? "(" : "[", low, high, value);
}

// Returns the table name of the first double that is NaN or infinite, or an empty string when
// there is none. Bool and uint32 rows are skipped, since get_if yields null for them and they
// cannot be non-finite.
template <typename Record, std::size_t N>
std::string FirstNonFinite(const Record& record, const ScalarField<Record> (&fields)[N]) {
  for (const auto& field : fields) {
    if (const auto* member = std::get_if<double Record::*>(&field.member)) {
      // member points to a pointer to member, so the second star unwraps that pointer before .*
      // applies it to the record.
      if (!Finite(record.**member)) return field.name;
    }
  }
  return {};
}

}  // namespace

// Returns false when the payload is not a MeshScaffoldSupportDto, with the record untouched, or
// when shellType is neither 0 nor 1, with the record already largely filled. On false the record
// should be dropped. A true result says nothing about ranges.
bool LoadSupportParamsFromProto(MeshScaffoldSupportParams& record, const PreCommon& request) {
  MeshScaffoldSupportDto message;
  if (!request.params().UnpackTo(&message)) return false;
  record.partInfoList = ReadPartMessages(message.partinfolist(), "partInfoList");
  record.useGPU = message.usegpu();
  record.anchorOneSupport = message.anchoronesupport();
  record.generateBase = message.generatebase();
  record.rebuild = message.rebuild();
  record.platformSize = {message.platformsizex(), message.platformsizey(), message.platformsizez()};
  record.voxelSize = {message.voxelsizex(), message.voxelsizey(), message.voxelsizez()};

  // Both groups are created unconditionally, as a flat message does not show whether a group was
  // meant to be sent. An empty message therefore passes the missing-settings tests later and is
  // refused for its zeros instead.
  record.meshArea = std::make_shared<MeshArea>();
  FillFromMessage(*record.meshArea, kAreaFields, message);
  record.scaffoldParam = std::make_shared<ScaffoldParam>();
  FillFromMessage(*record.scaffoldParam, kScaffoldFields, message);
  // The field tracks presence, and 0 is a legal share, so only the has_ test can tell an omitted
  // share from one set to 0. When it is omitted the default of ScaffoldParam stays.
  if (message.has_scaffoldmaxfailedanchorshare()) {
    record.scaffoldParam->MaxFailedAnchorShare = message.scaffoldmaxfailedanchorshare();
  }
  for (const auto& zone : message.scaffoldsinglepartsupportwidthratiolengthzone()) {
    record.scaffoldParam->widthRatioZones.push_back({zone.minlength(), zone.maxlength(), zone.radiusratio()});
  }

  ShellValues v;
  // An omitted shellType reads as 0 and selects the arc, unlike in JSON, where a missing key
  // leaves the record without shells.
  if (message.shelltype() == 1) {
    const auto& hole = message.holeshell();
    // Reading an unset submessage is allowed in protobuf and gives its default values, so the
    // reads below need no guard. Whether it was sent at all is remembered here.
    v.given = message.has_holeshell();
    v.wall = hole.shellwallthickness();
    v.side = hole.meshsidedistancetoshell();
    v.top = hole.meshtopdistancetoshell();
    v.radius = hole.holeradius();
    v.fromEdge = hole.holemindistancefromedge();
    v.between = hole.holemindistancebetweenholes();
    v.resolution = hole.holeresolution();
  } else if (message.shelltype() == 0) {
    const auto& arc = message.arcshell();
    v.given = message.has_arcshell();
    v.wall = arc.shellwallthickness();
    v.side = arc.meshsidedistancetoshell();
    v.top = arc.meshtopdistancetoshell();
    v.left = arc.arcdisttoleftedge();
    v.right = arc.arcdisttorightedge();
    v.arcTop = arc.arcdisttotop();
    v.bottom = arc.arcdisttobottom();
    v.segments = arc.segments();
  }
  // For an unknown type neither branch has run. MakeShellRecords sees the type and returns false,
  // which becomes the result of the load.
  return MakeShellRecords(record, message.shelltype(), v);
}

// Reports bad input by throwing and otherwise returns true, even when whole groups are missing.
// Such groups stay unset in a fresh record, and FindIllegalSupportParam names them. Params that
// are not an object leave the record as it was.
bool LoadSupportParamsFromJson(MeshScaffoldSupportParams& record, const json& params) {
  if (!params.is_object()) return true;
  // An empty object lists no parts, as an empty array does.
  if (const json* list = intake::Optional(params, "partInfoList"); list != nullptr && !(list->is_object() && list->empty())) {
    record.partInfoList = ReadPartListJson(params, "partInfoList");
    // The loop pairs JSON element i with record i, so ReadPartListJson has to return one non-null
    // entry per element in the same order.
    const json& parts = params.at("partInfoList");
    for (std::size_t i = 0; i < parts.size(); ++i) {
      intake::FieldScope scope("partInfoList", i);
      const json& part = parts[i];
      params::PartInfo& info = *record.partInfoList[i];
      // The shared part reader leaves out two members the support run needs.
      if (const json* faces = intake::Optional(part, "noSupportFaceIndex")) {
        // The JSON value is a path in string form. It passes through RequireReadablePath during
        // intake, so a path that this check refuses is reported here and not in the middle of a
        // run.
        info.noSupportFaceIndex =
            intake::RequireReadablePath("noSupportFaceIndex", intake::As<std::string>(*faces, "noSupportFaceIndex"));
      }
      if (const json* points = intake::Optional(part, "editSupportPoints"); points != nullptr && points->is_array()) {
        // Both sizes bound the loop, because the points were read by other code. With three JSON
        // points but only two in the record, types 0 and 1 are set and the third is ignored.
        for (std::size_t k = 0; k < points->size() && k < info.editSupportPoints.size(); ++k) {
          intake::FieldScope pointScope("editSupportPoints", k);
          info.editSupportPoints[k].type = intake::GetOr<std::string>((*points)[k], "type", "");
        }
      }
    }
  }
  record.useGPU = JsonBool(params, "useGPU");
  record.anchorOneSupport = JsonBool(params, "anchorOneSupport");
  record.generateBase = JsonBool(params, "generateBase");
  record.rebuild = JsonBool(params, "rebuild");
  record.platformSize = {JsonDouble(params, "platformSizeX"), JsonDouble(params, "platformSizeY"),
                         JsonDouble(params, "platformSizeZ")};
  record.voxelSize = {JsonDouble(params, "voxelSizeX"), JsonDouble(params, "voxelSizeY"),
                      JsonDouble(params, "voxelSizeZ")};

  // One key of the group is enough to create the record, and its other members then read as 0 or
  // false. With every other group in order, a request that sends only meshAreaCriticalAngle is
  // refused with "meshAreaSupportResolution must be above 0". With no key at all the answer is
  // that the settings are missing.
  if (AnyKeyPresent(params, kAreaFields)) {
    record.meshArea = std::make_shared<MeshArea>();
    FillFromJson(*record.meshArea, kAreaFields, params);
  }
  // The zones key alone also creates the record. Without this second test a request holding only
  // zones would lose them silently.
  if (AnyKeyPresent(params, kScaffoldFields) || intake::Find(params, kZonesField) != nullptr) {
    record.scaffoldParam = std::make_shared<ScaffoldParam>();
    FillFromJson(*record.scaffoldParam, kScaffoldFields, params);
    // Presence is tested first because JsonDouble would turn a missing key into 0, a legal share,
    // and so overwrite the default.
    if (intake::Find(params, "scaffoldMaxFailedAnchorShare") != nullptr) {
      record.scaffoldParam->MaxFailedAnchorShare = JsonDouble(params, "scaffoldMaxFailedAnchorShare");
    }
    const json& zones = MemberOrAbsent(params, kZonesField);
    // A missing or null list means no zones. Any other value that is not an array is an error, as
    // skipping it would hide a mistake in the request.
    if (!zones.is_null()) {
      if (!zones.is_array()) intake::detail::ThrowMistyped(zones, kZonesField, "an array");
      for (std::size_t i = 0; i < zones.size(); ++i) {
        intake::FieldScope scope(kZonesField, i);
        const json& zone = zones[i];
        record.scaffoldParam->widthRatioZones.push_back(
            {JsonDouble(zone, "minLength"), JsonDouble(zone, "maxLength"), JsonDouble(zone, "radiusRatio")});
      }
    }
  }
  // Must be tested before the value is read: a missing key would read as 0, which is the arc.
  // Returning here leaves shellsParameter unset, and the later check reports "shellType is
  // missing".
  if (intake::Find(params, "shellType") == nullptr) return true;
  const std::uint32_t shellType = JsonUInt32(params, "shellType");
  ShellValues v;
  const json& arc = MemberOrAbsent(params, "arcShell");
  const json& hole = MemberOrAbsent(params, "holeShell");
  // Stands in for a missing settings object so that the reads below give zeros without a test for
  // each. It is a named local because h and a may refer to it.
  const json empty = json::object();
  if (shellType == 1) {
    const json& h = hole.is_null() ? empty : hole;
    // Taken from hole and not from h, since h is never null.
    v.given = !hole.is_null();
    intake::FieldScope scope("holeShell");
    v.wall = JsonDouble(h, "shellWallThickness");
    v.side = JsonDouble(h, "meshSideDistanceToShell");
    v.top = JsonDouble(h, "meshTopDistanceToShell");
    v.radius = JsonDouble(h, "holeRadius");
    v.fromEdge = JsonDouble(h, "holeMinDistanceFromEdge");
    v.between = JsonDouble(h, "holeMinDistanceBetweenHoles");
    v.resolution = JsonUInt32(h, "holeResolution");
  } else if (shellType == 0) {
    const json& a = arc.is_null() ? empty : arc;
    v.given = !arc.is_null();
    intake::FieldScope scope("arcShell");
    v.wall = JsonDouble(a, "shellWallThickness");
    v.side = JsonDouble(a, "meshSideDistanceToShell");
    v.top = JsonDouble(a, "meshTopDistanceToShell");
    v.left = JsonDouble(a, "arcDistToLeftEdge");
    v.right = JsonDouble(a, "arcDistToRightEdge");
    v.arcTop = JsonDouble(a, "arcDistToTop");
    v.bottom = JsonDouble(a, "arcDistToBottom");
    v.segments = JsonUInt32(a, "segments");
  }
  // The protobuf loader answers the same case with false. Here the exception can name the field.
  if (!MakeShellRecords(record, shellType, v)) throw intake::FieldError("shellType", "must be 0 (arc) or 1 (hole)");
  return true;
}

// True only if all three sizes are finite and above 0, so they can be divided by. Omitted sizes
// read as 0 and give false. FindIllegalSupportParam does not report that as an error, it only
// leaves out the voxel counts.
bool IsUsableVoxelSize(const std::array<double, 3>& voxelSize) {
  for (double v : voxelSize)
    if (!(std::isfinite(v) && v > 0)) return false;
  return true;
}

// Returns the first problem as text for the user, or an empty string when none is found. Limits
// are written as !(value <= limit) instead of value > limit, because every comparison with NaN is
// false and the negated form then refuses it. The early returns for missing records must stay
// first, as the references below dereference them.
std::string FindIllegalSupportParam(const MeshScaffoldSupportParams& record) {
  using namespace params::support;
  if (!record.meshArea) return "meshArea settings are missing";
  if (!record.scaffoldParam) return "scaffold settings are missing";
  if (!record.shellsParameter) return "shellType is missing";
  const MeshArea& area = *record.meshArea;
  const ScaffoldParam& scaffold = *record.scaffoldParam;
  const auto& shells = *record.shellsParameter;

  // Runs before the range tests so that a NaN or infinity is named as such instead of being
  // reported as out of range.
  if (std::string name = FirstNonFinite(area, kAreaFields); !name.empty()) return name + " is not a finite number";
  if (std::string name = FirstNonFinite(scaffold, kScaffoldFields); !name.empty()) {
    return name + " is not a finite number";
  }
  for (const auto& zone : scaffold.widthRatioZones) {
    if (!Finite(zone.minLength) || !Finite(zone.maxLength) || !Finite(zone.radiusRatio)) {
      return std::string(kZonesField) + " holds a value that is not a finite number";
    }
  }
  for (int k = 0; k < 3; ++k) {
    if (!Finite(record.platformSize[k])) return "platformSize is not a finite number";
  }
  if (!Finite(shells.shell_thickness) || !Finite(shells.distance_side_model_to_shell) ||
      !Finite(shells.distance_top_model_to_shell)) {
    return "shell distances are not finite numbers";
  }
  // The cast gives null both for the other shape and when no shape is set, so at most one of the
  // two blocks runs.
  if (const auto* arc = dynamic_cast<const params::shells::ArchParams*>(shells.shape.get())) {
    if (!Finite(arc->arcDistToLeftEdge) || !Finite(arc->arcDistToRightEdge) || !Finite(arc->arcDistToTop) ||
        !Finite(arc->arcDistToBottom)) {
      return "arcShell distances are not finite numbers";
    }
  }
  if (const auto* hole = dynamic_cast<const params::shells::HoleParams*>(shells.shape.get())) {
    if (!Finite(hole->holeRadius) || !Finite(hole->holeMinDistanceFromEdge) ||
        !Finite(hole->holeMinDistanceBetweenHoles)) {
      return "holeShell distances are not finite numbers";
    }
    // Needed apart from the range test further down, which covers holeResolution only when
    // scaffoldBaseGeneration is false.
    if (hole->holeResolution < 0) return "holeResolution must be below 2^31";
  }

  // Every spacing and length is bounded by the platform it is measured on:
  // lengths across by its shorter side, heights by its height.
  const struct {
    const char* name;
    double value;
  } platform[] = {{"platformSizeX", record.platformSize[0]},
                  {"platformSizeY", record.platformSize[1]},
                  {"platformSizeZ", record.platformSize[2]}};
  // The platform comes before the other limits because they are derived from it. Once this loop
  // has passed, the sides and the height are above 0, so no range below can be empty.
  for (const auto& p : platform) {
    if (!(p.value > 0 && p.value <= kMaxPlatformSize)) return FormatRange(p.name, p.value, 0, kMaxPlatformSize, true);
  }
  // For a platform of 200 x 120 x 150, across is 120, height is 150 and platformArea is 24000. The
  // length limit is then the smaller of kMaxSupportLength and 120, and the limit for heights the
  // smaller of kMaxSupportLength and 150.
  const double across = std::min(record.platformSize[0], record.platformSize[1]);
  const double height = record.platformSize[2];
  const double length = std::min(kMaxSupportLength, across);
  const double width = std::min(kMaxSupportWidth, across);
  const double heightLength = std::min(kMaxSupportLength, height);
  const double platformArea = record.platformSize[0] * record.platformSize[1];

  struct Positive {
    const char* name;
    double value;
  };
  const Positive positives[] = {
      {"meshAreaSupportResolution", area.SupportResolution},
      {"meshAreaLayerThickness", area.LayerThickness},
      {"meshAreaInternalSupportSpacing", area.InternalSupportSpacing},
      {"meshAreaBoundarySupportSpacing", area.BoundarySupportSpacing},
      {"meshAreaEnhancedAreaFilterSpacing", area.EnhancedAreaFilterSpacing},
      {"meshAreaMinimumLowestPointSpacing", area.MinimumLowestPointSpacing},
      {"scaffoldPWFResolutionXY", scaffold.PWFResolutionXY},
      {"scaffoldPWFResolutionZ", scaffold.PWFResolutionZ},
      {"scaffoldSupportWidth", scaffold.SupportWidth},
      {"scaffoldSupportTopLength", scaffold.SupportTopLength},
  };
  // The spacings, the support resolution and both PWF resolutions are divisors in the point and
  // grid counts below, so zeros and negatives have to be gone before those lines. Rows that appear
  // again in ranges get this shorter message first and their upper limit there.
  for (const auto& p : positives) {
    if (!(p.value > 0)) return std::string(p.name) + " must be above 0";
  }
  // Tested by hand because the upper end is excluded, which neither Range nor FormatRange can
  // express.
  if (!(scaffold.SupportTopRatio >= 0 && scaffold.SupportTopRatio < 1)) {
    return "scaffoldSupportTopRatio must lie in [0, 1)";
  }
  // Settings the generation compares against, divides by or loops over: a
  // value outside its range (an omitted field reads 0) silently changes or
  // drops supports, so it is refused rather than run.
  struct Range {
    const char* name;
    double value;
    double low, high;
    bool lowOpen;  // the low end itself is refused
  };
  // Both ends may depend on the request: lengths follow the platform, and the low end of
  // scaffoldBaseHeight is open only if the generator builds the base. The double(...) casts are
  // required, since brace initialisation rejects a narrowing conversion from uint32 to double.
  const Range ranges[] = {
      {"meshAreaCriticalAngle", area.CriticalAngle, 0, 89.9, true},
      {"meshAreaEnhancedAngle", area.EnhancedAngle, 0, 90, false},
      {"meshAreaBoundaryOffset", area.BoundaryOffset, 0, std::min(kMaxBoundaryOffset, across), false},
      {"meshAreaMinAuxiliarySurfaceArea", area.MinAuxiliarySurfaceArea, 0, platformArea, false},
      {"meshAreaParallelTimes", double(area.ParallelTimes), 0, kMaxParallelTimes, false},
      {"meshAreaLayerCount", area.LayerCount, 1, kMaxAreaLayerCount, false},
      {"meshAreaLayerThickness", area.LayerThickness, 0, heightLength, true},
      {"scaffoldSupportTopConnectToleranceRatio", scaffold.SupportTopConnectToleranceRatio, 0, 1, true},
      {"scaffoldMaxFlowingTime", double(scaffold.MaxFlowingTime), 1, kMaxFlowingTime, false},
      {"scaffoldMaxFirstFlowingLayerCount", double(scaffold.MaxFirstFlowingLayerCount), 1, kMaxFirstFlowingLayers, false},
      {"scaffoldSupportSmallestNarrowLength", scaffold.SupportSmallestNarrowLength, 0, length, true},
      {"scaffoldSupportWidth", scaffold.SupportWidth, 0, width, true},
      {"scaffoldSupportTopLength", scaffold.SupportTopLength, 0, heightLength, true},
      {"scaffoldSupportTopEnclosureRaidus", scaffold.SupportTopEnclosureRaidus, 0, width, false},
      {"scaffoldSupportAwayDisFromWall", scaffold.SupportAwayDisFromWall, 0, length, false},
      {"scaffoldSupportNarrowRegionDistanceThreshold", scaffold.SupportNarrowRegionDistanceThreshold, 0, length,
       false},
      {"scaffoldSupportNarrowRegionMininumWidth", scaffold.SupportNarrowRegionMininumWidth, 0, width, false},
      {"scaffoldSupportNarrowRegionFactor", scaffold.SupportNarrowRegionFactor, 0, 100, false},
      {"scaffoldSupportTopCompensation", scaffold.SupportTopCompensation, -heightLength, heightLength, false},
      // A base the generator builds needs a height: a flat one has no volume to write.
      {"scaffoldBaseHeight", scaffold.BaseHeight, 0, heightLength, scaffold.BaseGeneration},
      {"scaffoldBaseBoundaryOffsetDown", scaffold.BaseBoundaryOffsetDown, 0, length, false},
      {"scaffoldBaseBoundaryOffsetUp", scaffold.BaseBoundaryOffsetUp, 0, length, false},
      {"scaffoldBaseSampleInterval", scaffold.BaseSampleInterval, 0, length, false},
      {"scaffoldBaseSampleRadius", scaffold.BaseSampleRadius, 0, length, false},
      {"scaffoldPWFResolutionXY", scaffold.PWFResolutionXY, 0, length, true},
      {"scaffoldPWFResolutionZ", scaffold.PWFResolutionZ, 0, heightLength, true},
      {"scaffoldMaxFailedAnchorShare", scaffold.MaxFailedAnchorShare, 0, 1, false},
  };
  // Generic so that it accepts both the fixed array above and the vector of shell rows below.
  auto firstOutOfRange = [](const auto& table) -> std::string {
    for (const auto& r : table) {
      // A critical angle of 0 fails, because its low end is open and 0 > 0 is false. An enhanced
      // angle of 0 passes with 0 >= 0.
      const bool aboveLow = r.lowOpen ? r.value > r.low : r.value >= r.low;
      // scaffoldMaxFailedAnchorShare has no row in kScaffoldFields, so this negated test is also
      // the first place where a NaN share is caught.
      if (!(aboveLow && r.value <= r.high)) return FormatRange(r.name, r.value, r.low, r.high, r.lowOpen);
    }
    return {};
  };
  if (std::string illegal = firstOutOfRange(ranges); !illegal.empty()) return illegal;
  if (!scaffold.BaseGeneration) {
    // Without the generator's base the run puts a shell around model and
    // supports and builds the base from its corners: the settings of the
    // chosen shell are checked now rather than after the supports are grown.
    const char* object = shells.shellType == 1 ? "holeShell" : "arcShell";
    // Tested before the shell ranges: an omitted object has left zeros behind, and the user should
    // read that the object is missing, not that a wall thickness of 0 is wrong.
    if (!shells.shapeGiven) {
      return FormatString("%s is missing: scaffoldBaseGeneration false with shellType %d builds its shell from it",
                          object, shells.shellType);
    }
    // Range stores only a const char*, so the joined names need variables that live as long as
    // shellRanges. Calling c_str() on temporaries would leave dangling pointers in the table.
    const std::string wall = std::string(object) + ".shellWallThickness";
    const std::string side = std::string(object) + ".meshSideDistanceToShell";
    const std::string top = std::string(object) + ".meshTopDistanceToShell";
    // A vector, unlike ranges, because the rows to add depend on the shape.
    std::vector<Range> shellRanges = {
        {wall.c_str(), shells.shell_thickness, 0, length, true},
        {side.c_str(), shells.distance_side_model_to_shell, 0, length, false},
        {top.c_str(), shells.distance_top_model_to_shell, 0, heightLength, false},
    };
    if (const auto* arc = dynamic_cast<const params::shells::ArchParams*>(shells.shape.get())) {
      shellRanges.push_back({"arcShell.arcDistToLeftEdge", arc->arcDistToLeftEdge, 0, length, false});
      shellRanges.push_back({"arcShell.arcDistToRightEdge", arc->arcDistToRightEdge, 0, length, false});
      shellRanges.push_back({"arcShell.arcDistToTop", arc->arcDistToTop, 0, heightLength, false});
      shellRanges.push_back({"arcShell.arcDistToBottom", arc->arcDistToBottom, 0, heightLength, false});
      // Also refuses counts that turned negative when cast to int during intake: 4294967295
      // becomes -1, which is below 1.
      shellRanges.push_back({"arcShell.segments", double(arc->segments), 1, kMaxArcSegments, false});
    }
    if (const auto* hole = dynamic_cast<const params::shells::HoleParams*>(shells.shape.get())) {
      shellRanges.push_back({"holeShell.holeRadius", hole->holeRadius, 0, length, true});
      shellRanges.push_back({"holeShell.holeMinDistanceFromEdge", hole->holeMinDistanceFromEdge, 0, length, false});
      shellRanges.push_back(
          {"holeShell.holeMinDistanceBetweenHoles", hole->holeMinDistanceBetweenHoles, 0, length, true});
      shellRanges.push_back({"holeShell.holeResolution", double(hole->holeResolution), 3, kMaxHoleResolution, false});
    }
    if (std::string illegal = firstOutOfRange(shellRanges); !illegal.empty()) return illegal;
  }
  // With the enhancement off both values are ignored, so a request may omit them and leave them at
  // 0. With it on, the spacing must be above 0 here because the point count below divides by its
  // square.
  if (area.bLowestPointEnhancement) {
    if (!(area.LowestPointEnhancementSpacing > 0)) {
      return "meshAreaLowestPointEnhancementSpacing must be above 0 when meshAreabLowestPointEnhancement is on";
    }
    if (!(area.LowestPointEnhancementHeight >= 0 && area.LowestPointEnhancementHeight <= heightLength)) {
      return FormatRange("meshAreaLowestPointEnhancementHeight", area.LowestPointEnhancementHeight, 0, heightLength,
                         false);
    }
  }

  // Spacings bound the number of support points and samples, resolutions the
  // voxel model and the path grid; both are sized by the platform they could
  // fill, so that a small value is refused here instead of exhausting memory.
  struct Spacing {
    const char* name;
    double value;
    // Highest accepted value of platformArea / (value * value), the number of points in a square
    // grid of that spacing over the whole platform.
    double cap;
    bool tipSpacing = false;  // a distance between tips: at most kMaxTipSpacing
  };
  std::vector<Spacing> spacings = {
      {"meshAreaInternalSupportSpacing", area.InternalSupportSpacing, kMaxSupportPoints, true},
      {"meshAreaBoundarySupportSpacing", area.BoundarySupportSpacing, kMaxSupportPoints, true},
      {"meshAreaMinimumLowestPointSpacing", area.MinimumLowestPointSpacing, kMaxSupportPoints, true},
      {"meshAreaEnhancedAreaFilterSpacing", area.EnhancedAreaFilterSpacing, kMaxSupportPoints},
      {"meshAreaSupportResolution", area.SupportResolution, kMaxSurfaceSamples},
  };
  if (area.bLowestPointEnhancement) {
    // Added under the same condition as the test above, since a spacing of 0 is legal while the
    // enhancement is off and would fail the count.
    spacings.push_back({"meshAreaLowestPointEnhancementSpacing", area.LowestPointEnhancementSpacing, kMaxSupportPoints});
  }
  for (const auto& s : spacings) {
    // A spacing wider than the platform leaves a region with one tip whatever
    // its size.
    if (!(s.value <= across)) {
      return FormatString("%s %g is larger than the platform's shorter side %g mm", s.name, s.value, across);
    }
    if (s.tipSpacing && !(s.value <= kMaxTipSpacing)) {
      return FormatString("%s %g is larger than %g mm: tips that far apart do not hold a part", s.name, s.value,
                          kMaxTipSpacing);
    }
    // On a 200 x 120 platform a spacing of 2 gives 24000 / 4 = 6000 points and a spacing of 0.5
    // gives 24000 / 0.25 = 96000, so halving the spacing quadruples the count. A value so tiny
    // that its square underflows to 0 gives infinity, which is refused too.
    if (!(platformArea / (s.value * s.value) <= s.cap)) {
      return FormatString("%s %g is too small: the platform would hold more than %.0f points", s.name, s.value,
                          s.cap);
    }
  }
  // Guards the divisions below. A size that is not usable skips both voxel limits without an
  // error.
  if (IsUsableVoxelSize(record.voxelSize)) {
    // Each axis is rounded up on its own, as a partly filled column still counts: 200 x 120 at
    // 0.75 gives 267 x 160 = 42720 columns. The product stays in double, so a tiny voxel gives a
    // huge number or infinity and cannot wrap round as an integer would.
    const double columns = std::ceil(record.platformSize[0] / record.voxelSize[0]) *
                           std::ceil(record.platformSize[1] / record.voxelSize[1]);
    if (!(columns <= kMaxVoxelColumns)) {
      return FormatString("voxelSizeX/voxelSizeY too small: the platform would need more than %.0f voxel columns",
                          kMaxVoxelColumns);
    }
    if (!(record.platformSize[2] / record.voxelSize[2] <= kMaxVoxelLayers)) {
      return FormatString("voxelSizeZ too small: the platform height would need more than %.0f voxel layers",
                          kMaxVoxelLayers);
    }
  }
  // For 200 x 120 x 150 with an XY resolution of 2 and a Z resolution of 3 this is (100 + 3) x (60
  // + 3) x (50 + 1) = 330939 nodes. The divisors are known to be above 0 from the positives table.
  const double gridNodes = (std::ceil(record.platformSize[0] / scaffold.PWFResolutionXY) + 3) *
                           (std::ceil(record.platformSize[1] / scaffold.PWFResolutionXY) + 3) *
                           (std::ceil(record.platformSize[2] / scaffold.PWFResolutionZ) + 1);
  if (!(gridNodes <= kMaxPathGridNodes)) {
    return FormatString("scaffoldPWFResolutionXY/scaffoldPWFResolutionZ too small: the platform would need more "
                        "than %.0f path grid nodes",
                        kMaxPathGridNodes);
  }
  // Either setting may be 0 as long as the other is not. A radius of 0.4 with an interval of 0.8
  // gives max(1.0, 0.8) = 1.0, while 0 for both is refused.
  if (!(std::max(2.5 * scaffold.BaseSampleRadius, scaffold.BaseSampleInterval) > 0)) {
    return "scaffoldBaseSampleInterval: the base sample spacing max(2.5 x radius, interval) must be above 0";
  }

  if (record.partInfoList.empty()) return "partInfoList is empty: there is no part to support";
  for (std::size_t i = 0; i < record.partInfoList.size(); ++i) {
    const auto& part = record.partInfoList[i];
    const std::string label = "partInfoList[" + std::to_string(i) + "].adaptMatrix4";
    // Has to come before the matrix tests, which dereference the pointer.
    if (!part) return "partInfoList[" + std::to_string(i) + "] is empty";
    // The row count here and the column count in the loop make the fixed indices of the
    // determinant valid.
    if (part->adaptMatrix4.size() != 4) return label + " must hold four rows of four numbers";
    for (const auto& row : part->adaptMatrix4) {
      if (row.size() != 4) return label + " must hold four rows of four numbers";
      for (double v : row)
        if (!Finite(v)) return label + " is not finite";
    }
    // A singular placement flattens the part and cannot be undone for the
    // edit points of a rebuild.
    const auto& m = part->adaptMatrix4;
    // Determinant of the upper left 3 x 3 block, expanded along its first row; the last row and
    // column play no part. A uniform scale of 2 gives 8, and a scale of 0 on one axis gives 0.
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // The absolute value lets a mirrored placement with determinant -1 pass. The threshold also
    // refuses extreme shrinking: a uniform scale of 0.00001 gives 1e-15.
    if (!(std::fabs(det) > 1e-12)) return label + " is singular";
    // Checks coordinates only. The type text that the JSON loader adds to a point is not examined
    // here.
    for (const auto& point : part->editSupportPoints) {
      if (!Finite(point.x) || !Finite(point.y) || !Finite(point.z)) {
        return "partInfoList[" + std::to_string(i) + "].editSupportPoints holds a value that is not a finite number";
      }
    }
  }
  return {};
}

// Only forwards, so the rules for reading the rows are those of json_number::Matrix4RowsF.
params::MatrixRowsF ReadMatrix4RowsFromJson(const json& value) { return json_number::Matrix4RowsF(value); }
