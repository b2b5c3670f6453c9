#include "tools/slice/ops/slice_params.h"

#include "framework/file_utils.h"
#include "framework/request_fields.h"
#include "framework/request_reader.h"
#include "framework/tool_logger.h"
#include "sliceDto.pb.h"

namespace {

// Rows from a repeated field that must place a mesh; none for an empty field.
void TakeMatrix(const char* name, const google::protobuf::RepeatedField<double>& values, params::MatrixRows& out) {
  if (values.empty()) return;
  if (values.size() < 16) throw intake::FieldError(name, "must hold 16 numbers, not " + std::to_string(values.size()));
  out = MatrixFromRepeated16(values);
  RequireUsablePlacement(out, name);
}

// A file the request names, which must exist.
void TakeFile(const char* name, const std::string& path, std::string& out) {
  intake::RequirePath(name, path);
  if (!get_locale_file(path, out)) throw intake::FieldError(name, "names no readable file: " + path);
}

}  // namespace

bool LoadSliceParamsFromProto(params::slice::SlicerParams& record, const PreCommon& request) {
  SliceDto message;
  if (!request.has_params() || !request.params().UnpackTo(&message)) {
    vx_logger::LogError("Failed to unpack slice params message.");
    return false;
  }
  record.parts = ReadPartMessages(message.partinfolist(), "partInfoList");
  record.resolutionX = message.resolutionx();
  record.resolutionY = message.resolutiony();
  record.layerThickness = message.layerthickness();
  record.techBagPath = intake::RequirePath("techBagPath", message.techbagpath());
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
    intake::FieldScope scope("supportsInfo");
    auto supports = std::make_shared<params::slice::SupportsRecord>();
    TakeFile("supportPath", info.supportpath(), supports->supportPath);
    TakeFile("basePath", info.basepath(), supports->basePath);
    if (info.has_shellpath()) TakeFile("shellPath", info.shellpath(), supports->shellPath);
    TakeMatrix("supportMatrix", info.supportmatrix(), supports->supportMatrix);
    TakeMatrix("baseMatrix", info.basematrix(), supports->baseMatrix);
    TakeMatrix("shellMatrix", info.shellmatrix(), supports->shellMatrix);
    record.supports = supports;
  }
  return true;
}

bool LoadSliceParamsFromJson(params::slice::SlicerParams& record, const nlohmann::json& params) {
  if (!params.is_object()) return true;
  if (intake::Optional(params, "partInfoList") == nullptr) return true;
  record.parts = ReadPartListJson(params, "partInfoList");
  return true;
}

std::vector<double> FlatMatrix16(const params::MatrixRows& rows) {
  std::vector<double> flat = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  if (rows.size() < 4) return flat;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4 && c < static_cast<int>(rows[r].size()); ++c) flat[4 * r + c] = rows[r][c];
  return flat;
}
