// Drawing a curve skeleton over its mesh: the skeleton's nodes and alive
// edges as the line set of a render mesh.
#pragma once

#include "core/base/matrix4.h"
#include "core/geometry/curve_skeleton.h"
#include "core/mesh/mesh.h"
#include "render/render_mesh.h"

namespace core {

// One line vertex per skeleton node (the mesh vertex its key names) and one
// line per alive edge; an empty mesh or skeleton, or a node outside the mesh,
// leaves the render mesh empty ("input is invalid").
void ConstructEdgeCurveSkeleton(::RenderMesh& target, Mesh& mesh, const CurveSkeleton& skeleton,
                                const Matrix4d& model);

}  // namespace core
