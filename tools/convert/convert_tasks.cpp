#include "tools/convert/convert_tasks.h"

#include <cstdio>
#include <exception>
#include <filesystem>

#include "core/base/status.h"
#include "core/io/matrix_mesh_ops.h"
#include "core/io/model_convert.h"
#include "core/io/model_parameter.h"
#include "core/io/surface_mesh.h"
#include "framework/fatal_signal_guard.h"
#include "framework/file_utils.h"
#include "framework/result_writer.h"
#include "framework/tool_logger.h"
#include "framework/vtx_error.h"
#include "libs/meshcodec/codec_types.h"
#include "tools/model_ops/status.h"

namespace {

constexpr int kCompressionLevel = 6;
constexpr int kPositionBits = 22;

nlohmann::json LogPathData(const ConvertRun& run) { return nlohmann::json{{"logPath", run.logFileName}}; }

std::string OutputStem(const ConvertRun& run) { return run.request->processCode + "-" + run.request->stepId; }

// The work file of mode 2: a hidden name of this job in the output folder,
// never beside the input (a user's file of any name there stays untouched).
std::string WorkSlmPath(const ConvertRun& run) {
  const std::string name = "." + OutputStem(run) + "-work.slm";
  const std::string& folder = run.request->path;
  return folder.empty() ? name : (std::filesystem::path(folder) / name).string();
}

int ConvertToSlm(ConvertRun& run, const std::string& input, const std::string& output) {
  const auto& params = *run.request->params;
  // Duplicates are never merged here: merging reorders the faces, and the
  // "face_index" record must keep matching the input's face order.
  return ModelConvert::ModelToGlb(*run.input, input, output, std::string(), false, params.centerAsOrigin, true,
                                  kCompressionLevel, 0, kPositionBits);
}

int Fail(std::optional<TaskFailure>& failure, int code, bool unmapped = false) {
  failure = TaskFailure{code, unmapped};
  return code;
}

int RunConversion(ConvertRun& run) {
  vx_logger::LogInfo("[task] start to convert");
  const auto& request = *run.request;
  const auto& params = *request.params;
  if (!FileExists(run.inputPath) || !run.input) {
    vx_logger::LogError(FormatString("mesh file <slm> not exist: [%s]", params.partInfo->inFilePath.c_str()));
    return Fail(run.conversionFailure, model_ops::kStreamError);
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
    const std::string work = WorkSlmPath(run);
    ConvertToSlm(run, run.inputPath, work);
    if (std::remove(work.c_str()) != 0) vx_logger::LogWarn("[convert] remove tmp slm failed", "1");
  } else {
    // The intake refuses other modes; this keeps the run sound if it did not.
    return Fail(run.conversionFailure, model_ops::kIllegalInput);
  }
  vx_logger::LogInfo(FormatString("Convert out file: %s", request.path.c_str()));
  if (status < 0) {
    vx_logger::LogError(vtx::DescriptionOf(status), "1");
    return Fail(run.conversionFailure, status);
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
  // As model_parameter_2 reads a file itself: duplicates merged, not centred.
  int status = model_ops::kStreamError;
  if (run.input) {
    ModelConvert::VertexMatrix V;
    ModelConvert::FaceMatrix F;
    std::string extras;
    status = ModelConvert::FinishModel(*run.input, V, F, extras, true, false);
    if (status == 0) status = mp2::model_parameter_2(V, F, config, measured);
  }
  // The hull file not written (a full disk, a file-size limit) is a stream
  // failure; anything else is a model the measure refused.
  if (status == core::kIoError) return Fail(run.parameterFailure, model_ops::kStreamError);
  if (status < 0) {
    vx_logger::LogError(vtx::DescriptionOf(model_ops::kModelParametersFailed), "1");
    return Fail(run.parameterFailure, model_ops::kModelParametersFailed);
  }
  // Fewer than three distinct points have no hull to store: the result names
  // no hull file rather than one that was never written.
  // Only a hull this run wrote counts (an older file of that name does not).
  std::error_code missing;
  const bool written = run_outputs::IsOpen() ? run_outputs::IsStaged(config.convex_hull_path)
                                             : std::filesystem::exists(config.convex_hull_path, missing);
  if (!written) run.hullFileName.clear();
  run.modelAttributes = nlohmann::json{{"length", measured.length},
                                       {"width", measured.width},
                                       {"height", measured.height},
                                       {"totalVolume", measured.volume}};
  vx_logger::LogInfo("[param] Get model parameter finished", "1");
  return 0;
}

// Every exception of a task ends as its -201 failure.
template <typename Body>
int Guarded(ConvertRun& run, std::optional<TaskFailure>& failure, const char* word, Body body) {
  fatal_signal_guard::PrepareThread();
  try {
    return body(run);
  } catch (const std::exception& e) {
    vx_logger::LogError(FormatString("%s failed, got exception [%s]", word, e.what()));
  } catch (...) {
    vx_logger::LogError(FormatString("%s failed, got unknown exception", word));
  }
  return Fail(failure, model_ops::kGotException);
}

}  // namespace

void ReadConvertInput(ConvertRun& run) {
  if (!FileExists(run.inputPath)) return;
  ModelConvert::DecodedModel decoded;
  try {
    ModelConvert::DecodeModel(run.inputPath, decoded, true);
  } catch (const std::exception& e) {
    vx_logger::LogError(FormatString("reading the input failed, got exception [%s]", e.what()));
    decoded = ModelConvert::DecodedModel();
    decoded.code = model_ops::kStreamError;
  }
  if (decoded.code == 0 && decoded.V.rows() > 0 && decoded.V.cols() >= 3) {
    // Both outputs are quantised to kPositionBits; a span the quantiser cannot
    // hold is a model error, found before either task writes anything.
    double low[3], high[3];
    for (int c = 0; c < 3; ++c) {
      low[c] = decoded.V.col(c).minCoeff();
      high[c] = decoded.V.col(c).maxCoeff();
    }
    if (!decoded.V.allFinite() || !draco_sl::QuantisableExtent(low, high, kPositionBits)) {
      vx_logger::LogError("[convert] model coordinates cannot be quantised");
      decoded = ModelConvert::DecodedModel();
      decoded.code = model_ops::kBadModel;
    }
  }
  // A triangle soup (STL reads as three rows a face) is welded here once,
  // by identical bytes alone, in place of twice (each task's own merge,
  // on six times the points): both outputs read the mesh through its corners,
  // which keep their exact coordinates.
  if (decoded.code == 0 && decoded.V.rows() > decoded.F.rows()) core_io::WeldIdenticalRows(decoded.V, decoded.F);
  run.input = std::move(decoded);
}

int ConvertTask(ConvertRun& run) { return Guarded(run, run.conversionFailure, "Model convert", RunConversion); }

int ConvertModelParameterTask(ConvertRun& run) {
  return Guarded(run, run.parameterFailure, "Model parameter", RunModelParameters);
}

bool PrintRunFailure(const ConvertRun& run) {
  // A fixed priority, so that the same request always gives the same line
  // whichever task ends first.
  const std::optional<TaskFailure>& failure = run.conversionFailure ? run.conversionFailure : run.parameterFailure;
  if (!failure) return false;
  if (run.conversionFailure && run.parameterFailure) {
    vx_logger::LogWarn("model parameter failure " + std::to_string(run.parameterFailure->code) +
                       " is only logged; the conversion's failure is printed");
  }
  const std::string& step_id = run.request->stepId;
  const nlohmann::json data = LogPathData(run);
  nlohmann::json out;
  try {
    if (failure->unmapped) {
      WriteSuccessResult(out, failure->code, vtx::DescriptionOf(failure->code), step_id, data);
    } else {
      WriteFailureResult(out, vtx::EncapsulateError(failure->code), step_id, data);
    }
  } catch (const std::exception& e) {
    // A code without a description.
    vx_logger::LogError(e.what());
    out = nlohmann::json();
    WriteFailureResult(out, vtx::EncapsulateError(model_ops::kGotException), step_id, data);
  }
  return true;
}
