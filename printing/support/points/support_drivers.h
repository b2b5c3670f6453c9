// The meshing drivers: like the automatic driver they run the support area on
// every part mesh, but instead of handing anchor points on they mesh the
// support bodies themselves with the support body mesher, one support mesh per
// part mesh with faces. Also the small helpers that bind a mesh to the support
// area with its coarse voxel model and that copy out and dump point lists.
#pragma once

#include <vector>

#include "core/mesh/mesh.h"
#include "printing/support/base/support_body_mesher.h"
#include "printing/support/points/auto_support_points.h"
#include "printing/support/points/support_area.h"

namespace printing {

// Class rule of the meshing drivers: kinds 0, 1 and 2 enter lowestPoints,
// every other kind (-1 and unknown values included) auxiliaryPoints; kinds 3,
// 6 and 7 also enter enhancementPoints. (The automatic driver sends unknown
// kinds to lowestPoints instead.)
void AddToPointListsByClass(PointListTriple& lists, const Point3& p, int kind);
// True for the lowest classes (kinds 0, 1, 2): the body mesher keeps their
// bodies even where it cannot place them freely.
bool IsLowestClassKind(int kind);

// Automatic pipeline per mesh with faces, optional slant connectors between
// neighbouring supports (the body mesher's record switches them on; the model
// is all input meshes as they were before preparation), downward support
// bodies, weld. Appends one support mesh per mesh with faces to supportMeshes
// and the candidates' top points to pointLists. noSupportLists[j] (empty when
// absent) holds the no-support faces of mesh j. The record's `mesh` is left
// pointing at the last part mesh; its ray tree is cleared. False, with nothing
// done, when the area or the mesher is absent or meshes is empty.
bool GenerateAllSupport1(PointListTriple& pointLists, std::vector<core::Mesh>& meshes,
                         std::vector<core::Mesh>& supportMeshes, SupportArea* area, SupportBodyMesher* bodyMesher,
                         const std::vector<std::vector<int>>& noSupportLists = {});

// Supports for hand-placed points: per mesh with faces the manual points are
// lowered onto the part (points further than 0.3 from it are dropped) and
// become candidates of kind 5; the scene meshes (all appended into one) are
// appended to the part mesh itself, which is changed, so that the bodies avoid
// them; then the bodies are meshed and welded as in GenerateAllSupport1.
// Results and failures as there.
bool GenerateManualSupport(PointListTriple& pointLists, std::vector<core::Mesh>& meshes,
                           const std::vector<core::Mesh>& sceneMeshes, std::vector<core::Mesh>& supportMeshes,
                           SupportArea* area, SupportBodyMesher* bodyMesher, const PointList& manualPoints);

// Binds the mesh to the area and builds the area's coarse voxel model of it
// (2 mm cells). The mesh must outlive its use by the area.
void SetMeshAndGenerateLDNI(core::Mesh& mesh, SupportArea& area);

// Copy the lists of pointLists into the out lists (replacing their content),
// then write the point dumps "LowestPointList", "AuxiliaryPointList" (and
// "EnhancementPointList") and the globe dumps "LowestPointsArrayGlobular",
// "AuxiliaryPointsArrayDownGlobular" (and "EnhancementPointsArrayDownGlobular"),
// size 0.5, through `dumps`' debug switch and folder; no dumps without it.
void DumpLowestAndAuxiliaryPoints(const PointListTriple& pointLists, PointList& lowest, PointList& auxiliary,
                                  const SupportArea* dumps = nullptr);
void DumpPointListTriple(const PointListTriple& pointLists, PointList& lowest, PointList& auxiliary,
                         PointList& enhancement, const SupportArea* dumps = nullptr);

}  // namespace printing
