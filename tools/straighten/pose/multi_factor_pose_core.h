#pragma once
// Candidate evaluation of the multi-factor pose search: a grid of rotations
// about the x and y axes, each scored by four weighted factors (support area,
// projection area, height, support volume) after the candidates that do not
// fit the platform are set aside.

#include <array>
#include <vector>

#include <Eigen/Geometry>

#include "core/io/model_convert.h"
#include "tools/model_ops/status.h"
#include "tools/straighten/pose/pose_matrix.h"

namespace straighten_pose {

// Outcomes of the search and of its file entries; kOk is success.
enum class PoseError {
  kOk = 0,
  kBadModel,        // no usable model
  kBadStep,         // the rotation step is unusable
  kBadWeight,       // a factor weight is unusable
  kZeroWeights,     // every factor weight is zero
  kAllOutOfBounds,  // every pose leaves the platform
  kRenderError,     // the projection rendering failed
  kReadFailed,      // the model file could not be read
  kWriteFailed,     // the turned model could not be written
};

// The error-table code the tool reports for an outcome of the search.
model_ops::Status ToStatus(PoseError error);

// The factor table of one evaluation, for diagnostics and tests.
struct PoseEvaluation {
  int perAxis = 0;      // N: candidates per axis
  double radius = 0.0;  // bounding sphere radius about the origin
  // N * N entries, index i * N + j (y step i, x step j). A candidate that does
  // not fit the platform has -1 in all four factors.
  std::vector<Eigen::Quaterniond> rotations;
  std::vector<std::array<double, 4>> factors;
  int chosen = -1;
};

// N = floor(360 / step) for a step in [5, 90].
int CandidatesPerAxis(double rotationStep);

// Candidate (i, j): first turned about x by -j * step degrees, then about y by
// -i * step degrees, both right-handed.
Eigen::Quaterniond CandidateRotation(int i, int j, double rotationStep);

// Evaluates the candidates and writes the best as `outMatrix`: its columns
// 0 to 2 are the chosen rotation's columns times the scales of `inMatrix`'s
// columns, its translation that of `inMatrix`. The model (V, F) and the hull
// (HV, HF) are changed in place: centred on the model's box centre (written to
// `centre`) and scaled; a hull of fewer than four faces is replaced by the
// computed convex hull. The step must lie in [5, 90] and the weights must have
// passed CheckPoseParameters.
//
// Returns kOk, kBadModel (no vertex, a non-finite coordinate, a face
// naming a missing vertex, all points on one line or in one point, no enclosed
// volume (flat, or faces that cancel out), or no faces
// when the hull must be computed), kAllOutOfBounds or kRenderError;
// `outMatrix` is unchanged on failure. Candidates are evaluated in parallel
// (the projection pass too when the GPU flag is off); the result never depends
// on the thread count.
PoseError MultiFactorPoseCore(ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F,
                              ModelConvert::VertexMatrix& HV, ModelConvert::FaceMatrix& HF, const PoseMatrix& inMatrix,
                              PoseMatrix& outMatrix, std::array<double, 3>& centre,
                              const std::array<double, 3>& platformSize, double rotationStep, double overhangAngle,
                              const std::array<double, 4>& weights, PoseEvaluation* evaluation = nullptr);

}  // namespace straighten_pose
