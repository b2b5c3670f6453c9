#include "tools/punchhole/ops/punch_pose_viewer.h"

#include <limits>

#include "core/math/geometry_helpers.h"
#include "framework/tool_logger.h"
#include "render/viewer/desk_viewer.h"
#include "tools/punchhole/ops/punch_viewer.h"

namespace punch {

namespace {

core::Vector3d ToCore(const Eigen::Vector3d& v) { return core::Vector3d(v.x(), v.y(), v.z()); }

// The point where the ray first meets the model (t > 0, faces of either
// orientation); false beside it.
bool NearestHit(const model_ops::IglMesh& model, const Eigen::Vector3d& origin, const Eigen::Vector3d& direction,
                Eigen::Vector3d& hit) {
  double nearest = std::numeric_limits<double>::infinity();
  for (Eigen::Index f = 0; f < model.F.rows(); ++f) {
    double t = 0.0;
    if (core::RayTriangleIntersect(ToCore(origin), ToCore(direction), ToCore(model.V.row(model.F(f, 0)).transpose()),
                                   ToCore(model.V.row(model.F(f, 1)).transpose()),
                                   ToCore(model.V.row(model.F(f, 2)).transpose()), t) &&
        t > 0.0 && t < nearest) {
      nearest = t;
    }
  }
  if (!(nearest < std::numeric_limits<double>::infinity())) return false;
  hit = origin + nearest * direction;
  return true;
}

}  // namespace

std::vector<std::vector<double>> get_punch_pose(const model_ops::IglMesh& model, const model_ops::IglMesh& templateMesh,
                                                float holeSize, float holeDepth, bool useFaceNormal,
                                                float topExtension) {
  PunchPicker picker(model, templateMesh, holeSize, holeDepth, useFaceNormal, topExtension);
  const Eigen::MatrixXd templateColours = Eigen::MatrixXd::Constant(templateMesh.F.rows(), 3, 0.4);

  desk_viewer::Viewer viewer;
  viewer.data[0].SetMesh(model.V, model.F);
  viewer.data[0].SetColours(Eigen::MatrixXd::Ones(model.F.rows(), 3));
  viewer.data[0].showLines = false;
  // Without the face normal the hole axis is the view's axis toward the
  // camera, the same for every pixel, not the slant of the ray under the
  // cursor: the picker, which takes its axis from the ray, gets a short ray
  // along the view axis that ends at the point under the cursor.
  const double lift = 1e-4 * std::max(1.0, model.V.rows() > 0 ? (model.V.colwise().maxCoeff() -
                                                                  model.V.colwise().minCoeff()).norm()
                                                             : 1.0);
  viewer.mouseDown = [&](desk_viewer::Viewer& v, int, int) {
    Eigen::Vector3d origin, direction;
    v.MouseRay(origin, direction);
    if (!useFaceNormal) {
      Eigen::Vector3d hit;
      const Eigen::Vector3d back = v.NormalMatrix().block<1, 3>(2, 0).transpose().cast<double>().normalized();
      if (!back.allFinite() || !NearestHit(model, origin, direction, hit)) return false;
      origin = hit + lift * back;
      direction = -back;
    }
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
