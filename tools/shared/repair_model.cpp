/*
 * Repairs a triangle mesh, the caller's own or one loaded from a path: it stitches borders,
 * analyses shells, fills holes, orients, deletes unwanted shells, unites intersecting ones and
 * writes the result. The steps share the face labels in kShellLabels, and a shell id means
 * something only under the analysis that produced it. That is why the shells are analysed again
 * after the deletions and after the union. A mesh passed in the task is edited in place, so an
 * early return can leave it partly repaired.
 */
#include "tools/shared/repair_model.h"

#include <CGAL/Polygon_mesh_processing/connected_components.h>

#include <algorithm>
#include <iostream>
#include <vector>

#include "tools/shared/hole_filling.h"
#include "tools/shared/inner_shell.h"
#include "tools/shared/shell_info.h"
#include "tools/shared/shell_parts.h"
#include "tools/shared/shell_union.h"
#include "tools/shared/surface_mesh_loader.h"

namespace model_ops {
namespace {

namespace PMP = CGAL::Polygon_mesh_processing;

// The ids must come from the analysis whose labels the mesh carries now; ids from an older
// numbering would delete other shells. They are narrowed to 32 bits to match the label type.
void RemoveShells(SurfaceMesh& mesh, const std::vector<uint64_t>& shells) {
  if (shells.empty()) return;
  auto labels = mesh.property_map<FaceIndex, uint32_t>(kShellLabels).first;
  std::vector<uint32_t> ids(shells.begin(), shells.end());
  PMP::remove_connected_components(mesh, ids, labels);
}

}  // namespace

// Statuses without a case, 0 included, give 0.
int RepairStatusCode(int32_t status) {
  switch (status) {
    case 1: return -300;
    case 2: return -301;
    case 3: return -302;
    case 4: return -303;
    // The analysis after a union failing is a failed union for the caller.
    case 5:
    case 6: return -304;
    default: return 0;
  }
}

// Status 1 means an unusable mesh or a failed first analysis, 4 a failed write, 5 a failed union
// and 6 a failed analysis after it.
RepairResult RepairModel(RepairTask& task) {
  RepairResult result;
  SurfaceMesh own;
  int32_t loaded = 0;
  // Gives the number of faces the loader reversed. A failed load also gives 0 but leaves the mesh
  // empty, which the next check catches.
  if (task.mesh == nullptr) loaded = LoadSurfaceMesh(task.inputPath, own, false);
  SurfaceMesh& mesh = task.mesh != nullptr ? *task.mesh : own;

  if (mesh.is_empty() || !CGAL::is_triangle_mesh(mesh)) {
    result.status = 1;
    return result;
  }
  // Coincident border edges are stitched before anything else looks at the mesh.
  CountBorderCycles(mesh, true);

  ShellInfo info;
  shellInfo(mesh, info, ShellParseConfig{true, true, false, true, false, false});
  if (info.convexHullFailed) {
    result.status = 1;
    return result;
  }
  const std::vector<uint64_t> noise = info.noiseShells;
  const std::vector<uint64_t> small = info.smallShells;
  // Taken now because later analyses refill info. The number reported after the union is this one,
  // from before the deletions.
  const size_t intersectCount = info.intersectShells.size();

  // Holes of the shells that the cleanup deletes are not filled (nor counted).
  std::vector<char> doomed(info.shells.size(), 0);
  if (task.removeNoiseShells) {
    for (uint64_t k : noise) doomed[k] = 1;
  }
  if (task.removeSmallShells) {
    for (uint64_t k : small) doomed[k] = 1;
  }
  int64_t filledHoles = 0;
  if (task.fixHoles) {
    const auto labels = mesh.property_map<FaceIndex, uint32_t>(kShellLabels).first;
    int32_t filled = 0;
    // Returning true skips the hole. The half-edge h lies on the open side and has no face, so the
    // face across it tells which shell the hole belongs to.
    FillHoles(mesh, filled, false, [&](SurfaceMesh::Halfedge_index h) {
      const FaceIndex f = mesh.face(mesh.opposite(h));
      return f != SurfaceMesh::null_face() && labels[f] < doomed.size() && doomed[labels[f]] != 0;
    });
    filledHoles += filled;
  }

  // Every shell outward, then the shells inside others inward, before the
  // union: the union judges its pieces by the whole model, cavities included.
  // Each flip toggles its faces; faces of the input that end toggled are real
  // reversals (hole-filling faces are new, not reversed).
  const size_t inputFaces = mesh.num_faces();
  std::vector<char> toggled(inputFaces, 0);
  std::vector<FaceIndex> reversed;
  process_inner_shell(mesh, true, &reversed);
  process_inner_shell(mesh, false, &reversed);
  for (FaceIndex f : reversed) {
    // A face flipped outward and then inward is listed twice, goes 0, 1, 0 and does not count as
    // reversed.
    if (f.idx() < inputFaces) toggled[f.idx()] ^= 1;
  }
  if (task.reorientNormal) {
    // Adds the loader's reversals to those made here: 10 on loading and 4 toggled give 14. For a
    // mesh passed in memory the first part is 0.
    const int64_t count = loaded + std::count(toggled.begin(), toggled.end(), 1);
    result.reorientNormalNum = static_cast<uint32_t>(std::max<int64_t>(0, count));
  }

  // The labels of the first analysis: the orientation passes relabel with the
  // same numbering (hole filling only adds faces to existing shells).
  std::vector<uint64_t> deletions;
  if (task.removeNoiseShells && !noise.empty()) {
    deletions.insert(deletions.end(), noise.begin(), noise.end());
    result.removeNoiseShellsNum = static_cast<uint32_t>(noise.size());
    std::cout << "------------removed noised shells: " << noise.size() << std::endl;
  }
  if (task.removeSmallShells && !small.empty()) {
    deletions.insert(deletions.end(), small.begin(), small.end());
    result.removeSmallShellsNum = static_cast<uint32_t>(small.size());
  }
  RemoveShells(mesh, deletions);

  // The deletions have changed the set of shells, so both the decision to unite and the parts to
  // copy rest on a fresh analysis.
  shellInfo(mesh, info, ShellParseConfig{false, true, false, false, true, false});
  if (task.removeIntersectShells && !info.intersectShells.empty()) {
    {
      // The copies of the shells live only in this block, so their memory is released before the
      // united mesh is analysed.
      std::vector<SurfaceMesh> parts;
      const bool copied = saveShellsAsParts(mesh, info, parts) == 0;
      std::cout << "saveShellsAsParts size: " << parts.size() << std::endl;
      // The union is not tried when the copying failed; either failure gives status 5.
      if (!copied || combine_shells(parts, mesh, true) != 0) {
        result.removedInstersectShellsNum = 0;
        result.status = 5;
        return result;
      }
    }
    result.removedInstersectShellsNum = static_cast<uint32_t>(intersectCount);
    CountBorderCycles(mesh, true);
    shellInfo(mesh, info, ShellParseConfig{true, false, false, true, false, false});
    if (info.convexHullFailed) {
      result.status = 6;
      return result;
    }
    // The union replaced the shells, so this list takes its ids from the analysis just made, not
    // from noise and small.
    std::vector<uint64_t> second;
    if (task.removeNoiseShells && !info.noiseShells.empty()) {
      std::cout << "remove noise shell after combine_shell " << info.noiseShells.size() << std::endl;
      second.insert(second.end(), info.noiseShells.begin(), info.noiseShells.end());
    }
    if (task.removeSmallShells && !info.smallShells.empty()) {
      second.insert(second.end(), info.smallShells.begin(), info.smallShells.end());
      std::cout << "remove small shell after combine_shell " << info.smallShells.size() << std::endl;
    }
    RemoveShells(mesh, second);
    if (task.fixHoles) {
      int32_t filled = 0;
      // No skip test is needed here: the unwanted shells are already gone.
      FillHoles(mesh, filled, false);
      std::cout << "after combine fixed holes: " << filled << std::endl;
      filledHoles += filled;
    }
  }

  // Deletions and the union can change which shell lies inside which, so the inward pass runs once
  // more. Its flips are not added to the reversal count.
  process_inner_shell(mesh, false);
  if (task.fixHoles) result.fixHolesNum = static_cast<uint32_t>(std::max<int64_t>(0, filledHoles));

  if (task.outputPath.empty()) {
    // With no output path the mesh itself is the result: the labels are dropped and removed
    // elements purged, which renumbers the rest.
    mesh.remove_all_property_maps();
    mesh.collect_garbage();
    return result;
  }
  if (ModelConvert::WriteSurfaceMesh(task.outputPath, mesh, "", true, 6, 22, true) != 0) {
    result.written = false;
    result.status = 4;
    return result;
  }
  result.written = true;
  return result;
}

}  // namespace model_ops
