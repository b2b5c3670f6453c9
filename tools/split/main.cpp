// The split tool: check mode writes the separable pieces of a part into one
// scene file; split mode cuts chosen pieces of such a file into part files,
// moves them to their target directories and reports their placement and
// statistics.

#include <filesystem>
#include <string>
#include <vector>

#include "core/io/atomic_file.h"
#include "framework/file_utils.h"
#include "framework/result_writer.h"
#include "framework/tool_frame.h"
#include "framework/tool_logger.h"
#include "framework/tool_profiles.h"
#include "framework/vtx_error.h"
#include "tools/model_ops/status.h"
#include "tools/split/ops/component_check.h"
#include "tools/split/ops/part_records.h"
#include "tools/split/ops/split_model.h"
#include "tools/split/split_params.h"

namespace {

namespace fs = std::filesystem;
using Request = params::CommonParam<params::model_split::ModelSplitParams>;

template <typename T>
std::string ListText(const std::vector<T>& items) {
  std::string text;
  for (const T& item : items) {
    if constexpr (std::is_same_v<T, std::string>) {
      text += ", " + item;
    } else {
      text += ", " + std::to_string(static_cast<int32_t>(item));
    }
  }
  return text;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return (fs::path(dir) / name).string();
}

vtx::VtxErrorPtr Failure(int code, const std::string& logName, nlohmann::json& data) {
  data = nlohmann::json{{"logPath", logName}};
  return std::make_shared<vtx::VtxError>(code);
}

vtx::VtxErrorPtr CheckMode(const Request& request, const std::string& inputPath, const std::string& logName,
                           nlohmann::json& data) {
  const auto& params = *request.params;
  vx_logger::LogInfo("Checking model splitting");
  const std::string outName = request.processCode + "-" + request.stepId + ".slm";
  std::string json;
  int32_t count = -1;
  const split_ops::SplitError error =
      split_ops::CheckModelSplitting(inputPath, params.maxcc, JoinPath(request.path, outName), json, count);
  vx_logger::LogInfo(fmt::format("Part nums: {}, json: {} ", count, json));
  if (error != split_ops::SplitError::kOk) {
    const int mapped = split_ops::ToStatus(error);
    vx_logger::LogError(vtx::VtxError(mapped).message);
    return Failure(mapped, logName, data);
  }
  nlohmann::json dimensions;
  if (split_ops::ParseAabbToDimension(json, dimensions) != 0) {
    vx_logger::LogError("Parse aabb to dimension failed");
    return Failure(model_ops::kFailed, logName, data);
  }
  data = nlohmann::json{{"boundingBoxDimensions", dimensions},
                        {"logPath", logName},
                        {"outFileName", outName},
                        {"outSplittingNumber", count}};
  // The log keeps the success line as the frame prints it next (nothing is
  // logged between the two).
  nlohmann::json line{{"code", 0}, {"data", data}, {"message", "success"}};
  if (!request.stepId.empty()) line["stepId"] = request.stepId;
  vx_logger::LogInfo(ResultLineText(line));
  return nullptr;
}

// Split matrix from the placement rows; a missing or short placement means the identity.
split_ops::PartMatrix SplitMatrix(const params::MatrixRows& rows) {
  split_ops::PartMatrix m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  bool complete = rows.size() >= 4;
  for (size_t r = 0; complete && r < 4; ++r) complete = rows[r].size() >= 4;
  if (!complete) return m;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) m[4 * c + r] = rows[r][c];
  }
  return m;
}

// Creates the target folder when it is missing (its parent exists: checked
// with WritableOutputFolder before anything was written); a folder created is
// appended to `created`.
bool CreateTargetFolder(const std::string& dir, std::vector<fs::path>& created) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    if (!fs::create_directory(dir, ec) || ec) return false;
    created.push_back(dir);
  }
  return fs::is_directory(dir, ec);
}

// What one split run has written, so that a failure can take it back.
struct SplitOutputs {
  std::vector<std::string> splitFiles;    // written by the split, not yet moved
  std::vector<std::string> destinations;  // files moved into the target folders
  std::vector<fs::path> folders;          // target folders created

  void Remove() const {
    std::error_code ec;
    for (const auto& f : splitFiles) {
      if (!f.empty()) AtomicFile::Unwrite(f);
    }
    for (const auto& f : destinations) AtomicFile::Unwrite(f);
    // A folder something else was put into stays.
    for (const fs::path& folder : folders) fs::remove(folder, ec);
  }
};

vtx::VtxErrorPtr SplitMode(const Request& request, const std::string& inputPath, const std::string& logName,
                           nlohmann::json& data) {
  const auto& params = *request.params;
  vx_logger::LogInfo("Model splitting");
  std::vector<uint32_t> positions = params.posToBeSplited;
  const std::vector<std::string> targets = params.outputPartPaths;
  const split_ops::PartMatrix matrix = SplitMatrix(params.partInfo->adaptMatrix4);
  vx_logger::LogInfo("Output part paths are: " + ListText(targets));
  vx_logger::LogInfo("Poses to be splited are: " + ListText(positions));
  for (const std::string& dir : targets) {
    if (!WritableOutputFolder(dir)) {
      vx_logger::LogError("Output part path [" + dir + "] is not a folder that can be written");
      return Failure(model_ops::kStreamError, logName, data);
    }
  }
  std::vector<std::string> splitFiles;
  std::string centres;
  std::vector<split_ops::PartMatrix> pieceMatrices;
  const split_ops::SplitError error =
      split_ops::SplitModel(inputPath, positions, request.path, splitFiles, centres, matrix, pieceMatrices);
  vx_logger::LogInfo("Model splitting finished");
  vx_logger::LogInfo("Split output file are: " + ListText(splitFiles));
  if (error != split_ops::SplitError::kOk) {
    // The log names the split's own code (an error-table code of its own).
    const int cause = static_cast<int>(error);
    vx_logger::LogError(fmt::format("Split model failed [{}]: {}", cause, vtx::VtxError(cause).message));
    return Failure(split_ops::ToStatus(error), logName, data);
  }
  SplitOutputs outputs;
  outputs.splitFiles = splitFiles;
  if (pieceMatrices.size() != splitFiles.size()) {
    vx_logger::LogError(fmt::format("Split returned {} placements for {} files", pieceMatrices.size(),
                                    splitFiles.size()));
    outputs.Remove();
    return Failure(model_ops::kGeneralError, logName, data);
  }
  if (splitFiles.size() != targets.size()) {
    vx_logger::LogError("Split output file names size is not equal to output part paths size, split_output_files " +
                        std::to_string(splitFiles.size()) + ", output_part_paths " + std::to_string(targets.size()));
    outputs.Remove();
    return Failure(model_ops::kSplitNameCountMismatch, logName, data);
  }
  const auto fail = [&](const std::string& message) {
    vx_logger::LogError(message);
    outputs.Remove();
    return Failure(model_ops::kStreamError, logName, data);
  };
  // Every piece's place is checked before the first move: a file already
  // there is kept, and this run, which cannot put its piece there, fails
  // rather than report the other file as its own.
  std::vector<std::string> destinations;
  for (size_t i = 0; i < splitFiles.size(); ++i) {
    const std::string destination = targets[i] + "/" + FileNameOf(splitFiles[i]);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(destination, ec))) {
      return fail("Output file " + destination + " already exists; it is kept and the split is not moved there");
    }
    for (const std::string& other : destinations) {
      if (fs::path(other).lexically_normal() == fs::path(destination).lexically_normal()) {
        return fail("Two pieces would both be moved to " + destination);
      }
    }
    destinations.push_back(destination);
  }
  std::vector<std::string> moved;
  for (size_t i = 0; i < splitFiles.size(); ++i) {
    const std::string& source = splitFiles[i];
    const std::string& destination = destinations[i];
    std::error_code ec;
    if (!fs::is_regular_file(AtomicFile::ReadPath(source), ec)) {
      return fail("Split output file " + source + " does not exist");
    }
    if (!CreateTargetFolder(targets[i], outputs.folders)) return fail("Create directory " + targets[i] + " failed");
    if (!AtomicFile::Relocate(source, destination)) return fail("Move " + source + " to " + destination + " failed");
    outputs.destinations.push_back(destination);
    outputs.splitFiles[i].clear();
    moved.push_back(fs::absolute(destination, ec).string());
  }

  nlohmann::json outModels;  // null without an element
  for (size_t j = 0; j < moved.size(); ++j) {
    std::error_code ec;
    const size_t dot = moved[j].rfind('.');
    const std::string hullPath = (dot == std::string::npos ? moved[j] : moved[j].substr(0, dot)) + "-hull.slm";
    nlohmann::json record;
    split_ops::ReadSplitPartParameters(AtomicFile::ReadPath(outputs.destinations[j]), hullPath, record);
    // Only a hull this run wrote is named.
    const bool hullWritten = run_outputs::IsOpen() ? run_outputs::IsStaged(hullPath) : fs::exists(hullPath, ec);
    nlohmann::json placement = nlohmann::json::array();
    const split_ops::PartMatrix& m = pieceMatrices[j];
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) placement.push_back(m[4 * c + r]);
    }
    outModels.push_back({{"adaptMatrix4", placement},
                         {"modelAttrDto", record},
                         {"outHullFileName", hullWritten ? FileNameOf(hullPath) : std::string()},
                         {"outModelFileName", FileNameOf(moved[j])}});
  }
  vx_logger::LogInfo("Model split success");
  data = nlohmann::json{{"logPath", logName}, {"outModels", outModels}, {"outSplittingJson", centres}};
  return nullptr;
}

vtx::VtxErrorPtr SplitRun(Request& request, nlohmann::json& data) {
  const std::string logName = FileNameOf(request.logPath);
  const std::string inputPath = request.params->partInfo ? request.params->partInfo->inFilePath : std::string();
  std::error_code ec;
  if (!fs::exists(inputPath, ec)) {
    vx_logger::LogError(FormatString("Input file [%s] not exist", inputPath.c_str()));
    return Failure(model_ops::kStreamError, logName, data);
  }
  if (request.params->checkModelSplitting) return CheckMode(request, inputPath, logName, data);
  return SplitMode(request, inputPath, logName, data);
}

}  // namespace

int main(int argc, char** argv) {
  ToolStaticInit();
  RunTool(argc, argv, tool_profiles::Split(),
          InlineToolHooks<params::model_split::ModelSplitParams>{UnpackSplitParams, {}, SplitRun});
  return 0;
}
