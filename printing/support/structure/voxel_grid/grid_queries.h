// Line and footprint queries on a voxel run grid, all in voxel coordinates.
// Queries that take an overlay count its voxels as material.
#pragma once

#include <cstdint>

#include "printing/support/structure/voxel_grid/voxel_run_grid.h"

namespace printing {

// Any voxel of the 6-connected line (x-first ties), both ends included, in a
// run; voxels outside the grid are stepped over.
bool LineBlocked(const VoxelRunGrid& grid, const VoxelIndex3& start, const VoxelIndex3& end);

// March of the 6-connected line from start by delta (x-first ties), the end
// voxel itself not tested. True with the hit voxel on material; false with
// the voxel where a march left the grid, or the end voxel. With
// maxDistance > 0, a voxel whose squared distance from the start reaches
// maxDistance^2 ends the march with false and `hit` unwritten.
bool RayMarch(const VoxelRunGrid& grid, const VoxelIndex3& start, const VoxelIndex3& delta, VoxelIndex3& hit,
              const VoxelRunOverlay* overlay, int32_t maxDistance);
bool RayMarchTo(const VoxelRunGrid& grid, const VoxelIndex3& start, const VoxelIndex3& target, VoxelIndex3& hit,
                const VoxelRunOverlay* overlay, int32_t maxDistance);
// delta = round(2 * resolution * direction) per component.
bool RayMarchAlong(const VoxelRunGrid& grid, const VoxelIndex3& start, const double direction[3], VoxelIndex3& hit,
                   const VoxelRunOverlay* overlay, int32_t maxDistance);

// Along the 26-connected line from `from` (itself skipped) to `to`: `to`
// becomes the first voxel after the first obstacle that is free or outside
// the grid; `from` one layer up when the line is clear; unchanged when the
// obstacle lasts to the end.
void ExitOfFirstObstacle(const VoxelRunGrid& grid, const VoxelIndex3& from, VoxelIndex3& to);

// First step i (1-based) whose probe trunc(v + i * direction) is outside the
// grid or free, capped at maxSteps (maxSteps itself when <= 0).
int32_t StepsToFreeVoxel(const VoxelRunGrid& grid, const VoxelIndex3& v, const double direction[3],
                         int32_t maxSteps);

// Whether the segment swept by the box of half-sizes (hx, hy, hz) touches
// material, the first `skip` voxels from the start untested; the hit voxel
// and the walk's dominant axis are written. Reads the layer boxes.
bool SweptBoxHit(const VoxelRunGrid& grid, const VoxelIndex3& start, const VoxelIndex3& end, double vx, double vy,
                 double vz, int32_t hx, int32_t hy, int32_t hz, VoxelIndex3& hit, int& dominantAxis, int32_t skip);

// Signed depth that a tip of footprint w x h at v may go into material along
// z (d > 0 up, d < 0 down), one voxel short of the far face of the first
// material met, at least the minimum m; 0 for d = 0.
int32_t FootprintPenetrationDepth(const VoxelRunGrid& grid, const VoxelIndex3& v, int32_t d, int32_t w, int32_t h,
                                  int32_t m);

// Moves `to` back along the segment from `from` to the end of the first
// stretch of voxels fully embedded under the footprint w x h, then at least m
// layers away from `from` where the walk allows.
void ShortenToEmbedding(const VoxelRunGrid& grid, const VoxelIndex3& from, VoxelIndex3& to, int32_t w, int32_t h,
                        int32_t m);

// A and B lie in runs joined through material by a chain of edge-adjacent
// columns within squared radius r2 (in xy) of A.
bool RunsConnected(const VoxelRunGrid& grid, const VoxelIndex3& a, const VoxelIndex3& b, int64_t r2);

}  // namespace printing
