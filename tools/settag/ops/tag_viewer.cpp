#include "tools/settag/ops/tag_viewer.h"

#include "framework/tool_logger.h"
#include "render/viewer/desk_viewer.h"
#include "tools/settag/ops/tag_placement.h"

void move_tag(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, TagMesh& tag, std::vector<float>& placement,
              float step) {
  TagPlacementSession session(V, F, tag, step);
  Eigen::MatrixXd givenV;
  Eigen::MatrixXi tagF;
  ModelConvert::SurfaceMeshToVF(tag, givenV, tagF);
  const Eigen::MatrixXd partColours = Eigen::MatrixXd::Ones(F.rows(), 3);
  const Eigen::MatrixXd tagColours = Eigen::MatrixXd::Constant(tagF.rows(), 3, 0.4);

  desk_viewer::Viewer viewer;
  viewer.data[0].SetMesh(V, F);
  viewer.data[0].SetColours(partColours);
  viewer.data[0].showLines = false;
  viewer.Append();  // the tag's slot, empty until the first click
  viewer.mouseDown = [&](desk_viewer::Viewer& v, int, int) {
    Eigen::Vector3d origin, direction;
    v.MouseRay(origin, direction);
    if (!session.OnMouseDown(origin.transpose(), direction.transpose())) return false;
    desk_viewer::MeshSlot& slot = v.Selected();
    slot.SetMesh(session.WorkingVertices(), tagF);
    slot.SetColours(tagColours);
    slot.showLines = false;
    return true;
  };
  viewer.keyDown = [&](desk_viewer::Viewer& v, int key, int) {
    session.OnKeyDown(key);
    if (session.IsPlaced()) v.Selected().SetMesh(session.WorkingVertices(), tagF);
    return true;
  };
  if (!viewer.Launch("libigl viewer"))
    vx_logger::LogError("SetTag: no display for the tag viewer, no click hit the part");
  session.Finish(tag, placement);
}

bool ShowTagResult(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  desk_viewer::Viewer viewer;
  viewer.data[0].SetMesh(V, F);
  viewer.data[0].SetColours(Eigen::MatrixXd::Ones(F.rows(), 3));
  viewer.data[0].showLines = false;
  return viewer.Launch("libigl viewer");
}
