#include "tools/slice/ops/slice_params.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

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

// The slicer settings that the engine and the job read as numbers: integers
// (in 32-bit range) or reals (finite), and the preview colour as up to three
// integers separated by commas.
enum class SettingKind { kInteger, kReal, kIntegerList };
struct NumericSetting {
  const char* section;
  const char* key;
  SettingKind kind;
};
constexpr NumericSetting kNumericSettings[] = {
    {"MACHINE SETTINGS", "Layer thickness", SettingKind::kReal},
    {"MACHINE SETTINGS", "Platform size x", SettingKind::kReal},
    {"MACHINE SETTINGS", "Platform size y", SettingKind::kReal},
    {"MACHINE SETTINGS", "Platform size z", SettingKind::kReal},
    {"MACHINE SETTINGS", "Image resolution x", SettingKind::kInteger},
    {"MACHINE SETTINGS", "Image resolution y", SettingKind::kInteger},
    {"MACHINE SETTINGS", "Max layer count", SettingKind::kInteger},
    {"MACHINE SETTINGS", "Threads", SettingKind::kInteger},
    {"MACHINE SETTINGS", "Version", SettingKind::kInteger},
    {"MACHINE SETTINGS", "Feather", SettingKind::kInteger},
    {"MACHINE SETTINGS", "Z compensation", SettingKind::kInteger},
    {"MACHINE SETTINGS", "WEBP Compress Level", SettingKind::kInteger},
    {"MACHINE SETTINGS", "Compression level", SettingKind::kInteger},
    {"MACHINE SETTINGS", "Max memory", SettingKind::kInteger},
    {"BASE PLATE", "Height", SettingKind::kReal},
    {"BASE PLATE", "Projection height from bottom", SettingKind::kReal},
    {"BASE PLATE", "Label height", SettingKind::kReal},
    {"BASE PLATE", "Offset", SettingKind::kReal},
    {"BASE PLATE", "Hole size", SettingKind::kReal},
    {"BASE PLATE", "Hole interval", SettingKind::kReal},
    {"BASE PLATE", "Hole offset x", SettingKind::kReal},
    {"BASE PLATE", "Hole offset y", SettingKind::kReal},
    {"CURING", "Normal curing time", SettingKind::kReal},
    {"PRVIEW", "Resolution", SettingKind::kReal},
    {"PRVIEW", "Max image size", SettingKind::kInteger},
    {"PRVIEW", "Color", SettingKind::kIntegerList},
};

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The whole text (blanks around it aside) is one number of the kind: "40mm"
// or "4O" is no number, and neither is a value beyond the kind's range.
bool WholeNumber(const std::string& value, SettingKind kind) {
  const std::string text = Trimmed(value);
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  if (kind == SettingKind::kReal) {
    const double v = std::strtod(text.c_str(), &end);
    return errno == 0 && end == text.c_str() + text.size() && std::isfinite(v);
  }
  const long long v = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && end == text.c_str() + text.size() && v >= INT32_MIN && v <= INT32_MAX;
}

bool SettingHoldsItsKind(const std::string& value, SettingKind kind) {
  if (kind != SettingKind::kIntegerList) return WholeNumber(value, kind);
  if (Trimmed(value).empty()) return true;  // no colour: the default one
  std::string::size_type start = 0;
  for (int piece = 0;; ++piece) {
    const std::string::size_type comma = value.find(',', start);
    // Only the first three pieces are read; every piece read must be whole.
    if (piece < 3 && !WholeNumber(value.substr(start, comma - start), SettingKind::kInteger)) return false;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// A numeric setting whose text is no number of its kind is refused here, with
// its section and key, instead of failing deep in the slicer or being read as
// the number its text starts with.
void CheckNumericSetting(const params::slice::SlicerConfigEntry& entry) {
  for (const NumericSetting& setting : kNumericSettings) {
    if (entry.section != setting.section || entry.key != setting.key) continue;
    if (SettingHoldsItsKind(entry.value, setting.kind)) return;
    const char* what = setting.kind == SettingKind::kReal      ? "a finite number"
                       : setting.kind == SettingKind::kInteger ? "a whole number in 32-bit range"
                                                               : "up to three whole numbers separated by commas";
    throw intake::FieldError("value", "setting [" + entry.section + "] \"" + entry.key + "\" = \"" + entry.value +
                                          "\" is not " + what);
  }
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
    intake::FieldScope scope("slicerConfigs", record.slicerConfigs.size());
    record.slicerConfigs.push_back(
        {entry.section(), entry.key(), entry.value(), entry.area(), entry.fromprecase()});
    CheckNumericSetting(record.slicerConfigs.back());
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
