/*
 * Punches one hole from a template file into a part file, at a pose derived from the part's first
 * face. The part and the template are read, the pose fixes the template's scale, and the template
 * preparation fills the hole and plug meshes and the winding tree that the cut then uses. A
 * failure in any step ends the run with that step's code.
 */
#include "tools/punchhole/ops/punch_files.h"

#include <cmath>

#include "core/io/surface_mesh.h"
#include "framework/tool_logger.h"
#include "tools/punchhole/ops/hole_and_plug.h"
#include "tools/punchhole/ops/hole_pose.h"
#include "tools/punchhole/ops/punch_template.h"
#include "tools/model_ops/files/model_file_writer.h"

namespace punch {

bool FirstFacePose(const IglMesh& mesh, float holeSize, float holeDepth, float topExtension,
                   std::vector<double>& pose) {
  if (mesh.F.rows() == 0) return false;
  const Eigen::Vector3d a = mesh.V.row(mesh.F(0, 0)), b = mesh.V.row(mesh.F(0, 1)), c = mesh.V.row(mesh.F(0, 2));
  const Eigen::Vector3d normal = (b - a).cross(c - a);
  // The cross product is as long as twice the face's area, so repeated or collinear corners give
  // 0. The negated test also catches NaN. Corners (0,0,0), (1,0,0), (0,1,0) give the axis (0,0,1);
  // the opposite winding flips it.
  if (!(normal.norm() > 0) || !normal.allFinite()) return false;
  pose = HolePoseOnSurface((a + b + c) / 3.0, normal.normalized(), holeSize, holeDepth, topExtension);
  return true;
}

PunchError PunchHoleFiles(const std::string& inputPath, const std::string& outputPath, const std::string& plugPath,
                          const std::string& templatePath, bool isTryPunchThrough, bool reservePlug, float holeSize,
                          float holeDepth, float holePlugOffset, float topExtension) {
  // A negative offset would widen the plug beyond its hole.
  if (!(holePlugOffset >= 0.0f && holePlugOffset < holeSize)) {
    // NaN ends here too, since both comparisons must hold. With holeSize 5, an offset of 0 or 4.9
    // passes and 5 is refused, before any file is read.
    vx_logger::LogError("PunchHole: hole plug offset is negative or too large");
    return PunchError::kPlugOffset;
  }
  vx_logger::LogInfo("PunchHole: reading input file");
  IglMesh M;
  std::string extras;
  if (const int status = ModelConvert::ReadModel(inputPath, M.V, M.F, extras, true, false, true)) return PassOn(status);
  TemplateMesh templateMesh;
  if (const int status = ReadTemplateMesh(templatePath, templateMesh, extras)) {
    return PassOn(status);
  }
  std::vector<std::vector<double>> poses(1);
  if (!FirstFacePose(M, holeSize, holeDepth, topExtension, poses.front())) {
    vx_logger::LogError("PunchHole: first face has no area");
    return PunchError::kBadTransform;
  }
  const std::array<double, 3> s = PoseScale(poses.front());
  // The pose was computed from the part's own vertices, so the part needs no placement; the plug
  // therefore shares the part's frame.
  const std::vector<double> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  vx_logger::LogInfo("PunchHole: algorithm begins");
  FastWindingNumberBVH modelTree;
  IglMesh H, G;
  if (const PunchError status =
          PreparePunchTemplate(templateMesh, M, H, G, identity, poses, s, isTryPunchThrough, holePlugOffset, modelTree);
      status != PunchError::kOk) {
    return status;
  }
  IglMesh out, plug;
  if (const PunchError status =
          GenerateHoleAndPlug(M, H, G, identity, out.V, out.F, plug.V, plug.F, reservePlug, modelTree);
      status != PunchError::kOk) {
    return status;
  }
  vx_logger::LogInfo("PunchHole: saving output file");
  // Nothing is written until both punch stages have succeeded. The part goes first: if the plug's
  // write then fails, the punched part stays on disk and the plug writer's code is returned.
  if (const int status = model_ops::WriteSolidModelFile(outputPath, out.V, out.F, 1, 6, 22)) return PassOn(status);
  int result = 0;
  if (reservePlug) result = model_ops::WriteSolidModelFile(plugPath, plug.V, plug.F, 1, 6, 22);
  vx_logger::LogInfo("PunchHole: end of algorithm");
  return PassOn(result);
}

}  // namespace punch
