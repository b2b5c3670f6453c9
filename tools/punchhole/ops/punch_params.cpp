#include "tools/punchhole/ops/punch_params.h"

#include <cstdint>

#include "framework/file_utils.h"
#include "preCommon.pb.h"
#include "punchDto.pb.h"
#include "tools/shared/request_json.h"

namespace params::punch {
namespace {

using model_ops::MemberOrNull;

[[noreturn]] void TypeError(const char* what, const nlohmann::json& value) {
  throw nlohmann::json::type_error::create(302, std::string("type must be ") + what + ", but is " + value.type_name(),
                                           &value);
}

double Number(const nlohmann::json& value) {
  if (!value.is_number()) TypeError("number", value);
  return value.get<double>();
}

bool Boolean(const nlohmann::json& value) {
  if (!value.is_boolean()) TypeError("boolean", value);
  return value.get<bool>();
}

// A missing, null or empty list reads as no elements.
const nlohmann::json* ListOrNull(const nlohmann::json& object, const char* key) {
  const nlohmann::json& value = MemberOrNull(object, key);
  if (value.is_null()) return nullptr;
  if (!value.is_array()) TypeError("array", value);
  return value.empty() ? nullptr : &value;
}

}  // namespace

bool from_json(PunchParams& record, const nlohmann::json& params) {
  record.partInfo = std::make_shared<params::PartInfo>();
  params::from_json(*record.partInfo, params.at("partInfo"));
  record.isTryPunchThrough = Boolean(MemberOrNull(params, "isTryPunchThrough")) ? 1.0 : 0.0;
  record.topExtension = Number(MemberOrNull(params, "topExtension"));
  record.reservePlug = Boolean(MemberOrNull(params, "reservePlug"));
  record.holePlugOffset = static_cast<float>(Number(MemberOrNull(params, "holePlugOffset")));
  record.opModels.clear();
  const nlohmann::json* jobs = ListOrNull(params, "opModels");
  if (!jobs) return true;
  for (const nlohmann::json& job : *jobs) {
    OpModel model;
    const nlohmann::json& index = job.at("modelIndex");
    const double value = Number(index);
    if (!(value >= INT32_MIN && value <= INT32_MAX)) {
      throw nlohmann::json::out_of_range::create(406, "modelIndex out of range", &index);
    }
    model.modelIndex = index.is_number_integer() ? static_cast<std::int32_t>(index.get<std::int64_t>())
                                                 : static_cast<std::int32_t>(value);
    if (const nlohmann::json* holes = ListOrNull(job, "subInfoList")) {
      for (const nlohmann::json& hole : *holes) {
        HoleInfo info;
        const nlohmann::json& path = hole.at("subPath");
        if (!path.is_string()) TypeError("string", path);
        info.subPath = path.get<std::string>();
        if (const nlohmann::json* values = ListOrNull(hole, "subMatrix4")) {
          for (const nlohmann::json& v : *values) info.subMatrix4.push_back(Number(v));
        }
        model.subInfoList.push_back(std::move(info));
      }
    }
    record.opModels.push_back(std::move(model));
  }
  return true;
}

}  // namespace params::punch

bool UnpackPunchParams(params::punch::PunchParams& record, const PreCommon& request) {
  PunchDto message;
  if (!request.params().Is<PunchDto>() || !request.params().UnpackTo(&message)) return false;
  record.partInfo = std::make_shared<params::PartInfo>();
  if (!ConvertPartInfo(*record.partInfo, message.partinfo())) return false;
  record.isTryPunchThrough = message.istrypunchthrough() ? 1.0 : 0.0;
  record.topExtension = message.topextension();
  record.reservePlug = message.reserveplug();
  record.holePlugOffset = message.holeplugoffset();
  record.opModels.clear();
  for (const PunchDto::OpModels& job : message.opmodels()) {
    if (job.subinfolist().empty()) return false;
    params::punch::OpModel model;
    model.modelIndex = job.modelindex();
    for (const PunchDto::HoleInfo& hole : job.subinfolist()) {
      params::punch::HoleInfo info;
      if (!get_locale_file(hole.subpath(), info.subPath)) return false;
      info.subMatrix4.assign(hole.submatrix4().begin(), hole.submatrix4().end());
      model.subInfoList.push_back(std::move(info));
    }
    record.opModels.push_back(std::move(model));
  }
  return true;
}
