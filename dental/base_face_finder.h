// Faces near the bottom of a dental model: the back-standing faces of the
// smooth regions whose lowest point lies around the base height, and the two
// largest clusters of such faces when they look like the two halves of a base.
#pragma once

#include <cstddef>
#include <vector>

namespace core {
class Mesh;

struct ClusterItem {
  double box[6] = {0, 0, 0, 0, 0, 0};  // min x, y, z, max x, y, z
  std::vector<int> members;            // connected face groups merged in, in merge order
  std::size_t count = 0;               // faces, summed over members with repeats

  static bool Greater(const ClusterItem& a, const ClusterItem& b) { return a.count > b.count; }
};
}  // namespace core

// Sides of the mesh's XY box that a cluster box reaches.
enum BorderTouch { LowX = 1, HighX = 2, LowY = 4 };

class BaseFaceFinder {
 public:
  // More than 80 candidate faces replace `out`; true then.
  bool FindBackstandFaces(core::Mesh& mesh, std::vector<int>& out, double baseZ);
  // The faces of the two largest clusters when they pass the base tests; true then.
  bool ClusterBaseFaces(core::Mesh& mesh, std::vector<std::vector<int>>& out, double baseZ);
};

void FaceListZRange(const core::Mesh& mesh, const std::vector<int>& faces, double& minZ, double& maxZ);
void FaceListBox(const core::Mesh& mesh, const std::vector<int>& faces, double (&box)[6]);
int BorderTouchFlags(const core::ClusterItem& cluster, core::Mesh& mesh);
