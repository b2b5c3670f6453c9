#include "tools/punchhole/ops/punch_hole.h"

#include <CGAL/Aff_transformation_3.h>
#include <CGAL/Polygon_mesh_processing/transform.h>

#include <cmath>

#include "core/io/surface_mesh.h"
#include "framework/tool_logger.h"
#include "tools/punchhole/ops/hole_and_plug.h"
#include "tools/punchhole/ops/punch_template.h"
#include "tools/model_ops/mesh/merge_duplicate_vertices.h"
#include "tools/model_ops/mesh/mesh_pieces.h"

namespace punch {

PunchError PunchHole(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::MatrixXd& outV, Eigen::MatrixXi& outF,
                     Eigen::MatrixXd& plugV, Eigen::MatrixXi& plugF, const std::string& templatePath,
                     const std::vector<double>& modelMatrix, const std::vector<std::vector<double>>& poses,
                     std::vector<double>& outMatrix, bool isTryPunchThrough, bool reservePlug, float holePlugOffset) {
  vx_logger::LogInfo("PunchHole: algorithm begins");
  bool format = modelMatrix.size() == 16 && !poses.empty();
  for (const auto& pose : poses) format = format && pose.size() == 16;
  if (!format) {
    vx_logger::LogError("PunchHole: invalid transform format");
    return PunchError::kBadTransform;
  }
  // Values that size the templates and divide the frames must be usable.
  bool usable = UsablePose(modelMatrix);
  for (const auto& pose : poses) usable = usable && UsablePose(pose);
  if (!usable) {
    vx_logger::LogError("PunchHole: invalid transform values");
    return PunchError::kBadTransform;
  }
  const std::array<double, 3> s = PoseScale(poses.front());
  outMatrix = modelMatrix;
  // A negative offset would widen the plug beyond its hole.
  const double offset = static_cast<double>(holePlugOffset);
  if (!(offset >= 0.0) || !(offset < s[0]) || !(offset < s[1])) {
    vx_logger::LogError("PunchHole: hole plug offset is negative or too large");
    return PunchError::kPlugOffset;
  }
  ModelConvert::SurfaceMesh templateMesh;
  std::string extras;
  if (const int status = ReadTemplateMesh(templatePath, templateMesh, extras)) return PassOn(status);

  // A template edge that passes exactly through a part edge (a hole centred
  // on a face diagonal, say) can defeat the Booleans' exact cut; turning the
  // template about its own axis by a few milliradians (micrometres at the
  // rim) moves it off such a coincidence without changing the hole.
  static constexpr double kRetryTurns[] = {0.0, 0.0031, -0.0047};
  Eigen::MatrixXd RV, PV;
  Eigen::MatrixXi RF, PF;
  PunchError status = PunchError::kOk;
  for (double turn : kRetryTurns) {
    ModelConvert::SurfaceMesh turned = templateMesh;
    if (turn != 0.0) {
      vx_logger::LogWarn(FormatString("PunchHole: retrying with the template turned by %.4f rad", turn));
      const double cosT = std::cos(turn), sinT = std::sin(turn);
      CGAL::Polygon_mesh_processing::transform(
          CGAL::Aff_transformation_3<CGAL::Epick>(cosT, -sinT, 0, 0, sinT, cosT, 0, 0, 0, 0, 1, 0), turned);
    }
    // The part's winding tree serves the template preparation and both cuts.
    model_ops::IglMesh M(V, F);
    model_ops::FastWindingNumberBVH modelTree;
    model_ops::IglMesh H, G;
    status = PreparePunchTemplate(turned, M, H, G, modelMatrix, poses, s, isTryPunchThrough, holePlugOffset, modelTree);
    if (status == PunchError::kOk && H.F.rows() == 0) {
      // Every hole is there already: the part stays as it is, without plugs.
      RV = V;
      RF = F;
      PV.resize(0, 3);
      PF.resize(0, 3);
      break;
    }
    if (status == PunchError::kOk)
      status = GenerateHoleAndPlug(M, H, G, modelMatrix, RV, RF, PV, PF, reservePlug, modelTree);
    if (status != PunchError::kBooleanFailed) break;
  }
  if (status != PunchError::kOk) return status;
  outV.swap(RV);
  outF.swap(RF);
  if (reservePlug) {
    plugV.swap(PV);
    plugF.swap(PF);
  }
  vx_logger::LogInfo("PunchHole: end of algorithm");
  return PunchError::kOk;
}

PunchError PunchHoleWithTemplates(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::MatrixXd& outV,
                                  Eigen::MatrixXi& outF, std::vector<Eigen::MatrixXd>& plugVs,
                                  std::vector<Eigen::MatrixXi>& plugFs, const std::string& templatePath,
                                  const std::vector<double>& modelMatrix, const std::vector<std::vector<double>>& poses,
                                  std::vector<double>& outMatrix, bool isTryPunchThrough, bool reservePlug,
                                  float holePlugOffset, float /*topExtension*/) {
  model_ops::IglMesh plug;
  if (const PunchError status = PunchHole(V, F, outV, outF, plug.V, plug.F, templatePath, modelMatrix, poses, outMatrix,
                                          isTryPunchThrough, reservePlug, holePlugOffset);
      status != PunchError::kOk) {
    return status;
  }
  plugVs.clear();
  plugFs.clear();
  if (plug.F.rows() == 0) return PunchError::kOk;
  model_ops::MergeDuplicateVertices(plug, 0.0);
  model_ops::ResolveDuplicateFaces(plug);
  for (model_ops::IglMesh& piece : model_ops::SplitConnectedPieces(plug, 0)) {
    plugVs.push_back(std::move(piece.V));
    plugFs.push_back(std::move(piece.F));
  }
  return PunchError::kOk;
}

}  // namespace punch
