#include "tools/straighten/octree/octree_repair.h"

#include <cmath>
#include <memory>

namespace octree_repair {

namespace {

bool ValidScale(float scale) { return scale > 0.0f && scale <= 1.0f; }

// Edges on the grid's outer faces have cells on one side only, so their marks
// are never made to agree and a surface lying there cannot close. The model is
// therefore kept at least 1.25 leaf cells away from the cube's faces.
float InteriorScale(float scale, int32_t depth) {
  const float cells = static_cast<float>(1 << depth);
  const float limit = (cells - 2.5f) / cells;
  return limit > 0.0f && scale > limit ? limit : scale;
}

}  // namespace

RepairStatus OctreeRepair(const std::vector<RepairPoint>& points, const std::vector<RepairFace>& faces,
                          std::vector<RepairPoint>& outPoints, std::vector<RepairFace>& outFaces, int32_t depth,
                          float scale, RepairLog* log) {
  if (depth < 1 || depth > 20) return RepairStatus::kBadDepth;
  if (!ValidScale(scale)) return RepairStatus::kBadScale;
  if (faces.empty()) return RepairStatus::kOk;
  const int64_t n = static_cast<int64_t>(points.size());
  for (const auto& p : points)
    for (double v : p)
      if (!std::isfinite(v) || std::fabs(v) > 3.0e38) return RepairStatus::kBadInput;
  for (const auto& f : faces)
    for (int32_t i : f)
      if (i < 0 || i >= n) return RepairStatus::kBadInput;
  MemReader reader(points, faces, InteriorScale(scale, depth));
  float origin[3];
  const float cube = reader.GetBoundingBox(origin);
  if (!(cube > 0.0f) || !std::isfinite(cube)) return RepairStatus::kBadInput;
  const float noOrigin[3] = {0, 0, 0};
  auto octree = std::make_unique<Octree>(&reader, depth, noOrigin, 1.0f, 0.0f);
  const RepairStatus status = octree->Repair(nullptr, &outPoints, &outFaces);
  if (log != nullptr) *log = octree->Log();
  return status;
}

}  // namespace octree_repair
