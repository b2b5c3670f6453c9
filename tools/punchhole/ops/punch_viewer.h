// Interactive punch picking without a window system: the picks come as an
// event list (clicks as rays in model space, key presses as key codes) and
// run through the same click and key rules as a viewer would.
#pragma once

#include <string>
#include <vector>

#include <Eigen/Core>

#include "tools/model_ops/igl_mesh.h"
#include "core/geometry/winding_tree.h"
#include "tools/punchhole/ops/punch_error.h"

namespace punch {

struct PunchPickEvent {
  enum Kind { kClick, kKey };
  Kind kind = kClick;
  // Click: the pick ray in model space, from the eye through the cursor.
  Eigen::Vector3d origin = Eigen::Vector3d::Zero();
  Eigen::Vector3d direction = Eigen::Vector3d::UnitZ();
  // Key: the window system's key code (letters upper case).
  int key = 0;
};

// What the picking shows: slot 0 is the model, one placed template per pose.
class PunchPicker {
 public:
  PunchPicker(const model_ops::IglMesh& model, const model_ops::IglMesh& templateMesh, float holeSize,
              float holeDepth, bool useFaceNormal, float topExtension);

  // A click: true when the ray hits the model (a pose and a slot are added);
  // false beside the model or on a face without area (the view's own handling).
  bool Click(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction);
  // "D" in either case takes the last pick back while one is shown; every key
  // is consumed.
  bool Key(int key);

  const std::vector<std::vector<double>>& poses() const { return poses_; }
  // Placed template vertices of every pick slot (the model's slot excluded).
  const std::vector<Eigen::MatrixXd>& templateSlots() const { return slots_; }
  std::size_t meshSlots() const { return slots_.size() + 1; }

 private:
  const model_ops::IglMesh& model_;
  const model_ops::IglMesh& template_;
  float holeSize_, holeDepth_, topExtension_;
  bool useFaceNormal_;
  model_ops::FastWindingNumberBVH tree_;
  std::vector<std::vector<double>> poses_;
  std::vector<Eigen::MatrixXd> slots_;
};

// Runs the events through a picker and returns the poses picked.
std::vector<std::vector<double>> get_punch_pose(const model_ops::IglMesh& model, const model_ops::IglMesh& templateMesh,
                                                float holeSize, float holeDepth, bool useFaceNormal,
                                                float topExtension, const std::vector<PunchPickEvent>& events);

// Reads the model and the template, picks the poses from `events`, punches
// and writes the punched model (and the plug with reservePlug): kPlugOffset
// for |holePlugOffset| >= holeSize; kBadTransform when no pose is picked; the
// punch stages' failures; a reader's or writer's code passed on (a failed plug
// write after the model was written).
PunchError PunchHoleViewer(const std::string& inputModel, const std::string& outputModel, const std::string& plugOutput,
                           const std::string& punchModel, bool isTryPunchThrough, bool reservePlug, float holeSize,
                           float holeDepth, float holePlugOffset, float topExtension, bool useFaceNormal,
                           const std::vector<PunchPickEvent>& events);
// The same, with the poses picked by hand in the viewer window
// (punch_pose_viewer.h) and the punched model shown in a second window once
// written; kBadTransform as above when no pose is picked or there is no display.
PunchError PunchHoleViewer(const std::string& inputModel, const std::string& outputModel, const std::string& plugOutput,
                           const std::string& punchModel, bool isTryPunchThrough, bool reservePlug, float holeSize,
                           float holeDepth, float holePlugOffset, float topExtension, bool useFaceNormal);

}  // namespace punch
