#pragma once
// Entries of the multi-factor pose search: it tries a grid of rotations of one
// part, scores each by weighted factors (support area, projection area,
// height, support volume), skips those that do not fit the platform and
// returns the best as a placement matrix. Messages go to the tool log with the
// prefix "MFP: ".

#include <array>
#include <string>

#include "core/io/model_convert.h"
#include "tools/straighten/pose/multi_factor_pose_core.h"
#include "tools/straighten/pose/pose_matrix.h"

namespace straighten_pose {

// The checks every entry makes first, in this order: the step (degrees) lies
// in [5, 90] (else kBadStep), each weight in [0, 1] (else kBadWeight), their
// sum is above 0 (else kZeroWeights). A value that is not a number fails its
// check. Returns kOk when all pass.
PoseError CheckPoseParameters(double rotationStep, const std::array<double, 4>& weights);

// Chooses a new rotation for the model (V, F) whose placement is `inMatrix`.
// weights: support area, projection area, height, support volume. The hull
// (HV, HF) is the model's convex hull when it has four faces or more;
// otherwise it is computed. A platform size of 0 or less switches the platform
// test off. The inputs are only read. Returns kOk with `outMatrix` written
// (the rotation replaced, the scale and translation of `inMatrix` kept), or a
// failure with `outMatrix` unchanged.
PoseError MultiFactorPose(const ModelConvert::VertexMatrix& V, const ModelConvert::FaceMatrix& F,
                          const ModelConvert::VertexMatrix& HV, const ModelConvert::FaceMatrix& HF,
                          const PoseMatrix& inMatrix, PoseMatrix& outMatrix, double rotationStep,
                          double overhangAngle, const std::array<double, 3>& platformSize,
                          const std::array<double, 4>& weights);

// As MultiFactorPose on a mesh file, with its hull from HullPathBesideModel
// when that file exists and can be read; kReadFailed when the model cannot be
// read.
PoseError MultiFactorPoseFromFile(const std::string& path, const PoseMatrix& inMatrix, PoseMatrix& outMatrix,
                                  const std::array<double, 3>& platformSize, const std::array<double, 4>& weights,
                                  double rotationStep, double overhangAngle);

// As MultiFactorPoseFromFile, then writes the model turned by the result about
// its box centre to `outPath` (format by extension); kWriteFailed when the
// writer refuses it.
PoseError MultiFactorPoseToFile(const std::string& path, const PoseMatrix& inMatrix, const std::string& outPath,
                                const std::array<double, 3>& platformSize, const std::array<double, 4>& weights,
                                double rotationStep, double overhangAngle);

// Each row v becomes A (v - q) + q + t: A the upper-left 3x3 block of
// `matrix`, t its translation, q the centre.
void ApplyPoseMatrix(ModelConvert::VertexMatrix& V, const PoseMatrix& matrix, const std::array<double, 3>& centre);

}  // namespace straighten_pose
