#include "tools/convert/convert_tasks.h"

#include <cstdio>
#include <exception>
#include <filesystem>

#include "core/io/model_convert.h"
#include "core/io/model_parameter.h"
#include "core/io/surface_mesh.h"
#include "framework/file_utils.h"
#include "framework/result_writer.h"
#include "framework/tool_logger.h"
#include "framework/vtx_error.h"

namespace {

constexpr int kCompressionLevel = 6;
constexpr int kPositionBits = 22;

nlohmann::json LogPathData(const ConvertRun& run) { return nlohmann::json{{"logPath", run.logFileName}}; }

std::string OutputStem(const ConvertRun& run) { return run.request->processCode + "-" + run.request->stepId; }

// The input path up to its last "." (the whole path without one), + "_tmp.slm".
std::string TemporarySlmPath(const std::string& input) {
  const size_t dot = input.find_last_of('.');
  return (dot == std::string::npos ? input : input.substr(0, dot)) + "_tmp.slm";
}

int ConvertToSlm(ConvertRun& run, const std::string& input, const std::string& output) {
  const auto& params = *run.request->params;
  ModelConvert::SurfaceMesh scratch;
  // Duplicates are never merged here: merging reorders the faces, and the
  // "face_index" record must keep matching the input's face order.
  return ModelConvert::ModelToGlb(input, output, std::string(), scratch, false, params.centerAsOrigin, true,
                                  kCompressionLevel, 0, kPositionBits);
}

int RunConversion(ConvertRun& run) {
  vx_logger::LogInfo("[task] start to convert");
  const auto& request = *run.request;
  const auto& params = *request.params;
  if (!FileExists(run.inputPath)) {
    vx_logger::LogError(FormatString("mesh file <slm> not exist: [%s]", params.partInfo->inFilePath.c_str()));
    run.failure->Print(-2, LogPathData(run));
    return -2;
  }
  int status = 0;
  if (params.convertMode == 1) {
    run.outFileName = OutputStem(run) + ".slm";
    run.outFilePath = request.path + "/" + run.outFileName;
    vx_logger::LogInfo(FormatString("[convert] convert model to <slm> [%s]", run.inputPath.c_str()), "1");
    status = ConvertToSlm(run, run.inputPath, run.outFilePath);
  } else if (params.convertMode == 2) {
    run.outFileName = OutputStem(run) + ".stl";
    run.outFilePath =
        request.path.empty() ? run.outFileName : (std::filesystem::path(request.path) / run.outFileName).string();
    vx_logger::LogInfo(FormatString("[convert] convert <slm> to <stl> [%s]", run.outFilePath.c_str()), "1");
    status = ModelConvert::GlbToStl(run.inputPath, run.outFilePath, params.centerAsOrigin, true);
    const std::string temporary = TemporarySlmPath(run.inputPath);
    ConvertToSlm(run, run.inputPath, temporary);
    if (std::remove(temporary.c_str()) != 0) vx_logger::LogWarn("[convert] remove tmp slm failed", "1");
  } else {
    vx_logger::LogError(vtx::DescriptionOf(-12), "1");
    run.failure->PrintUnmapped(-12, LogPathData(run));
    return -12;
  }
  vx_logger::LogInfo(FormatString("Convert out file: %s", request.path.c_str()));
  if (status < 0) {
    vx_logger::LogError(vtx::DescriptionOf(status), "1");
    run.failure->Print(status, LogPathData(run));
    return status;
  }
  vx_logger::LogInfo("[convert] convert model finished");
  return 0;
}

int RunModelParameters(ConvertRun& run) {
  vx_logger::LogInfo("[task] start to get model parameter");
  run.hullFileName = OutputStem(run) + "-hull.slm";
  mp2::param_config config;
  config.enable_volume = true;
  config.enable_convex_hull = true;
  config.enable_bbox_dims = true;
  config.center_mesh = true;
  config.enable_v_and_f = true;
  config.convex_hull_path = run.request->path + "/" + run.hullFileName;
  mp2::result measured;
  const int status = mp2::model_parameter_2(run.inputPath, config, measured);
  if (status < 0) {
    vx_logger::LogError(vtx::DescriptionOf(-120), "1");
    run.failure->Print(-120, LogPathData(run));
    return -120;
  }
  run.modelAttributes = nlohmann::json{{"length", measured.length},
                                       {"width", measured.width},
                                       {"height", measured.height},
                                       {"totalVolume", measured.volume}};
  vx_logger::LogInfo("[param] Get model parameter finished", "1");
  return 0;
}

// Every exception of a task ends as its -201 failure line.
template <typename Body>
int Guarded(ConvertRun& run, const char* word, Body body) {
  try {
    return body(run);
  } catch (const std::exception& e) {
    vx_logger::LogError(FormatString("%s failed, got exception [%s]", word, e.what()));
  } catch (...) {
    vx_logger::LogError(FormatString("%s failed, got unknown exception", word));
  }
  try {
    run.failure->Print(-201, LogPathData(run));
  } catch (...) {
  }
  return -201;
}

}  // namespace

bool FailureLine::Claim(int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (printed_) {
    vx_logger::LogWarn("a failure line was already printed; code " + std::to_string(code) + " is only logged");
    return false;
  }
  printed_ = true;
  return true;
}

void FailureLine::Print(int code, const nlohmann::json& data) {
  // Encapsulated first: a code without a description throws before the line
  // is claimed, so the caller's -201 line can still be printed.
  const vtx::EncapsulatedError error = vtx::EncapsulateError(code);
  if (!Claim(code)) return;
  nlohmann::json out;
  WriteFailureResult(out, error, stepId_, data);
}

void FailureLine::PrintUnmapped(int code, const nlohmann::json& data) {
  const std::string message = vtx::DescriptionOf(code);
  if (!Claim(code)) return;
  nlohmann::json out;
  WriteSuccessResult(out, code, message, stepId_, data);
}

bool FailureLine::Printed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return printed_;
}

int ConvertTask(ConvertRun& run) { return Guarded(run, "Model convert", RunConversion); }

int ConvertModelParameterTask(ConvertRun& run) { return Guarded(run, "Model parameter", RunModelParameters); }
