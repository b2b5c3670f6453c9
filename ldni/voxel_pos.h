// Positions on the sign grid of an LDNI and their world coordinates.
//
// Sample points are the centres of the LDNI voxels. A grid edge (x, y, z, a),
// a in 1..3, joins the sample points of voxels (x, y, z) - e_a and (x, y, z);
// it crosses the face the two voxels share. A sign cell (x, y, z, 0) is the
// cube spanned by the sample points of voxels (x-1..x, y-1..y, z-1..z); its
// centre is the lattice point origin + (x, y, z) * voxel size. Positions run
// from -1 to the grid size, so meshed grids are limited to 32767 voxels per axis.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/vector.h"
#include "ldni/ldni.h"

// Parameters of the LDNI-to-mesh converters.
struct LdniMeshParams {
  core::Vector3d voxelSize{0.0, 0.0, 0.0};
  double simplifyFactor = 3.0;      // error bound of the simplified meshing, in voxel edges
  std::int32_t vertexMode = 2;      // 1: cell centre; 3: least-squares point in the cell; else mass point
};

namespace core {

struct VoxelPos {
  std::int16_t x = 0, y = 0, z = 0;
  std::int16_t axis = 0;  // 0: sign cell; 1, 2, 3: grid edge along x, y, z

  VoxelPos() = default;
  VoxelPos(int x_, int y_, int z_, int axis_)
      : x(static_cast<std::int16_t>(x_)), y(static_cast<std::int16_t>(y_)), z(static_cast<std::int16_t>(z_)),
        axis(static_cast<std::int16_t>(axis_)) {}

  // x in bits 0-15, y 16-31, z 32-47, axis 48-63 (16-bit two's complement each).
  std::uint64_t Key() const {
    return static_cast<std::uint64_t>(static_cast<std::uint16_t>(x)) |
           (static_cast<std::uint64_t>(static_cast<std::uint16_t>(y)) << 16) |
           (static_cast<std::uint64_t>(static_cast<std::uint16_t>(z)) << 32) |
           (static_cast<std::uint64_t>(static_cast<std::uint16_t>(axis)) << 48);
  }
  static VoxelPos FromKey(std::uint64_t k) {
    VoxelPos p;
    p.x = static_cast<std::int16_t>(static_cast<std::uint16_t>(k & 0xFFFFu));
    p.y = static_cast<std::int16_t>(static_cast<std::uint16_t>((k >> 16) & 0xFFFFu));
    p.z = static_cast<std::int16_t>(static_cast<std::uint16_t>((k >> 32) & 0xFFFFu));
    p.axis = static_cast<std::int16_t>(static_cast<std::uint16_t>((k >> 48) & 0xFFFFu));
    return p;
  }
  bool operator==(const VoxelPos& o) const { return Key() == o.Key(); }
  bool operator!=(const VoxelPos& o) const { return Key() != o.Key(); }

  // The 12 grid edges of this sign cell: x edges at 0, 3, 7, 9; y edges at 1,
  // 4, 5, 10; z edges at 2, 6, 8, 11.
  void GetEdgeAroundVoxel(VoxelPos (&edges)[12]) const;
  // The four sign cells around this grid edge, counterclockwise about it seen
  // from the positive end of its axis (axis 1..3 only).
  void GetVoxelsAroundEdge(VoxelPos (&cells)[4]) const;

  // Largest grid extent whose positions fit the 16-bit fields.
  static constexpr int kMaxGridExtent = 32767;
};

struct VoxelPosHash {
  std::size_t operator()(const VoxelPos& p) const {
    // splitmix64 finaliser: every bit of the key reaches the bucket index.
    std::uint64_t k = p.Key();
    k ^= k >> 30;
    k *= 0xbf58476d1ce4e5b9ull;
    k ^= k >> 27;
    k *= 0x94d049bb133111ebull;
    k ^= k >> 31;
    return static_cast<std::size_t>(k);
  }
};

// World coordinates of sign-grid positions for one LDNI at one voxel size.
class LdniModelSampler {
 public:
  LdniModelSampler(const LDNI& ldni, const LdniMeshParams& params);

  // Crossing point of a grid edge: the centre of the face its two voxels share.
  Vector3d EdgeIntersectPoint(const VoxelPos& p) const;
  // Centre of a sign cell (a lattice point).
  Vector3d VoxelCenterPoint(const VoxelPos& p) const;
  // Minimum corner of a sign cell's box, which spans one voxel from there.
  Vector3d VoxelMinPoint(const VoxelPos& p) const;
  const Vector3d& VoxelSize() const { return voxelSize_; }

 private:
  Vector3d cellCentreBase_;
  Vector3d zEdgeBase_;
  Vector3d xEdgeBase_;
  Vector3d yEdgeBase_;
  Vector3d voxelSize_;
  Vector3d cellMinBase_;
};

}  // namespace core
