/*
 * Runs one group or ungroup job, from the parsed request to the JSON of its result.
 * InitGroupParams must accept the request first, as it sets the params that AlgGo and both flows
 * read. GroupHandle does the mesh work, and the result of one direction replaces the parameter
 * struct of the other: grouping fills unGroupParams, ungrouping fills groupParams.
 * UpdateModelsInfo then measures each resulting mesh, and GroupResultToJson joins the collected
 * lists by index. A null error pointer means success throughout.
 */
#include "tools/group/model_group_handle.h"

#include <filesystem>

#include <cmath>
#include <string>

#include "core/io/atomic_file.h"
#include "framework/file_utils.h"
#include "framework/tool_logger.h"
#include "framework/vtx_error.h"
#include "tools/model_ops/files/model_parameter_reader.h"
#include "tools/model_ops/status.h"

namespace {

// Hull path beside a model: its text from the last "." on becomes "-hull.slm".
std::string HullPathOf(const std::string& modelPath) {
  // Both flows pass names ending in ".slm", so the last dot is the extension's even when a folder
  // has one: "/out.d/A-7.slm" gives "/out.d/A-7-hull.slm".
  const auto dot = modelPath.rfind('.');
  return (dot == std::string::npos ? modelPath : modelPath.substr(0, dot)) + "-hull.slm";
}

std::string DescriptionOrCode(int code) {
  // Looked up with find, so a code missing from the table still shows up in the message, as its
  // number.
  const auto& table = vtx::error_descriptions();
  const auto it = table.find(code);
  return it != table.end() ? it->second : std::to_string(code);
}

// Flat list in storage order, the same 4 * r + c layout PartMatrix fills: entry [0][3] of a
// request is value 3 here.
nlohmann::json MatrixJson(const MeshGroup::Matrix4& m) {
  nlohmann::json values = nlohmann::json::array();
  for (int k = 0; k < 16; ++k) values.push_back(m.data()[k]);
  return values;
}

}  // namespace

// Builds a full 4x4 matrix from rows that may be missing or short. Gaps take the identity's value,
// so three rows of four get 0 0 0 1 as the last row; anything past the fourth row or column is
// ignored.
MeshGroup::Matrix4 PartMatrix(const params::PartInfo& part) {
  MeshGroup::Matrix4 m = MeshGroup::Matrix4::Identity();
  if (part.adaptMatrix4.empty()) return m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      // The row test must come first: it keeps adaptMatrix4[r] from being indexed past the end.
      const bool present = r < static_cast<int>(part.adaptMatrix4.size()) &&
                           c < static_cast<int>(part.adaptMatrix4[r].size());
      m.data()[4 * r + c] = present ? part.adaptMatrix4[r][c] : (r == c ? 1.0 : 0.0);
    }
  return m;
}

// Both structs exist from the start because ParseGroupMatrices writes into them without a null
// check.
ModelGroupHandle::ModelGroupHandle()
    : groupParams(std::make_shared<GroupHandle::GroupParams>()),
      unGroupParams(std::make_shared<GroupHandle::UnGroupParams>()) {}

vtx::VtxErrorPtr ModelGroupHandle::ParseGroupMatrices(bool isGroup) {
  vx_logger::LogInfo(FormatString("[(Un)Group] Input (un)groupping number: %d",
                                  static_cast<int>(params->partInfoList.size())));
  for (const auto& part : params->partInfoList) {
    const MeshGroup::Matrix4 m = PartMatrix(*part);
    // Grouping appends, so files[i] and matrices[i] belong to the same part, in request order.
    // Ungrouping overwrites, so the last part would win; InitGroupParams lets at most one through.
    if (isGroup) {
      groupParams->files.push_back(part->inFilePath);
      groupParams->matrices.push_back(m);
      std::string text;
      for (int r = 0; r < 4; ++r) {
        // For the log only: std::to_string keeps six decimals, so 0.0000001 reads 0.000000 while
        // the stored matrix keeps its value.
        for (int c = 0; c < 4; ++c) text += std::to_string(m.data()[4 * r + c]) + " ";
        text += "\n";
      }
      vx_logger::LogInfo(FormatString("[(Un)Group] Input matrix: %s", text.c_str()));
    } else {
      unGroupParams->path = part->inFilePath;
      unGroupParams->matrix = m;
    }
  }
  return nullptr;
}

vtx::VtxErrorPtr ModelGroupHandle::UpdateModelsInfo(const std::string& modelPath, const std::string& hullPath,
                                                    const ModelConvert::VertexMatrix& V,
                                                    const ModelConvert::FaceMatrix& F) {
  nlohmann::json attributes;
  const int code = ReadModelParameter(V, F, hullPath, attributes);
  if (code < 0) {
    const std::string text = FormatString("[UnGroup] UnGroup update models info error: %s", modelPath.c_str());
    vx_logger::LogError(text);
    return std::make_shared<vtx::VtxError>(code, text);
  }
  // Both lists grow only after a successful measurement, which keeps them equally long for
  // GroupResultToJson.
  outHullFiles.push_back(hullPath);
  modelAttrs.push_back(std::move(attributes));
  return nullptr;
}

vtx::VtxErrorPtr ModelGroupHandle::AlgGo() { return params->isGroup ? GroupFlow() : UngroupFlow(); }

vtx::VtxErrorPtr ModelGroupHandle::GroupFlow() {
  GroupHandle handle;
  vx_logger::LogInfo("[Group] Request to group model");
  if (auto error = ParseGroupMatrices(true)) return error;
  const std::string& pc = request->processCode;
  const std::string& sid = request->stepId;
  // With process code "A", step "7" and folder "/out" this is "/out/A-7.slm". An empty folder was
  // already refused by InitGroupParams.
  const std::string modelPath = params->outputPartPath + "/" + pc + "-" + sid + ".slm";
  handle.SetGroupFile(modelPath);
  vx_logger::LogInfo("[Group] Ready to group model");
  // From here on unGroupParams is the grouping's result: its code, mesh and matrix are used below,
  // its path and matrix again in the JSON.
  unGroupParams = handle.Group(groupParams);
  if (unGroupParams->code < 0) {
    const std::string text = FormatString("[Group] Group failed: %s", DescriptionOrCode(unGroupParams->code).c_str());
    vx_logger::LogError(text);
    return std::make_shared<vtx::VtxError>(unGroupParams->code, text);
  }
  vx_logger::LogInfo("[Group] Ready to update group model info");
  // The group model is already in place when it is measured, so a failure here has to take back
  // both files.
  if (auto error = UpdateModelsInfo(modelPath, HullPathOf(modelPath), unGroupParams->vertices, unGroupParams->faces)) {
    AtomicFile::Unwrite(modelPath);
    AtomicFile::Unwrite(HullPathOf(modelPath));
    return error;
  }
  // This single entry makes GroupResultToJson emit exactly one model.
  outMatrices.push_back(unGroupParams->matrix);
  return nullptr;
}

vtx::VtxErrorPtr ModelGroupHandle::UngroupFlow() {
  GroupHandle handle;
  vx_logger::LogInfo("[Group] Request to ungroup model");
  ParseGroupMatrices(false);
  if (params->partInfoList.empty()) return nullptr;  // nothing to take apart: "outModels" null

  const std::string& pc = request->processCode;
  const std::string& sid = request->stepId;
  std::vector<std::string> partPaths;
  for (std::size_t i = 0; i < params->ungroupLists.size(); ++i) {
    // The index keeps parts apart even if two entries name the same folder: "/a" twice gives
    // "A-7-ungroup-0.slm" and "A-7-ungroup-1.slm" there.
    const std::string name = pc + "-" + sid + "-ungroup-" + std::to_string(i) + ".slm";
    ungroupNames.push_back(name);
    partPaths.push_back(params->ungroupLists[i] + "/" + name);
  }
  // Every folder is checked before the first part is written; a failure after
  // that removes every part and hull this run was to write.
  for (const std::string& folder : params->ungroupLists) {
    if (!WritableOutputFolder(folder)) {
      vx_logger::LogError(FormatString("[UnGroup] Output folder [%s] is not writable", folder.c_str()));
      return std::make_shared<vtx::VtxError>(model_ops::kStreamError);
    }
  }
  const auto removeWritten = [&partPaths]() {
    for (const std::string& path : partPaths) {
      AtomicFile::Unwrite(path);
      AtomicFile::Unwrite(HullPathOf(path));
    }
  };
  // The writing steps sit in their own method so that each of its early error returns passes
  // through this one cleanup.
  vtx::VtxErrorPtr error = UngroupInto(handle, partPaths);
  if (error) removeWritten();
  return error;
}

vtx::VtxErrorPtr ModelGroupHandle::UngroupInto(GroupHandle& handle, const std::vector<std::string>& partPaths) {
  handle.SetFiles(partPaths);
  vx_logger::LogInfo("[Group] Ready to ungroup model", unGroupParams->path);
  groupParams = handle.Ungroup(unGroupParams);
  if (groupParams->code == model_ops::kInvalidParameter) {
    // The splitter refuses before writing anything; when the cause is a group
    // model of more parts than output directories, say so.
    std::vector<ModelConvert::VertexMatrix> Vs;
    std::vector<ModelConvert::FaceMatrix> Fs;
    std::vector<MeshGroup::Matrix4> stored;
    // Reads the group model again just to find the cause. Three parts for two folders end here; if
    // the file cannot be read or the folders suffice, the general check below handles the code.
    if (MeshGroup::ExtractMeshes(unGroupParams->path, Vs, Fs, stored) == 0 && Vs.size() > partPaths.size()) {
      const char* text = "[UnGroup] UnGroup vertex not equal to face";
      vx_logger::LogError(FormatString("[UnGroup] %zu parts but %zu output directories", Vs.size(), partPaths.size()));
      return std::make_shared<vtx::VtxError>(model_ops::kGroupFailed, text);
    }
  }
  if (groupParams->code < 0) {
    const std::string text =
        FormatString("[UnGroup] UnGroup failed: %s", DescriptionOrCode(groupParams->code).c_str());
    vx_logger::LogError(text);
    return std::make_shared<vtx::VtxError>(groupParams->code, text);
  }
  const std::size_t count = groupParams->vertices.size();
  // Guards the indexing in the loop below. Fewer parts than folders is accepted, and the surplus
  // paths go unused.
  if (groupParams->faces.size() != count || groupParams->matrices.size() != count || count > partPaths.size()) {
    const char* text = "[UnGroup] UnGroup vertex not equal to face";
    vx_logger::LogError(text);
    return std::make_shared<vtx::VtxError>(model_ops::kGroupFailed, text);
  }
  vx_logger::LogInfo("[Group] Ready to update ungroup model info");
  for (std::size_t i = 0; i < groupParams->matrices.size(); ++i) {
    if (auto error = UpdateModelsInfo(partPaths[i], HullPathOf(partPaths[i]), groupParams->vertices[i],
                                      groupParams->faces[i]))
      return error;
    // Added after the part's hull and attributes, so entry i of all three lists describes part i.
    outMatrices.push_back(groupParams->matrices[i]);
  }
  return nullptr;
}

vtx::VtxErrorPtr InitGroupParams(ModelGroupHandle& handle, const std::string& mode, const std::string& argument) {
  auto error = handle.ParseInput(mode, argument,
                                 RequestUnpackers<params::group::GroupParams>{GroupDtoUnpack, GroupDtoFromJson});
  if (!error) {
    const auto& p = *handle.parameters;
    // An ungroup request without parts passes; UngroupFlow then ends early and the result has no
    // models.
    if (!p.isGroup && p.partInfoList.size() > 1) {
      // Only one group model can be taken apart per run; the others would be dropped unseen.
      vx_logger::LogError("[Group] An ungroup request names more than one group model");
      error = std::make_shared<vtx::VtxError>(model_ops::kIllegalInput);
    } else if (p.isGroup && p.outputPartPath.empty()) {
      // The group model would land in the file system's root.
      vx_logger::LogError("[Group] An empty output directory");
      error = std::make_shared<vtx::VtxError>(model_ops::kIllegalInput);
    }
  }
  if (error) {
    vx_logger::LogError("[Group] Init group params error");
    return error;
  }
  // Set only for an accepted request.
  handle.params = handle.parameters;
  return nullptr;
}

nlohmann::json GroupResultToJson(const ModelGroupHandle& handle) {
  nlohmann::json data;
  // Driven by outMatrices, not ungroupNames, which has a name for each folder and can be longer.
  for (std::size_t i = 0; i < handle.outMatrices.size(); ++i) {
    nlohmann::json model;
    if (handle.params->isGroup) {
      model["outFileName"] = FileNameOf(handle.unGroupParams->path);
      model["tmtMatrix"] = MatrixJson(handle.unGroupParams->matrix);
    } else {
      model["outFileName"] = handle.ungroupNames[i];
      model["tmtMatrix"] = MatrixJson(handle.outMatrices[i]);
    }
    model["outHullFileName"] = FileNameOf(handle.outHullFiles[i]);
    model["modelAttrDto"] = handle.modelAttrs[i];
    data["outModels"].push_back(std::move(model));
  }
  // The key is present even without models, as null rather than an empty array.
  if (!data.contains("outModels")) data["outModels"] = nullptr;
  data["logPath"] = handle.logFileName;
  return data;
}
