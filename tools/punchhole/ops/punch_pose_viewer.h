// Picking punch places by hand in a viewer window: the windowed form of
// get_punch_pose (the event-list form in punch_viewer.h runs the same click
// and key rules).
#pragma once

#include <vector>

#include "tools/model_ops/igl_mesh.h"

namespace punch {

// Opens the viewer ("libigl viewer") with the model in white; each click on
// the model adds a pose and shows the placed template in grey, "D" takes the
// last pick back; closing the window returns the poses in click order. Without
// a display no pose is picked (the tool log says why).
std::vector<std::vector<double>> get_punch_pose(const model_ops::IglMesh& model, const model_ops::IglMesh& templateMesh,
                                                float holeSize, float holeDepth, bool useFaceNormal,
                                                float topExtension);

// Shows a mesh, all faces white, in a viewer window until it is closed. False
// (nothing shown) without a display.
bool ShowPunchResult(const model_ops::IglMesh& mesh);

}  // namespace punch
