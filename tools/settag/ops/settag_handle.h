// The settag tool's algorithm object: checks the request, runs the tag step on
// a plain part or one part of a group, then saves the tagged mesh and computes
// its model attributes and hull file in parallel.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/io/model_convert.h"
#include "framework/basic_alg.h"
#include "tools/settag/ops/settag_params.h"
#include "tools/model_ops/group/group_handle.h"

class SettagHandle : public BasicAlg<params::settag::TagParams> {
 public:
  vtx::VtxErrorPtr AlgGo() override;

  vtx::VtxErrorPtr CheckSettagFile();
  vtx::VtxErrorPtr settagCommonModel(ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F,
                                     ModelConvert::VertexMatrix& VR, ModelConvert::FaceMatrix& FR);
  vtx::VtxErrorPtr settagUnderGroup();
  vtx::VtxErrorPtr UpdateModelsInfo(const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F,
                                    const std::string& out_path);
  nlohmann::json MakeResultJson() const;

  std::shared_ptr<params::settag::TagParams> tagParams;
  std::string tagFilePath;
  std::vector<double> modelMatrix;
  std::vector<float> tmList;
  std::vector<float> ttList;
  std::string outFileName;
  std::string hullFileName;
  std::vector<float> tmtList;
  nlohmann::json tmtJson = nlohmann::json::array();
  nlohmann::json modelAttributes = nlohmann::json::object();
  std::shared_ptr<GroupHandle::UnGroupParams> groupResult;
};

vtx::VtxErrorPtr InitSettagParams(SettagHandle& handle, const std::string& mode, const std::string& argument);

// Writes the tagged mesh; `status` receives the writer's status.
void SaveTagModelTask(const std::string& out_path, const ModelConvert::VertexMatrix& V,
                      const ModelConvert::FaceMatrix& F, int& status);
vtx::VtxErrorPtr ModelParaTask(SettagHandle& handle, const ModelConvert::VertexMatrix& V,
                               const ModelConvert::FaceMatrix& F, const std::string& out_path,
                               vtx::VtxErrorPtr& slot);
