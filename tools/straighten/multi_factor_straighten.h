#pragma once
// Settings of the factor postures and the placement run that hands them to
// the multi-factor pose search.

#include <array>

#include "core/io/model_convert.h"
#include "framework/vtx_error.h"
#include "tools/straighten/pose/pose_matrix.h"

class MultiFactorStraighten {
 public:
  MultiFactorStraighten() = default;
  MultiFactorStraighten(double rotationStep, double overhangAngle);
  MultiFactorStraighten(double x, double y, double z, double rotationStep, double overhangAngle);
  MultiFactorStraighten(double rotationStep, double overhangAngle, const std::array<double, 3>& platform);

  void SetOverhangAngle(double angle) { overhangAngle = angle; }
  void SetPlatform(double x, double y, double z) { platformSize = {x, y, z}; }
  void SetPlatform(const std::array<double, 3>& platform) { platformSize = platform; }
  void SetWeights(double supportArea, double projectionArea, double height, double supportVolume) {
    weights = {supportArea, projectionArea, height, supportVolume};
  }
  void SetWeights(const std::array<double, 4>& values) { weights = values; }

  // Runs the pose search on the part (V, F) with its hull (HV, HF, may be
  // empty) from `start`; on success `result` holds the chosen placement. A
  // failure of the search becomes the tool's error (-556 to -560, or -7 for a
  // model without volume) after the error line "[Straighten] Place model
  // error: <description>".
  vtx::VtxErrorPtr MultiFactorPlace(const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F,
                                    const ModelConvert::VertexMatrix& HV, const ModelConvert::FaceMatrix& HF,
                                    const straighten_pose::PoseMatrix& start,
                                    straighten_pose::PoseMatrix& result) const;

  double rotationStep = 15.0;   // degrees between candidate rotations
  double overhangAngle = 30.0;  // degrees from straight down for a face to overhang
  std::array<double, 3> platformSize{0.0, 0.0, 0.0};
  // support area, projection area, height, support volume
  std::array<double, 4> weights{0.0, 0.0, 0.0, 0.0};
};
