#include "tools/straighten/pose/pose_matrix.h"

namespace straighten_pose {

PoseMatrix IdentityPose() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

bool PoseFromGroups(const std::vector<std::vector<double>>& groups, PoseMatrix& out) {
  if (groups.size() > 4) return false;
  for (const auto& group : groups) {
    if (group.size() > 4) return false;
  }
  PoseMatrix m = IdentityPose();
  for (std::size_t c = 0; c < groups.size(); ++c) {
    for (std::size_t r = 0; r < groups[c].size(); ++r) m[4 * c + r] = groups[c][r];
  }
  out = m;
  return true;
}

namespace {

// Offset of the file name inside `path` (after the last "/").
std::size_t FileNameStart(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

std::string PartHullPath(const std::string& meshPath) {
  const std::size_t start = FileNameStart(meshPath);
  const std::size_t dot = meshPath.find_last_of('.');
  const std::size_t stemEnd = (dot == std::string::npos || dot < start) ? meshPath.size() : dot;
  return meshPath.substr(0, stemEnd) + "-hull.slm";
}

std::string HullPathBesideModel(const std::string& modelPath) {
  const std::size_t start = FileNameStart(modelPath);
  const std::size_t dot = modelPath.find_last_of('.');
  if (dot == std::string::npos || dot <= start || dot + 1 == modelPath.size()) return {};
  return modelPath.substr(0, dot) + "-hull" + modelPath.substr(dot);
}

}  // namespace straighten_pose
