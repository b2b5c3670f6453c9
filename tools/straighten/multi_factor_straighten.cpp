#include "tools/straighten/multi_factor_straighten.h"

#include <map>

#include <fmt/format.h>

#include "framework/tool_logger.h"
#include "tools/model_ops/status.h"
#include "tools/straighten/pose/multi_factor_pose.h"

MultiFactorStraighten::MultiFactorStraighten(double step, double overhang)
    : rotationStep(step), overhangAngle(overhang) {}

MultiFactorStraighten::MultiFactorStraighten(double x, double y, double z, double step, double overhang)
    : rotationStep(step), overhangAngle(overhang), platformSize{x, y, z} {}

MultiFactorStraighten::MultiFactorStraighten(double step, double overhang, const std::array<double, 3>& platform)
    : rotationStep(step), overhangAngle(overhang), platformSize(platform) {}

int PoseSearchErrorCode(int searchCode) {
  static const std::map<int, int> table = {
      {straighten_pose::kPoseOk, 0},
      {straighten_pose::kPoseBadModel, model_ops::kBadModel},
      {straighten_pose::kPoseBadStep, model_ops::kStraightenInvalidStep},
      {straighten_pose::kPoseBadWeight, model_ops::kStraightenInvalidWeight},
      {straighten_pose::kPoseZeroWeights, model_ops::kStraightenZeroWeights},
      {straighten_pose::kPoseAllOutOfBounds, model_ops::kStraightenAllPosesOutOfBounds},
      {straighten_pose::kPoseRenderError, model_ops::kStraightenRenderError},
  };
  const auto it = table.find(searchCode);
  return it == table.end() ? model_ops::kGotException : it->second;
}

vtx::VtxErrorPtr MultiFactorStraighten::MultiFactorPlace(const ModelConvert::VertexMatrix& V,
                                                         const ModelConvert::FaceMatrix& F,
                                                         const ModelConvert::VertexMatrix& HV,
                                                         const ModelConvert::FaceMatrix& HF,
                                                         const straighten_pose::PoseMatrix& start,
                                                         straighten_pose::PoseMatrix& result) const {
  const int code = straighten_pose::MultiFactorPose(V, F, HV, HF, start, result, rotationStep, overhangAngle,
                                                    platformSize, weights);
  if (code >= 0) return nullptr;
  const int toolCode = PoseSearchErrorCode(code);
  const std::string text = fmt::format("[Straighten] Place model error: {}", vtx::DescriptionOf(toolCode));
  vx_logger::LogError(text);
  return std::make_shared<vtx::VtxError>(toolCode, text);
}
