/*
 * Hands the stored rotation step, overhang angle, platform size and weights to the multi-factor
 * pose search and turns its result code into the tool's error type. Constructors and setters only
 * fill these settings; MultiFactorPlace reads them at the moment it is called, so they must be set
 * beforehand.
 */
#include "tools/straighten/multi_factor_straighten.h"

#include <fmt/format.h>

#include "framework/tool_logger.h"
#include "tools/model_ops/status.h"
#include "tools/straighten/pose/multi_factor_pose.h"

// Platform size and weights keep their in-class zeros here. No constructor takes weights, so they
// stay zero until SetWeights or a direct write to the member.
MultiFactorStraighten::MultiFactorStraighten(double step, double overhang)
    : rotationStep(step), overhangAngle(overhang) {}

MultiFactorStraighten::MultiFactorStraighten(double x, double y, double z, double step, double overhang)
    : rotationStep(step), overhangAngle(overhang), platformSize{x, y, z} {}

MultiFactorStraighten::MultiFactorStraighten(double step, double overhang, const std::array<double, 3>& platform)
    : rotationStep(step), overhangAngle(overhang), platformSize(platform) {}

vtx::VtxErrorPtr MultiFactorStraighten::MultiFactorPlace(const ModelConvert::VertexMatrix& V,
                                                         const ModelConvert::FaceMatrix& F,
                                                         const ModelConvert::VertexMatrix& HV,
                                                         const ModelConvert::FaceMatrix& HF,
                                                         const straighten_pose::PoseMatrix& start,
                                                         straighten_pose::PoseMatrix& result) const {
  const straighten_pose::PoseError code = straighten_pose::MultiFactorPose(V, F, HV, HF, start, result, rotationStep,
                                                                          overhangAngle, platformSize, weights);
  // A null pointer means success; on failure the logged line and the returned error carry the same
  // text.
  if (code == straighten_pose::PoseError::kOk) return nullptr;
  const model_ops::Status toolCode = straighten_pose::ToStatus(code);
  const std::string text = fmt::format("[Straighten] Place model error: {}", vtx::DescriptionOf(toolCode));
  vx_logger::LogError(text);
  return std::make_shared<vtx::VtxError>(toolCode, text);
}
