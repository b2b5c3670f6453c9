// Union of intersecting shells: the model, already cut into parts of mutually
// intersecting shells, is rebuilt part by part from the surface of the solid
// that the whole model encloses.
#pragma once

#include <Eigen/Core>
#include <string>
#include <vector>

#include "core/io/surface_mesh.h"

namespace model_ops {

using SurfaceMesh = ModelConvert::SurfaceMesh;

// Components of the union whose bounding-box diagonal is below this are specks.
inline constexpr double kSpeckDiagonal = 0.0001;

// `model` holds the whole model on entry (shells oriented: outer shells
// outward, cavities inward); `parts` partition its shells so that different
// parts do not intersect. Every part's crossing faces are cut along their
// intersections, and a piece is kept when the winding number of the whole
// model is at least 1 just behind it and 0 just in front of it, so cavities
// stay cavities and a body crossing a cavity wall keeps the part that lies in
// the cavity. Specks are removed, coordinates rounded (reduce: onto a 0.0001
// grid about the box centre; else to single precision), and each part rebuilt
// through a repaired, oriented polygon soup and appended to the emptied
// `model`. 0, or -1 when a part could not be united (the parts before it stay
// in `model`, nothing after it is processed). A part of several shells is a
// group of crossing shells and its union must be sound: closed and
// consistently oriented (when its shells were closed, or the union changed
// them: an open shell crossed by another fails unless the union closes), and,
// when its shells all face one way, enclosing at least the volume of its
// largest shell; a patch of the cut group (faces joined across edges of two
// faces) is kept or dropped whole, and one whose pieces disagree fails the
// union as well. A group's union is its own result and must cross itself
// nowhere (exact test): when the rounding makes faces cross, the group is
// built again from the unrounded cut, and if that crosses too the union
// fails. `unitedShells`, when given, receives the number of shells in groups
// whose union changed their surface (shells that only touch are not united);
// `cause`, when given, a sentence saying why a failed union failed.
int combine_shells(std::vector<SurfaceMesh>& parts, SurfaceMesh& model, bool reduce,
                   size_t* unitedShells = nullptr, std::string* cause = nullptr);

// A part mesh as matrices: V one row per distinct point of the compacted
// mesh (vertices at exactly the same point, those of a boundary cycle among
// them, become one row, the first in vertex order), F one row per face.
// Linear in the mesh's size. -1 (V and F unchanged) for a mesh without faces.
int mesh_to_VF(const SurfaceMesh& mesh, Eigen::MatrixXd& V, Eigen::MatrixXi& F);

// Removes the components (faces joined across shared edges) whose bounding-box
// diagonal is below `threshold`; unreferenced vertices are dropped only when a
// component was removed (vertices keep their relative order).
void RemoveSmallComponents(Eigen::MatrixXd& V, Eigen::MatrixXi& F, double threshold);

// Rounds V (see combine_shells), then repairs and orients the soup and builds
// `mesh` (emptied first). -1 when V or F has no rows.
int combine_mesh(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, SurfaceMesh& mesh, bool reduce);

// The surface of the region that the faces of V, F enclose, alone (the
// union step of combine_shells without speck removal or rounding): crossing
// faces cut, pieces kept by the winding number of V, F. False (VC, FC
// unspecified) when the faces cannot be cut, the kept faces cross one
// another, or the step throws.
bool SelfUnion(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, Eigen::MatrixXd& VC, Eigen::MatrixXi& FC);

}  // namespace model_ops
