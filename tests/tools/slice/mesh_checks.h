#pragma once
// Independent checks of shape meshes: closedness by directed half-edges and
// the signed volume by the divergence theorem.
#include <map>
#include <utility>

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace slice_tool_test {

// Every directed edge appears once and its reverse once.
inline bool ClosedByHalfEdges(const Eigen::MatrixXi& F) {
  std::map<std::pair<int, int>, int> count;
  for (Eigen::Index f = 0; f < F.rows(); ++f)
    for (int k = 0; k < 3; ++k) ++count[{F(f, k), F(f, (k + 1) % 3)}];
  for (const auto& [edge, n] : count) {
    if (n != 1) return false;
    auto reverse = count.find({edge.second, edge.first});
    if (reverse == count.end() || reverse->second != 1) return false;
  }
  return true;
}

inline double SignedVolume(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  double volume = 0.0;
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const Eigen::Vector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
    volume += a.dot(b.cross(c)) / 6.0;
  }
  return volume;
}

}  // namespace slice_tool_test
