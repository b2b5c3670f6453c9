// The flat bottom of a dental model's base: finding its faces, and levelling
// a model so that the base faces straight down.
//
// Lengths and heights are in millimetres, z is the height axis.
#pragma once

#include <vector>

namespace core {
class Mesh;
}

// The bottom faces: the largest near-planar region (normals within
// cosTolerance of its seed face, measured by area; thin grooves of small faces
// are bridged), plus the patches of downward faces whose mean height lies in
// that region's height range. Builds the mesh's face normals, areas and
// adjacency when missing. An empty result means no bottom was found.
void FindBaseBottomFaces(core::Mesh& mesh, std::vector<int>& out, double cosTolerance, double areaFraction);

// Lowest and highest vertex z over the listed faces whose normal z is at most
// -0.99; (DBL_MAX, -DBL_MAX) when there is none.
void DownFacingZRange(const core::Mesh& mesh, const std::vector<int>& faces, double& minZ, double& maxZ);

// The face is level (its vertices differ in z by at most zTolerance) and one
// of its edges, measured in XY, is longer than minLength.
bool IsLevelFaceWithLongEdge(const core::Mesh& mesh, int face, double zTolerance, double minLength);

// Turns the mesh so that its flat base region faces (0, 0, -1) and moves its
// bounding-box minimum to the origin; `out` (optional) receives the region.
// False, the mesh unchanged, when no base region with a usable normal exists
// (an empty or degenerate mesh).
bool LevelMeshOnBase(core::Mesh& mesh, std::vector<int>* out);
