/*
 * Lists the voxels on a line between two cells and supplies the integer geometry used around such
 * walks: dominant axis, rounding, orientation, distances and XY transforms. Real coordinates that
 * become voxel indices go through RoundVoxel, so halves are treated alike. The functions keep no
 * state; TraceVoxelLine leaves the stepping to core::VoxelLine and collects the cells.
 */
#include "printing/support/structure/voxel_grid/voxel_line_walk.h"

#include <cmath>
#include <cstdlib>

namespace printing {

void TraceVoxelLine(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1,
                    std::vector<VoxelIndex3>& out, bool allowDiagonalSteps, int* dominantAxisOut) {
  out.clear();
  core::VoxelLine(x0, y0, z0).Walk(
      x1 - x0, y1 - y0, z1 - z0, allowDiagonalSteps,
      [&out](const core::VoxelCell& c) {
        out.emplace_back(c[0], c[1], c[2]);
        return true;
      },
      dominantAxisOut);
}

int DominantAxis(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1) {
  const int64_t ax = std::llabs(int64_t(x1) - x0), ay = std::llabs(int64_t(y1) - y0),
                az = std::llabs(int64_t(z1) - z0);
  if (ax >= ay && ax >= az) return 0;
  // x has lost here, so y wins unless z is strictly larger: differences (2, 5, 5) give 1, (5, 3,
  // 7) give 2.
  if (ay < ax || ay < az) return 2;
  return 1;
}

// Halves go up, also below zero: 2.5 gives 3 and -2.5 gives -2. The result must fit in 32 bits.
int32_t RoundVoxel(double v) { return static_cast<int32_t>(std::floor(v + 0.5)); }

int Orientation2D(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3) {
  const int64_t c = (int64_t(x2) - x1) * (int64_t(y3) - y1) - (int64_t(y2) - y1) * (int64_t(x3) - x1);
  return c > 0 ? 1 : c < 0 ? -1 : 0;
}

VoxelIndex3 AddRounded(const VoxelIndex3& v, double dx, double dy, double dz) {
  return VoxelIndex3(RoundVoxel(v.x + dx), RoundVoxel(v.y + dy), RoundVoxel(v.z + dz));
}

VoxelIndex3 SubtractRounded(const VoxelIndex3& v, double dx, double dy, double dz) {
  return VoxelIndex3(RoundVoxel(v.x - dx), RoundVoxel(v.y - dy), RoundVoxel(v.z - dz));
}

int64_t VoxelSquaredDistance(const VoxelIndex3& a, const VoxelIndex3& b) {
  const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y, dz = int64_t(a.z) - b.z;
  return dx * dx + dy * dy + dz * dz;
}

float VoxelDistance(const VoxelIndex3& a, const VoxelIndex3& b) {
  return std::sqrt(static_cast<float>(VoxelSquaredDistance(a, b)));
}

int64_t VoxelManhattanDistance(const VoxelIndex3& a, const VoxelIndex3& b) {
  return std::llabs(int64_t(a.x) - b.x) + std::llabs(int64_t(a.y) - b.y) + std::llabs(int64_t(a.z) - b.z);
}

VoxelIndex3 TransformXYRounded(const double m[4], const VoxelIndex3& v) {
  return VoxelIndex3(RoundVoxel(m[0] * v.x + m[1] * v.y), RoundVoxel(m[2] * v.x + m[3] * v.y), v.z);
}

void TransformXY(const double m[4], const double p[3], double out[3]) {
  // Both sums are formed before out is written, so out may be the same array as p.
  const double x = m[0] * p[0] + m[1] * p[1], y = m[2] * p[0] + m[3] * p[1];
  out[0] = x;
  out[1] = y;
  out[2] = p[2];
}

int32_t SegmentYAtX(const VoxelIndex3& p, const VoxelIndex3& q, int32_t x) {
  if (p.y == q.y) return p.y;
  if (p.x == q.x) return std::min(p.y, q.y);
  // x may lie beyond the ends; the line is then extended. From (0, 0) to (4, 2), x = 3 gives 1.5,
  // rounded to 2.
  const double k = double(q.y - p.y) / double(q.x - p.x);
  return RoundVoxel(x * k + (q.y - q.x * k));
}

}  // namespace printing
