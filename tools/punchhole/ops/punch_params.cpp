/*
 * Fills the punch record from either form of the request, a JSON object or a packed protobuf
 * message. Both readers take the part and the options first, then walk the jobs and their holes in
 * request order, checking each template path before storing it. Bad field values are reported by
 * throwing, so a caller must handle exceptions as well as the returned bool.
 */
#include "tools/punchhole/ops/punch_params.h"

#include <cstdint>

#include "framework/file_utils.h"
#include "preCommon.pb.h"
#include "punchDto.pb.h"
#include "framework/request_fields.h"

namespace params::punch {
namespace {

// A missing, null or empty list reads as no elements.
const nlohmann::json* ListOrNull(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = intake::Optional(object, key);
  if (value == nullptr) return nullptr;
  if (!value->is_array()) intake::detail::ThrowMistyped(*value, key, "an array");
  return value->empty() ? nullptr : value;
}

}  // namespace

bool from_json(PunchParams& record, const nlohmann::json& params) {
  record.partInfo = ReadPartJson(params, "partInfo");
  record.isTryPunchThrough = intake::Get<bool>(params, "isTryPunchThrough") ? 1.0 : 0.0;
  record.topExtension = intake::Get<double>(params, "topExtension");
  record.reservePlug = intake::Get<bool>(params, "reservePlug");
  record.holePlugOffset = intake::Get<float>(params, "holePlugOffset");
  // Jobs from an earlier use of the record must not survive, even when the request has none. Jobs
  // are appended one by one, so a throw midway leaves the record partly filled.
  record.opModels.clear();
  const nlohmann::json* jobs = ListOrNull(params, "opModels");
  if (!jobs) return true;
  for (std::size_t j = 0; j < jobs->size(); ++j) {
    intake::FieldScope jobScope("opModels", j);
    const nlohmann::json& job = (*jobs)[j];
    OpModel model;
    const nlohmann::json& index = intake::Required(job, "modelIndex");
    const double value = intake::As<double>(index, "modelIndex");
    // The range is tested before the narrowing because converting an out-of-range double to an
    // integer is undefined. A fractional index is cut toward zero: 2.7 becomes 2, while
    // 2147483647.5 is refused.
    if (!(value >= INT32_MIN && value <= INT32_MAX)) throw intake::FieldError("modelIndex", "is out of range");
    model.modelIndex = index.is_number_integer() ? static_cast<std::int32_t>(index.get<std::int64_t>())
                                                 : static_cast<std::int32_t>(value);
    if (const nlohmann::json* holes = ListOrNull(job, "subInfoList")) {
      for (std::size_t h = 0; h < holes->size(); ++h) {
        intake::FieldScope holeScope("subInfoList", h);
        const nlohmann::json& hole = (*holes)[h];
        HoleInfo info;
        info.subPath = intake::RequireReadablePath("subPath", intake::Get<std::string>(hole, "subPath"));
        // A missing, null or empty matrix leaves the pose empty, and the number of values is not
        // checked here.
        if (ListOrNull(hole, "subMatrix4")) info.subMatrix4 = intake::GetList<double>(hole, "subMatrix4");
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
  // Only a wrong message type or a failed unpack returns false, and the record is then still
  // untouched.
  if (!request.params().Is<PunchDto>() || !request.params().UnpackTo(&message)) return false;
  record.partInfo = ReadPartMessage(message.partinfo(), "partInfo");
  record.isTryPunchThrough = message.istrypunchthrough() ? 1.0 : 0.0;
  record.topExtension = message.topextension();
  record.reservePlug = message.reserveplug();
  record.holePlugOffset = message.holeplugoffset();
  record.opModels.clear();
  for (int j = 0; j < message.opmodels_size(); ++j) {
    const PunchDto::OpModels& job = message.opmodels(j);
    intake::FieldScope jobScope("opModels", static_cast<std::size_t>(j));
    // Stricter than the JSON reader, which keeps a job without holes and leaves its list empty.
    if (job.subinfolist().empty()) throw intake::FieldError("subInfoList", "is empty");
    params::punch::OpModel model;
    model.modelIndex = job.modelindex();
    for (int h = 0; h < job.subinfolist_size(); ++h) {
      const PunchDto::HoleInfo& hole = job.subinfolist(h);
      intake::FieldScope holeScope("subInfoList", static_cast<std::size_t>(h));
      params::punch::HoleInfo info;
      intake::RequirePath("subPath", hole.subpath());
      // The stored path is the one this call puts into subPath; the error quotes the path as the
      // request gave it, so the sender can recognise it.
      if (!get_locale_file(hole.subpath(), info.subPath)) {
        throw intake::FieldError("subPath", "names no readable file: " + hole.subpath());
      }
      info.subMatrix4.assign(hole.submatrix4().begin(), hole.submatrix4().end());
      model.subInfoList.push_back(std::move(info));
    }
    record.opModels.push_back(std::move(model));
  }
  return true;
}
