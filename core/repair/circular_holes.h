// Circular hole detection: right-angle rims, hole wall candidate regions and
// circle fits along the wall axis, with a fallback over the border loops of
// large smooth surfaces when the mesh has no right-angle rim.
#pragma once

#include <cstdint>
#include <vector>

#include "core/mesh/mesh.h"

namespace core {

struct HoleCircle {
  _Vector3<double> centre;
  _Vector3<double> axis;
  double radius = 0;
};

// Edges whose faces meet within `perpendicularTolerance` (|cos|) of a right
// angle, grouped through shared vertices; groups of fewer than `minRimEdges`
// edges or that are straight (every edge parallel or perpendicular to the
// first) are dropped.
void FindRightAngleRimEdges(Mesh& mesh, std::vector<int64_t>& rimEdges, std::vector<std::vector<int>>& rimGroups,
                            int minRimEdges, double perpendicularTolerance);

// Per rim edge, the smooth wall on each side that stays perpendicular to the
// other side's face, paired with that face's normal as axis. Each face joins
// at most one region. Appends to both outputs.
void GrowRimSideRegions(Mesh& mesh, const std::vector<std::vector<int>>& rimGroups,
                        std::vector<std::vector<int>>& regions, std::vector<_Vector3<double>>& axes,
                        double perpendicularTolerance, double smoothCosine);

// Keeps the regions that look like the inside wall of a hole (enough faces,
// not flat, every face looking towards the middle, enough area) and refines
// them; both lists are replaced.
void SelectHoleWallRegions(Mesh& mesh, std::vector<std::vector<int>>& regions, std::vector<_Vector3<double>>& axes,
                           double minWallFaces, double minWallArea, double patchCosine);

// Removes tiny faces, large flat patches and patches lying behind the wall.
void RefineHoleWallRegion(Mesh& mesh, std::vector<int>& faces, double minFaceArea, double patchCosine,
                          double minPatchFaces, double lowPatchFraction, double highPatchFraction);

// Kasa's algebraic circle fit; the largest |distance - radius|, or the largest
// double (outputs untouched) with fewer than 3 points.
double FitCircleKasa2D(const std::vector<_Vector2<double>>& points, _Vector2<double>& centre, double& radius);

// Circle through the distinct vertices of the faces in the plane across
// `axis`; the fit error or the largest double with fewer than 3 vertices.
double FitCircleToFaceSet(Mesh& mesh, const std::vector<int>& faces, const _Vector3<double>& axis,
                          HoleCircle& circle);

// Merges the candidate into the first matching circle (keeping the better fit)
// or appends it; true when appended.
bool AddOrMergeCircle(std::vector<HoleCircle>& circles, std::vector<std::vector<int>>* faceGroups,
                      const HoleCircle& candidate, const std::vector<int>& candidateFaces,
                      std::vector<double>& fitErrors, double candidateError, double maxCentreDistance2,
                      double minAxisCosine, double maxRadiusDifference);

// Appends the cylindrical holes of the mesh's largest-volume piece. Face
// indices refer to that piece. Circles present on entry keep their values.
void FindCircularHoles(const Mesh& mesh, const std::vector<double>& wantedRadii, std::vector<HoleCircle>& circles,
                       std::vector<std::vector<int>>* faceGroups, double tolerance);

}  // namespace core

// The system calls these by their bare names.
using core::HoleCircle;
using core::FindRightAngleRimEdges;
using core::GrowRimSideRegions;
using core::SelectHoleWallRegions;
using core::RefineHoleWallRegion;
using core::FitCircleKasa2D;
using core::FitCircleToFaceSet;
using core::AddOrMergeCircle;
using core::FindCircularHoles;
