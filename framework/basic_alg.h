// Base of every algorithm-object tool (support, slice, settag, punchhole,
// hollow, straighten, group, mirrorcopy).
#pragma once

#include <iostream>
#include <memory>
#include <string>

#include "framework/common_param.h"
#include "framework/file_utils.h"
#include "framework/request_reader.h"
#include "framework/status.h"
#include "framework/tool_logger.h"
#include "framework/vtx_error.h"

// The tool object is always created and destroyed through a shared pointer of
// its concrete class, so the base destructor is protected and not virtual;
// AlgGo is the only virtual operation.
template <typename T>
class BasicAlg {
 public:
  using Params = T;

  // Runs the job and writes the tool's output files; empty on success.
  virtual vtx::VtxErrorPtr AlgGo() = 0;

  // Reads the request named by `mode` ("--p" or "--args") and `argument`
  // through ReadRequest, stores it, creates the tool log and sets the log's
  // step id. Returns -100 for another mode and the refusal's code (-100, or -2
  // for a log that cannot be written) when the intake refuses the request.
  vtx::VtxErrorPtr ParseInput(const std::string& mode, const std::string& argument,
                              const RequestUnpackers<T>& unpackers);

  // Bare file name of the tool log (no directory); becomes "logPath" of the
  // result data when the run ends by an exception.
  std::string logFileName;
  std::shared_ptr<params::CommonParam<T>> request;
  // The same record as request->params.
  std::shared_ptr<T> parameters;

 protected:
  BasicAlg() = default;
  BasicAlg(const BasicAlg&) = default;
  BasicAlg& operator=(const BasicAlg&) = default;
  ~BasicAlg() = default;
};

template <typename T>
vtx::VtxErrorPtr BasicAlg<T>::ParseInput(const std::string& mode, const std::string& argument,
                                         const RequestUnpackers<T>& unpackers) {
  if (mode != "--args" && mode != "--p") {
    return std::make_shared<vtx::VtxError>(vtx::kIllegalInput, "Illegal input type not --p");
  }
  try {
    request = ReadRequest<T>(mode, argument, unpackers);
  } catch (const RequestRefused& refused) {
    return std::make_shared<vtx::VtxError>(refused.code, refused.what());
  }
  parameters = request->params;
  vx_logger::LogInfo("Model convert started");
  vx_logger::LogInfo("Parsing preCommon params", "1");
  logFileName = FileNameOf(request->logPath);
  return nullptr;
}
