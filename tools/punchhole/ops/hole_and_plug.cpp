#include "tools/punchhole/ops/hole_and_plug.h"

#include <Eigen/LU>
#include <cmath>

#include "core/base/parallel.h"
#include "framework/tool_logger.h"
#include "tools/model_ops/boolean/sl_boolean.h"

namespace punch {

void PlatformToPartFrame(const std::vector<double>& m, Eigen::MatrixXd& V) {
  Eigen::Matrix3d R;
  Eigen::Vector3d c;
  for (int j = 0; j < 3; ++j) {
    c(j) = std::sqrt(m[4 * j] * m[4 * j] + m[4 * j + 1] * m[4 * j + 1] + m[4 * j + 2] * m[4 * j + 2]);
    for (int i = 0; i < 3; ++i) R(i, j) = m[4 * j + i] / c(j);
  }
  const Eigen::RowVector3d t(m[12], m[13], m[14]);
  V = (V.rowwise() - t) * R;
  for (int j = 0; j < 3; ++j) V.col(j) /= c(j);
}

PunchError GenerateHoleAndPlug(const model_ops::IglMesh& M, const model_ops::IglMesh& H, const model_ops::IglMesh& G,
                               const std::vector<double>& modelMatrix, Eigen::MatrixXd& outV, Eigen::MatrixXi& outF,
                               Eigen::MatrixXd& plugV, Eigen::MatrixXi& plugF, bool reservePlug,
                               model_ops::FastWindingNumberBVH& modelTree) {
  // The hole and the plug are cut from the same part independently, so both
  // Booleans run side by side. The Boolean writes its placed copies back; with
  // identity placements they equal the inputs (placing twice changes nothing),
  // so working copies keep the callers' meshes const. The part's tree is
  // filled, so both only read it.
  vx_logger::LogInfo("PunchHole: generating hole");
  if (reservePlug) vx_logger::LogInfo("PunchHole: generating hole plug");
  Eigen::MatrixXd RV, PV;
  Eigen::MatrixXi RF, PF;
  model_ops::BooleanError holeStatus = model_ops::BooleanError::kOk, plugStatus = model_ops::BooleanError::kOk;
  auto cutHole = [&] {
    Eigen::MatrixXd VA = M.V, VB = H.V;
    model_ops::FastWindingNumberBVH holeTree;
    holeStatus = model_ops::SlBooleanNoMatrix(VA, M.F, VB, H.F, model_ops::Difference, RV, RF, modelTree, holeTree);
  };
  auto cutPlug = [&] {
    Eigen::MatrixXd VA = M.V, VG = G.V;
    model_ops::FastWindingNumberBVH plugTree;
    plugStatus = model_ops::SlBooleanNoMatrix(VA, M.F, VG, G.F, model_ops::Intersection, PV, PF, modelTree, plugTree);
  };
  // An empty tree is built once here, from the part as the Boolean places it.
  if (modelTree.empty()) model_ops::BuildWindingTree((M.V.array() + 0.0).matrix(), M.F, 2, modelTree);
  if (reservePlug) {
    core::ParallelInvoke(cutHole, cutPlug);
  } else {
    cutHole();
  }
  if (holeStatus != model_ops::BooleanError::kOk) {
    vx_logger::LogError("PunchHole: hole boolean failed");
    return PunchError::kBooleanFailed;
  }
  if (plugStatus != model_ops::BooleanError::kOk) {
    vx_logger::LogError("PunchHole: plug boolean failed");
    return PunchError::kBooleanFailed;
  }
  PlatformToPartFrame(modelMatrix, RV);
  Eigen::Matrix3d Am;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) Am(i, j) = modelMatrix[4 * j + i];
  // A mirroring placement had its faces turned to stay outward; turn them back.
  if (Am.determinant() < 0) RF.col(1).swap(RF.col(2));
  outV.swap(RV);
  outF.swap(RF);
  if (reservePlug) {
    plugV.swap(PV);
    plugF.swap(PF);
  }
  return PunchError::kOk;
}

}  // namespace punch
