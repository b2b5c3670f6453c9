/*
 * Multiplies a mesh's vertices by a 3x3 block, optionally negates one coordinate, and swaps face
 * corners when the combined map is a reflection. MirrorCopy does this in place on the caller's V
 * and F; MirrorCopyFile wraps it between a read and a write of model files. Refusals travel as
 * MirrorError and become statuses through ToStatus, while reader codes go through CoreStatus.
 */
#include "tools/model_ops/group/mirror_copy.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Core>
#include <Eigen/LU>

#include "framework/tool_logger.h"
#include "tools/model_ops/files/model_file_writer.h"
#include "tools/model_ops/status.h"

namespace {

void LogLine(spdlog::level::level_enum level, const char* text) {
  // Logs also before a tool log exists (console fallback).
  if (auto logger = vx_logger::get_logger(true)) vx_logger::Log(level, text);
}

bool ValidAxis(int axis) { return axis >= -1 && axis <= 2; }

// Tests the shape alone: a fourth row and column must be present, although only the upper-left
// block is read afterwards.
bool ValidMatrix(const std::vector<std::vector<float>>& matrix) {
  return matrix.size() == 4 &&
         std::all_of(matrix.begin(), matrix.end(), [](const std::vector<float>& row) { return row.size() == 4; });
}

}  // namespace

model_ops::Status ToStatus(MirrorError error) {
  switch (error) {
    case MirrorError::kOk:
      return model_ops::kOk;
    case MirrorError::kBadAxis:
      return model_ops::kMirrorAxisError;
    case MirrorError::kBadMatrix:
      return model_ops::kBadModelMatrix;
  }
  // Reached only by a value that is none of the enumerators, since each of those returns above.
  return model_ops::kFailed;
}

MirrorError MirrorCopy(ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F, int axis,
                       const std::vector<std::vector<float>>& matrix, int* check) {
  LogLine(spdlog::level::info, "MirrorCopy: algorithm begins");
  if (!ValidAxis(axis)) {
    LogLine(spdlog::level::err, "MirrorCopy: invalid mirror axis");
    return MirrorError::kBadAxis;
  }
  if (!ValidMatrix(matrix) || (V.rows() > 0 && V.cols() != 3) || (F.rows() > 0 && F.cols() != 3)) {
    LogLine(spdlog::level::err, "MirrorCopy: invalid matrix format");
    return MirrorError::kBadMatrix;
  }
  // Vertices are rows standing left of R, so row r of R is where axis r lands: with matrix[0]
  // starting 0, 1, 0, the vertex (1, 0, 0) becomes (0, 1, 0).
  Eigen::Matrix3d R;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) R(r, c) = static_cast<double>(matrix[r][c]);

  if (V.rows() > 0) {
    // Column-major n x 3: the product writes each output column in one pass.
    const ModelConvert::VertexMatrix placed = V * R;
    V = placed;
  }
  ModelConvert::VertexMatrix kept;
  // Taken after the placement and before the negation, so that the self-check measures the mirror
  // alone.
  if (check != nullptr) kept = V;
  if (axis >= 0) V.col(axis) = -V.col(axis);
  // The winding must follow the orientation of the whole map: the mirror
  // reverses it, and so does a placement that is itself a reflection. Turning
  // faces for the mirror alone would leave such a copy inside out.
  const bool reflects = (axis >= 0) != (R.determinant() < 0.0);
  // Two reflections cancel: axis 0 with a determinant of -1 gives true != true, and the faces
  // stay. Otherwise a reflected face (a, b, c) becomes (a, c, b), keeping its first corner.
  if (reflects && F.rows() > 0) F.col(1).swap(F.col(2));

  int result = 0;
  // maxCoeff needs at least one row, so an empty mesh reports 0.
  if (check != nullptr && V.rows() > 0) {
    float sum = 0.0f;
    for (int j = 0; j < 3; ++j) {
      // On the mirrored axis the two values cancel, 2.5 + -2.5 = 0; on the others they are equal
      // and their difference is 0.
      const Eigen::VectorXd deviation = j == axis ? (kept.col(j) + V.col(j)).eval() : (kept.col(j) - V.col(j)).eval();
      sum = static_cast<float>(static_cast<double>(sum) + deviation.maxCoeff());
    }
    // Converting a NaN or too large double to int is undefined, hence the range test before the
    // cast.
    const double up = std::ceil(static_cast<double>(sum));
    // A NaN or overflowing coordinate cannot pass as a clean check.
    result = std::isfinite(up) && std::fabs(up) < std::numeric_limits<int>::max() ? static_cast<int>(up)
                                                                                 : std::numeric_limits<int>::max();
  }
  if (check != nullptr) *check = result;
  LogLine(spdlog::level::info, "MirrorCopy: end of algorithm");
  return MirrorError::kOk;
}

model_ops::Status MirrorCopyFile(const std::string& in_path, const std::string& out_path,
                                 ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F, int axis,
                                 const std::vector<std::vector<float>>& matrix) {
  // MirrorCopy repeats these two tests; made here before the read, they leave V and F as the
  // caller passed them.
  if (!ValidAxis(axis)) {
    LogLine(spdlog::level::err, "MirrorCopy: invalid mirror axis");
    return ToStatus(MirrorError::kBadAxis);
  }
  if (!ValidMatrix(matrix)) {
    LogLine(spdlog::level::err, "MirrorCopy: invalid matrix format");
    return ToStatus(MirrorError::kBadMatrix);
  }
  LogLine(spdlog::level::info, "MirrorCopy: loading file");
  std::string extras;
  if (const int status = ModelConvert::ReadModel(in_path, V, F, extras, true, false, true)) {
    return model_ops::CoreStatus(status);
  }
  LogLine(spdlog::level::info, "MirrorCopy: file loaded");
  if (const MirrorError error = MirrorCopy(V, F, axis, matrix); error != MirrorError::kOk) return ToStatus(error);
  LogLine(spdlog::level::info, "MirrorCopy: saving result");
  // The input's extras are not carried over. V and F are already mirrored if this write fails.
  if (const model_ops::Status status = model_ops::WriteModelFileKeepingSolid(out_path, V, F, "", 1, 6, 22)) {
    return status;
  }
  LogLine(spdlog::level::info, "MirrorCopy: result saved");
  return model_ops::kOk;
}
