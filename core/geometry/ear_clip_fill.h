// Ear-clipping fills of closed polygon loops. Convex corners must turn
// counter-clockwise in the plane of the filling (for the 3D forms, seen from
// the tip of the normal). Every pass clips the ears it can; the filling stops
// when the loop is used up (true) or a pass makes no progress (false).
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/vector.h"
#include "core/mesh/mesh.h"

namespace core {

// Appends the loop's points as mesh vertices (indices from `vertexCounter`,
// which advances by one per vertex) and the ears as faces with the loop normal.
// On false the faces and vertices added so far stay.
bool EarClipLoopIntoMesh(Mesh& mesh, const std::vector<_Vector3<double>>& loop, const _Vector3<double>& normal,
                         uint32_t& vertexCounter);

// Tests whether the loop can be filled by ears that cross none of its edges
// and cover no obstacle point or edge; reports the filled area and, when
// stuck, the loop positions left over.
bool EarClipFill3D(const std::vector<_Vector3<double>>& loop, const _Vector3<double>& normal,
                   const std::vector<_Vector3<double>>* obstacle, std::vector<uint32_t>* leftover,
                   const std::vector<std::vector<_Vector3<double>>>* obstacleLines, double* area);
bool EarClipFill2D(const std::vector<_Vector2<double>>& loop, const std::vector<_Vector2<double>>* obstacle,
                   std::vector<uint32_t>* leftover,
                   const std::vector<std::vector<_Vector2<double>>>* obstacleLines, double* area);

// Rotates the working list so that it does not start inside a run of exactly
// collinear points. `points` is indexed by list entry minus `indexBase`.
// Lists of fewer than three entries are left as they are.
void RotateLoopStart(std::vector<uint32_t>& list, const std::vector<_Vector2<double>>& points, uint32_t indexBase);

}  // namespace core
