// Clearance around points and segments on a voxel run grid: a ratio from 0
// (material touches) to 1 (nothing within the radius), from the smallest
// squared world distance d2 to an occupied voxel:
//   0 when d2 < 2^-52, 1 when d2 >= v^2 r^2, else min(1, max(0, sqrt(d2) - v) / (r v)).
// Radii are in voxels; v the voxel size of the radius' axis. Queries that take
// an overlay count its voxels as material.
#pragma once

#include <cstdint>

#include "printing/support/structure/voxel_grid/voxel_run_grid.h"

namespace printing {

double ClearanceRatio(double d2, double v, double r);
// The squared distance an earlier ratio c stands for (the search bound that
// makes a later result the smaller of c and its own).
double ClearanceBound(double c, double v, double r);

// Disc of radii (rx, ry) in the voxel's layer.
double PointClearance(const VoxelRunGrid& grid, const VoxelIndex3& v, int32_t rx, int32_t ry, double vx, double vy,
                      const VoxelRunOverlay* overlay = nullptr);
// Vertical cross-sections through the voxel parallel to x (XZ) or y (YZ):
// offsets [-r, r] along the horizontal axis (size vA), [-n, n] along z (vB).
double PointClearanceXZ(const VoxelRunGrid& grid, const VoxelIndex3& v, int32_t r, int32_t n, double vA, double vB);
double PointClearanceYZ(const VoxelRunGrid& grid, const VoxelIndex3& v, int32_t r, int32_t n, double vA, double vB);

// The voxel lies outside its layer's box (seen through the overlay) grown by
// the margins; layers outside the grid hold nothing.
bool VoxelOutsideLayerBox(const VoxelRunGrid& grid, const VoxelIndex3& v, int32_t mx, int32_t my,
                          const VoxelRunOverlay* overlay = nullptr);

// Clearance of a bridge or support segment within (rx, ry) voxels across and
// rz layers (level segments); skipTop / skipBottom layers at the ends are not
// measured but must be free (else 0). `previous` (optional) is an earlier
// ratio: the result is then the smaller of it and the segment's own.
double SegmentClearance(const VoxelRunGrid& grid, const VoxelIndex3& start, const VoxelIndex3& end, double vx,
                        double vy, double vz, int32_t rx, int32_t ry, int32_t rz, int32_t skipTop, int32_t skipBottom,
                        const VoxelRunOverlay* overlay = nullptr, const double* previous = nullptr);

}  // namespace printing
