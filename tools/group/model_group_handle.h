#pragma once
// The group tool's algorithm object: groups the request's placed parts into
// one group model, or ungroups a group model into one file per part, and
// writes a hull file and collects the attributes of every output model.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/basic_alg.h"
#include "tools/group/group_params.h"
#include "tools/model_ops/group/group_handle.h"

class ModelGroupHandle final : public BasicAlg<params::group::GroupParams> {
 public:
  ModelGroupHandle();

  vtx::VtxErrorPtr AlgGo() override;
  // Moves the parts' paths and matrices into the exchange records; always empty.
  vtx::VtxErrorPtr ParseGroupMatrices(bool isGroup);
  // Writes the hull of (V, F) to hullPath and appends it and the attributes;
  // -1 when they cannot be computed.
  vtx::VtxErrorPtr UpdateModelsInfo(const std::string& modelPath, const std::string& hullPath,
                                    const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F);

  std::shared_ptr<params::group::GroupParams> params;
  std::shared_ptr<GroupHandle::GroupParams> groupParams;
  std::shared_ptr<GroupHandle::UnGroupParams> unGroupParams;
  std::vector<MeshGroup::Matrix4> outMatrices;
  std::vector<std::string> outHullFiles;
  std::vector<std::string> ungroupNames;
  std::vector<nlohmann::json> modelAttrs;

 private:
  vtx::VtxErrorPtr GroupFlow();
  vtx::VtxErrorPtr UngroupFlow();
  vtx::VtxErrorPtr UngroupInto(GroupHandle& handle, const std::vector<std::string>& partPaths);
};

// Intake: ParseInput with the group readers, then the checks that keep a
// request from writing to the wrong place: an ungroup names at most one group
// model, and a group needs an output directory (-100 otherwise).
vtx::VtxErrorPtr InitGroupParams(ModelGroupHandle& handle, const std::string& mode, const std::string& argument);

// Result data: {"logPath", "outModels"} (outModels null without outputs).
nlohmann::json GroupResultToJson(const ModelGroupHandle& handle);

// The 4x4 matrix of a part (its adaptMatrix4 rows taken as numbers 0..15, so
// the translation is numbers 12..14); the identity when the part has none.
MeshGroup::Matrix4 PartMatrix(const params::PartInfo& part);
