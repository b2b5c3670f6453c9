#pragma once
// The two concurrent tasks of the convert tool and the state they share with
// the entry.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/io/model_convert.h"
#include "framework/common_param.h"
#include "tools/convert/convert_params.h"

// How a task failed; the entry prints one line for the run after both tasks
// have ended.
struct TaskFailure {
  int code = 0;
  // The line of an unknown conversion mode carries the algorithm code itself,
  // not a front-end code.
  bool unmapped = false;
};

// Owned by the entry for the whole run; each item has one writer and the entry
// reads them only after both tasks have ended.
struct ConvertRun {
  std::shared_ptr<params::CommonParam<params::convert::ConvertParams>> request;
  std::string inputPath;
  std::string logFileName;
  // The input, read once by the entry for both tasks (absent when the input
  // file does not exist).
  std::optional<ModelConvert::DecodedModel> input;
  std::string outFileName;   // conversion task
  std::string outFilePath;   // conversion task
  std::string hullFileName;  // model parameter task
  nlohmann::json modelAttributes = nlohmann::json::object();  // model parameter task
  std::optional<TaskFailure> conversionFailure;  // conversion task
  std::optional<TaskFailure> parameterFailure;   // model parameter task
};

// Reads the input once into run.input (a read that throws counts as an
// unreadable file).
void ReadConvertInput(ConvertRun& run);

// Each returns 0 on success, otherwise the negative code of its failure (also
// recorded in its failure member).
int ConvertTask(ConvertRun& run);
int ConvertModelParameterTask(ConvertRun& run);

// Prints the run's failure line: the conversion's failure when there is one,
// else the model parameters'. False when neither task failed.
bool PrintRunFailure(const ConvertRun& run);
