#include "tools/punchhole/ops/punch_pose_viewer.h"

#include "framework/tool_logger.h"
#include "render/viewer/desk_viewer.h"
#include "tools/punchhole/ops/punch_viewer.h"

namespace punch {

std::vector<std::vector<double>> get_punch_pose(const model_ops::IglMesh& model, const model_ops::IglMesh& templateMesh,
                                                float holeSize, float holeDepth, bool useFaceNormal,
                                                float topExtension) {
  PunchPicker picker(model, templateMesh, holeSize, holeDepth, useFaceNormal, topExtension);
  const Eigen::MatrixXd templateColours = Eigen::MatrixXd::Constant(templateMesh.F.rows(), 3, 0.4);

  desk_viewer::Viewer viewer;
  viewer.data[0].SetMesh(model.V, model.F);
  viewer.data[0].SetColours(Eigen::MatrixXd::Ones(model.F.rows(), 3));
  viewer.data[0].showLines = false;
  viewer.mouseDown = [&](desk_viewer::Viewer& v, int, int) {
    Eigen::Vector3d origin, direction;
    v.MouseRay(origin, direction);
    if (!picker.Click(origin, direction)) return false;
    v.Append();
    desk_viewer::MeshSlot& slot = v.Selected();
    slot.SetMesh(picker.templateSlots().back(), templateMesh.F);
    slot.SetColours(templateColours);
    slot.showLines = false;
    return true;
  };
  viewer.keyDown = [&](desk_viewer::Viewer& v, int key, int) {
    const std::size_t before = picker.meshSlots();
    picker.Key(key);
    if (picker.meshSlots() < before) v.Erase(v.data.size() - 1);
    return true;
  };
  if (!viewer.Launch("libigl viewer"))
    vx_logger::LogError("PunchHole: no display for the picking viewer, no punch position picked");
  return picker.poses();
}

bool ShowPunchResult(const model_ops::IglMesh& mesh) {
  desk_viewer::Viewer viewer;
  viewer.data[0].SetMesh(mesh.V, mesh.F);
  viewer.data[0].SetColours(Eigen::MatrixXd::Ones(mesh.F.rows(), 3));
  viewer.data[0].showLines = false;
  return viewer.Launch("libigl viewer");
}

}  // namespace punch
