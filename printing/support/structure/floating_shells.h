// Drops the pieces of a support mesh that hold nothing up: a shell whose
// connected group neither reaches down to the base nor ends on a landing
// point on the part would print as loose resin.
#pragma once

#include <cstddef>
#include <vector>

#include "core/mesh/mesh.h"

namespace printing {

struct FloatingShellResult {
  std::size_t droppedShells = 0;
  // Indices into `anchors` whose nearest support vertex (within `reach`)
  // belonged to a dropped group: those anchors are no longer held.
  std::vector<std::size_t> cutAnchors;
};

// Shells are the vertex-connected face sets of `mesh`; shells whose boxes
// (widened by `tolerance`) overlap form one group, since the parts of a
// support overlap at their ends without sharing vertices. A group is kept
// when its lowest point lies at or below `groundZ` + `tolerance`, or when it
// rests on the part: with `part` given, a vertex of its foot (within
// `tolerance` above its lowest point) lies inside the part or within `touch`
// of its surface; without it (a part known only as voxels), its box holds one
// of `landings`. A group whose lowest point hangs beside the part would start
// as an island in the layer that prints it, even when it joins the part
// higher up. The faces of every other group are removed along with the
// vertices no face uses any more. Deterministic for a given mesh, at any
// thread count.
FloatingShellResult DropFloatingShells(core::Mesh& mesh, double groundZ, const core::Mesh* part, double touch,
                                       const std::vector<core::_Vector3<double>>& landings,
                                       const std::vector<core::_Vector3<double>>& anchors, double reach, double tolerance);

}  // namespace printing
