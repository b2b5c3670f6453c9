#pragma once
// The two concurrent tasks of the convert tool and the state they share with
// the entry.

#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/common_param.h"
#include "tools/convert/convert_params.h"

// Prints at most one failure line per run: the first task that fails prints
// its line, a later failure is only logged, so the host always reads exactly
// one line.
class FailureLine {
 public:
  explicit FailureLine(std::string stepId) : stepId_(std::move(stepId)) {}
  // The failure line of `code` (front-end code and description) with `data`.
  void Print(int code, const nlohmann::json& data);
  // The line of an unknown conversion mode: the algorithm code itself, not a
  // front-end code.
  void PrintUnmapped(int code, const nlohmann::json& data);
  bool Printed() const;

 private:
  bool Claim(int code);

  std::string stepId_;
  mutable std::mutex mutex_;
  bool printed_ = false;
};

// Owned by the entry for the whole run; each item has one writer and the entry
// reads them only after both tasks have ended.
struct ConvertRun {
  std::shared_ptr<params::CommonParam<params::convert::ConvertParams>> request;
  std::string inputPath;
  std::string logFileName;
  std::string outFileName;   // conversion task
  std::string outFilePath;   // conversion task
  std::string hullFileName;  // model parameter task
  nlohmann::json modelAttributes = nlohmann::json::object();  // model parameter task
  std::unique_ptr<FailureLine> failure;
};

// Each returns 0 on success, otherwise the negative code of its failure.
int ConvertTask(ConvertRun& run);
int ConvertModelParameterTask(ConvertRun& run);
