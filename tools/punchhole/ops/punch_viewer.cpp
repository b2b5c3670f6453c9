#include "tools/punchhole/ops/punch_viewer.h"

#include <chrono>
#include <cmath>

#include "core/io/surface_mesh.h"
#include "framework/tool_logger.h"
#include "tools/punchhole/ops/hole_and_plug.h"
#include "tools/punchhole/ops/hole_pose.h"
#include "tools/punchhole/ops/punch_pose_viewer.h"
#include "tools/punchhole/ops/punch_template.h"
#include "tools/model_ops/files/model_file_writer.h"

namespace punch {

PunchPicker::PunchPicker(const model_ops::IglMesh& model, const model_ops::IglMesh& templateMesh, float holeSize,
                         float holeDepth, bool useFaceNormal, float topExtension)
    : model_(model),
      template_(templateMesh),
      holeSize_(holeSize),
      holeDepth_(holeDepth),
      topExtension_(topExtension),
      useFaceNormal_(useFaceNormal) {
  model_ops::BuildWindingTree(model.V, model.F, 2, tree_);
}

bool PunchPicker::Click(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction) {
  std::vector<model_ops::WindingTreeHit> hits;
  if (model_ops::WindingTreeRayHits(tree_, origin.transpose(), direction.transpose(), hits) == 0) return false;
  const model_ops::WindingTreeHit& hit = hits.front();
  const Eigen::Vector3d v0 = model_.V.row(model_.F(hit.id, 0)), v1 = model_.V.row(model_.F(hit.id, 1)),
                        v2 = model_.V.row(model_.F(hit.id, 2));
  const Eigen::Vector3d p = (1.0 - hit.u - hit.v) * v0 + hit.u * v1 + hit.v * v2;
  // The face's own normal, or the way back toward the eye.
  Eigen::Vector3d n = useFaceNormal_ ? Eigen::Vector3d((v1 - v0).cross(v2 - v0)) : Eigen::Vector3d(-direction);
  // A face without area gives no axis: the click is not taken.
  if (!(n.norm() > 0) || !n.allFinite()) return false;
  n.normalize();
  std::vector<double> pose = HolePoseOnSurface(p, n, holeSize_, holeDepth_, topExtension_);
  Eigen::Matrix3d L;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) L(i, j) = pose[4 * j + i];
  const Eigen::RowVector3d t(pose[12], pose[13], pose[14]);
  slots_.push_back((template_.V * L.transpose()).rowwise() + t);
  poses_.push_back(std::move(pose));
  return true;
}

bool PunchPicker::Key(int key) {
  if ((key & ~0x20) == 68 && !slots_.empty()) {
    poses_.pop_back();
    slots_.pop_back();
  }
  return true;
}

std::vector<std::vector<double>> get_punch_pose(const model_ops::IglMesh& model, const model_ops::IglMesh& templateMesh,
                                                float holeSize, float holeDepth, bool useFaceNormal,
                                                float topExtension, const std::vector<PunchPickEvent>& events) {
  PunchPicker picker(model, templateMesh, holeSize, holeDepth, useFaceNormal, topExtension);
  for (const PunchPickEvent& event : events) {
    if (event.kind == PunchPickEvent::kClick) {
      picker.Click(event.origin, event.direction);
    } else {
      picker.Key(event.key);
    }
  }
  return picker.poses();
}

namespace {

// Without events the poses are picked in the viewer window and the punched
// model is shown in a second one.
PunchError PunchWithPicks(const std::string& inputModel, const std::string& outputModel, const std::string& plugOutput,
                          const std::string& punchModel, bool isTryPunchThrough, bool reservePlug, float holeSize,
                          float holeDepth, float holePlugOffset, float topExtension, bool useFaceNormal,
                          const std::vector<PunchPickEvent>* events) {
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  vx_logger::LogInfo("[PunchHole][Info] Params:");
  vx_logger::LogInfo("    input_model: " + inputModel);
  vx_logger::LogInfo("    output_model: " + outputModel);
  vx_logger::LogInfo("    punch_model: " + punchModel);
  vx_logger::LogInfo(FormatString("    hole_size: %g", holeSize));
  vx_logger::LogInfo(FormatString("    hole_depth: %g", holeDepth));
  vx_logger::LogInfo(FormatString("    punch_through: %d", isTryPunchThrough ? 1 : 0));
  // A negative offset would widen the plug beyond its hole.
  if (!(holePlugOffset >= 0.0f && holePlugOffset < holeSize)) {
    vx_logger::LogError("PunchHole: hole plug offset is negative or too large");
    return PunchError::kPlugOffset;
  }
  const auto readStart = Clock::now();
  vx_logger::LogInfo("PunchHole: reading input file");
  IglMesh model;
  std::string extras;
  if (const int status = ModelConvert::ReadModel(inputModel, model.V, model.F, extras, true, false, true)) {
    return PassOn(status);
  }
  TemplateMesh templateMesh;
  if (const int status = ReadTemplateMesh(punchModel, templateMesh, extras)) return PassOn(status);
  IglMesh templateVF;
  ModelConvert::SurfaceMeshToVF(templateMesh, templateVF.V, templateVF.F);
  const auto readTime = Clock::now() - readStart;

  vx_logger::LogInfo("PunchHole: selecting punch position");
  const std::vector<std::vector<double>> poses =
      events ? get_punch_pose(model, templateVF, holeSize, holeDepth, useFaceNormal, topExtension, *events)
             : get_punch_pose(model, templateVF, holeSize, holeDepth, useFaceNormal, topExtension);
  if (poses.empty()) {
    vx_logger::LogError("PunchHole: invalid transform format");
    return PunchError::kBadTransform;
  }
  const auto algorithmStart = Clock::now();
  const std::array<double, 3> s = PoseScale(poses.front());
  const std::vector<double> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  vx_logger::LogInfo("PunchHole: algorithm begins");
  FastWindingNumberBVH modelTree;
  IglMesh H, G;
  if (const PunchError status = PreparePunchTemplate(templateMesh, model, H, G, identity, poses, s, isTryPunchThrough,
                                                     holePlugOffset, modelTree);
      status != PunchError::kOk) {
    return status;
  }
  IglMesh out, plug;
  if (const PunchError status =
          GenerateHoleAndPlug(model, H, G, identity, out.V, out.F, plug.V, plug.F, reservePlug, modelTree);
      status != PunchError::kOk) {
    return status;
  }
  const auto algorithmTime = Clock::now() - algorithmStart;
  const auto saveStart = Clock::now();
  vx_logger::LogInfo("PunchHole: saving output file");
  if (const int status = model_ops::WriteSolidModelFile(outputModel, out.V, out.F, 1, 6, 22)) return PassOn(status);
  int result = 0;
  if (reservePlug) result = model_ops::WriteSolidModelFile(plugOutput, plug.V, plug.F, 1, 6, 22);
  vx_logger::LogInfo("PunchHole: end of algorithm");
  const auto saveTime = Clock::now() - saveStart;
  if (!events) ShowPunchResult(out);
  vx_logger::LogInfo(FormatString("PunchHole: punch spent %lldms without IO", ms(algorithmTime)));
  vx_logger::LogInfo(
      FormatString("PunchHole: punch spent %lldms with IO", ms(algorithmTime) + ms(readTime) + ms(saveTime)));
  return PassOn(result);
}

}  // namespace

PunchError PunchHoleViewer(const std::string& inputModel, const std::string& outputModel, const std::string& plugOutput,
                           const std::string& punchModel, bool isTryPunchThrough, bool reservePlug, float holeSize,
                           float holeDepth, float holePlugOffset, float topExtension, bool useFaceNormal,
                           const std::vector<PunchPickEvent>& events) {
  return PunchWithPicks(inputModel, outputModel, plugOutput, punchModel, isTryPunchThrough, reservePlug, holeSize,
                        holeDepth, holePlugOffset, topExtension, useFaceNormal, &events);
}

PunchError PunchHoleViewer(const std::string& inputModel, const std::string& outputModel, const std::string& plugOutput,
                           const std::string& punchModel, bool isTryPunchThrough, bool reservePlug, float holeSize,
                           float holeDepth, float holePlugOffset, float topExtension, bool useFaceNormal) {
  return PunchWithPicks(inputModel, outputModel, plugOutput, punchModel, isTryPunchThrough, reservePlug, holeSize,
                        holeDepth, holePlugOffset, topExtension, useFaceNormal, nullptr);
}

}  // namespace punch
