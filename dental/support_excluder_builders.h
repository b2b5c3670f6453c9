// Support excluders built from meshes by the dental operations: the boxes of
// small crease-bounded features near the part's outline, the part's shrunk
// and edited solid, and the part's inner solid.
#pragma once

#include <vector>

#include "core/base/matrix4.h"
#include "core/base/vector.h"
#include "dental/support_excluder.h"
#include "ldni/ldni.h"

namespace core {
class Entity;
class Mesh;
}  // namespace core

// The column edit of the LDNI excluder off the footprint's outline band: the
// first run starts at the plate, and each following run whose predecessor
// ends at or below `liftLayers` starts 4 layers lower (0 below 5), never
// reaching into the run before it.
void LowerColumnRuns(core::LDNI::RangeElement* first, int liftLayers);

namespace DentalOperation {

// Appends an oriented-box excluder over the features the projection image box
// finder reports (possibly none). False, list unchanged, when the entity is
// not a mesh or the rasterizer cannot be used.
bool AddObbSupExcluder(core::Entity* entity, printing::ExcluderList& excluders);

// Appends an LDNI excluder that excludes every point outside the part's solid
// shrunk by 0.2 mm, cut to the base footprint (radius `footprintRadius` mm,
// base band `baseBandHeight` mm), with low columns off the footprint's outline
// band lowered to the plate (up to `liftLimit` mm). A null exempt list exempts
// no point type.
bool AddLdniSupExcluder(core::Entity* entity, printing::ExcluderList& excluders, const std::vector<int>* exemptTypes,
                        double footprintRadius, double baseBandHeight, double liftLimit);

}  // namespace DentalOperation

// Appends an excluder that keeps supports out of the inside of a single-piece
// mesh: its solid shrunk by a third of the thickness, points inside excluded.
// The mesh is transformed in place by `a`, then `b` (each skipped when it is
// exactly the identity). False without a log line for more than one
// component, a thickness below 0.1 or fewer than 4 vertices.
bool GetCavityAndBaseBoard(core::Mesh& mesh, const core::Vector3d& cellSize, printing::ExcluderList& excluders,
                           const core::Matrix4d& a, const core::Matrix4d& b, double thickness);
