// Capping border loops, turning a model so that its flat base faces straight
// down, and extracting and shaping that base.
#pragma once

#include <utility>
#include <vector>

namespace core {
class Entity;
class Mesh;
}  // namespace core

// Closes the opening bounded by the loop edges (one or more closed polygons,
// mesh vertex indices) with a planar triangulation appended to the mesh; points
// the triangulation adds become vertices. projectionMode non-zero first lays
// the loop flat along its thinnest box direction. `marks` (one flag per
// vertex, all false) are borrowed and restored; they grow with the mesh.
void ScrewUpBase2(core::Mesh& mesh, const std::vector<std::pair<int, int>>& loop, std::vector<bool>& marks,
                  int projectionMode);

// Turns a mesh entity so that its largest smooth face region faces (0, 0, -1);
// `matrix` (optional, 16 doubles) receives the rotation. False for an entity
// that is not a mesh, or when no region gives a direction (mesh unchanged).
bool TurnBaseRegionDown(core::Entity& entity, double* matrix, double minNormalDot);
// Turns a mesh entity so that the largest down-facing patch within 1.0 of its
// lowest point faces (0, 0, -1); false (unchanged) without a patch of five or
// more faces or a usable normal.
bool TurnFlatBottomDown(core::Entity& entity, double* matrix, std::vector<int>* faces);

// Turns the model onto its largest flat region, gathers the base faces around
// it, appends them to `baseOut` as a mesh of their own and moves the model's
// base down by `distance`. False (model unchanged) when no flat region gives
// a direction.
bool ExtractAndLowerBase(core::Mesh& model, core::Mesh& baseOut, double distance);
// Every vertex below `height` is lifted to it.
void RaiseVerticesToHeight(core::Mesh& mesh, double height);
// The base faces with the tolerances every caller uses (0.94, 0.001).
void FindBaseBottomFaces(core::Mesh& mesh, std::vector<int>& out);
