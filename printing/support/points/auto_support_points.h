// The automatic support point driver: every part mesh of a request prepared,
// analysed by the support area pipeline and turned into anchor points.
#pragma once

#include <cstdint>
#include <vector>

#include "core/mesh/mesh.h"
#include "printing/support/points/support_area.h"
#include "printing/support/structure/support_elements.h"

namespace printing {

// Top points of the candidates by class. enhancementPoints also stand in
// auxiliaryPoints. The drivers append and never clear.
struct PointListTriple {
  PointList lowestPoints;
  PointList auxiliaryPoints;
  PointList enhancementPoints;
};

// Support point type of a candidate kind, and the lists it enters.
int SupportPointTypeOfKind(int kind);
void AddToPointLists(PointListTriple& lists, const Point3& p, int kind);

// Welds vertices closer than max(1.1920928955078125e-6, 0.1 x shortest edge),
// removes the faces that collapse (with their normals) and renumbers
// `noSupportFaces` (when given) to the remaining faces, dropping removed ones.
void PrepareSupportMesh(core::Mesh& mesh, std::vector<int>* noSupportFaces = nullptr);

// For each mesh with faces, in order: prepare it in place, run the support
// area pipeline with noSupportLists[j] as the no-support faces of mesh j, and
// append one anchor list. Where noSupportLists has no entry for a mesh, the
// first mesh with faces keeps the list set on the area before the call and
// the later ones run without one. False, with nothing done, when
// the area is absent, the mesh list empty, or a voxel size component is not a
// finite positive number.
bool GenerateAutoSupportPoints(PointListTriple& pointLists, std::vector<core::Mesh>& meshes, SupportArea* area,
                               const core::_Vector3<double>& voxelSize,
                               std::vector<std::vector<AnchorPoint>>& anchorLists,
                               const std::vector<std::vector<int>>& noSupportLists = {});

}  // namespace printing
