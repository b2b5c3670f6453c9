/*
 * Turns measurements of split parts into JSON for the split result. One function derives
 * dimensions from the box corners in a component information text; the other reads a part file,
 * runs modelParameter on it and copies the chosen statistics into a record. Both report failures
 * as a status, and JSON parse errors do not escape as exceptions.
 */
#include "tools/split/ops/part_records.h"

#include "core/io/model_convert.h"
#include "core/io/surface_mesh.h"
#include "framework/tool_logger.h"
#include "tools/model_ops/status.h"
#include "tools/split/ops/model_parameter.h"

namespace split_ops {
namespace {

bool IsTriple(const nlohmann::json& v) {
  return v.is_array() && v.size() == 3 && v[0].is_number() && v[1].is_number() && v[2].is_number();
}

}  // namespace

model_ops::Status ParseAabbToDimension(const std::string& text, nlohmann::json& dimensions) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    vx_logger::LogError(std::string("message: ") + e.what() + " ,exception id: " + std::to_string(e.id) +
                        " ,byte position of error: " + std::to_string(e.byte));
    return model_ops::kFailed;
  }
  // Catches null, [] and {}. A bare number or string is not empty in this JSON library and is
  // refused by the next test.
  if (value.is_null() || value.empty()) return model_ops::kFailed;
  if (!value.is_object()) return model_ops::kFailed;
  const auto it = value.find("partInfo");
  if (it == value.end() || it->is_null()) return model_ops::kOk;
  std::vector<const nlohmann::json*> entries;
  // Iterating over an object visits its values, so parts keyed by name work like a list. A single
  // box given directly as {"min": ..., "max": ...} fails, because its values are arrays and not
  // objects. A scalar becomes the sole entry and fails the same check.
  if (it->is_array() || it->is_object()) {
    for (const auto& entry : *it) entries.push_back(&entry);
  } else {
    entries.push_back(&*it);
  }
  // Results are gathered here first, so one bad entry leaves dimensions without a partial list.
  nlohmann::json built = nlohmann::json::array();
  for (const nlohmann::json* entry : entries) {
    if (!entry->is_object() || !entry->contains("min") || !entry->contains("max")) return model_ops::kFailed;
    const auto& lo = (*entry)["min"];
    const auto& hi = (*entry)["max"];
    if (!IsTriple(lo) || !IsTriple(hi)) return model_ops::kFailed;
    // With min [1, 2, 3] and max [4, 6, 8] the entry has length 3, width 4 and height 5.
    built.push_back({{"length", hi[0].get<double>() - lo[0].get<double>()},
                     {"width", hi[1].get<double>() - lo[1].get<double>()},
                     {"height", hi[2].get<double>() - lo[2].get<double>()}});
  }
  for (auto& d : built) dimensions.push_back(std::move(d));
  return model_ops::kOk;
}

model_ops::Status ReadSplitPartParameters(const std::string& partPath, const std::string& hullPath,
                                          nlohmann::json& record) {
  ModelConvert::SurfaceMesh mesh;
  std::string extras;
  if (const int status = ModelConvert::ReadSurfaceMesh(partPath, mesh, extras, false, true); status < 0) {
    vx_logger::LogWarn(fmt::format("read splited shell model [{}] failed: [{}]", partPath, status));
    return model_ops::kFailed;
  }
  vx_logger::LogInfo("Read model parameter");
  ModelParameterOptions options;
  options.enableCounts = options.enableBoundingBox = options.enableArea = options.enableVolume = true;
  options.enableComponents = options.enableHoles = options.enableHull = true;
  options.hullPath = hullPath;
  std::string text;
  // A hull that could not be written also ends here, even though the measurements in text are
  // complete by then.
  if (const SplitError status = modelParameter(mesh, text, options); status != SplitError::kOk) {
    vx_logger::LogWarn(fmt::format("get model parameter failed [{}]", static_cast<int>(status)));
    return model_ops::kFailed;
  }
  const nlohmann::json stats = nlohmann::json::parse(text, nullptr, false);
  if (stats.is_discarded()) {
    vx_logger::LogWarn("parse parameter json failed");
    return model_ops::kFailed;
  }
  // A statistic missing from the text becomes null in the record. That holds for
  // totalProjectionArea, whose switch is left off above.
  const auto take = [&](const char* key) { return stats.is_object() && stats.contains(key) ? stats[key] : nullptr; };
  for (const char* key : {"numFaces", "numEdges", "numVertexes", "boundingBox"}) record[key] = take(key);
  for (const char* key : {"length", "width", "height"}) {
    const nlohmann::json v = take(key);
    // The JSON library dumps non-finite numbers as null, so an infinite extent is refused here.
    if (!v.is_number() && !v.is_boolean()) return model_ops::kFailed;
    const double d = v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>();
    // Going through float changes the digits: 0.1 is stored as about 0.10000000149.
    record[key] = static_cast<double>(static_cast<float>(d));
  }
  for (const char* key : {"numOfComponents", "unClosedComponent", "totalArea", "totalVolume", "totalProjectionArea",
                          "nbHoles"}) {
    record[key] = take(key);
  }
  vx_logger::LogInfo("Model parameter: {}", text);
  return model_ops::kOk;
}

}  // namespace split_ops
