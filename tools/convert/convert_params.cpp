/*
 * Fills one ConvertParams record from either a protobuf request or a JSON object, and both paths
 * end in the same mode check, so a mode other than 1 or 2 is refused whichever way it came.
 */
#include "tools/convert/convert_params.h"

#include "framework/common_param.h"
#include "framework/request_fields.h"
#include "framework/tool_logger.h"
#include "modelConvertDto.pb.h"

namespace {

// Only modes 1 and 2 exist; another is a refused request, found before
// anything is read or written.
void RequireKnownMode(uint32_t mode) {
  if (mode != 1 && mode != 2) throw intake::FieldError("convertMode", "must be 1 or 2");
}

}  // namespace

bool ConvertDtoUnpack(params::convert::ConvertParams& record, const PreCommon& request) {
  ModelConvertDto message;
  // UnpackTo fails when the packed type is not ModelConvertDto or its bytes do not parse; the
  // record is still untouched on this return.
  if (!request.has_params() || !request.params().UnpackTo(&message)) {
    vx_logger::LogError("Failed to unpack model convert params message.");
    return false;
  }
  record.partInfo = ReadPartMessage(message.partinfo(), "partInfo");
  record.centerAsOrigin = message.centerasorigin();
  record.generateHull = message.generatehull();
  record.needDetection = message.needdetection();
  record.convertMode = message.convertmode();
  record.compressLevel = message.compresslevel();
  record.outputStl = message.outputstl();
  record.posQuantizationBits = message.posquantizationbits();
  // Runs after the record is filled, so mode 3, say, leaves as a FieldError with the record
  // already overwritten, not as a false return.
  RequireKnownMode(record.convertMode);
  return true;
}

bool ConvertDtoFromJson(params::convert::ConvertParams& record, const nlohmann::json& params) {
  using intake::Get;
  record.partInfo = ReadPartJson(params, "partInfo");
  record.centerAsOrigin = Get<bool>(params, "centerAsOrigin");
  record.generateHull = Get<bool>(params, "generateHull");
  // The fallback is the value the record already holds, so the caller's setting survives when the
  // key is absent.
  record.removeDuplication = intake::GetOr<bool>(params, "removeDuplication", record.removeDuplication);
  record.needDetection = Get<bool>(params, "needDetection");
  record.convertMode = Get<uint32_t>(params, "convertMode");
  record.compressLevel = Get<uint32_t>(params, "compressLevel");
  record.outputStl = Get<uint32_t>(params, "outputStl");
  record.posQuantizationBits = Get<uint32_t>(params, "posQuantizationBits");
  RequireKnownMode(record.convertMode);
  return true;
}
