/*
 * Measures a mesh through mp2::model_parameter_2 and puts its extents and volume into the caller's
 * JSON value. The three overloads take their settings from Options, measure into a local result
 * and pass status and result to Finish, the one place that writes the attributes. The surface-mesh
 * overload first converts to V and F rows and returns early when that fails.
 */
#include "tools/model_ops/files/model_parameter_reader.h"

#include <utility>

#include "core/base/status.h"
#include "core/io/model_parameter.h"
#include "core/io/surface_mesh.h"
#include "framework/tool_logger.h"
#include "tools/model_ops/status.h"

namespace {

// The hull is computed only when there is a path to write it to: an empty hull_path leaves
// enable_convex_hull false.
mp2::param_config Options(const std::string& hull_path) {
  mp2::param_config config;
  config.enable_volume = true;
  config.enable_convex_hull = !hull_path.empty();
  config.enable_bbox_dims = true;
  config.center_mesh = false;
  config.enable_v_and_f = true;
  config.convex_hull_path = hull_path;
  return config;
}

// Only a negative status is a failure, and it returns before the first assignment, so the
// attributes keep their old content. On success a null value turns into an object at the first
// key, while an array or a number makes operator[] throw.
model_ops::Status Finish(int status, const mp2::result& result, nlohmann::json& attributes) {
  if (status < 0) {
    vx_logger::Logf(spdlog::level::warn, "get model parameter failed [{}]", status);
    // A hull file that could not be written (a full disk, a file-size limit)
    // is a stream failure, not a model the measure refused.
    return status == core::kIoError ? model_ops::kStreamError : model_ops::kFailed;
  }
  attributes["length"] = result.length;
  attributes["width"] = result.width;
  attributes["height"] = result.height;
  attributes["totalVolume"] = result.volume;
  // Dumps the whole value, including keys the caller had set before.
  vx_logger::LogInfo("Model parameter: {}", attributes.dump());
  return model_ops::kOk;
}

}  // namespace

model_ops::Status ReadModelParameter(const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F,
                                     const std::string& hull_path, nlohmann::json& attributes,
                                     core_io::HullAhead* hull_ahead) {
  mp2::param_config config = Options(hull_path);
  // Passed on as it is, null included; it has to outlive the measure below.
  config.hull_ahead = hull_ahead;
  vx_logger::LogInfo("Read model parameter");
  mp2::result result;
  const int status = mp2::model_parameter_2(V, F, config, result);
  return Finish(status, result, attributes);
}

model_ops::Status ReadModelParameter(const ModelConvert::SurfaceMesh& mesh, const std::string& hull_path,
                                     nlohmann::json& attributes) {
  const mp2::param_config config = Options(hull_path);
  vx_logger::LogInfo("Read model parameter");
  vx_logger::LogInfo("Read model vertices and face parameter");
  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  const int converted = ModelConvert::SurfaceMeshToVF(mesh, V, F);
  // This failure bypasses Finish: CoreStatus maps the code, and the attributes stay untouched.
  if (converted < 0) {
    vx_logger::Logf(spdlog::level::warn, "get model vertices and face failed [{}]", converted);
    return model_ops::CoreStatus(converted);
  }
  vx_logger::LogInfo("Read model parameter");
  mp2::result result;
  const int status = mp2::model_parameter_2(V, F, config, result);
  return Finish(status, result, attributes);
}

model_ops::Status ReadModelParameter(const std::string& path, const std::string& hull_path,
                                     nlohmann::json& attributes) {
  const mp2::param_config config = Options(hull_path);
  vx_logger::LogInfo("Read model parameter");
  mp2::result result;
  const int status = mp2::model_parameter_2(path, config, result);
  return Finish(status, result, attributes);
}
