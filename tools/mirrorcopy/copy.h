#pragma once
// The mirrorcopy tool's parameters, readers and algorithm object.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/basic_alg.h"
#include "framework/part_info.h"
#include "preCommon.pb.h"
#include "tools/model_ops/status.h"

namespace params::copy {

struct ModelCopyParams {
  std::int32_t axis = 0;       // 0, 1 or 2: mirror across x = 0, y = 0 or z = 0
  std::string outputPartPath;  // directory of the mirrored meshes
  std::vector<std::shared_ptr<params::PartInfo>> partInfoList;
};

}  // namespace params::copy

class Copy final : public BasicAlg<params::copy::ModelCopyParams> {
 public:
  vtx::VtxErrorPtr AlgGo() override;

  std::shared_ptr<params::copy::ModelCopyParams> params;
  nlohmann::json outFileList;   // modelType -> output file name; null until a part is done
  nlohmann::json modelAttrDto;  // attributes of the last measured copy; null until then
};

// "--p": unpacks ModelCopyDto; every part file and the output directory must exist.
bool CopyDtoUnpack(params::copy::ModelCopyParams& record, const PreCommon& request);
// "--args": "partInfoList" optional, "axis" and "outputPartPath" required.
bool CopyDtoFromJson(params::copy::ModelCopyParams& record, const nlohmann::json& params);

// Intake: ParseInput with the readers above; refuses (-100) two parts of the
// same model type, whose copies would overwrite each other's file.
vtx::VtxErrorPtr InitCopyParams(Copy& copy, const std::string& mode, const std::string& argument);

// The mirror matrix of a part: the upper-left 3x3 block of its placement in
// single precision, the fourth row and column zero. A part without placement
// gets the identity block.
std::vector<std::vector<float>> MirrorMatrixOf(const params::PartInfo& part);

// Mirrors one part's mesh file (a group file model by model) and writes it to
// outPath; updates modelAttrDto unless the part is a "hull". kOk or the
// failing reader's, transform's or writer's code.
model_ops::Status MirrorCopyModel(const std::string& outPath, std::shared_ptr<params::PartInfo> part, int axis,
                                  nlohmann::json& modelAttrDto);

// {"outFileList", "logPath", "modelAttrDto"}.
nlohmann::json CopyResultToJson(const Copy& copy);
