// Cylindrical features of given radii: smooth cylindrical face regions,
// circular right-angle rims and circular borders of smooth regions.
#pragma once

#include <vector>

#include "core/mesh/mesh.h"
#include "core/mesh/primitive_shapes.h"

namespace core {

// Runs the detection stages (smooth regions; crease rims; borders of smooth
// regions when nothing was found; stricter regions when nothing was found or
// `exhaustive`) and keeps distinct cylinders whose radius is within
// `tolerance` of a target radius. With `faceLists`, entry k holds the surface
// faces of cylinder k (empty when a rim gave no wall). Both outputs are
// cleared first.
void DetectCylinders(Mesh& mesh, const std::vector<double>& radii, std::vector<Cylinder>& cylinders,
                     std::vector<std::vector<int>>* faceLists, int exhaustive, double tolerance);

// Grows regions over neighbours whose normals differ by less than
// minNormalDot (face to face) and fits a cylinder to each region of at least
// 11 faces; a fit is rejected when a face within two edge-steps of the region
// has a vertex closer to the axis than half the radius.
void FindCylindricalRegions(Mesh& mesh, const std::vector<double>& radii, std::vector<Cylinder>& cylinders,
                            std::vector<std::vector<int>>* faceLists, double tolerance, double minNormalDot);

// Fits a circle to a planar rim (plane residual below `planeLimit`, circle
// residual at most `tolerance`, radius matching a target) and adds the
// cylinder when new; with face lists, the wall grown from the rim edges is
// appended for an added cylinder.
void FitCylinderToRimLoop(Mesh& mesh, const std::vector<_Vector3<double>>& points, double planeLimit,
                          const std::vector<double>& radii, std::vector<Cylinder>& cylinders,
                          const std::vector<int>& rimEdges, double tolerance, std::vector<std::vector<int>>* faceLists);

// Appends the cylinder unless one within `tolerance` (radius, axis points
// closer than 100 x tolerance, axes parallel either way) is listed.
bool AddCylinderIfNew(std::vector<Cylinder>& cylinders, const Cylinder& cylinder, double tolerance);

}  // namespace core

// The system calls these by their bare names.
using core::DetectCylinders;
using core::FindCylindricalRegions;
using core::FitCylinderToRimLoop;
using core::AddCylinderIfNew;
