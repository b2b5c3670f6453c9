// Small meshes for the octree repair tests, in the repair's own point and face
// records.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/straighten/octree/octree_repair.h"

namespace octree_repair {

using Points = std::vector<RepairPoint>;
using Faces = std::vector<RepairFace>;

// Axis-aligned box as 12 outward triangles, appended.
inline void AddBox(Points& pts, Faces& faces, double x0, double y0, double z0, double x1, double y1, double z1) {
  const int32_t b = static_cast<int32_t>(pts.size());
  for (int i = 0; i < 8; ++i) pts.push_back({(i & 4) ? x1 : x0, (i & 2) ? y1 : y0, (i & 1) ? z1 : z0});
  const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  for (const auto& q : quads) {
    faces.push_back({b + q[0], b + q[1], b + q[2]});
    faces.push_back({b + q[0], b + q[2], b + q[3]});
  }
}

}  // namespace octree_repair
