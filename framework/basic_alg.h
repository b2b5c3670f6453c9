// Base of every algorithm-object tool (support, slice, settag, punchhole,
// hollow, straighten, group, mirrorcopy).
#pragma once

#include <iostream>
#include <memory>
#include <string>

#include "framework/common_param.h"
#include "framework/file_utils.h"
#include "framework/request_reader.h"
#include "framework/tool_logger.h"
#include "framework/vtx_error.h"

// The tool's two parameter unpackers, handed to ParseInput.
template <typename T>
struct RequestUnpackers {
  ProtoUnpacker<T> proto;  // "--p"
  JsonUnpacker<T> json;    // "--args"
};

// The tool object is always created and destroyed through a shared pointer of
// its concrete class, so the base destructor is protected and not virtual;
// AlgGo is the only virtual operation.
template <typename T>
class BasicAlg {
 public:
  using Params = T;

  // Runs the job and writes the tool's output files; empty on success.
  virtual vtx::VtxErrorPtr AlgGo() = 0;

  // Reads the request named by `mode` ("--p" or "--args") and `argument`,
  // stores it, creates the tool log and sets the log's step id. Returns -100
  // for another mode or when the reader refuses the request; the readers'
  // exceptions pass through.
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

// Creates the tool log on request.logPath (once per process, logger "ALG") and
// sets the log's step id to the request's. Throws when the file cannot be opened.
void OpenToolLog(const params::CommonParamBase& request);

template <typename T>
vtx::VtxErrorPtr BasicAlg<T>::ParseInput(const std::string& mode, const std::string& argument,
                                         const RequestUnpackers<T>& unpackers) {
  std::shared_ptr<params::CommonParam<T>> read;
  if (mode == "--p") {
    read = ReadParamFile<T>(argument, unpackers.proto);
  } else if (mode == "--args") {
    std::cout << "model convert ..." << std::endl;  // muted standard output
    read = ReadArgsFile<T>(argument, unpackers.json);
  } else {
    return std::make_shared<vtx::VtxError>(-100, "Illegal input type not --p");
  }
  request = read;
  if (!request) return std::make_shared<vtx::VtxError>(-100);
  parameters = request->params;

  OpenToolLog(*request);
  vx_logger::LogInfo("Model convert started");
  vx_logger::LogInfo("Parsing preCommon params", "1");
  logFileName = FileNameOf(request->logPath);
  return nullptr;
}
