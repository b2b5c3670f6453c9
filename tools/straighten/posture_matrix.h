// The posture table of the factor postures and the matrix writers that the
// posture engine and its strategies share.
#pragma once

#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "framework/part_info.h"
#include "tools/straighten/pose/pose_matrix.h"

// Weights (support area, projection area, height, support volume) and
// overhang angle of one factor posture.
struct FactorPosture {
  const char* readyText;
  std::array<double, 4> weights;
  double overhangAngle;
};

// The factor posture of a posture type (2, 5, 7, 8, 9); null for the others.
const FactorPosture* FactorPostureOf(std::uint32_t type);

// The numbers of the groups one after another, as a flat JSON array.
nlohmann::json MatrixRowsToJson(const ::params::MatrixRows& rows);
// The 16 numbers in storage order.
nlohmann::json Matrix4ToJson(const straighten_pose::PoseMatrix& matrix);
