// core::SparseVoxelGrid: a sparse voxel model of a triangle mesh. Only voxels
// that touch the surface (and a thin band around it) exist, each named by a
// 64-bit key, and distances to the surface are kept at some lattice points
// (voxel corners). The voxel offset of the core drives it: Voxelize a mesh,
// Offset the grid into a second one, ExtractSurface by marching tetrahedra.
//
// Keys: x in bits 63..43, y in 42..22, z in 21..1 (21 bits each, unsigned);
// bit 0 flags a voxel of the voxel list that is refined in the child grid and
// is clear in both maps and in sample keys. Voxel (x, y, z) is the cell whose
// minimum corner is lattice point (x, y, z); lattice point n lies at
// origin + voxelSize * n (componentwise, world units).
//
// A child grid (`refined`) has the same origin, half the voxel size and twice
// the dims; it samples the distance at half steps inside voxels that hold mesh
// vertices.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/base/vector.h"
#include "core/image/image.h"
#include "core/mesh/mesh.h"

namespace core {

class SparseVoxelGrid {
 public:
  using Key = uint64_t;
  using Vector3 = _Vector3<double>;

  static constexpr uint64_t kCoordMask = 0x1FFFFF;
  static constexpr int64_t kMaxCoord = 0x1FFFFF;  // 2^21 - 1
  static constexpr uint64_t kRefinedFlag = 1;

  struct DistanceSample {
    Key key = 0;
    double distance = 0;
    uint8_t sourceKind = 0;  // 0 vertex, 1 edge, 2 face, 3 propagated by Offset
    int32_t sourceIndex = -1;
  };

  // Cross-section of the two faces at a mesh edge, in the plane perpendicular
  // to the edge; gives distances measured from the edge their sign.
  struct EdgeWedge {
    Vector3 start;        // the edge's first vertex p0
    Vector3 inPlane;      // in face 0's plane, perpendicular to the edge, towards face 0
    Vector3 planeNormal;  // face 0's geometric unit normal
    Vector3 faceNormal;   // face 0's stored normal
    bool foldBelow = false;
    // -2 no sign information (distances stay unsigned), 0 coplanar faces,
    // +-1 folded faces (sign from the wedge test).
    int8_t wedgeClass = -2;
    Vector2d face1Direction;  // towards face 1's third vertex in (inPlane, planeNormal)
  };

  // Working record of Offset: one per reached lattice point.
  struct NearestSeed {
    int32_t offset[3] = {0, 0, 0};  // point minus seed, in lattice steps
    double baseDistance = 0;        // the seed's sample distance
    int32_t squaredLength = 0;      // |offset|^2
  };

  // A lattice edge named by its two corner keys, the smaller first. Every
  // lattice edge has exactly one key, whatever the grid's dims.
  struct EdgeKey {
    Key a = 0, b = 0;
    bool operator==(const EdgeKey& o) const { return a == o.a && b == o.b; }
    template <typename H>
    friend H AbslHashValue(H h, const EdgeKey& k) {
      return H::combine(std::move(h), k.a, k.b);
    }
  };
  using EdgeVertexMap = absl::flat_hash_map<EdgeKey, Vector3>;
  using IndexMap = absl::flat_hash_map<Key, uint64_t>;

  SparseVoxelGrid();
  // Voxelises the mesh without distances, shell radius 0, with refinement.
  SparseVoxelGrid(Mesh& mesh, const Vector3& voxelSize);
  ~SparseVoxelGrid();
  SparseVoxelGrid(const SparseVoxelGrid&) = delete;
  SparseVoxelGrid& operator=(const SparseVoxelGrid&) = delete;

  // ---- Keys ----
  // Packs coordinates already known to lie in 0 .. 2^21 - 1 (masked anyway).
  static Key Pack(int64_t x, int64_t y, int64_t z) {
    return ((static_cast<uint64_t>(x) & kCoordMask) << 43) |
           ((static_cast<uint64_t>(y) & kCoordMask) << 22) |
           ((static_cast<uint64_t>(z) & kCoordMask) << 1);
  }
  // False when a coordinate lies outside 0 .. 2^21 - 1.
  static bool PackChecked(int64_t x, int64_t y, int64_t z, Key& key) {
    if (x < 0 || y < 0 || z < 0 || x > kMaxCoord || y > kMaxCoord || z > kMaxCoord) return false;
    key = Pack(x, y, z);
    return true;
  }
  static int32_t KeyX(Key k) { return static_cast<int32_t>((k >> 43) & kCoordMask); }
  static int32_t KeyY(Key k) { return static_cast<int32_t>((k >> 22) & kCoordMask); }
  static int32_t KeyZ(Key k) { return static_cast<int32_t>((k >> 1) & kCoordMask); }
  static Key Unflagged(Key k) { return k & ~kRefinedFlag; }
  // Orders two voxel keys by one coordinate: x (axis <= 0), y (1) or z.
  static bool KeyLessOnAxis(Key a, Key b, int axis);
  // Exchange sort of keys by one coordinate (stable enough for short slices).
  static void SortVoxelKeys(std::vector<Key>& keys, int axis);

  // ---- Grid state ----
  // Empties maps and lists and zeroes dims, origin and voxel size; the child
  // grid stays.
  void Clear();
  void AddVoxel(Key key);
  // As AddVoxel, and appends the voxel's position (existing or new).
  void AddVoxelAt(Key key, std::vector<uint64_t>& positions);
  // Keeps, per lattice point, the sample of smallest absolute distance (the
  // first one on ties).
  void AddSample(const DistanceSample& sample);
  // 3D Bresenham line between two voxels, both ends included, each voxel
  // added; returns their positions in line order (repeats included).
  std::vector<uint64_t> RasterizeLine(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1,
                                      int32_t z1);
  // The same, appending the positions to `positions`.
  void RasterizeLineInto(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1,
                         std::vector<uint64_t>& positions);
  void Assign(const Vector3& origin, const Vector3& voxelSize, const int32_t dims[3],
              const std::vector<Key>& voxels, const IndexMap& sampleIndex,
              const std::vector<DistanceSample>& samples);
  void Assign(const Vector3& origin, const Vector3& voxelSize, const int32_t dims[3],
              std::vector<Key>&& voxels, IndexMap&& sampleIndex,
              std::vector<DistanceSample>&& samples);

  static void BuildEdgeWedge(EdgeWedge& wedge, const Vector3& p0, const Vector3& p1,
                             const Vector3& q0, const Vector3& q1, const Vector3& nf);
  // +1 or -1: the sign a distance measured from the wedge's edge takes at p.
  static int WedgeSign(const EdgeWedge& wedge, const Vector3& p);

  // ---- Operations ----
  // Voxelises the mesh into this (empty) grid; see sparse_voxel_voxelize.cpp.
  // False when the mesh has no vertex, a vertex is not finite, a voxel edge
  // is not positive, or a dimension exceeds 2^21 - 1. The mesh's face normals
  // are recomputed and its vertex normals and adjacency built when missing.
  bool Voxelize(Mesh& mesh, const Vector3& voxelSize, bool computeDistances, bool signedDistances,
                int32_t shellRadius, bool refine);
  // Grows the distance samples outward by `distance` into `target` (cleared
  // and filled). False, target untouched, when distance is below the smallest
  // voxel edge (or not a number) or the enlarged grid would be too large.
  bool Offset(SparseVoxelGrid& target, bool signedMode, double distance) const;
  // Appends the level set at `level` by marching tetrahedra to the mesh (a
  // soup: every face has its own vertices; shared edges give bit-identical
  // positions). A voxel corner without a sample throws std::out_of_range;
  // the faces appended before it stay.
  bool ExtractSurface(Mesh& mesh, EdgeVertexMap* edgeVertices, double level) const;
  // One-channel (dims.x + 1) x (dims.y + 1) image with 255 at every voxel of
  // layer z; false for z < 0 or z > dims.z.
  bool GetSliceImage(Image& image, int32_t z) const;

  // ---- Accessors ----
  const Vector3& GetVoxelSize() const { return voxelSize; }
  const int32_t* GetDims() const { return dims; }
  const Vector3& GetOrigin() const { return origin; }
  const std::vector<Key>& GetVoxels() const { return voxels; }
  const IndexMap& GetVoxelIndex() const { return voxelIndex; }
  const std::vector<DistanceSample>& GetSamples() const { return samples; }
  const SparseVoxelGrid* GetRefined() const { return refined.get(); }
  // The sample at a lattice point, or null.
  const DistanceSample* FindSample(Key key) const {
    auto it = sampleIndex.find(key);
    return it == sampleIndex.end() ? nullptr : &samples[it->second];
  }

 private:
  struct VoxelizeLists;
  void Refine(const Mesh& mesh, const VoxelizeLists& lists, bool computeDistances,
              bool signedDistances);

  IndexMap voxelIndex;
  std::vector<Key> voxels;
  int32_t dims[3] = {0, 0, 0};
  Vector3 origin;
  Vector3 voxelSize;
  IndexMap sampleIndex;
  std::vector<DistanceSample> samples;
  std::unique_ptr<SparseVoxelGrid> refined;
};

}  // namespace core
