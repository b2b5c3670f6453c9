/*
 * Runs the support area pipeline over each mesh that has faces and turns the candidates it finds
 * into anchor points. GenerateAutoSupportPoints works in two passes: the first welds a mesh, runs
 * the pipeline on it and copies the results out, the second turns the copied points into grid
 * cells and anchors. One area object serves all meshes, so its mesh pointers and no-support faces
 * are set before each run and its results are cleared afterwards.
 */
#include "printing/support/points/auto_support_points.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>

#include "core/base/logger.h"
#include "core/base/status.h"
#include "core/io/mesh_weld.h"
#include "core/spatial/mesh_ray_tree.h"
#include "printing/support/points/support_internal.h"

namespace printing {

// Kind 4 has no case, so it yields kNotFound just like -1 and unknown kinds.
int SupportPointTypeOfKind(int kind) {
  switch (kind) {
    case 0: return 2;
    case 1: return 4;
    case 2: return 0;
    case 3: return 3;
    case 5: return 7;
    case 6: return 5;
    case 7: return 1;
    default: return core::kNotFound;
  }
}

// Kind 4 still enters a list here, although SupportPointTypeOfKind has no type for it.
void AddToPointLists(PointListTriple& lists, const Point3& p, int kind) {
  switch (kind) {
    case 3:
    case 6:
    case 7:
      lists.auxiliaryPoints.push_back(p);
      lists.enhancementPoints.push_back(p);
      break;
    case 4:
    case 5:
    case -1:
      lists.auxiliaryPoints.push_back(p);
      break;
    default:  // 0, 1, 2 and every unknown kind
      lists.lowestPoints.push_back(p);
      break;
  }
}

// The face indices passed in must be those of the mesh before welding.
void PrepareSupportMesh(core::Mesh& mesh, std::vector<int>* noSupportFaces) {
  mesh.ComputeFaceNormals(false, false);
  std::vector<int32_t> removed;
  core::WeldVertices(mesh, core::ReaderWeld(false), &removed);
  mesh.InvalidateTopology();
  if (!noSupportFaces || removed.empty()) return;
  // removed is ascending: a kept face moves down by the removed faces before it.
  std::vector<int> out;
  out.reserve(noSupportFaces->size());
  for (int f : *noSupportFaces) {
    // One search answers both questions: whether f was removed, and how many removed faces precede
    // it. With removed {2, 5}, the list {1, 2, 7} becomes {1, 5}: 1 stays, 2 is dropped, 7 moves
    // down by two.
    const auto it = std::lower_bound(removed.begin(), removed.end(), f);
    if (it != removed.end() && *it == f) continue;
    out.push_back(f - static_cast<int>(it - removed.begin()));
  }
  noSupportFaces->swap(out);
}

namespace {

std::string SecondsSince(std::clock_t from) {
  return std::to_string(double(std::clock() - from) / CLOCKS_PER_SEC) + " s";
}

// The voxel sizes are divisors later on, so zero, negative, infinite and NaN values are all
// refused.
bool UsableCell(double v) { return std::isfinite(v) && v > 0.0; }

}  // namespace

bool GenerateAutoSupportPoints(PointListTriple& pointLists, std::vector<core::Mesh>& meshes, SupportArea* area,
                               const core::_Vector3<double>& voxelSize,
                               std::vector<std::vector<AnchorPoint>>& anchorLists,
                               const std::vector<std::vector<int>>& noSupportLists) {
  if (!area || meshes.empty()) return false;
  if (!UsableCell(voxelSize.x) || !UsableCell(voxelSize.y) || !UsableCell(voxelSize.z)) return false;
  std::vector<core::Mesh> parts = area->GetPartMeshes();
  std::vector<core::Mesh> parts2 = area->GetPartMeshes2();
  if (parts.size() < meshes.size()) parts.resize(meshes.size());
  if (parts2.size() < meshes.size()) parts2.resize(meshes.size());

  // The list set on the area before the call belongs to the first mesh with
  // faces; the per-mesh reset empties it for the meshes after that.
  std::vector<int> preset = area->GetNoSupportFaces();
  // These four lists grow together, one entry per mesh with faces. If only meshes 0 and 2 have
  // faces, meshOf is {0, 2} and two anchor lists are appended, so their positions do not match
  // mesh indices.
  std::vector<PointList> tops, feet;
  std::vector<std::vector<int>> kinds;
  std::vector<std::size_t> meshOf;
  for (std::size_t j = 0; j < meshes.size(); ++j) {
    core::Mesh& mesh = meshes[j];
    if (mesh.GetFaceCount() == 0) continue;
    std::vector<int> noSupport;
    // meshOf stays empty until the first mesh with faces is done, so it marks that mesh; preset
    // goes unused if that mesh has an entry of its own.
    if (j < noSupportLists.size()) noSupport = noSupportLists[j];
    else if (meshOf.empty()) noSupport = std::move(preset);
    // Must precede the tree build and the pipeline, as both need the welded face numbering.
    PrepareSupportMesh(mesh, &noSupport);
    area->SetPartMesh2(&parts2[j]);
    std::clock_t clock = std::clock();
    core::MeshRayTree tree;
    if (area->GetKdtreeIntersect()) tree.Build(mesh);
    core::Logger::Write("Build tree " + SecondsSince(clock));
    clock = std::clock();
    area->SetNoSupportFaces(noSupport);
    area->SetMesh(&mesh);
    area->SetPartMesh(&parts[j]);
    area->SupportAreaPipeline(&tree);
    core::Logger::Write("CriticalAngleArea1 " + SecondsSince(clock));
    // Copied out because ClearResults runs before the next mesh; index i means the same candidate
    // in all three lists.
    PointList top, foot;
    std::vector<int> kind;
    for (const SupportCandidate& c : area->GetSupportPoints()) {
      top.push_back(c.topPoint);
      foot.push_back(c.footPoint);
      kind.push_back(c.type);
      AddToPointLists(pointLists, c.topPoint, c.type);
    }
    tops.push_back(std::move(top));
    feet.push_back(std::move(foot));
    kinds.push_back(std::move(kind));
    meshOf.push_back(j);
    area->ClearResults();
  }
  // The part-mesh slots point into this call's working copies.
  area->SetPartMesh(nullptr);
  area->SetPartMesh2(nullptr);
  area->SetMesh(nullptr);
  core::Logger::Write("LowestPointList " + std::to_string(pointLists.lowestPoints.size()));
  core::Logger::Write("AuxiliaryPointList " + std::to_string(pointLists.auxiliaryPoints.size()));
  area->DebugWritePointLists(tops, "SupportPointsArray");
  area->DebugWritePointLists(feet, "SupportPointsArrayDown");

  for (std::size_t k = 0; k < tops.size(); ++k) {
    const core::BoundingBox box = meshes[meshOf[k]].GetBoundingBox();
    std::vector<AnchorPoint> anchors;
    anchors.reserve(tops[k].size());
    for (std::size_t i = 0; i < tops[k].size(); ++i) {
      const Point3& p = tops[k][i];
      SupportPoint sp;
      // Cells are truncated toward zero; z counts from the platform.
      sp.point.x = detail::TruncInt((p.x - box.min.x) / voxelSize.x);
      sp.point.y = detail::TruncInt((p.y - box.min.y) / voxelSize.y);
      sp.point.z = detail::TruncInt(p.z / voxelSize.z);
      sp.use_custom_direction = true;
      sp.type = SupportPointTypeOfKind(kinds[k][i]);
      AnchorPoint anchor;
      anchor.SetFromGridCell(sp, voxelSize, box.min.x, box.min.y, 1);
      // Set after the grid cell, so that the exact point is written last and not the truncated
      // cell.
      anchor.SetPosition(p);
      anchors.push_back(std::move(anchor));
    }
    anchorLists.push_back(std::move(anchors));
  }
  // Also reached when no mesh has faces; nothing is appended then.
  return true;
}

}  // namespace printing
