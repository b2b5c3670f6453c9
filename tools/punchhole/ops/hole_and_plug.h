// The cutting stage of the punch: the part minus the hole mesh, back in the
// part's own frame, and on request the plug material (the part inside the
// narrowed plug template), left in the platform frame.
#pragma once

#include <vector>

#include "tools/model_ops/igl_mesh.h"
#include "core/geometry/winding_tree.h"
#include "tools/punchhole/ops/punch_error.h"

namespace punch {

// M, H, G in the platform frame as PreparePunchTemplate left them; modelTree
// must describe M (it does right after PreparePunchTemplate on the same M).
// Returns kOk, or kBooleanFailed when a Boolean fails (its result would not be a solid);
// outV/outF and plugV/plugF are written only on success, the plug only with
// reservePlug.
PunchError GenerateHoleAndPlug(const model_ops::IglMesh& M, const model_ops::IglMesh& H, const model_ops::IglMesh& G,
                               const std::vector<double>& modelMatrix, Eigen::MatrixXd& outV, Eigen::MatrixXi& outF,
                               Eigen::MatrixXd& plugV, Eigen::MatrixXi& plugF, bool reservePlug,
                               model_ops::FastWindingNumberBVH& modelTree);

// Platform frame -> the part's own frame for a placement made of a rotation
// and per-axis scales: v -> diag(1/c) R^T (v - t).
void PlatformToPartFrame(const std::vector<double>& modelMatrix, Eigen::MatrixXd& V);

}  // namespace punch
