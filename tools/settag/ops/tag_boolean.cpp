/*
 * Unites a mesh with a tag solid, or cuts the solid out of it, through the winding-number Boolean.
 * TagMeshBoolean turns its first mesh into matrices and hands on to TagMeshBooleanVF, which
 * converts the second and runs the operation; a failed conversion ends either one with the
 * converter's code.
 */
#include "framework/tool_logger.h"
#include "tools/settag/ops/tag_ops.h"
#include "tools/model_ops/boolean/sl_boolean.h"

TagError TagMeshBooleanVF(const Eigen::MatrixXd& VA, const Eigen::MatrixXi& FA, const TagMesh& second,
                          Eigen::MatrixXd& VR, Eigen::MatrixXi& FR, bool unite) {
  Eigen::MatrixXd VB;
  Eigen::MatrixXi FB;
  if (int r = ModelConvert::SurfaceMeshToVF(second, VB, FB); r != 0) return TagErrorOf(r);
  Eigen::MatrixXd A = VA;
  Eigen::MatrixXd VC;
  Eigen::MatrixXi FC;
  model_ops::FastWindingNumberBVH treeA, treeB;
  const int type = unite ? model_ops::Union : model_ops::Difference;
  // A result with at most half as many faces as the second mesh has lost it.
  if (model_ops::SlBooleanNoMatrix(A, FA, VB, FB, type, VC, FC, treeA, treeB) != model_ops::BooleanError::kOk ||
      2 * FC.rows() <= FB.rows()) {
    // With 1000 faces in the second mesh a result of 500 is refused and one of 501 passes; an
    // empty result always ends here.
    vx_logger::LogError("SetTag: boolean operation failed");
    return TagError::kBooleanFailed;
  }
  VR = std::move(VC);
  FR = std::move(FC);
  return TagError::kOk;
}

TagError TagMeshBoolean(const TagMesh& first, const TagMesh& second, Eigen::MatrixXd& VR, Eigen::MatrixXi& FR,
                        bool unite) {
  Eigen::MatrixXd VA;
  Eigen::MatrixXi FA;
  if (int r = ModelConvert::SurfaceMeshToVF(first, VA, FA); r != 0) return TagErrorOf(r);
  return TagMeshBooleanVF(VA, FA, second, VR, FR, unite);
}
