// Whole-mesh edits of the core that drive the geometry algorithms: the two
// simplification entry points and the voxel offset remeshing.
#pragma once

#include <cstdint>
#include <vector>

namespace core {

class Mesh;

// Quadric simplification (CSimplifier) towards `targetFaces`, stopping early
// when the cheapest collapse costs more than `errorBound`; in place.
void SimplifyMesh(Mesh& mesh, int32_t targetFaces, double errorBound);

// Fast quadric simplification (CFastSimplifier) towards `targetFaces`; edges
// costing more than `costBound` (narrowed to float) are not collapsed. The
// quadrics of the listed vertices are scaled by `weight`. A mesh the fast
// simplifier cannot take (fewer than two vertices, bad indices, a vertex that
// is not finite) is left as is, and so is a solid whose simplification would
// no longer be a closed, outward solid.
void SimplifyMeshFast(Mesh& mesh, int32_t targetFaces, const std::vector<int32_t>* fixedVertices,
                      double costBound, float weight);

// Rebuilds `output` as the surface at the signed distance `offset` (positive
// outwards) from `input`, through a sparse voxel grid of edge `voxelSize`.
// When |offset| < voxelSize the surface comes from a signed distance band;
// otherwise from an unsigned band, which holds shells on both sides of the
// input (removeShells keeps those on the offset's side). With smooth, the
// result gets `passes` rounds of neighbour averaging. False, output untouched,
// for a voxel size below 0.01, a mesh the grid cannot take, a failed offset,
// or a surface that is not a closed, 2-manifold, outward solid (an outward
// offset with more shells than the input also fails: stray band pieces).
// The input's derived data (normals, adjacency) may be rebuilt.
bool OffsetMeshByVoxels(Mesh& input, Mesh& output, bool removeShells, bool smooth,
                        int32_t passes, bool voxelizeOption, double offset, double voxelSize);

}  // namespace core
