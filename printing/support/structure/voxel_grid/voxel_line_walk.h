// Integer line walks and small voxel-index helpers of the voxel run grid.
// Every walk is core::VoxelLine's: TraceVoxelLine is its walk as it stands
// (ties of the dominant axis go z, then y, then x); WalkXFirst runs the same
// walk with the x-first tie rule of DominantAxis by handing VoxelLine the
// axes permuted so that the wanted dominant axis is its z.
#pragma once

#include <cstdint>
#include <vector>

#include "render/voxel_line.h"

namespace printing {

struct VoxelIndex3 {
  int32_t x = 0, y = 0, z = 0;
  VoxelIndex3() = default;
  VoxelIndex3(int32_t x, int32_t y, int32_t z) : x(x), y(y), z(z) {}
  int32_t operator[](int axis) const { return axis == 0 ? x : axis == 1 ? y : z; }
  bool operator==(const VoxelIndex3& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const VoxelIndex3& o) const { return !(*this == o); }
};

// Axis codes: 0 = x, 1 = y, 2 = z.
// The voxels from (x0, y0, z0) to (x1, y1, z1), both included, into `out`
// (emptied first). Without diagonal steps each secondary step adds its own
// voxel, so consecutive voxels share a face. dominantAxisOut receives the
// walk's dominant axis (ties: z, then y, then x).
void TraceVoxelLine(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1,
                    std::vector<VoxelIndex3>& out, bool allowDiagonalSteps, int* dominantAxisOut = nullptr);
inline void TraceVoxelLine(const VoxelIndex3& a, const VoxelIndex3& b, std::vector<VoxelIndex3>& out,
                           bool allowDiagonalSteps, int* dominantAxisOut = nullptr) {
  TraceVoxelLine(a.x, a.y, a.z, b.x, b.y, b.z, out, allowDiagonalSteps, dominantAxisOut);
}

// Axis of the largest absolute difference; ties go x, then y, then z.
int DominantAxis(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1);

// The walk of TraceVoxelLine with DominantAxis's tie rule (secondary axes in
// the same order as there), handing each voxel to visit(v) until visit
// returns false. Returns false when stopped. dominantAxisOut as above.
template <typename Visit>
bool WalkXFirst(const VoxelIndex3& from, const VoxelIndex3& to, bool allowDiagonalSteps, Visit&& visit,
                int* dominantAxisOut = nullptr) {
  const int d = DominantAxis(from.x, from.y, from.z, to.x, to.y, to.z);
  if (dominantAxisOut) *dominantAxisOut = d;
  // VoxelLine steps its y before its x when z dominates; the secondary axes
  // go first y then z (x dominant), x then z (y dominant), y then x (z).
  static const int kMinor[3][2] = {{1, 2}, {0, 2}, {1, 0}};
  // perm[k]: our axis placed on VoxelLine's axis k.
  const int perm[3] = {kMinor[d][1], kMinor[d][0], d};
  const int delta[3] = {to.x - from.x, to.y - from.y, to.z - from.z};
  core::VoxelLine line(from[perm[0]], from[perm[1]], from[perm[2]]);
  return line.Walk(delta[perm[0]], delta[perm[1]], delta[perm[2]], allowDiagonalSteps,
                   [&](const core::VoxelCell& c) {
                     int32_t v[3];
                     for (int k = 0; k < 3; ++k) v[perm[k]] = c[k];
                     return visit(VoxelIndex3(v[0], v[1], v[2]));
                   });
}

// floor(v + 0.5) as a 32-bit integer.
int32_t RoundVoxel(double v);
// Sign of (x2 - x1)(y3 - y1) - (y2 - y1)(x3 - x1).
int Orientation2D(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3);
VoxelIndex3 AddRounded(const VoxelIndex3& v, double dx, double dy, double dz);
VoxelIndex3 SubtractRounded(const VoxelIndex3& v, double dx, double dy, double dz);
int64_t VoxelSquaredDistance(const VoxelIndex3& a, const VoxelIndex3& b);
float VoxelDistance(const VoxelIndex3& a, const VoxelIndex3& b);
int64_t VoxelManhattanDistance(const VoxelIndex3& a, const VoxelIndex3& b);
// m = {m00, m01, m10, m11}, row-major.
VoxelIndex3 TransformXYRounded(const double m[4], const VoxelIndex3& v);
void TransformXY(const double m[4], const double p[3], double out[3]);
// The y of segment PQ at x (rounded); P.y for a level segment, the lower end
// for a vertical one.
int32_t SegmentYAtX(const VoxelIndex3& p, const VoxelIndex3& q, int32_t x);
inline bool LessByX(const VoxelIndex3& a, const VoxelIndex3& b) { return a.x < b.x; }

}  // namespace printing
