// The convert tool: reads a --p or --args request, converts the part's mesh
// file (mode 1: any format to "slm"; mode 2: "slm" to STL) while a second task
// measures the model and writes its convex hull, and prints one result line.

#include <exception>
#include <filesystem>
#include <future>
#include <iostream>
#include <locale>
#include <typeinfo>

#include "framework/fatal_signal_guard.h"
#include "framework/file_utils.h"
#include "framework/output_mute.h"
#include "framework/request_reader.h"
#include "framework/result_writer.h"
#include "framework/tool_frame.h"
#include "framework/tool_logger.h"
#include "framework/vtx_error.h"
#include "tools/convert/convert_params.h"
#include "tools/convert/convert_tasks.h"
#include "tools/model_ops/status.h"

namespace {

using Request = params::CommonParam<params::convert::ConvertParams>;

void PrintFailure(int code, const std::string& stepId, const nlohmann::json& data) {
  nlohmann::json out;
  WriteFailureResult(out, vtx::EncapsulateError(code), stepId, data);
}

int Run(ConvertRun& run) {
  const Request& request = *run.request;
  run.logFileName = FileNameOf(request.logPath);
  fatal_signal_guard::SetLine(fatal_signal_guard::FailureLineText(request.stepId, true, run.logFileName));
  vx_logger::LogInfo(fmt::format("The path::value_type on this platform is: {}, locale is: {}",
                                 typeid(std::filesystem::path::value_type).name(), std::locale().name()));
  run.inputPath = request.params->partInfo->inFilePath;
  const JobLock job(request.path, request.processCode + "-" + request.stepId);
  if (const std::string refusal = job.Refusal(request.path); !refusal.empty()) {
    vx_logger::LogError(refusal);
    PrintFailure(model_ops::kStreamError, request.stepId, nlohmann::json{{"logPath", run.logFileName}});
    return 0;
  }
  // The model and its hull are published together once both tasks succeeded;
  // on every other way out the staged files are removed.
  run_outputs::Begin(request.path);
  struct StagedOutputsGuard {
    ~StagedOutputsGuard() {
      if (run_outputs::IsOpen()) run_outputs::Discard();
    }
  } staged;
  // Both tasks work on one reading of the input.
  ReadConvertInput(run);

  // A task that cannot be started (no thread) ends the run as an exception.
  std::future<int> parameters;
  std::future<int> conversion;
  try {
    parameters = std::async(std::launch::async, ConvertModelParameterTask, std::ref(run));
    vx_logger::LogInfo("[future] Model parameter task launched");
    conversion = std::async(std::launch::async, ConvertTask, std::ref(run));
    vx_logger::LogInfo("[future] Convert task launched");
  } catch (const std::exception& e) {
    vx_logger::LogError(FormatString("%s failed, got exception [%s]", "Parse convert params", e.what()));
    if (parameters.valid()) parameters.wait();
    PrintFailure(model_ops::kGotException, request.stepId, nlohmann::json{{"logPath", run.logFileName}});
    return 0;
  }
  conversion.wait();
  parameters.wait();
  try {
    conversion.get();
    parameters.get();
  } catch (const std::exception& e) {
    vx_logger::LogError(e.what());
    PrintFailure(model_ops::kGotException, request.stepId, nlohmann::json{{"logPath", run.logFileName}});
    return 0;
  }
  if (PrintRunFailure(run)) {
    vx_logger::LogError("convert or model parameter failed");
    return 0;
  }
  if (vx_logger::LogWriteFailed()) {
    // A cut log is an output the run failed to write.
    run_outputs::Discard();
    PrintFailure(model_ops::kStreamError, request.stepId, nlohmann::json{{"logPath", run.logFileName}});
    return 0;
  }
  // The request named one file for both the log and an output: the run
  // keeps the log and none of its files.
  if (run_outputs::DiscardIfLogIsAnOutput(request.logPath)) {
    PrintFailure(model_ops::kIllegalInput, request.stepId, nlohmann::json{{"logPath", run.logFileName}});
    return 0;
  }
  std::string failed;
  if (!run_outputs::Publish({run.outFileName}, &failed)) {
    vx_logger::LogError("Publishing the run's files failed at " + failed + "; none of them is kept");
    PrintFailure(model_ops::kStreamError, request.stepId, nlohmann::json{{"logPath", run.logFileName}});
    return 0;
  }
  const nlohmann::json data = {{"logPath", run.logFileName},
                               {"modelAttrDto", run.modelAttributes},
                               {"outFileName", run.outFileName},
                               {"outHullFileName", run.hullFileName}};
  nlohmann::json out;
  WriteSuccessResultAlt(out, 0, "success", request.stepId, data);
  vx_logger::LogInfo(
      fmt::format("JSON returned is {}", out.dump(4, ' ', false, nlohmann::json::error_handler_t::replace)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ToolStaticInit();
  // A fatal signal anywhere in the run still ends with one result line.
  fatal_signal_guard::Install(0);
  fatal_signal_guard::SetLine(fatal_signal_guard::FailureLineText("", true, ""));
  if (argc < 3) {
    PrintFailure(model_ops::kParamCountInvalid, "", nlohmann::json());
    return 0;
  }
  const std::string mode = argv[1];
  const std::string argument = argv[2];
  output_mute::MuteStdout();

  ConvertRun run;
  try {
    if (mode != "--args" && mode != "--p") {
      PrintFailure(model_ops::kIllegalInput, "", nlohmann::json());
      return 0;
    }
    try {
      run.request = ReadRequest<params::convert::ConvertParams>(
          mode, argument, RequestUnpackers<params::convert::ConvertParams>{ConvertDtoUnpack, ConvertDtoFromJson});
    } catch (const RequestRefused& refused) {
      PrintFailure(refused.code, "", nlohmann::json());
      return 0;
    }
    vx_logger::LogInfo("Model convert started");
    vx_logger::LogInfo("Parsing preCommon params", "1");
  } catch (...) {
    PrintFailure(model_ops::kGotException, run.request ? run.request->stepId : std::string(),
                 nlohmann::json{{"logPath", ""}});
    return 0;
  }
  try {
    return Run(run);
  } catch (const std::exception& e) {
    // Only the entry's own steps can get here (the tasks catch their own).
    vx_logger::LogError(FormatString("%s failed, got exception [%s]", "Parse convert params", e.what()));
  } catch (...) {
    vx_logger::LogError(FormatString("%s failed, got unknown exception", "Parse convert params"));
  }
  // An exception after the result line (while logging it) must not add a second.
  if (!fatal_signal_guard::ResultPrinted()) {
    PrintFailure(model_ops::kGotException, run.request->stepId, nlohmann::json{{"logPath", run.logFileName}});
  }
  return 0;
}
