#include "framework/tool_frame.h"

#include <exception>
#include <filesystem>
#include <iostream>

#include "framework/fatal_signal_guard.h"
#include "framework/file_utils.h"
#include "framework/log_sink.h"
#include "framework/output_mute.h"
#include "framework/result_writer.h"
#include "framework/status.h"
#include "framework/tool_logger.h"

namespace {

nlohmann::json LogPathObject(const std::string& log_file_name) {
  return nlohmann::json{{"logPath", log_file_name}};
}

nlohmann::json DataFor(FailureData kind, const ToolSession& session) {
  return kind == FailureData::kLogPathObject ? LogPathObject(session.LogFileName()) : nlohmann::json();
}

void PrintFailure(int code, const std::string& step_id, const nlohmann::json& data) {
  nlohmann::json out;
  WriteFailureResult(out, vtx::EncapsulateError(code), step_id, data);
}

void LogIfAny(spdlog::level::level_enum level, const std::string& text) {
  if (!text.empty()) vx_logger::Log(level, text);
}

void LogReady(const ToolProfile& profile) {
  if (!profile.readyText.empty()) vx_logger::LogInfo(profile.readyText, profile.readyExtra);
}

std::string ExceptionText(const std::string& label, const std::exception& e) {
  return FormatString("%s failed, got exception [%s]", label.c_str(), e.what());
}

std::string UnknownExceptionText(const ToolProfile& profile, const std::string& label) {
  return FormatString(profile.unknownExceptionFormat.c_str(), label.c_str());
}

void LogException(const ToolProfile& profile, const std::string& text) {
  if (profile.exceptionPattern.empty()) return;
  try {
    vx_logger::Log(spdlog::level::err, fmt::format(fmt::runtime(profile.exceptionPattern), text));
  } catch (const fmt::format_error&) {
    vx_logger::Log(spdlog::level::err, text);
  }
}

// Every text of the result data, as a bare file name: the files the host reads
// first, published after all others.
void CollectFileNames(const nlohmann::json& value, std::vector<std::string>& names) {
  if (value.is_string()) {
    names.push_back(FileNameOf(value.get<std::string>()));
  } else if (value.is_structured()) {
    for (const auto& item : value) CollectFileNames(item, names);
  }
}

std::vector<std::string> FileNamesIn(const nlohmann::json& data) {
  std::vector<std::string> names;
  CollectFileNames(data, names);
  return names;
}

// The data of a failure of the run's files (refused job, failed publishing):
// the tool's failure data, or the log name where that has none.
nlohmann::json OutputFailureData(const ToolProfile& profile, const ToolSession& session) {
  nlohmann::json data = DataFor(profile.runErrorData, session);
  return data.is_null() ? LogPathObject(session.LogFileName()) : data;
}

// The core log of a run: opened after a successful intake, closed on every way
// out of the frame.
class CoreLogScope {
 public:
  CoreLogScope() = default;
  CoreLogScope(const CoreLogScope&) = delete;
  CoreLogScope& operator=(const CoreLogScope&) = delete;
  ~CoreLogScope() {
    if (open_) log_sink::CoreLogFile().Close();
  }

  void Open(const ToolProfile& profile, const params::CommonParamBase* request) {
    if (profile.coreLogSuffix.empty() || request == nullptr) return;
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(request->logPath).parent_path();
    std::error_code ec;
    if (profile.coreLogBesideRegularLogOnly &&
        !(fs::is_regular_file(request->logPath, ec) && fs::is_directory(folder.empty() ? "." : folder, ec))) {
      return;
    }
    const fs::path path =
        folder / (request->processCode + profile.coreLogSeparator + request->stepId + profile.coreLogSuffix);
    open_ = log_sink::CoreLogFile().Open(path.string(), log_sink::Options{}) == log_sink::Failure::kNone;
    if (!open_ && !profile.coreLogFailedText.empty()) vx_logger::LogWarn(profile.coreLogFailedText);
  }

 private:
  bool open_ = false;
};

// Closes the run's set of output files on every way out of the run region:
// whatever is still staged then (a failure or an exception) is removed.
struct StagedOutputsGuard {
  ~StagedOutputsGuard() {
    if (run_outputs::IsOpen()) run_outputs::Discard();
  }
};

// Run region: the tool's job and the result line. Returns the process status.
int RunRegion(const ToolProfile& profile, ToolSession& session) {
  const std::string step_id = session.StepId();
  nlohmann::json run_data;
  const params::CommonParamBase* request = session.Request();
  const std::string folder = request ? request->path : std::string();
  // Two runs of one job into one folder would mix their files: a run that
  // finds the job held by another is refused, without waiting.
  JobLock job(folder, request ? request->processCode + "-" + request->stepId : std::string());
  if (const std::string refusal = job.Refusal(folder); !refusal.empty()) {
    vx_logger::LogError(refusal);
    PrintFailure(vtx::kStreamError, step_id, OutputFailureData(profile, session));
    return profile.failureStatus;
  }
  StagedOutputsGuard staged;
  run_outputs::Begin(folder);
  vtx::VtxErrorPtr error = session.Run(run_data);
  if (error) {
    run_outputs::Discard();
    const int code = profile.runErrorCodeOverride.value_or(error->code);
    vtx::EncapsulatedError encapsulated;
    if (profile.encapsulateBeforeFailureLog) {
      encapsulated = vtx::EncapsulateError(code);
      LogIfAny(spdlog::level::err, profile.failedText);
    } else {
      LogIfAny(spdlog::level::err, profile.failedText);
      if (profile.logErrorMessage) vx_logger::LogError(error->message);
      encapsulated = vtx::EncapsulateError(code);
    }
    if (profile.runErrorReasonInMessage && !error->message.empty() && error->message != encapsulated.message) {
      encapsulated.message += ": " + error->message;
    }
    nlohmann::json data = DataFor(profile.runErrorData, session);
    if (data.is_null()) data = std::move(run_data);
    nlohmann::json out;
    WriteFailureResult(out, encapsulated, step_id, data);
    return profile.failureStatus;
  }
  const nlohmann::json data = session.SuccessData(run_data);
  if (vx_logger::LogWriteFailed()) {
    // A cut log is an output the run failed to write.
    run_outputs::Discard();
    PrintFailure(vtx::kStreamError, step_id, LogPathObject(session.LogFileName()));
    return profile.failureStatus;
  }
  // The request named one file for both the log and an output: the run
  // keeps the log and none of its files.
  if (run_outputs::DiscardIfLogIsAnOutput(request ? request->logPath : std::string())) {
    PrintFailure(vtx::kIllegalInput, step_id, OutputFailureData(profile, session));
    return profile.failureStatus;
  }
  std::string failed;
  if (!run_outputs::Publish(FileNamesIn(data), &failed)) {
    vx_logger::LogError("Publishing the run's files failed at " + failed + "; none of them is kept");
    PrintFailure(vtx::kStreamError, step_id, OutputFailureData(profile, session));
    return profile.failureStatus;
  }
  if (!profile.logSuccessAfterResultLine) LogIfAny(spdlog::level::info, profile.successText);
  nlohmann::json out;
  WriteSuccessResult(out, 0, "success", step_id, data);
  if (profile.logSuccessAfterResultLine) LogIfAny(spdlog::level::info, profile.successText);
  return 0;
}

int SingleRegion(const ToolProfile& profile, ToolSession& session, const std::string& mode,
                 const std::string& argument, CoreLogScope& core_log) {
  std::string text;
  try {
    if (vtx::VtxErrorPtr error = session.Parse(mode, argument)) {
      PrintFailure(error->code, "", nlohmann::json());
      return profile.failureStatus;
    }
    core_log.Open(profile, session.Request());
    fatal_signal_guard::SetLine(fatal_signal_guard::FailureLineText(session.StepId(), true, session.LogFileName()));
    LogReady(profile);
    return RunRegion(profile, session);
  } catch (const std::exception& e) {
    text = ExceptionText(profile.parseLabel, e);
  } catch (...) {
    text = UnknownExceptionText(profile, profile.singleRegionUnknownLabel);
  }
  if (profile.logSingleRegionException) LogException(profile, text);
  PrintFailure(vtx::kGotException, session.StepId(), LogPathObject(session.LogFileName()));
  return profile.failureStatus;
}

bool AcceptedMode(const ToolProfile& profile, const std::string& mode) {
  return mode == "--p" || (profile.acceptsArgsMode && mode == "--args");
}

}  // namespace

namespace tool_frame_detail {

vtx::VtxErrorPtr CheckInlineMode(const ToolProfile& profile, const std::string& mode) {
  if (AcceptedMode(profile, mode)) return nullptr;
  return std::make_shared<vtx::VtxError>(vtx::kIllegalInput);
}

std::string StartInlineToolLog(const ToolProfile& profile, const params::CommonParamBase& request) {
  if (!profile.startedText.empty()) vx_logger::LogInfo(profile.startedText, profile.startedExtra);
  vx_logger::LogInfo("Parsing preCommon params", profile.parsingExtra);
  return FileNameOf(request.logPath);
}

}  // namespace tool_frame_detail

void ToolStaticInit() {
  FrontEndCodeMap();
  vtx::error_descriptions();
}

int RunToolFrame(int argc, char** argv, const ToolProfile& profile,
                 const std::function<std::unique_ptr<ToolSession>()>& create) {
  // A fatal signal anywhere in the run still ends with one result line.
  fatal_signal_guard::Install(profile.failureStatus);
  if (profile.singleGuardedRegion) {
    fatal_signal_guard::SetLine(fatal_signal_guard::FailureLineText("", true, ""));
  }
  if (profile.muteStdoutBeforeArgumentCheck) output_mute::MuteStdout();
  if (argc <= 2) {
    PrintFailure(profile.tooFewArgumentsCode, "", nlohmann::json());
    return profile.failureStatus;
  }
  const std::string mode = argv[1];
  const std::string argument = argv[2];

  output_mute::MuteStdout();
  if (profile.muteStderr) output_mute::MuteStderr();

  if (profile.wrongModeReply == WrongModeReply::kUnmappedCodeLine && !AcceptedMode(profile, mode)) {
    nlohmann::json out;
    WriteSuccessResult(out, vtx::kIllegalInput, "Illegal input type not --p", "", nlohmann::json());
    return profile.wrongModeStatus;
  }

  std::unique_ptr<ToolSession> session = create();
  CoreLogScope core_log;
  if (profile.singleGuardedRegion) return SingleRegion(profile, *session, mode, argument, core_log);

  // Parse region: the tool log may not exist yet, so an exception here is not
  // logged; its line carries no step id and no data.
  try {
    if (vtx::VtxErrorPtr error = session->Parse(mode, argument)) {
      PrintFailure(error->code, "", nlohmann::json());
      return profile.failureStatus;
    }
  } catch (const std::exception& e) {
    (void)ExceptionText(profile.parseLabel, e);
    PrintFailure(vtx::kGotException, "", nlohmann::json());
    return profile.failureStatus;
  } catch (...) {
    (void)UnknownExceptionText(profile, profile.parseLabel);
    PrintFailure(vtx::kGotException, "", nlohmann::json());
    return profile.failureStatus;
  }

  core_log.Open(profile, session->Request());
  const std::string step_id = session->StepId();
  fatal_signal_guard::SetLine(fatal_signal_guard::FailureLineText(
      step_id, profile.runExceptionData == FailureData::kLogPathObject, session->LogFileName()));
  LogReady(profile);

  try {
    return RunRegion(profile, *session);
  } catch (const std::exception& e) {
    LogException(profile, ExceptionText(profile.runLabel, e));
  } catch (...) {
    LogException(profile, UnknownExceptionText(profile, profile.runLabel));
  }
  PrintFailure(vtx::kGotException, step_id, DataFor(profile.runExceptionData, *session));
  return profile.failureStatus;
}
