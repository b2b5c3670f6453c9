// The run frame shared by all fourteen tools: argument check, muting, request
// intake, tool log, the tool's own work, and exactly one result line.
//
// Everything in which the tools differ is data in a ToolProfile (see
// tool_profiles.h for the fourteen profiles); the tool supplies only hooks.
// A tool's main is then:
//
//   int main(int argc, char** argv) {
//     ToolStaticInit();
//     return RunTool(argc, argv, tool_profiles::Support(),
//                    AlgToolHooks<ScaffoldSupport>{InitScaffoldSupport, WriteResultJson});
//   }
#pragma once

#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/basic_alg.h"
#include "framework/common_param.h"
#include "framework/request_reader.h"
#include "framework/status.h"
#include "framework/vtx_error.h"

// What a tool prints for a mode word it does not accept.
enum class WrongModeReply {
  // The failure line of -100 ("Illegal input parameters"), failure status.
  kFailureLine,
  // A success-form line with the unmapped code -100 and the message
  // "Illegal input type not --p"; status `wrongModeStatus`.
  kUnmappedCodeLine,
};

// Which data a failure line carries.
enum class FailureData {
  kNone,
  kLogPathObject,  // {"logPath": bare log file name}
};

struct ToolProfile {
  std::string tool;  // program name, for diagnostics

  // --- streams and command line ---
  bool muteStdoutBeforeArgumentCheck = false;
  bool muteStderr = false;
  bool acceptsArgsMode = true;  // "--args" besides "--p"
  int tooFewArgumentsCode = vtx::kBadArgumentCount;
  int failureStatus = 0;  // process status of every failure path
  WrongModeReply wrongModeReply = WrongModeReply::kFailureLine;
  int wrongModeStatus = 0;  // with kUnmappedCodeLine only

  // --- log texts of the run ---
  std::string readyText;    // info, before the run
  std::string readyExtra;   // extra text (last log field) of readyText
  std::string failedText;   // error, when the run returns an error
  std::string successText;  // info, after a successful run
  std::string parseLabel;
  std::string runLabel;
  std::string exceptionPattern;  // error, "{}" takes the exception text
  std::string unknownExceptionFormat = "%s failed, got unknown exception";

  bool logErrorMessage = false;              // log the error's own message after failedText
  // The result line's message of a run error is the code's description
  // followed by the error's own message (the reason), when it has one.
  bool runErrorReasonInMessage = false;
  bool encapsulateBeforeFailureLog = false;  // encapsulation lines before failedText
  bool logSuccessAfterResultLine = false;
  std::optional<int> runErrorCodeOverride;   // printed in place of the run's own code
  FailureData runErrorData = FailureData::kNone;
  FailureData runExceptionData = FailureData::kLogPathObject;

  // One guarded region around intake and run instead of two. Its exception
  // line carries the logPath object; the label for a standard exception is
  // parseLabel, for any other singleRegionUnknownLabel. Nothing is logged unless
  // logSingleRegionException.
  bool singleGuardedRegion = false;
  std::string singleRegionUnknownLabel;
  bool logSingleRegionException = false;

  // --- the core log beside the tool log (support and slice) ---
  // Without a suffix the tool keeps none. Otherwise, once the intake succeeded,
  // the frame opens the core log as the file processCode, coreLogSeparator,
  // stepId and coreLogSuffix in the folder of the tool log, and closes it when
  // the run ends.
  std::string coreLogSeparator;
  std::string coreLogSuffix;
  std::string coreLogFailedText;  // warn, when the core log cannot be opened
  // Only beside a tool log that is a regular file in a folder (never beside a device).
  bool coreLogBesideRegularLogOnly = false;

  // --- inline tools: the first lines after the request is read ---
  std::string startedText;
  std::string startedExtra;
  std::string parsingExtra;  // extra text of "Parsing preCommon params"
};

// Hooks of an algorithm-object tool (a BasicAlg subclass `Alg`).
template <typename Alg>
struct AlgToolHooks {
  // Calls alg.ParseInput first and returns its error unchanged, then does the
  // tool's own preparation.
  std::function<vtx::VtxErrorPtr(Alg&, const std::string& mode, const std::string& argument)> init;
  // After a successful AlgGo: the `data` of the success line (null for none).
  std::function<nlohmann::json(Alg&)> result;
  // Creates the tool object; std::make_shared<Alg>() when empty.
  std::function<std::shared_ptr<Alg>()> create;
};

// Hooks of an inline tool whose parameter record is `T`.
template <typename T>
struct InlineToolHooks {
  ProtoUnpacker<T> unpackProto;
  JsonUnpacker<T> unpackJson;  // may be empty when the profile refuses "--args"
  // The tool's work on the read request. Anything it puts in `data` is printed
  // with the result line (success or failure).
  std::function<vtx::VtxErrorPtr(params::CommonParam<T>& request, nlohmann::json& data)> run;
};

// One run as the frame sees it; RunTool adapts both kinds of tools to it.
class ToolSession {
 public:
  virtual ~ToolSession() = default;
  // Intake: reads the request and creates the tool log.
  virtual vtx::VtxErrorPtr Parse(const std::string& mode, const std::string& argument) = 0;
  // The tool's job; `data` receives what the result line carries.
  virtual vtx::VtxErrorPtr Run(nlohmann::json& data) = 0;
  // Data of a successful run.
  virtual nlohmann::json SuccessData(nlohmann::json& run_data) = 0;
  virtual std::string StepId() const = 0;
  virtual std::string LogFileName() const = 0;
  // The request read by Parse (null before).
  virtual const params::CommonParamBase* Request() const = 0;
};

// The frame itself. `create` runs after the argument check and muting.
int RunToolFrame(int argc, char** argv, const ToolProfile& profile,
                 const std::function<std::unique_ptr<ToolSession>()>& create);

// Start-up tables of a tool's main unit: the front-end code map and the
// error descriptions.
void ToolStaticInit();

namespace tool_frame_detail {

template <typename Alg>
class AlgSession final : public ToolSession {
 public:
  AlgSession(std::shared_ptr<Alg> alg, const AlgToolHooks<Alg>& hooks)
      : alg_(std::move(alg)), hooks_(hooks) {}

  vtx::VtxErrorPtr Parse(const std::string& mode, const std::string& argument) override {
    return hooks_.init(*alg_, mode, argument);
  }
  vtx::VtxErrorPtr Run(nlohmann::json&) override { return alg_->AlgGo(); }
  nlohmann::json SuccessData(nlohmann::json&) override {
    return hooks_.result ? hooks_.result(*alg_) : nlohmann::json();
  }
  std::string StepId() const override { return alg_->request ? alg_->request->stepId : ""; }
  std::string LogFileName() const override { return alg_->logFileName; }
  const params::CommonParamBase* Request() const override { return alg_->request.get(); }

 private:
  std::shared_ptr<Alg> alg_;
  AlgToolHooks<Alg> hooks_;
};

// The intake of the inline tools, shared by every T: mode check and the
// profile's first lines once ReadRequest has created the tool log. Returns the
// log file name.
vtx::VtxErrorPtr CheckInlineMode(const ToolProfile& profile, const std::string& mode);
std::string StartInlineToolLog(const ToolProfile& profile, const params::CommonParamBase& request);

template <typename T>
class InlineSession final : public ToolSession {
 public:
  InlineSession(const ToolProfile& profile, const InlineToolHooks<T>& hooks)
      : profile_(profile), hooks_(hooks) {}

  vtx::VtxErrorPtr Parse(const std::string& mode, const std::string& argument) override {
    if (auto error = CheckInlineMode(profile_, mode)) return error;
    try {
      request_ = ReadRequest<T>(mode, argument, RequestUnpackers<T>{hooks_.unpackProto, hooks_.unpackJson});
    } catch (const RequestRefused& refused) {
      return std::make_shared<vtx::VtxError>(refused.code, refused.what());
    }
    logFileName_ = StartInlineToolLog(profile_, *request_);
    return nullptr;
  }
  vtx::VtxErrorPtr Run(nlohmann::json& data) override { return hooks_.run(*request_, data); }
  nlohmann::json SuccessData(nlohmann::json& run_data) override { return std::move(run_data); }
  std::string StepId() const override { return request_ ? request_->stepId : ""; }
  std::string LogFileName() const override { return logFileName_; }
  const params::CommonParamBase* Request() const override { return request_.get(); }

 private:
  const ToolProfile& profile_;
  InlineToolHooks<T> hooks_;
  std::shared_ptr<params::CommonParam<T>> request_;
  std::string logFileName_;
};

}  // namespace tool_frame_detail

// Entry of an algorithm-object tool.
template <typename Alg>
int RunTool(int argc, char** argv, const ToolProfile& profile, const AlgToolHooks<Alg>& hooks) {
  return RunToolFrame(argc, argv, profile, [&]() -> std::unique_ptr<ToolSession> {
    std::shared_ptr<Alg> alg = hooks.create ? hooks.create() : std::make_shared<Alg>();
    return std::make_unique<tool_frame_detail::AlgSession<Alg>>(std::move(alg), hooks);
  });
}

// Entry of an inline tool.
template <typename T>
int RunTool(int argc, char** argv, const ToolProfile& profile, const InlineToolHooks<T>& hooks) {
  return RunToolFrame(argc, argv, profile, [&]() -> std::unique_ptr<ToolSession> {
    return std::make_unique<tool_frame_detail::InlineSession<T>>(profile, hooks);
  });
}
