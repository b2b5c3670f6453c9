// Placing the tag by hand in a viewer window: the windowed form of move_tag
// (the event-list form in tag_placement.h runs the same click and key rules).
#pragma once

#include <vector>

#include <Eigen/Core>

#include "tools/settag/ops/tag_ops.h"

// Opens the viewer ("libigl viewer") with the part in white; a click on the
// part puts the tag (grey) onto the clicked face, A/D/S/W move it by 0.2 x
// step within its plane, "=" and "-" scale it; closing the window hands back
// the tag as last placed and its placement (16 values column by column, or
// none when no click hit the part). Without a display the tag comes back
// unplaced, the placement empty, and the tool log says why.
void move_tag(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, TagMesh& tag, std::vector<float>& placement,
              float step);

// Shows a mesh, all faces white, in a viewer window until it is closed. False
// (nothing shown) without a display.
bool ShowTagResult(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F);
