#include "tools/slice/ops/slice_params.h"

#include "framework/file_utils.h"
#include "framework/request_reader.h"
#include "framework/tool_logger.h"
#include "sliceDto.pb.h"

namespace {

// Rows from a repeated field; false (nothing read) for 1 to 15 values.
bool TakeMatrix(const google::protobuf::RepeatedField<double>& values, params::MatrixRows& out) {
  if (values.empty()) return true;
  if (values.size() < 16) return false;
  out = MatrixFromRepeated16(values);
  RequireUsablePlacement(out);
  return true;
}

}  // namespace

bool LoadSliceParamsFromProto(params::slice::SlicerParams& record, const PreCommon& request) {
  SliceDto message;
  if (!request.has_params() || !request.params().UnpackTo(&message)) {
    vx_logger::LogError("Failed to unpack slice params message.");
    return false;
  }
  RequirePartCount(message.partinfolist().size());
  for (const auto& part : message.partinfolist()) {
    auto converted = std::make_shared<params::PartInfo>();
    if (!ConvertPartInfo(*converted, part)) return false;
    record.parts.push_back(converted);
  }
  record.resolutionX = message.resolutionx();
  record.resolutionY = message.resolutiony();
  record.layerThickness = message.layerthickness();
  if (!IsSafePathText(message.techbagpath())) throw UnsafeRequestError();
  record.techBagPath = message.techbagpath();
  record.slicingFigureMode = message.slicingfiguremode();
  record.edgeFlood = message.edgeflood();
  record.qIndexEnable = message.qindexenable();
  record.useGPU = message.usegpu();
  record.proximalAngleLength = message.proximalanglelength();
  record.distalAngleLength = message.distalanglelength();
  record.leftMargin = message.leftmargin();
  record.rightMargin = message.rightmargin();
  record.behindMargin = message.behindmargin();
  record.frontMargin = message.frontmargin();
  for (const auto& entry : message.slicerconfigs()) {
    record.slicerConfigs.push_back(
        {entry.section(), entry.key(), entry.value(), entry.area(), entry.fromprecase()});
  }
  if (message.has_supportsinfo()) {
    const auto& info = message.supportsinfo();
    auto supports = std::make_shared<params::slice::SupportsRecord>();
    if (!get_locale_file(info.supportpath(), supports->supportPath)) return false;
    if (!get_locale_file(info.basepath(), supports->basePath)) return false;
    if (info.has_shellpath() && !get_locale_file(info.shellpath(), supports->shellPath)) return false;
    if (!TakeMatrix(info.supportmatrix(), supports->supportMatrix)) return false;
    if (!TakeMatrix(info.basematrix(), supports->baseMatrix)) return false;
    if (!TakeMatrix(info.shellmatrix(), supports->shellMatrix)) return false;
    record.supports = supports;
  }
  return true;
}

bool LoadSliceParamsFromJson(params::slice::SlicerParams& record, const nlohmann::json& params) {
  if (!params.is_object()) return true;
  auto it = params.find("partInfoList");
  if (it == params.end()) return true;
  RequirePartCount(it->size());
  for (const auto& part : *it) {
    auto converted = std::make_shared<params::PartInfo>();
    params::from_json(*converted, part);
    record.parts.push_back(converted);
  }
  return true;
}

std::vector<double> FlatMatrix16(const params::MatrixRows& rows) {
  std::vector<double> flat = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  if (rows.size() < 4) return flat;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4 && c < static_cast<int>(rows[r].size()); ++c) flat[4 * r + c] = rows[r][c];
  return flat;
}
