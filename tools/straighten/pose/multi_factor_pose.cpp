/*
 * Wraps the pose search core in three entries that differ in where the mesh comes from and where
 * the result goes: matrices in memory, a model file, or a model file with the turned model written
 * out. Each entry first validates the step and weights, so bad parameters fail before a mesh is
 * copied or a file read. The core changes the matrices it is given, so callers' data and a model
 * that is still to be written are passed as copies. The core also reports the box centre it used,
 * which the writing entry needs to apply the pose to the uncentred vertices.
 */
#include "tools/straighten/pose/multi_factor_pose.h"

#include <fmt/format.h>

#include "framework/file_utils.h"
#include "framework/tool_logger.h"
#include "tools/model_ops/files/model_file_reader.h"
#include "tools/model_ops/files/model_file_writer.h"

namespace straighten_pose {

namespace {

using ModelConvert::FaceMatrix;
using ModelConvert::VertexMatrix;

void LogEnd() { vx_logger::LogInfo("MFP: end of algorithm"); }

// A rejected call still logs the closing line here, because its entry returns at once without
// logging it.
PoseError CheckedParameters(double rotationStep, double overhangAngle, const std::array<double, 3>& platformSize,
                            const std::array<double, 4>& weights) {
  vx_logger::LogInfo("MFP: algorithm begins");
  const PoseError code = CheckPoseParameters(rotationStep, weights);
  if (code != PoseError::kOk) {
    LogEnd();
    return code;
  }
  vx_logger::LogInfo(fmt::format("MFP: step {}, overhang {}, platform [{}, {}, {}], weights [{}, {}, {}, {}]",
                                 rotationStep, overhangAngle, platformSize[0], platformSize[1], platformSize[2],
                                 weights[0], weights[1], weights[2], weights[3]));
  return PoseError::kOk;
}

// Reads the model and, when it exists beside it, its hull (a hull that cannot
// be read counts as none).
PoseError ReadModelAndHull(const std::string& path, VertexMatrix& V, FaceMatrix& F, VertexMatrix& HV,
                           FaceMatrix& HF) {
  std::string extras;
  if (ModelConvert::ReadModel(path, V, F, extras, true, false, true) != 0) return PoseError::kReadFailed;
  vx_logger::LogInfo("MFP: file loaded");
  const std::string hullPath = HullPathBesideModel(path);
  // A failed read may leave partial data, so both matrices are emptied; with fewer than four hull
  // faces the core computes the hull itself.
  if (!hullPath.empty() && FileExists(hullPath) && model_ops::ReadModelFile(hullPath, HV, HF, true, false) != 0) {
    HV.resize(0, 3);
    HF.resize(0, 3);
  }
  return PoseError::kOk;
}

}  // namespace

PoseError CheckPoseParameters(double rotationStep, const std::array<double, 4>& weights) {
  // The step sets the grid size, floor(360 / step) squared: 5 degrees gives 72 x 72 = 5184
  // candidates, 90 degrees gives 4 x 4 = 16. The negated test also rejects NaN, which a plain
  // "step < 5 || step > 90" would let through.
  if (!(rotationStep >= 5.0 && rotationStep <= 90.0)) {
    vx_logger::LogError("MFP: rotation step is out of limit");
    return PoseError::kBadStep;
  }
  for (double w : weights) {
    if (!(w >= 0.0 && w <= 1.0)) {
      vx_logger::LogError("MFP: factor weight is out of limit");
      return PoseError::kBadWeight;
    }
  }
  // The weights need not add up to 1: {1, 1, 0, 0} passes, since scores are only compared with
  // each other. With all four at zero every candidate would score the same.
  if (!(((weights[0] + weights[1]) + weights[2]) + weights[3] > 0.0)) {
    vx_logger::LogError("MFP: factor weight can not be all zero");
    return PoseError::kZeroWeights;
  }
  return PoseError::kOk;
}

PoseError MultiFactorPose(const VertexMatrix& V, const FaceMatrix& F, const VertexMatrix& HV, const FaceMatrix& HF,
                          const PoseMatrix& inMatrix, PoseMatrix& outMatrix, double rotationStep,
                          double overhangAngle, const std::array<double, 3>& platformSize,
                          const std::array<double, 4>& weights) {
  if (const PoseError code = CheckedParameters(rotationStep, overhangAngle, platformSize, weights);
      code != PoseError::kOk)
    return code;
  // The core centres and scales the vertices in place, may swap face corners and may replace the
  // hull, so it works on copies.
  VertexMatrix model = V, hull = HV;
  FaceMatrix modelFaces = F, hullFaces = HF;
  std::array<double, 3> centre{};
  const PoseError code = MultiFactorPoseCore(model, modelFaces, hull, hullFaces, inMatrix, outMatrix, centre,
                                             platformSize, rotationStep, overhangAngle, weights);
  LogEnd();
  return code;
}

PoseError MultiFactorPoseFromFile(const std::string& path, const PoseMatrix& inMatrix, PoseMatrix& outMatrix,
                                  const std::array<double, 3>& platformSize, const std::array<double, 4>& weights,
                                  double rotationStep, double overhangAngle) {
  if (const PoseError code = CheckedParameters(rotationStep, overhangAngle, platformSize, weights);
      code != PoseError::kOk)
    return code;
  VertexMatrix V, HV;
  FaceMatrix F, HF;
  if (const PoseError read = ReadModelAndHull(path, V, F, HV, HF); read != PoseError::kOk) return read;
  // Required by the core but not handed on; the matrix alone is this entry's result.
  std::array<double, 3> centre{};
  const PoseError code =
      MultiFactorPoseCore(V, F, HV, HF, inMatrix, outMatrix, centre, platformSize, rotationStep, overhangAngle, weights);
  LogEnd();
  return code;
}

PoseError MultiFactorPoseToFile(const std::string& path, const PoseMatrix& inMatrix, const std::string& outPath,
                                const std::array<double, 3>& platformSize, const std::array<double, 4>& weights,
                                double rotationStep, double overhangAngle) {
  if (const PoseError code = CheckedParameters(rotationStep, overhangAngle, platformSize, weights);
      code != PoseError::kOk)
    return code;
  VertexMatrix V, HV;
  FaceMatrix F, HF;
  if (const PoseError read = ReadModelAndHull(path, V, F, HV, HF); read != PoseError::kOk) return read;
  // The core centres and scales its copy; the written model is the one read.
  VertexMatrix work = V;
  FaceMatrix workFaces = F;
  PoseMatrix pose = IdentityPose();
  std::array<double, 3> centre{};
  const PoseError code =
      MultiFactorPoseCore(work, workFaces, HV, HF, inMatrix, pose, centre, platformSize, rotationStep, overhangAngle,
                          weights);
  // Leaves before the writer is reached, so a failed search writes no output file.
  if (code != PoseError::kOk) return code;
  LogEnd();
  ApplyPoseMatrix(V, pose, centre);
  // A mirroring pose turns the faces inwards; turn them back.
  Eigen::Matrix3d A;
  // The matrix is stored column by column: element (r, c) sits at 4 * c + r, and the translation
  // at 12 to 14.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) A(r, c) = pose[4 * c + r];
  // V and F are still as read, since any face swap in the core touched only workFaces.
  if (A.determinant() < 0.0) F.col(1).swap(F.col(2));
  vx_logger::LogInfo("MFP: save model to file");
  return model_ops::WriteModelFileKeepingSolid(outPath, V, F, "", 1, 6, 22) == 0 ? PoseError::kOk
                                                                                : PoseError::kWriteFailed;
}

void ApplyPoseMatrix(VertexMatrix& V, const PoseMatrix& matrix, const std::array<double, 3>& centre) {
  Eigen::Matrix3d A;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) A(r, c) = matrix[4 * c + r];
  const Eigen::Vector3d q(centre[0], centre[1], centre[2]);
  const Eigen::Vector3d t(matrix[12], matrix[13], matrix[14]);
  for (Eigen::Index r = 0; r < V.rows(); ++r) {
    const Eigen::Vector3d v = V.row(r).transpose();
    // Example: q = (5, 0, 0), t = (0, 0, 2) and a quarter turn about z take v = (6, 0, 0) to
    // offset (1, 0, 0), turned (0, 1, 0), result (5, 1, 2). The centre itself moves only by t.
    V.row(r) = (A * (v - q) + q + t).transpose();
  }
}

}  // namespace straighten_pose
